// Every source file of the product opens by saying what it is: its first
// line that is not blank is a comment. A source file may open instead with
// the include of its own header (x.cpp with "folder/x.h") when that header
// opens with such a comment, which then speaks for both.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

const char *const kProductFolders[] = {"base",  "core",     "chips",    "coprocessors",   "snapshots", "mods",
                                       "title", "host",     "launcher", "launcher_pages", "platform"};

// The first line of the file that holds more than blanks, trimmed; empty
// for a file without one.
std::string first_line(const fs::path &path) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t begin = line.find_first_not_of(" \t\r");
    if (begin == std::string::npos) continue;
    const size_t end = line.find_last_not_of(" \t\r");
    return line.substr(begin, end - begin + 1);
  }
  return "";
}

bool opens_with_comment(const fs::path &path) {
  const std::string line = first_line(path);
  return line.rfind("//", 0) == 0 || line.rfind("/*", 0) == 0;
}

// The files under `root`'s product folders that do not open by saying what
// they are, as paths relative to the root, sorted.
std::vector<std::string> files_without_a_head(const fs::path &root) {
  std::vector<std::string> found;
  for (const char *folder : kProductFolders) {
    std::error_code ec;
    if (!fs::is_directory(root / folder, ec)) continue;
    for (fs::recursive_directory_iterator it(root / folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path &path = it->path();
      const std::string ext = path.extension().string();
      if (!it->is_regular_file(ec) || (ext != ".cpp" && ext != ".h")) continue;
      if (opens_with_comment(path)) continue;
      const fs::path relative = path.lexically_relative(root);
      if (ext == ".cpp") {
        fs::path own = relative;
        own.replace_extension(".h");
        if (first_line(path) == "#include \"" + own.generic_string() + "\"" && opens_with_comment(root / own))
          continue;
      }
      found.push_back(relative.generic_string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(FileHeads, AScanNamesEveryFileThatDoesNotSayWhatItIs) {
  const fs::path root = qmtest::make_temp_dir("file_heads");
  fs::create_directories(root / "core");
  fs::create_directories(root / "host/sub");
  fs::create_directories(root / "tests");
  const struct {
    const char *file, *text;
  } files[] = {
      {"core/said.h", "\n  // What it is.\n#pragma once\n"},
      {"core/said.cpp", "#include \"core/said.h\"\n"},           // its header speaks for it
      {"core/block.h", "/* What it is. */\n#pragma once\n"},
      {"core/silent.h", "#pragma once\n// too late\n"},
      {"core/silent.cpp", "#include \"core/silent.h\"\n"},       // its header says nothing
      {"core/other.cpp", "#include \"core/said.h\"\n"},          // not its own header
      {"core/lone.cpp", "#include <cstdint>\n"},
      {"core/empty.h", "\n\n"},
      {"host/sub/deep.cpp", "int x;\n"},
      {"host/notes.txt", "no comment\n"},                        // not a source file
      {"tests/case.cpp", "#include <gtest/gtest.h>\n"},          // not the product
  };
  for (const auto &f : files) qmtest::put_text((root / f.file).string(), f.text);
  EXPECT_EQ(files_without_a_head(root),
            (std::vector<std::string>{"core/empty.h", "core/lone.cpp", "core/other.cpp", "core/silent.cpp",
                                      "core/silent.h", "host/sub/deep.cpp"}));
}

TEST(FileHeads, EveryProductFileSaysWhatItIs) {
  const fs::path root = QM_SOURCE_DIR;
  ASSERT_TRUE(fs::is_directory(root / "core")) << root;
  std::string report;
  for (const std::string &file : files_without_a_head(root)) report += "  " + file + "\n";
  EXPECT_TRUE(report.empty()) << "files whose first line is no comment saying what they are:\n" << report;
}

}  // namespace
