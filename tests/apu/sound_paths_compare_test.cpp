// The sound unit's batched path against its plain one, through the whole
// machine: each program with sound runs frame by frame once with the plain
// path (single cycles, every S-DSP sample through dsp_cycle_reference) and
// once with the batched one, and after every frame the unit's saved state,
// its clocks and queue, and every output sample of the frame must be the
// same. The batched run must have made its samples itself (a count), the
// plain run none.
#include <cstdio>
#include <string>
#include <vector>

#include "base/state_stream.h"
#include "chips/apu/apu.h"
#include "core/frame.h"
#include "core/snes.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

struct FrameSound {
  uint64_t state_hash = 0;  // FNV-1a of the unit's saved block
  uint64_t total_cycles = 0;
  uint32_t cycle_counter = 0, queue_read = 0, queue_write = 0;
  std::vector<int16_t> samples;  // left, right, of the frame
  bool operator==(const FrameSound &o) const {
    return state_hash == o.state_hash && total_cycles == o.total_cycles && cycle_counter == o.cycle_counter &&
           queue_read == o.queue_read && queue_write == o.queue_write && samples == o.samples;
  }
};

uint64_t fnv(const std::vector<uint8_t> &b) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

struct SoundRun {
  std::vector<FrameSound> frames;
  uint64_t batched = 0;  // samples the batched path made
  uint64_t wide = 0;     // samples the S-DSP's eight-lane voice loop made
  bool audible = false;
};

// `frames` frames of the ROM at `path` with the plain path on or off.
SoundRun run(const std::string &path, int frames, bool plain) {
  SoundRun out;
  std::string error;
  apu_set_plain_path(plain);
  const uint64_t batched0 = apu_batched_samples, wide0 = dsp_wide_samples;
  if (!qmtest::headless_boot_file(path, {}, &error)) {
    ADD_FAILURE() << path << ": " << error;
    apu_set_plain_path(false);
    return out;
  }
  Apu *apu = &g_snes->apu;
  std::vector<uint8_t> block(APU_STATE_SIZE);
  for (int f = 0; f < frames; f++) {
    snes_run_frame(0);
    FrameSound s;
    const uint32_t n = dsp_ring_occupancy(&apu->dsp);
    for (uint32_t i = 0; i < n; i++) {
      int16_t l, r;
      dsp_ring_peek(&apu->dsp, i, &l, &r);
      s.samples.push_back(l);
      s.samples.push_back(r);
      out.audible = out.audible || l != 0 || r != 0;
    }
    dsp_ring_consume(&apu->dsp, n);
    StateStream w = state_stream_mem_writer(block.data(), block.size());
    apu_serialize(apu, &w);
    s.state_hash = fnv(block);
    s.total_cycles = apu->total_cycles;
    s.cycle_counter = apu->cycle_counter;
    s.queue_read = apu->q_read;
    s.queue_write = apu->q_write;
    out.frames.push_back(std::move(s));
  }
  out.batched = apu_batched_samples - batched0;
  out.wide = dsp_wide_samples - wide0;
  apu_set_plain_path(false);
  return out;
}

struct Case {
  const char *name;
  std::string path;
  int frames;
  // The S-DSP's loop on the batched path: by cost, or the eight lanes for
  // every sample (music8's eight voices take the lanes by cost as well).
  DspVoiceLoop loop = DspVoiceLoop::ByCost;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<Case> cases() {
  std::vector<Case> out = {
      {"music8", qmtest::fixture_rom("music8"), 150},
      {"sound_pmon_echo", qmtest::fixture_rom("sound_pmon_echo"), 120},
      {"apu_late", qmtest::fixture_rom("apu_late"), 190},
      {"sound_pmon_echo_lanes", qmtest::fixture_rom("sound_pmon_echo"), 120, DspVoiceLoop::Wide},
      {"apu_late_lanes", qmtest::fixture_rom("apu_late"), 190, DspVoiceLoop::Wide},
  };
  const std::string shared = qmtest::shared_dir();
  const struct {
    const char *name, *lanes;
  } roms[] = {{"PlayBRRSample", "PlayBRRSample_lanes"}, {"PlayNoise", "PlayNoise_lanes"}, {"Twinkle", "Twinkle_lanes"}};
  for (const auto &rom : roms) {
    const std::string path = shared + "/testdata/roms/SPC700/" + rom.name + "/" + rom.name + ".sfc";
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
      std::fclose(f);
      out.push_back({rom.name, path, 120});
      out.push_back({rom.lanes, path, 120, DspVoiceLoop::Wide});
    }
  }
  return out;
}

class SoundPaths : public testing::TestWithParam<Case> {};

TEST_P(SoundPaths, BatchedPathEqualsPlainPathFrameByFrame) {
  const Case &c = GetParam();
  const SoundRun plain = run(c.path, c.frames, true);
  dsp_set_voice_loop(c.loop);
  const SoundRun batched = run(c.path, c.frames, false);
  dsp_set_voice_loop(DspVoiceLoop::ByCost);
  ASSERT_EQ(plain.frames.size(), (size_t)c.frames);
  ASSERT_EQ(batched.frames.size(), (size_t)c.frames);
  EXPECT_EQ(plain.batched, 0u) << "the plain run went through the batched path";
  // About 534 samples a frame, each made by the batched path.
  EXPECT_GT(batched.batched, (uint64_t)c.frames * 500) << "the batched path did not run";
  EXPECT_EQ(plain.wide, 0u) << "the plain run went through the eight-lane loop";
  if (dsp_wide_voices() && (c.loop == DspVoiceLoop::Wide || std::string(c.name) == "music8")) {
    EXPECT_GT(batched.wide, (uint64_t)c.frames * 400) << "the eight-lane voice loop did not run";
  }
  EXPECT_TRUE(plain.audible) << "the program is silent: the samples compared carry nothing";
  for (int f = 0; f < c.frames; f++) {
    const FrameSound &a = plain.frames[f], &b = batched.frames[f];
    if (a == b) continue;
    size_t first = 0;
    while (first < a.samples.size() && first < b.samples.size() && a.samples[first] == b.samples[first]) first++;
    ADD_FAILURE() << c.name << ": frame " << f + 1 << " differs: state " << (a.state_hash == b.state_hash ? "same" : "differs")
                  << ", cycles " << a.total_cycles << " / " << b.total_cycles << ", samples " << a.samples.size() / 2
                  << " / " << b.samples.size() / 2 << ", first differing sample value at " << first;
    return;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, SoundPaths, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
