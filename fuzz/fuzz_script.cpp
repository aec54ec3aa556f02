// Input scripts: loaded from the input, then stepped frame by frame (with
// the pinned pokes applied) until the script ends or a frame limit.
#include <cstddef>
#include <cstdint>

#include "core/cpu_state.h"
#include "fuzz/fuzz_support.h"
#include "host/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size > 4096) return -1;
  const std::string path = fuzz::scratch_path("script.txt");
  fuzz::write_file(path, data, size);
  script_reset();
  script_set_host_ops(nullptr);
  if (script_load(path.c_str())) {
    script_entry_count();
    for (int frame = 0; frame < 600 && !script_finished(); frame++) {
      script_step();
      script_apply_forcepokes();
    }
    script_timed_out();
    script_connection_bits();
  }
  script_reset();
  return 0;
}
