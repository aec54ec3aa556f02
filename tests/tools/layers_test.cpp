// The layers of the source tree: core/, chips/ (with chips/apu),
// coprocessors/, snapshots/, mods/ and title/ include nothing from host/,
// launcher/, launcher_pages/ or platform/, which sit above them. Every
// source file of the lower folders is read and each include line that
// reaches an upper folder is named with its file and line.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

const char *const kLowerFolders[] = {"core", "chips", "coprocessors", "snapshots", "mods", "title"};
const char *const kUpperFolders[] = {"host", "launcher", "launcher_pages", "platform"};

// The file an include line names ("" for a line that is no include of a
// named file).
std::string included_name(const std::string &line) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] != '#') return "";
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || line.compare(i, 7, "include") != 0) return "";
  i = line.find_first_not_of(" \t", i + 7);
  if (i == std::string::npos || (line[i] != '"' && line[i] != '<')) return "";
  const char close = line[i] == '"' ? '"' : '>';
  const size_t end = line.find(close, i + 1);
  if (end == std::string::npos) return "";
  return line.substr(i + 1, end - i - 1);
}

bool is_upper(const fs::path &relative) {
  if (relative.empty()) return false;
  const std::string first = relative.begin()->string();
  for (const char *upper : kUpperFolders)
    if (first == upper) return true;
  return false;
}

// The upper folder's file an include line of `file` (relative to the root)
// reaches, taken from the root (the project's include folder) or from the
// file's own folder; "" when it reaches none.
std::string upward_include(const fs::path &file, const std::string &line) {
  const std::string name = included_name(line);
  if (name.empty()) return "";
  for (const fs::path &base : {fs::path(), file.parent_path()}) {
    const fs::path target = (base / name).lexically_normal();
    if (*target.begin() != ".." && is_upper(target)) return target.generic_string();
  }
  return "";
}

bool is_source(const fs::path &p) {
  const std::string ext = p.extension().string();
  for (const char *e : {".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx", ".inc", ".ipp"})
    if (ext == e) return true;
  return false;
}

// "folder/file.cpp:12: #include ..." for each upward include under the root.
std::vector<std::string> upward_includes(const fs::path &root) {
  std::vector<std::string> found;
  for (const char *lower : kLowerFolders) {
    std::error_code ec;
    if (!fs::is_directory(root / lower, ec)) continue;
    for (fs::recursive_directory_iterator it(root / lower, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec) || !is_source(it->path())) continue;
      const fs::path file = it->path().lexically_relative(root);
      std::ifstream in(it->path());
      std::string line;
      for (int number = 1; std::getline(in, line); number++)
        if (!upward_include(file, line).empty())
          found.push_back(file.generic_string() + ":" + std::to_string(number) + ": " + line);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(Layers, IncludeLinesThatReachAnUpperFolder) {
  const struct {
    const char *file, *line, *reached;
  } cases[] = {
      {"core/bus.cpp", "#include \"host/audio_lock.h\"", "host/audio_lock.h"},
      {"core/bus.cpp", "  #  include   <launcher/launcher.h>  // note", "launcher/launcher.h"},
      {"core/bus.cpp", "#include\t\"platform/fs.h\"", "platform/fs.h"},
      {"chips/apu/dsp.cpp", "#include \"launcher_pages/launcher_state.h\"", "launcher_pages/launcher_state.h"},
      {"chips/apu/dsp.cpp", "#include \"../../host/config.h\"", "host/config.h"},
      {"title/title.cpp", "#include \"../platform/process.h\"", "platform/process.h"},
      {"mods/x.cpp", "#include \"core/../host/text.h\"", "host/text.h"},
      {"core/bus.cpp", "#include \"chips/apu/audio_lock.h\"", ""},
      {"core/bus.cpp", "#include \"hostile/x.h\"", ""},
      {"core/bus.cpp", "#include \"core/host_view.h\"", ""},
      {"core/bus.cpp", "#include \"chips/apu/platform/x.h\"", ""},
      {"core/bus.cpp", "#include <SDL.h>", ""},
      {"core/bus.cpp", "// #include \"host/config.h\"", ""},
      {"core/bus.cpp", "  const char *s = \"#include host/config.h\";", ""},
      {"core/bus.cpp", "#include HOST_HEADER", ""},
      {"core/bus.cpp", "#include \"host/config.h", ""},
      {"core/bus.cpp", "#define include \"host/config.h\"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(upward_include(c.file, c.line), c.reached) << c.file << ": " << c.line;
}

TEST(Layers, AScanNamesEveryFileThatReachesUp) {
  const fs::path root = qmtest::make_temp_dir("layers");
  fs::create_directories(root / "chips/apu");
  fs::create_directories(root / "host");
  qmtest::put_text((root / "chips/apu/dsp.cpp").string(),
                   "#include \"chips/apu/dsp.h\"\n\n#include \"host/audio_lock.h\"\n");
  qmtest::put_text((root / "chips/apu/dsp.h").string(), "#pragma once\n#include <cstdint>\n");
  qmtest::put_text((root / "chips/notes.txt").string(), "#include \"host/config.h\"\n");
  qmtest::put_text((root / "host/main.cpp").string(), "#include \"host/config.h\"\n");  // from above: fine
  EXPECT_EQ(upward_includes(root), std::vector<std::string>{"chips/apu/dsp.cpp:3: #include \"host/audio_lock.h\""});
}

TEST(Layers, LowerFoldersIncludeNothingFromAbove) {
  const fs::path root = QM_SOURCE_DIR;
  ASSERT_TRUE(fs::is_directory(root / "core")) << root;
  std::string report;
  for (const std::string &line : upward_includes(root)) report += "  " + line + "\n";
  EXPECT_TRUE(report.empty()) << "lower folders include an upper folder's header:\n" << report;
}

}  // namespace
