// A headless run on SDL's disk audio driver: the device opens, the file grows
// at the device rate, and it holds silence until the ring is primed.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/audio_out.h"
#include "host/config.h"
#include "support/test_support.h"

namespace {

std::atomic<uint32_t> g_occupancy{0};
bool fake_present() { return true; }
uint32_t fake_occupancy() { return g_occupancy.load(); }
uint32_t fake_read_pos() { return 0; }
void fake_produce(int16_t *buf, int frames, int channels) {
  for (int i = 0; i < frames * channels; i++) buf[i] = 1000;
}

long file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

TEST(AudioDisk, FileGrowsAtTheDeviceRateAndIsSilentUntilPrimed) {
  const std::string dir = qmtest::make_temp_dir("audio_disk");
  const std::string path = dir + "/out.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
  static const AudioOutSource src = {fake_present, fake_occupancy, fake_read_pos, fake_produce,
                                     nullptr,      nullptr,        nullptr};
  audio_out_set_source(&src);
  g_config.volume = 100;
  audio_apply_volume();

  const int rate = audio_out_open(1, 32000, 512);
  ASSERT_EQ(rate, 32000);
  ASSERT_NE(audio_out_device(), 0u);
  EXPECT_EQ(audio_out_frames_per_block(), (32000 * 534 + 16020) / 32040);

  SDL_Delay(200);
  const long s1 = file_size(path);
  const uint64_t t1 = SDL_GetTicks64();
  SDL_Delay(500);
  const long s2 = file_size(path);
  const uint64_t t2 = SDL_GetTicks64();
  ASSERT_GT(s1, 0);
  const double bytes_per_second = (double)(s2 - s1) * 1000.0 / (double)(t2 - t1);
  EXPECT_NEAR(bytes_per_second, 32000.0 * 4, 32000.0 * 4 * 0.35) << "4 bytes per stereo frame";
  EXPECT_FALSE(audio_out_primed());

  g_occupancy = 2136;  // the ring is primed
  SDL_Delay(300);
  audio_out_close();
  EXPECT_EQ(audio_out_device(), 0u);
  SDL_Quit();
  audio_out_set_source(nullptr);

  const std::vector<uint8_t> data = qmtest::read_file(path);
  ASSERT_GE((long)data.size(), s2);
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
}

}  // namespace
