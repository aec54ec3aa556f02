// Generated programs run both ways: the input (made up to a whole program's
// bytes by gen_input_bytes) describes a small cartridge
// (tests/support/gen_program.h: a LoROM, SuperFX or SA-1 board, its loops,
// interrupts, HDMA and DMA), which runs frame by frame with every fast path
// of the machine off and with all of them on; any difference in the saved
// state, either renderer's picture, the samples, the bridge's counters or
// the coverage feed stops the run with the first differing frame, the part
// of the state and the path that differs.
//
// fuzz-sources: tests/support/gen_program.cpp tests/support/both_ways.cpp tests/support/frame_record.cpp tests/support/headless.cpp
// fuzz-options: -max_len=4096 -len_control=0 -timeout=120
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/lower_hooks.h"
#include "support/both_ways.h"
#include "support/gen_program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool services = (host_install_machine_services(), true);
  (void)services;
  const std::vector<uint8_t> bytes = qmtest::gen_input_bytes(data, size);
  const qmtest::GenProgram p = qmtest::gen_program(bytes.data(), bytes.size());
  const qmtest::BothWays r = qmtest::run_both_ways(p);
  if (r.booted && !r.same) {
    std::fprintf(stderr, "the fast paths changed a generated program (%s)\n%s\n", p.summary.c_str(),
                 r.difference.c_str());
    std::abort();
  }
  return 0;
}
