// The DSP-1 timing trace (QUILLMOOR_DSP1_TIMING_TRACE, read once per
// process): one command of two inputs handed over by the host side, with the
// stage lines and the computed-command line.
#include <cstdlib>
#include <string>

#include "coprocessors/dsp1.h"
#include "coprocessors/dsp1_asm.h"
#include "support/test_support.h"

using namespace dsp1asm;

namespace {

TEST(Dsp1Trace, StagesAndTheComputedCommand) {
  setenv("QUILLMOOR_DSP1_TIMING_TRACE", "1", 1);
  ASSERT_TRUE(dsp1_timing_trace_enabled());
  Dsp1 *d = dsp1_create();
  std::vector<uint8_t> img = image(
      {
          ld(0x0400, 7),     // 0: DRC: 8-bit transfers for the command byte
          op(8, 0),          // 1: request it
          jp(0x0BE, 2),      // 2
          op(9, 3),          // 3: TR = command
          ld(0x0000, 7),     // 4: 16-bit transfers
          op(8, 0),          // 5: request input 1
          jp(0x0BE, 6),      // 6
          op(8, 10),         // 7: K = input 1, request input 2
          jp(0x0BE, 8),      // 8
          op(9, 13),         // 9: L = input 2
          op(0, 0, 5, 2),    // 10: A += M
          op(1, 6),          // 11: DR = A, RQM
          jp(0x0BE, 12),     // 12
          jp(0x100, 12),     // 13
      },
      {}, false);
  dsp1_convert_firmware(d, img.data());
  uint64_t t = 0;
  auto wait_rqm = [&] {
    for (int i = 0; i < 1000 && !(dsp1_read(d, 1) & 0x80); i++) dsp1_run_until(d, t += 16);
    ASSERT_TRUE(dsp1_read(d, 1) & 0x80);
  };
  testing::internal::CaptureStderr();
  wait_rqm();
  dsp1_write(d, 0, 0x00);  // command $00
  wait_rqm();
  dsp1_write(d, 0, 0x00);
  dsp1_write(d, 0, 0x40);
  wait_rqm();
  dsp1_write(d, 0, 0x00);
  dsp1_write(d, 0, 0x20);
  wait_rqm();
  EXPECT_EQ(dsp1_read(d, 0), 0x00);
  EXPECT_EQ(dsp1_read(d, 0), 0x10);
  dsp1_run_until(d, t += 64);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[dsp1-timing] command=00 stage=1 dsp_cycles="), std::string::npos) << log;
  EXPECT_NE(log.find("[dsp1-timing] command=00 stage=2 dsp_cycles="), std::string::npos) << log;
  const size_t stage3 = log.find("[dsp1-timing] command=00 stage=3 dsp_cycles=");
  ASSERT_NE(stage3, std::string::npos) << log;
  const size_t compute = log.find("[dsp1-compute] command=00 input=4000,2000 dsp_cycles=");
  EXPECT_GT(compute, stage3) << log;
  EXPECT_EQ(log.find("[dsp1-compute]"), log.rfind("[dsp1-compute]")) << "only once all inputs are in";
  EXPECT_EQ(d->trace.stage, 4) << "the completed 16-bit read counts as a stage";
  EXPECT_EQ(d->trace.input_count, 2);
  dsp1_destroy(d);
  unsetenv("QUILLMOOR_DSP1_TIMING_TRACE");
}

}  // namespace
