// How much interpreted time the APU is handed at once changes when it runs,
// not what it does: the game-like fixture (a tune on two voices, the CPU
// talking to the sound program through the ports) run with the APU caught
// up at the old batch of 1,024 master cycles, at the default and at larger
// batches ends with the same machine state and the same sound; caught up
// after every step it makes the same sound.
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bridge.h"
#include "base/digest.h"
#include "core/snes.h"
#include "base/state_stream.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

struct Outcome {
  std::vector<uint8_t> state;
  uint32_t sound_crc = 0;
  uint32_t samples = 0;
};

Outcome run_with_threshold(const char *threshold) {
  Outcome out;
  if (threshold)
    setenv("QUILLMOOR_LLE_APU_FLUSH_THRESH", threshold, 1);
  else
    unsetenv("QUILLMOOR_LLE_APU_FLUSH_THRESH");
  interp_bridge_reset_for_tests();  // the threshold is read again
  std::string error;
  EXPECT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("game_mode7"), {}, &error)) << error;
  if (!g_snes) return out;
  uint32_t crc = 0;
  for (int f = 0; f < 150; f++) {
    qmtest::headless_run(1);
    // Take the frame's samples out of the ring, as the audio side does.
    Dsp &d = g_snes->apu.dsp;
    while (d.ring_read != d.ring_write) {
      crc = digest_crc32(reinterpret_cast<const uint8_t *>(d.ring[d.ring_read & (DSP_RING_FRAMES - 1)]), 4) ^
            (crc * 31u);
      d.ring_read++;
      out.samples++;
    }
  }
  out.sound_crc = crc;
  StateStream measure = state_stream_mem_writer(nullptr, 0);
  snes_serialize(g_snes, &measure);
  out.state.assign(measure.position, 0);
  StateStream w = state_stream_mem_writer(out.state.data(), out.state.size());
  snes_serialize(g_snes, &w);
  EXPECT_FALSE(w.failed);
  return out;
}

TEST(ApuBatches, BatchSizeLeavesStateAndSoundAlone) {
  qmtest::EnvKeep keep("QUILLMOOR_LLE_APU_FLUSH_THRESH");
  const Outcome base = run_with_threshold("1024");
  ASSERT_GT(base.samples, 100u * 500u) << "the fixture makes sound every frame";
  for (const char *t : {(const char *)nullptr, "0", "65536", "1000000"}) {
    SCOPED_TRACE(t ? t : "default");
    const Outcome o = run_with_threshold(t);
    EXPECT_EQ(o.samples, base.samples);
    EXPECT_EQ(o.sound_crc, base.sound_crc);
    if (t && t[0] == '0') continue;
    size_t first = 0, n = 0;
    for (size_t i = 0; i < o.state.size() && i < base.state.size(); i++)
      if (o.state[i] != base.state[i] && n++ == 0) first = i;
    EXPECT_TRUE(o.state == base.state) << "machine state differs in " << n << " bytes, first at " << first;
  }
  unsetenv("QUILLMOOR_LLE_APU_FLUSH_THRESH");
  interp_bridge_reset_for_tests();
}

}  // namespace
