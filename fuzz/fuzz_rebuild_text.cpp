// The rebuild pipeline's readers of outside text: the release metadata and
// version file members, version comparison, and the code generator's output
// lines (progress and error-line keeping). The log lines the generator's
// output produces go nowhere: printed per input they fill the run's log.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "launcher/rebuild/rebuild.h"

static void ignore(void *, float, const char *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  std::string text(reinterpret_cast<const char *>(data), size);
  char out[64];
  for (const char *key : {"version", "tag_name", "event", "message", "phase"}) {
    int found = json_find_string(text.c_str(), key, out, sizeof out);
    if (std::strlen(out) >= sizeof out || (found && !out[0])) __builtin_trap();
  }
  size_t split = text.find('\n');
  std::string a = text.substr(0, split), b = split == std::string::npos ? "" : text.substr(split + 1);
  if (toolchain_version_newer(a.c_str(), a.c_str()) != 0) __builtin_trap();
  if (toolchain_version_newer(a.c_str(), b.c_str()) && toolchain_version_newer(b.c_str(), a.c_str())) __builtin_trap();
  // Plain lines only go to the log (and standard error); JSON lines are
  // the parsed part.
  if (!a.empty() && a[0] == '{') codegen_on_output_line(a.c_str(), ignore, nullptr);
  char failure[300];
  codegen_format_failure(failure, sizeof failure, "quillmoor generate", 2);
  if (std::strlen(failure) >= sizeof failure) __builtin_trap();
  return 0;
}
