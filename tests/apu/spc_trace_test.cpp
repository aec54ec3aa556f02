// The instruction trace switch: a halting instruction prints the HALT line
// and the traced instructions, oldest first. The machine hands the SPC700
// its switch (QUILLMOOR_SPC_TRACE, core/machine_switches.h); here it is
// handed directly.
#include <cstdlib>
#include <cstring>
#include <string>

#include "chips/apu/apu.h"
#include "support/test_support.h"

TEST(SpcTrace, HaltPrintsTrace) {
  spc_set_trace(true);
  Apu *apu = apu_create();
  apu_reset(apu);
  apu->ipl_readable = 0;
  const uint8_t prog[] = {0x00, 0xE8, 0x12, 0xFF};  // NOP; MOV A,#$12; STOP
  std::memcpy(apu->ram + 0x200, prog, sizeof prog);
  apu->spc.pc = 0x200;
  testing::internal::CaptureStderr();
  for (int k = 0; k < 5; k++) spc_step(&apu->spc);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[spc] HALT at pc=0203 opcode=ff (STOP) after 3 traced insns\n"
            "[spc] 0200: 00\n"
            "[spc] 0201: e8\n"
            "[spc] 0203: ff\n");
  apu_destroy(apu);
  spc_set_trace(false);
}
