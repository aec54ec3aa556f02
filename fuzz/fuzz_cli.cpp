// The command line: the input split at NUL bytes is the argument vector.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/cli.h"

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
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = (int)words.size();
  char **av = argv.data();
  CliOptions opts;
  if (cli_parse(&argc, &av, &opts)) cli_reject_unknown(argc, av, "quillmoor", nullptr);
  return 0;
}
