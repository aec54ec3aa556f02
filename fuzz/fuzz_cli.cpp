// The command line: the input split at NUL bytes is the argument vector.
// The parse is held to a model of the rules worked out here: a value-less
// path flag, a --coverage-capture other than on or off, and --launcher with
// --no-launcher (without --help) are refused with a message; otherwise the
// flags are taken (a path flag's value the word after it, the last one given
// winning), the first word that is not an option is the ROM, and argv keeps
// the program name and every other word in order, null-terminated. The
// unknown-option check refuses, with a message, exactly when a kept word is
// an option.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/cli.h"
#include "host/workdir.h"

namespace {

struct Model {
  bool ok = true;
  int help = 0, launcher = 0, no_launcher = 0, paused = 0, expose = 0, coverage = -1;
  const char *paths[5] = {};  // --rom, --config, --script, --framedump, --resume-state
  const char *positional = nullptr;
  std::vector<const char *> kept;
};

Model model(const std::vector<std::string> &words) {
  static const char *const kPathFlags[5] = {"--rom", "--config", "--script", "--framedump", "--resume-state"};
  Model m;
  const size_t n = words.size();
  for (size_t i = 1; i < n; i++) {
    const std::string &a = words[i];
    if (a == "--help" || a == "-h") m.help = 1;
    else if (a == "--no-launcher") m.no_launcher = 1;
    else if (a == "--launcher") m.launcher = 1;
    else if (a == "--paused") m.paused = 1;
    else if (a == "--expose-coverage-mod") m.expose = 1;
    else if (a.rfind("--coverage-capture=", 0) == 0) {
      const std::string value = a.substr(19);
      if (value != "on" && value != "off") {
        m.ok = false;
        return m;
      }
      m.coverage = value == "on";
    } else {
      int flag = -1;
      for (int k = 0; k < 5; k++)
        if (a == kPathFlags[k]) flag = k;
      if (flag >= 0) {
        if (i + 1 >= n) {
          m.ok = false;
          return m;
        }
        m.paths[flag] = words[++i].c_str();
      } else if (!m.positional && !a.empty() && a[0] != '-') {
        m.positional = a.c_str();
      } else {
        m.kept.push_back(a.c_str());
      }
    }
  }
  if (!m.help && m.launcher && m.no_launcher) m.ok = false;
  return m;
}

// A path the parse gave for `raw`: the absolute form when one is made, else
// the word itself.
bool same_path(const char *got, const char *raw) {
  if (!raw) return got == nullptr;
  if (!got) return false;
  char absolute[1024];
  if (path_make_absolute(raw, absolute, sizeof absolute)) return std::strcmp(got, absolute) == 0;
  return got == raw;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size > 4096) return -1;
  std::vector<std::string> words{"quillmoor"};
  std::string cur;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      words.push_back(cur);
      cur.clear();
    } else {
      cur += (char)data[i];
    }
  }
  if (!cur.empty()) words.push_back(cur);
  if (words.size() > 64) return -1;
  const Model want = model(words);
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = (int)words.size();
  char **av = argv.data();
  CliOptions opts;
  fuzz::CapturedStderr said;
  const bool ok = cli_parse(&argc, &av, &opts) != 0;
  if (ok != want.ok) __builtin_trap();
  if (!ok) {
    if (said.text().empty()) __builtin_trap();
    return 0;
  }
  // What argv keeps.
  if (av != argv.data() || argc != 1 + (int)want.kept.size() || av[0] != words[0].data() || av[argc] != nullptr)
    __builtin_trap();
  for (size_t k = 0; k < want.kept.size(); k++)
    if (av[1 + k] != want.kept[k]) __builtin_trap();
  if (opts.help != want.help || opts.launcher != want.launcher || opts.no_launcher != want.no_launcher ||
      opts.paused != want.paused || opts.expose_coverage_mod != want.expose || opts.coverage_capture != want.coverage)
    __builtin_trap();
  if (!want.help) {
    if (!same_path(opts.rom, want.paths[0] ? want.paths[0] : want.positional) ||
        !same_path(opts.config, want.paths[1]) || !same_path(opts.script, want.paths[2]) ||
        !same_path(opts.framedump, want.paths[3]) || !same_path(opts.resume_state, want.paths[4]))
      __builtin_trap();
  }
  // The unknown-option check.
  bool option_kept = false;
  for (const char *w : want.kept) option_kept = option_kept || (w[0] == '-' && w[1] != 0);
  const size_t before = said.text().size();
  const bool accepted = cli_reject_unknown(argc, av, "quillmoor", nullptr) != 0;
  if (accepted == option_kept || (!accepted && said.text().size() == before)) __builtin_trap();
  return 0;
}
