// A headless run on SDL's disk audio driver: the device opens at the rate
// asked for, the file holds every frame handed out, and it holds silence until
// the ring is primed.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/audio_out.h"
#include "host/config.h"
#include "support/program_run.h"
#include "support/test_support.h"

namespace {

// What the fake source saw: the ring's fill, and the blocks the callback
// asked for (silent ones while priming, produced ones after). Reset by each
// case, so that a repeated run starts unprimed.
std::atomic<uint32_t> g_occupancy{0};
std::atomic<uint64_t> g_silent_blocks{0}, g_produced_blocks{0};
bool fake_present() { return true; }
uint32_t fake_occupancy() { return g_occupancy.load(); }
uint32_t fake_read_pos() { return 0; }
void fake_produce(int16_t *buf, int frames, int channels) {
  for (int i = 0; i < frames * channels; i++) buf[i] = 1000;
  g_produced_blocks++;
}
void fake_underflow(uint32_t, uint32_t) { g_silent_blocks++; }

long file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// The device's rate and format are checked by counting: every stereo frame
// the callback hands out is 4 bytes of the file, so the sound in the file is
// exactly the produced blocks' frames (the last block possibly cut short by
// the close). Wall time decides nothing; each wait is for its condition.
TEST(AudioDisk, FileHoldsTheDeviceFramesAndIsSilentUntilPrimed) {
  g_occupancy = 0;
  g_silent_blocks = 0;
  g_produced_blocks = 0;
  const std::string dir = qmtest::make_temp_dir("audio_disk");
  const std::string path = dir + "/out.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
  static const AudioOutSource src = {fake_present, fake_occupancy, fake_read_pos, fake_produce,
                                     fake_underflow, nullptr,      nullptr};
  audio_out_set_source(&src);
  g_config.volume = 100;
  audio_apply_volume();

  const int rate = audio_out_open(1, 32000, 512);
  ASSERT_EQ(rate, 32000);
  ASSERT_NE(audio_out_device(), 0u);
  const int frames = audio_out_frames_per_block();
  EXPECT_EQ(frames, (32000 * 534 + 16020) / 32040);

  // Unprimed, the device plays silent blocks and the file grows.
  ASSERT_TRUE(qmtest::wait_until([&] { return g_silent_blocks >= 3 && file_size(path) > 0; }, 60));
  EXPECT_FALSE(audio_out_primed());
  EXPECT_EQ(g_produced_blocks.load(), 0u);
  const long s2 = file_size(path);

  g_occupancy = 2136;  // the ring is primed
  ASSERT_TRUE(qmtest::wait_until([&] { return g_produced_blocks >= 5; }, 60));
  EXPECT_TRUE(audio_out_primed());
  audio_out_close();
  EXPECT_EQ(audio_out_device(), 0u);
  SDL_Quit();
  audio_out_set_source(nullptr);
  const uint64_t produced = g_produced_blocks.load();

  const std::vector<uint8_t> data = qmtest::read_file(path);
  ASSERT_GE((long)data.size(), s2);
  EXPECT_EQ(data.size() % 4, 0u) << "whole stereo frames of 16-bit samples";
  const int16_t *samples = (const int16_t *)data.data();
  const size_t n = data.size() / 2;
  size_t first_sound = n;
  for (size_t i = 0; i < n; i++)
    if (samples[i] != 0) {
      first_sound = i;
      break;
    }
  ASSERT_LT(first_sound, n) << "sound after priming";
  EXPECT_GE(first_sound * 2, (size_t)s2) << "silence until primed";
  // The close pauses the device first; SDL may write silence while it is
  // paused (more of it on a loaded machine), so the file can end in zeros.
  size_t last_sound = n - 1;
  while (samples[last_sound] == 0) last_sound--;
  for (size_t i = first_sound; i <= last_sound; i++) ASSERT_EQ(samples[i], 1000) << i;
  for (size_t i = last_sound + 1; i < n; i++) ASSERT_EQ(samples[i], 0) << i;
  const size_t sound = last_sound + 1 - first_sound;  // 16-bit samples
  const size_t block = (size_t)frames * 2;
  EXPECT_LE(sound, produced * block) << "2 samples per frame";
  EXPECT_GT(sound, (produced - 1) * block) << "only the last block may be cut short";
}

}  // namespace
