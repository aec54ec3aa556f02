// The sound unit gets the real shadow mixer, journal and statistics, not the
// do-nothing stand-ins it carries, once the bus's side of the journal is
// linked (the program always links it: every CPU port write is journalled).
#include <cstdlib>
#include <string>
#include <vector>

#include "chips/apu/apu_journal.h"
#include "chips/apu/audio_stats.h"
#include "chips/apu/dsp.h"
#include "chips/apu/dsp_shadow.h"
#include "support/test_support.h"

TEST(ShadowLink, DspCreateArmsTheShadowMixer) {
  apu_journal_cpu_write(0, 0);  // what the bus does on every CPU port write
  std::vector<uint8_t> ram(65536);
  dsp_shadow_set_wanted(false);
  Dsp *plain = new Dsp(dsp_create(ram.data()));
  EXPECT_EQ(plain->shadow, nullptr);
  dsp_shadow_set_wanted(true);
  ::testing::internal::CaptureStderr();
  Dsp *d = new Dsp(dsp_create(ram.data()));
  std::string err = ::testing::internal::GetCapturedStderr();
  dsp_shadow_set_wanted(false);
  EXPECT_NE(d->shadow, nullptr);
  EXPECT_NE(err.find("shadow mixer ARMED"), std::string::npos) << err;
  // The S-DSP's frames reach the real statistics.
  audio_stats_reset_for_test();
  d->output_suppressed = 0;
  dsp_cycle(d);
  EXPECT_EQ(audio_stats().produced, 1u);
  dsp_shadow_destroy(d->shadow);
  delete d;
  delete plain;
}
