// Input scripts: loaded from the input, then stepped frame by frame (with
// the pinned pokes applied) until the script ends or a frame limit. A script
// that is refused says why on standard error and leaves nothing loaded; one
// with a line longer than 255 characters is always refused. What loads
// stays inside its ranges: pokes and waits inside work RAM, slots 0-19,
// pokes held for a frame at least, and each step adds pad bits (0-23) only.
#include <cstddef>
#include <cstdint>

#include "core/cpu_state.h"
#include "fuzz/fuzz_support.h"
#include "host/script.h"

namespace {

// A line (up to '\n', a '\r' before it not counted) over 255 characters.
bool has_long_line(const uint8_t *data, size_t size) {
  size_t start = 0;
  for (size_t i = 0; i <= size; i++) {
    if (i < size && data[i] != '\n') continue;
    size_t n = i - start;
    if (n > 0 && data[start + n - 1] == '\r') n--;
    if (n > 255) return true;
    start = i + 1;
  }
  return false;
}

void check_entry(const ScriptEntry &e) {
  if (e.delay < 0) __builtin_trap();
  if (e.kind & (kScriptPoke | kScriptForcePoke)) {
    if (e.length < 0 || (e.length && !e.data) || e.address + (uint64_t)e.length > kWramSize || e.frames < 1)
      __builtin_trap();
  } else if (e.kind & kScriptUntil) {
    if ((e.width != 1 && e.width != 2) || e.address + (uint64_t)e.width > kWramSize ||
        e.value > (e.width == 1 ? 0xFFu : 0xFFFFu) || e.timeout < 0)
      __builtin_trap();
  } else if (e.kind & kScriptLoadState) {
    if ((e.kind & kScriptSlotMask) > (uint32_t)kScriptSlotMax) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size > 4096) return -1;
  const std::string path = fuzz::scratch_path("script.txt");
  fuzz::write_file(path, data, size);
  script_reset();
  script_set_host_ops(nullptr);
  bool loaded;
  {
    fuzz::CapturedStderr said;
    loaded = script_load(path.c_str());
    if (!loaded && (said.text().find("script: ") == std::string::npos || script_active() || script_entry_count()))
      __builtin_trap();
  }
  if (loaded && has_long_line(data, size)) __builtin_trap();
  if (loaded) {
    const int count = script_entry_count();
    for (int k = 0; k < count; k++) check_entry(*script_entry(k));
    for (int frame = 0; frame < 600 && !script_finished(); frame++) {
      if (script_step() >> 24) __builtin_trap();
      script_apply_forcepokes();
    }
    script_timed_out();
    script_connection_bits();
  }
  script_reset();
  return 0;
}
