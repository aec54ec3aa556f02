// The layers of the source tree, checked over the include lines:
// - core/, chips/ (with chips/apu), coprocessors/, snapshots/, mods/ and
//   title/ include nothing from host/, launcher/, launcher_pages/ or
//   platform/, which sit above them;
// - the machine (core/, chips/, coprocessors/) includes nothing from
//   snapshots/, mods/ or title/ either: it calls them through the services
//   record the host installs (core/machine_services.h);
// - the sound unit (chips/apu/) includes nothing of core/;
// - base/ (the serialisation cursor, the reader of outside files and the one
//   writer of the program's files, the digests, the ROM patcher and the
//   copier-header rule, the sanitizer flag) sits under every other folder
//   and includes none of them;
// - host/ sits on top of launcher/: the launcher includes nothing of the
//   host (what its window needs of the host comes through the services table
//   the host fills, launcher/launcher.h), and the launcher pages include
//   nothing of either; both build on platform/ (the OpenGL table, the
//   textures, the text helpers, the key names, the syntax of config.ini),
//   which includes nothing of the three;
// - within the launcher pages, the drawn sections sit on the bindings, the
//   bindings on the settings model, the model on the file formats;
// - the rebuild pipeline (launcher/rebuild/), which links below the launcher,
//   includes nothing of the rest of launcher/: it owns the header of the
//   run's setup record (launcher/rebuild/launcher_setup.h);
// - the launcher, its rebuild and its pages include nothing of the console
//   (core/, chips/, coprocessors/): what they share with it, the files, the
//   digests, the patcher and the copier-header rule, is in base/; the mods
//   include of the console only its variant registry, where a package's
//   variants are registered;
// - nothing under chips/ or coprocessors/ reads the environment: the machine
//   hands the chips their switches and settings (core/machine_switches.h);
//   under core/ only the machine's switch record reads it, and under host/
//   only the host's switch record and the lookup it uses (host_getenv), but
//   for the listed reads of the system's own variables, each with its reason;
//   under mods/coverage/ only the coverage unit itself reads it.
// Every source file of the checked folders is read and each include line
// that breaks a rule is named with its file and line.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

const char *const kLowerFolders[] = {"core", "chips", "coprocessors", "snapshots", "mods", "title"};
const char *const kUpperFolders[] = {"host", "launcher", "launcher_pages", "platform"};

// One rule: no source file under a `from` folder includes a file under a
// `to` folder, but for the files of `allowed`.
struct LayerRule {
  const char *what;
  std::vector<std::string> from, to, allowed;
};

// Every folder of the project but base/, the shared base under them all.
const std::vector<std::string> kAboveBase = {"core", "chips", "coprocessors", "snapshots", "mods", "title",
                                             "host", "launcher", "launcher_pages", "platform"};

// Include lines that break a rule and stay, each with its reason, as
// "file: included file". None are left: every rule holds without exception.
const std::vector<std::string> kAllowedEdges = {};

const std::vector<LayerRule> &layer_rules() {
  static const std::vector<LayerRule> rules = {
      {"lower folders include nothing from above",
       {"core", "chips", "coprocessors", "snapshots", "mods", "title"},
       {"host", "launcher", "launcher_pages", "platform"},
       {}},
      {"the machine includes nothing of the services above it",
       {"core", "chips", "coprocessors"},
       {"snapshots", "mods", "title", "host", "launcher", "launcher_pages", "platform"},
       {}},
      {"the sound unit includes nothing of the core", {"chips/apu"}, {"core"}, {}},
      {"the shared base includes nothing of the folders above it", {"base"}, kAboveBase, {}},
      {"the launcher includes nothing of the host above it", {"launcher"}, {"host"}, {}},
      {"the launcher pages include nothing of the launcher or the host", {"launcher_pages"}, {"launcher", "host"}, {}},
      {"the pages' file formats include nothing of the other pages",
       {"launcher_pages/formats"},
       {"launcher_pages/settings", "launcher_pages/bindings", "launcher_pages/sections"},
       {}},
      {"the pages' settings model includes nothing of the bindings or the sections",
       {"launcher_pages/settings"},
       {"launcher_pages/bindings", "launcher_pages/sections"},
       {}},
      {"the pages' bindings include nothing of the drawn sections",
       {"launcher_pages/bindings"},
       {"launcher_pages/sections"},
       {}},
      {"the rebuild includes nothing of the launcher above it",
       {"launcher/rebuild"},
       {"launcher"},
       {"launcher/rebuild"}},
      {"the launcher and its pages include nothing of the console",
       {"launcher", "launcher_pages"},
       {"core", "chips", "coprocessors"},
       {}},
      {"the mods include nothing of the console but its variant registry",
       {"mods"},
       {"core", "chips", "coprocessors"},
       {"core/variant_registry.h"}},
      {"the machine calls nothing of the bridge",
       {"core/snes.h", "core/snes.cpp", "core/dma.h", "core/dma.cpp", "core/dma_machine.cpp", "core/apu_clock.h",
        "core/apu_clock.cpp", "core/apu_clock_internal.h", "core/apu_owed.h", "core/cart.h", "core/cart.cpp", "core/cart_load.cpp",
        "core/cart_type.h", "core/coproc_roles.h", "core/input_ports.h", "core/input_ports.cpp", "core/cpu_state.h",
        "core/cpu_record.cpp", "core/bus.h", "core/bus.cpp", "core/runtime.h", "core/runtime.cpp", "core/aot.h",
        "core/aot.cpp", "core/write_log.h", "core/write_log.cpp"},
       {"core/bridge.h", "core/bridge_*"},
       {}},
      {"the platform includes nothing of the layers above it",
       {"platform"},
       {"host", "launcher", "launcher_pages"},
       {}},
  };
  return rules;
}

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

// True when `path` (relative, "/"-separated) is `folder` or lies under it.
bool under(const std::string &path, const std::string &folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

// True when `path` is named by `pattern`: a folder or file as for under(),
// or, for a pattern ending in '*', any path that begins with the rest.
bool named_by(const std::string &path, const std::string &pattern) {
  if (!pattern.empty() && pattern.back() == '*')
    return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return under(path, pattern);
}

// The file of a `to` folder an include line of `file` reaches against the
// rule (resolved as upward_include does); "" when the line keeps the rule.
std::string breaking_include(const LayerRule &rule, const fs::path &file, const std::string &line) {
  const std::string name = included_name(line);
  if (name.empty()) return "";
  // A quoted name is looked for beside the file as well; an angled one only
  // on the include path (the root).
  const bool quoted = line.find('"') < line.find('<');
  std::vector<fs::path> bases = {fs::path()};
  if (quoted) bases.push_back(file.parent_path());
  for (const fs::path &base : bases) {
    const fs::path target = (base / name).lexically_normal();
    if (target.empty() || *target.begin() == "..") continue;
    const std::string t = target.generic_string();
    bool reached = false;
    for (const std::string &to : rule.to) reached = reached || named_by(t, to);
    if (!reached) continue;
    for (const std::string &ok : rule.allowed)
      if (under(t, ok)) return "";
    return t;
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

// "rule: folder/file.cpp:12: #include ..." for each include line under the
// root that breaks a rule and is not in `allowed_edges` ("file: included").
std::vector<std::string> rule_breaks(const fs::path &root, const std::vector<LayerRule> &rules,
                                     const std::vector<std::string> &allowed_edges) {
  std::vector<std::string> found;
  for (const LayerRule &rule : rules) {
    std::vector<fs::path> files;
    for (const std::string &from : rule.from) {
      std::error_code ec;
      if (fs::is_regular_file(root / from, ec)) {
        files.push_back(root / from);
        continue;
      }
      if (!fs::is_directory(root / from, ec)) continue;
      for (fs::recursive_directory_iterator it(root / from, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && is_source(it->path())) files.push_back(it->path());
    }
    for (const fs::path &path : files) {
      const fs::path file = path.lexically_relative(root);
      std::ifstream in(path);
      std::string line;
      for (int number = 1; std::getline(in, line); number++) {
        const std::string reached = breaking_include(rule, file, line);
        if (reached.empty()) continue;
        const std::string edge = file.generic_string() + ": " + reached;
        if (std::find(allowed_edges.begin(), allowed_edges.end(), edge) != allowed_edges.end()) continue;
        found.push_back(std::string(rule.what) + ": " + file.generic_string() + ":" + std::to_string(number) + ": " +
                        line);
      }
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// Folders whose sources read the environment only in the files named: one
// switch record per layer, read once at start.
struct EnvironmentRule {
  const char *folder;
  std::vector<std::string> readers;
};
const EnvironmentRule kEnvironmentRules[] = {
    {"chips", {}},
    {"coprocessors", {}},
    {"core", {"core/machine_switches.cpp"}},
    {"host", {"host/host_switches.cpp", "host/host_log.cpp"}},
    {"mods/coverage", {"mods/coverage/coverage.cpp"}},
};

// Reads of the system's own variables (not switches of this program) kept
// where they are used: a file and the variable's quoted name on the line.
struct EnvironmentException {
  const char *file, *variable, *reason;
};
const EnvironmentException kEnvironmentExceptions[] = {
    {"host/desktop_main.cpp", "\"SDL_VIDEODRIVER\"",
     "the video driver the user asks SDL for, looked at when the launcher is decided"},
};

// True when a source line calls getenv (or secure_getenv) outside a line
// comment and outside a string.
bool reads_environment(const std::string &line) {
  bool in_string = false;
  for (size_t i = 0; i < line.size(); i++) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\') i++;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') return false;
    if (line.compare(i, 6, "getenv") != 0) continue;
    // The name must stand alone (`getenv`, `std::getenv`, `::getenv`,
    // `secure_getenv`), and be called.
    const bool start_ok = i == 0 || !(std::isalnum((unsigned char)line[i - 1]) || line[i - 1] == '_') ||
                          (i >= 7 && line.compare(i - 7, 7, "secure_") == 0);
    size_t j = i + 6;
    if (j < line.size() && (std::isalnum((unsigned char)line[j]) || line[j] == '_')) continue;
    while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) j++;
    if (start_ok && j < line.size() && line[j] == '(') return true;
  }
  return false;
}

bool excepted(const std::string &file, const std::string &line) {
  for (const EnvironmentException &e : kEnvironmentExceptions)
    if (file == e.file && line.find(e.variable) != std::string::npos) return true;
  return false;
}

// "folder/file.cpp:12: line" for each environment read under the ruled
// folders outside their readers and the exceptions.
std::vector<std::string> environment_reads(const fs::path &root) {
  std::vector<std::string> found;
  for (const EnvironmentRule &rule : kEnvironmentRules) {
    std::error_code ec;
    if (!fs::is_directory(root / rule.folder, ec)) continue;
    for (fs::recursive_directory_iterator it(root / rule.folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec) || !is_source(it->path())) continue;
      const std::string file = it->path().lexically_relative(root).generic_string();
      if (std::find(rule.readers.begin(), rule.readers.end(), file) != rule.readers.end()) continue;
      std::ifstream in(it->path());
      std::string line;
      for (int number = 1; std::getline(in, line); number++)
        if (reads_environment(line) && !excepted(file, line))
          found.push_back(file + ":" + std::to_string(number) + ": " + line);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(Layers, LinesThatReadTheEnvironment) {
  const struct {
    const char *line;
    bool reads;
  } cases[] = {
      {"  const char *v = std::getenv(\"QUILLMOOR_MSU1\");", true},
      {"if (getenv (\"X\")) {", true},
      {"x = ::getenv(name);", true},
      {"x = secure_getenv(name);", true},
      {"// reads getenv(\"X\") no more", false},
      {"  puts(\"call getenv(X) yourself\");", false},
      {"int host_getenv_long(const char *name);", false},
      {"x = my_getenv(name);", false},
      {"#include <cstdlib>  // getenv", false},
      {"auto p = &getenv;", false},
  };
  for (const auto &c : cases) EXPECT_EQ(reads_environment(c.line), c.reads) << c.line;
  const fs::path root = qmtest::make_temp_dir("layers_env");
  for (const char *folder : {"coprocessors", "core", "host", "snapshots", "mods/coverage"})
    fs::create_directories(root / folder);
  const char *const read = "const char *e = getenv(\"QUILLMOOR_X\");\n";
  qmtest::put_text((root / "coprocessors/cx4.cpp").string(), "// fine\nconst char *e = getenv(\"QUILLMOOR_CX4_ROM\");\n");
  qmtest::put_text((root / "core/switches.cpp").string(), read);
  qmtest::put_text((root / "core/machine_switches.cpp").string(), read);
  qmtest::put_text((root / "host/host_switches.cpp").string(), read);
  qmtest::put_text((root / "host/host_log.cpp").string(), read);
  qmtest::put_text((root / "host/present.cpp").string(), read);
  qmtest::put_text((root / "host/desktop_main.cpp").string(),
                   "v = std::getenv(\"SDL_VIDEODRIVER\");\nv = std::getenv(\"QUILLMOOR_NO_LAUNCHER\");\n");
  qmtest::put_text((root / "snapshots/state.cpp").string(), read);  // not ruled here
  qmtest::put_text((root / "mods/coverage/coverage.cpp").string(), read);
  qmtest::put_text((root / "mods/coverage/coverage_journal.cpp").string(), "// a second reader\n" + std::string(read));
  EXPECT_EQ(environment_reads(root),
            (std::vector<std::string>{"coprocessors/cx4.cpp:2: const char *e = getenv(\"QUILLMOOR_CX4_ROM\");",
                                      "core/switches.cpp:1: const char *e = getenv(\"QUILLMOOR_X\");",
                                      "host/desktop_main.cpp:2: v = std::getenv(\"QUILLMOOR_NO_LAUNCHER\");",
                                      "host/present.cpp:1: const char *e = getenv(\"QUILLMOOR_X\");",
                                      "mods/coverage/coverage_journal.cpp:2: const char *e = getenv(\"QUILLMOOR_X\");"}));
}

TEST(Layers, TheChipsReadNoEnvironment) {
  const fs::path root = QM_SOURCE_DIR;
  ASSERT_TRUE(fs::is_directory(root / "chips")) << root;
  std::string report;
  for (const std::string &line : environment_reads(root)) report += "  " + line + "\n";
  EXPECT_TRUE(report.empty()) << "environment reads outside the layer's switch record (chips: hand them the "
                                 "value from the machine; core/: core/machine_switches.cpp; host/: "
                                 "host/host_switches.cpp; mods/coverage/: mods/coverage/coverage.cpp):\n"
                              << report;
  // Every listed exception is still a read where it is listed: the list only
  // shrinks.
  for (const EnvironmentException &e : kEnvironmentExceptions) {
    std::ifstream in(root / e.file);
    bool seen = false;
    for (std::string line; !seen && std::getline(in, line);) seen = reads_environment(line) && line.find(e.variable) != std::string::npos;
    EXPECT_TRUE(seen) << e.file << " no longer reads " << e.variable << ": drop it from the exceptions";
  }
}

TEST(Layers, IncludeLinesThatReachAnUpperFolder) {
  const struct {
    const char *file, *line, *reached;
  } cases[] = {
      {"core/bus.cpp", "#include \"host/audio_lock.h\"", "host/audio_lock.h"},
      {"core/bus.cpp", "  #  include   <launcher/launcher.h>  // note", "launcher/launcher.h"},
      {"core/bus.cpp", "#include\t\"platform/fs.h\"", "platform/fs.h"},
      {"chips/apu/dsp.cpp", "#include \"launcher_pages/settings/launcher_state.h\"", "launcher_pages/settings/launcher_state.h"},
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

TEST(Layers, IncludeLinesThatBreakARule) {
  const LayerRule machine = layer_rules()[1];
  const LayerRule sound = layer_rules()[2];
  const LayerRule platform = layer_rules().back();
  const LayerRule below_bridge = layer_rules()[layer_rules().size() - 2];
  const struct {
    const LayerRule &rule;
    const char *file, *line, *reached;
  } cases[] = {
      {machine, "core/frame.cpp", "#include \"snapshots/state_file.h\"", "snapshots/state_file.h"},
      {machine, "coprocessors/sa1.cpp", "#include \"mods/coverage/coverage.h\"", "mods/coverage/coverage.h"},
      {machine, "chips/ppu.cpp", "#include \"../title/title.h\"", "title/title.h"},
      {machine, "chips/ppu.cpp", "#include \"base/state_stream.h\"", ""},
      {machine, "core/frame.cpp", "#include \"chips/apu/audio_lock.h\"", ""},
      {machine, "core/frame.cpp", "#include \"titles/x.h\"", ""},
      {sound, "chips/apu/dsp.cpp", "#include \"core/snes.h\"", "core/snes.h"},
      {sound, "chips/apu/dsp.cpp", "#include \"../../core/cpu_state.h\"", "core/cpu_state.h"},
      {sound, "chips/apu/dsp.cpp", "#include \"base/state_stream.h\"", ""},
      {sound, "chips/apu/spc_ops_body.h", "#include \"core/sanitized.h\"", "core/sanitized.h"},
      {sound, "chips/apu/spc_ops_body.h", "#include \"../../base/sanitized.h\"", ""},
      {sound, "chips/apu/dsp.cpp", "#include \"chips/apu/audio_lock.h\"", ""},
      {sound, "chips/apu/dsp.cpp", "#include \"chips/ppu.h\"", ""},
      {sound, "chips/apu/dsp.cpp", "#include \"core_x/a.h\"", ""},
      {layer_rules()[3], "base/state_stream.h", "#include <cstdint>", ""},
      {layer_rules()[3], "base/state_stream.h", "#include \"core/snes.h\"", "core/snes.h"},
      {layer_rules()[3], "base/state_stream.h", "#include \"../chips/ppu.h\"", "chips/ppu.h"},
      {layer_rules()[3], "base/input_file.h", "#include \"sanitized.h\"", ""},
      {layer_rules()[3], "base/rom_patch.h", "#include \"core/cart.h\"", "core/cart.h"},
      {layer_rules()[3], "base/rom_patch.h", "#include \"cart_image.h\"", ""},
      {layer_rules()[4], "launcher/launcher_window.cpp", "#include \"host/config.h\"", "host/config.h"},
      {layer_rules()[4], "launcher/launcher_window.cpp", "#include \"launcher_pages/sections/section_game.h\"", ""},
      {layer_rules()[4], "launcher/launcher_window.cpp", "#include \"platform/image_decode.h\"", ""},
      {layer_rules()[5], "launcher_pages/sections/section_game.cpp", "#include \"launcher/launcher.h\"",
       "launcher/launcher.h"},
      {layer_rules()[5], "launcher_pages/settings/launcher_bios.cpp", "#include \"../../host/text.h\"", "host/text.h"},
      {layer_rules()[5], "launcher_pages/sections/section_game.cpp",
       "#include \"launcher_pages/settings/launcher_types.h\"", ""},
      {layer_rules()[5], "launcher_pages/sections/section_game.cpp", "#include \"platform/gl_texture.h\"", ""},
      {layer_rules()[6], "launcher_pages/formats/ini_lines.cpp", "#include \"launcher_pages/settings/launcher_state.h\"",
       "launcher_pages/settings/launcher_state.h"},
      {layer_rules()[7], "launcher_pages/settings/launcher_options.cpp", "#include \"launcher_pages/bindings/binds.h\"",
       "launcher_pages/bindings/binds.h"},
      {layer_rules()[7], "launcher_pages/settings/launcher_options.cpp", "#include \"../formats/ini_lines.h\"", ""},
      {layer_rules()[8], "launcher_pages/bindings/binds.cpp", "#include \"../sections/section_frame.h\"",
       "launcher_pages/sections/section_frame.h"},
      {layer_rules()[8], "launcher_pages/bindings/binds.cpp", "#include \"launcher_pages/settings/launcher_state.h\"", ""},
      {layer_rules()[9], "launcher/rebuild/rebuild.h", "#include \"launcher/launcher.h\"", "launcher/launcher.h"},
      {layer_rules()[9], "launcher/rebuild/codegen.cpp", "#include \"../launcher_window.h\"", "launcher/launcher_window.h"},
      {layer_rules()[9], "launcher/rebuild/rebuild.h", "#include \"launcher/rebuild/launcher_setup.h\"", ""},
      {layer_rules()[9], "launcher/rebuild/deferred.cpp", "#include \"rebuild_process.h\"", ""},
      {layer_rules()[9], "launcher/rebuild/rebuild.h", "#include \"launcher_pages/settings/launcher_types.h\"", ""},
      {layer_rules()[10], "launcher/launcher_files.cpp", "#include \"core/output_file.h\"", "core/output_file.h"},
      {layer_rules()[10], "launcher/rebuild/toolchain_pack.cpp", "#include \"../../core/digest.h\"", "core/digest.h"},
      {layer_rules()[10], "launcher_pages/settings/launcher_media.cpp", "#include \"core/cart.h\"", "core/cart.h"},
      {layer_rules()[10], "launcher_pages/sections/section_game.cpp", "#include \"chips/ppu.h\"", "chips/ppu.h"},
      {layer_rules()[10], "launcher_pages/formats/ips_patch.cpp", "#include \"base/rom_patch.h\"", ""},
      {layer_rules()[10], "launcher/rebuild/toolchain_pack.cpp", "#include \"base/digest.h\"", ""},
      {layer_rules()[11], "mods/mod_runtime_state.cpp", "#include \"core/cart.h\"", "core/cart.h"},
      {layer_rules()[11], "mods/coverage/coverage.cpp", "#include \"../../core/output_file.h\"", "core/output_file.h"},
      {layer_rules()[11], "mods/coverage/coverage.cpp", "#include \"coprocessors/sa1.h\"", "coprocessors/sa1.h"},
      {layer_rules()[11], "mods/mod_commit.cpp", "#include \"core/variant_registry.h\"", ""},
      {layer_rules()[11], "mods/mod_runtime_state.cpp", "#include \"base/cart_image.h\"", ""},
      {below_bridge, "core/snes.cpp", "#include \"core/bridge.h\"", "core/bridge.h"},
      {below_bridge, "core/apu_clock.h", "#include \"bridge_internal.h\"", "core/bridge_internal.h"},
      {below_bridge, "core/dma.cpp", "#include \"core/bridge_wait_rules.h\"", "core/bridge_wait_rules.h"},
      {below_bridge, "core/bus.cpp", "#include \"core/bridges.h\"", ""},
      {below_bridge, "core/bus.cpp", "#include \"core/bus.h\"", ""},
      {below_bridge, "core/snes.cpp", "#include <bridge.h>", ""},
      {platform, "platform/gl_texture.cpp", "#include \"launcher/launcher.h\"", "launcher/launcher.h"},
      {platform, "platform/text.h", "#include \"../launcher_pages/settings/launcher_types.h\"",
       "launcher_pages/settings/launcher_types.h"},
      {platform, "platform/gl_texture.cpp", "#include \"platform/gl_api.h\"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(breaking_include(c.rule, c.file, c.line), c.reached) << c.rule.what << ": " << c.file << ": " << c.line;
}

TEST(Layers, AScanNamesEveryBreakButTheAllowedEdges) {
  const fs::path root = qmtest::make_temp_dir("layers_rules");
  fs::create_directories(root / "core");
  fs::create_directories(root / "chips/apu");
  fs::create_directories(root / "base");
  qmtest::put_text((root / "core/bridge.cpp").string(), "#include \"mods/coverage/coverage.h\"\n");
  qmtest::put_text((root / "core/frame.cpp").string(), "#include \"core/snes.h\"\n#include \"mods/mod_runtime.h\"\n");
  qmtest::put_text((root / "chips/apu/msu1.cpp").string(),
                   "#include \"base/input_file.h\"\n#include \"core/cpu_state.h\"\n");
  qmtest::put_text((root / "base/state_stream.h").string(), "#include \"core/snes.h\"\n");
  qmtest::put_text((root / "base/input_file.h").string(), "#include \"base/sanitized.h\"\n");
  qmtest::put_text((root / "core/snes.cpp").string(), "#include \"core/cart.h\"\n#include \"bridge_internal.h\"\n");
  qmtest::put_text((root / "core/sched.cpp").string(), "#include \"core/bridge.h\"\n");  // above the bridge: fine
  const std::vector<std::string> expected = {
      "the machine calls nothing of the bridge: core/snes.cpp:2: #include \"bridge_internal.h\"",
      "the machine includes nothing of the services above it: core/frame.cpp:2: #include \"mods/mod_runtime.h\"",
      "the shared base includes nothing of the folders above it: base/state_stream.h:1: #include \"core/snes.h\"",
      "the sound unit includes nothing of the core: chips/apu/msu1.cpp:2: #include \"core/cpu_state.h\"",
  };
  EXPECT_EQ(rule_breaks(root, layer_rules(), {"core/bridge.cpp: mods/coverage/coverage.h"}), expected);
  EXPECT_EQ(rule_breaks(root, layer_rules(), {}).size(), expected.size() + 1);  // the bridge's line too
}

TEST(Layers, TheTreeKeepsEveryRule) {
  const fs::path root = QM_SOURCE_DIR;
  ASSERT_TRUE(fs::is_directory(root / "core")) << root;
  std::string report;
  for (const std::string &line : rule_breaks(root, layer_rules(), kAllowedEdges)) report += "  " + line + "\n";
  EXPECT_TRUE(report.empty()) << "include lines that break the layers:\n" << report;
  // Every allowed edge still exists: one that went is taken off the list.
  for (const std::string &edge : kAllowedEdges) {
    const std::string file = edge.substr(0, edge.find(':'));
    const std::string reached = edge.substr(edge.find(": ") + 2);
    std::ifstream in(root / file);
    std::string line;
    bool found = false;
    while (std::getline(in, line) && !found) found = included_name(line) == reached;
    EXPECT_TRUE(found) << "the allowed edge " << edge << " is gone: take it off kAllowedEdges";
  }
}

}  // namespace
