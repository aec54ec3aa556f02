// MSU-1 over generated packs in a temporary folder: identity and status,
// data seek and read, track selection with the "MSU1" header, loop and
// repeat, volume, resampling to the device rate, the base from the ROM path
// and the pack auto-detection, with file names in mixed letter case.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "chips/apu/audio_producer.h"
#include "chips/apu/msu1.h"
#include "support/test_support.h"

namespace {

// Packs are written to a temporary folder, the MSU-1 is started on a base path, driven through its
// registers at 0x2000 to 0x2007, and its mixed output is compared with the samples that went into
// the files. The module's state is global, so a test begins with msu1_init and TearDown switches
// the module off again. The usual order is files first, then init, track selection, and play
// through 0x2007, after which mix pulls frames. The generated waves are interleaved stereo with a
// different curve per channel, so swapped channels or a shifted position show up as mismatches.
std::vector<int16_t> wave(int frames, int seed) {
  std::vector<int16_t> v(2 * frames);
  for (int i = 0; i < frames; i++) {
    v[2 * i] = (int16_t)(std::sin((i + seed) * 0.05) * 20000);
    v[2 * i + 1] = (int16_t)(std::cos((i + seed) * 0.031) * 15000 - 100);
  }
  return v;
}

// Samples are written low byte first: -100 is 0xFF9C and becomes 9C, FF. The optional header is 8
// bytes, the four letters and a 32-bit little-endian loop point counted in frames.
void write_track(const std::string &path, const std::vector<int16_t> &frames, bool header,
                 uint32_t loop = 0) {
  std::vector<uint8_t> bytes;
  if (header) {
    bytes = {'M', 'S', 'U', '1', (uint8_t)loop, (uint8_t)(loop >> 8), (uint8_t)(loop >> 16),
             (uint8_t)(loop >> 24)};
  }
  for (int16_t s : frames) {
    bytes.push_back((uint8_t)s);
    bytes.push_back((uint8_t)((uint16_t)s >> 8));
  }
  // A failed assertion returns from this helper only; the calling test continues.
  ASSERT_TRUE(qmtest::write_file(path, bytes.data(), bytes.size()));
}

// Returns what the start-up printed, which also keeps it out of the test log.
std::string init_with(const char *value) {
  ::testing::internal::CaptureStdout();
  msu1_init(value);
  return ::testing::internal::GetCapturedStdout();
}

uint8_t status() { return msu1_read(0x2000); }

// The low byte goes first, then the high byte: 513 is sent as 0x01 and 0x02.
void select_track(unsigned n) {
  msu1_write(0x2004, (uint8_t)n);
  msu1_write(0x2005, (uint8_t)(n >> 8));
}

class Msu1 : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = qmtest::make_temp_dir("msu1");
    // At 44,100 Hz one output frame uses exactly one track frame, so samples can be compared
    // without interpolation.
    audio_set_output_rate(44100.0);
  }
  void TearDown() override {
    init_with(nullptr);
    // The output rate is global and would otherwise leak into other tests.
    audio_set_output_rate(32040.0);
  }
  // The mixer adds to what the buffer already holds. A non-zero fill therefore shows whether
  // samples were added or the buffer was left alone.
  std::vector<int16_t> mix(int frames, int16_t fill = 0) {
    std::vector<int16_t> out(2 * frames, fill);
    msu1_mix(out.data(), frames);
    return out;
  }
  std::string dir;
};

TEST_F(Msu1, OffUnlessTheSwitchIsSet) {
  for (const char *v : {(const char *)nullptr, ""}) {
    EXPECT_EQ(init_with(v), "");
    EXPECT_FALSE(msu1_active());
    // While off, the first identity register reads 0 instead of 'S'.
    EXPECT_EQ(msu1_read(0x2002), 0);
    EXPECT_EQ(status(), 0);
  }
}

TEST_F(Msu1, IdentityAndIdleStatus) {
  std::string out = init_with((dir + "/game").c_str());
  EXPECT_EQ(out, "[MSU-1] enabled: base='" + dir + "/game'\n");
  ASSERT_TRUE(msu1_active());
  std::string id;
  for (uint16_t a = 0x2002; a <= 0x2007; a++) id += (char)msu1_read(a);
  EXPECT_EQ(id, "S-MSU1");
  EXPECT_EQ(status(), 0x01);
  // Mirrors by the low three bits.
  EXPECT_EQ(msu1_read(0x200A), 'S');
}

TEST_F(Msu1, BaseFromTheRomPathForEveryTrueWord) {
  // A true word gives no base, so the module stays inactive, with registers reading 0, until a ROM
  // path supplies one.
  for (const char *word : {"1", "TRUE", "Auto", "on", "true"}) {
    EXPECT_EQ(init_with(word), "[MSU-1] enabled: base='(awaiting ROM path)'\n") << word;
    EXPECT_FALSE(msu1_active()) << word;
    EXPECT_EQ(msu1_read(0x2002), 0) << word;
    msu1_set_rom_path("");
    EXPECT_FALSE(msu1_active());
    msu1_set_rom_path((dir + "/game.sfc").c_str());
    EXPECT_TRUE(msu1_active()) << word;
    EXPECT_EQ(std::string(msu1_state().base), dir + "/game") << word;
    msu1_set_rom_path("/elsewhere/other.sfc");  // the base is known: unchanged
    EXPECT_EQ(std::string(msu1_state().base), dir + "/game");
  }
  // Only the last extension is cut, and only when its dot comes after the last slash or backslash.
  // "/a.b/game" keeps its folder's dot, and "game.v1.sfc" becomes "game.v1".
  struct Case {
    const char *rom, *base;
  } cases[] = {{"/a.b/game", "/a.b/game"},
               {"/a.b/game.smc", "/a.b/game"},
               {"c:\\roms.x\\game", "c:\\roms.x\\game"},
               {"game.v1.sfc", "game.v1"},
               {"noext", "noext"}};
  for (const Case &c : cases) {
    // A fresh init is needed for each case because a base, once known, ignores later ROM paths.
    init_with("on");
    msu1_set_rom_path(c.rom);
    EXPECT_EQ(std::string(msu1_state().base), c.base) << c.rom;
  }
  // An explicit base is not replaced by the ROM path.
  init_with((dir + "/pack").c_str());
  msu1_set_rom_path((dir + "/game.sfc").c_str());
  EXPECT_EQ(std::string(msu1_state().base), dir + "/pack");
}

TEST_F(Msu1, TracksAndDataFileFromTheRomPathInMixedCase) {
  // The base becomes "game", and none of the three files is spelled that way, so they are found
  // only if letter case is ignored.
  write_track(dir + "/Game-1.PCM", wave(100, 0), false);
  write_track(dir + "/GAME-2.pcm", wave(100, 5), true);
  std::vector<uint8_t> data(256);
  // Counts down from 255 so that the first bytes differ from the 0 that a missing file reads as.
  for (int i = 0; i < 256; i++) data[i] = (uint8_t)(255 - i);
  qmtest::write_file(dir + "/game.MSU", data.data(), data.size());
  init_with("Auto");
  msu1_set_rom_path((dir + "/game.sfc").c_str());
  select_track(1);
  EXPECT_EQ(status() & 0x08, 0);
  select_track(2);
  EXPECT_EQ(status() & 0x08, 0);
  // Sample data starts after the 8-byte header.
  EXPECT_EQ(msu1_state().data_offset, 8u);
  EXPECT_EQ(msu1_read(0x2001), 255);
  EXPECT_EQ(msu1_read(0x2001), 254);
}

TEST_F(Msu1, MissingTrackSetsErrorAndCannotPlay) {
  write_track(dir + "/g-1.pcm", wave(50, 0), false);
  init_with((dir + "/g").c_str());
  select_track(7);
  EXPECT_EQ(status(), 0x01 | 0x08);
  // Play is refused while the error bit is set, so neither the status nor the state shows playing.
  msu1_write(0x2007, 0x01);
  EXPECT_EQ(status() & 0x10, 0);
  EXPECT_FALSE(msu1_state().playing);
  // Selecting an existing track clears the error; control bits show in the status.
  select_track(1);
  EXPECT_EQ(status(), 0x01);
  // Bit 0 of the control value plays and appears as 0x10; bit 1 repeats and appears as 0x20.
  // Writing 0x02 next stops playback but keeps repeat.
  msu1_write(0x2007, 0x03);
  EXPECT_EQ(status(), 0x01 | 0x10 | 0x20);
  msu1_write(0x2007, 0x02);
  EXPECT_EQ(status(), 0x01 | 0x20);
  // Track numbers above 255 use $2005 as the high byte.
  write_track(dir + "/g-513.pcm", wave(10, 0), false);
  select_track(513);
  EXPECT_EQ(status() & 0x08, 0);
}

TEST_F(Msu1, DataFileSeekAndRead) {
  std::vector<uint8_t> data(70000);
  // The i >> 8 term keeps the pattern from repeating every 256 bytes. A seek using only the low
  // byte of 0x010203 would read 21 instead of 23.
  for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 7 + (i >> 8));
  qmtest::write_file(dir + "/pack.msu", data.data(), data.size());
  init_with((dir + "/pack").c_str());
  EXPECT_EQ(msu1_read(0x2001), data[0]);
  EXPECT_EQ(msu1_read(0x2001), data[1]);
  uint32_t off = 0x010203;
  msu1_write(0x2000, (uint8_t)off);
  msu1_write(0x2001, (uint8_t)(off >> 8));
  msu1_write(0x2002, (uint8_t)(off >> 16));
  EXPECT_EQ(msu1_read(0x2001), data[2]);  // the seek happens at $2003 only
  msu1_write(0x2003, (uint8_t)(off >> 24));
  for (int i = 0; i < 4; i++) EXPECT_EQ(msu1_read(0x2001), data[off + i]) << i;
  // Past the end: 0.
  uint32_t end = (uint32_t)data.size() - 1;
  msu1_write(0x2000, (uint8_t)end);
  msu1_write(0x2001, (uint8_t)(end >> 8));
  msu1_write(0x2002, (uint8_t)(end >> 16));
  msu1_write(0x2003, 0);
  EXPECT_EQ(msu1_read(0x2001), data[end]);
  EXPECT_EQ(msu1_read(0x2001), 0);
  EXPECT_EQ(msu1_read(0x2001), 0);
}

TEST_F(Msu1, MissingDataFileReadsZeroAndIsNotRetried) {
  init_with((dir + "/late").c_str());
  EXPECT_EQ(msu1_read(0x2001), 0);
  uint8_t byte = 0x5A;
  qmtest::write_file(dir + "/late.msu", &byte, 1);
  // Seeking does not reopen the file: the failed open is remembered until the next init.
  msu1_write(0x2003, 0);
  EXPECT_EQ(msu1_read(0x2001), 0);
  init_with((dir + "/late").c_str());  // a new init tries again
  EXPECT_EQ(msu1_read(0x2001), 0x5A);
}

TEST_F(Msu1, HeaderLoopPointWithRepeat) {
  // The looped part is 180 frames long, from 120 to 299.
  const int frames = 300, loop = 120;
  auto w = wave(frames, 3);
  write_track(dir + "/t-4.pcm", w, true, loop);
  init_with((dir + "/t").c_str());
  select_track(4);
  EXPECT_EQ(msu1_state().loop_point, (uint32_t)loop);
  msu1_write(0x2007, 0x03);
  // At 44,100 Hz each output frame is one track frame.
  std::vector<int16_t> got;
  // Five blocks of 97 give 485 frames, so both wraps, at output frames 300 and 480, fall inside a
  // block rather than at its edge.
  for (int call = 0; call < 5; call++) {
    auto out = mix(97);
    got.insert(got.end(), out.begin(), out.end());
  }
  for (int i = 0; i < 5 * 97; i++) {
    // Output frame 300 maps to track frame 120, 479 to 299, and 480 to 120 again.
    int src = i < frames ? i : loop + (i - frames) % (frames - loop);
    ASSERT_EQ(got[2 * i], w[2 * src]) << i;
    ASSERT_EQ(got[2 * i + 1], w[2 * src + 1]) << i;
  }
  EXPECT_EQ(status() & 0x10, 0x10);
}

TEST_F(Msu1, EndWithoutRepeatStopsWithSilence) {
  auto w = wave(150, 9);
  write_track(dir + "/t-1.pcm", w, false);  // no header: all sample data, loop 0
  init_with((dir + "/t").c_str());
  select_track(1);
  EXPECT_EQ(msu1_state().data_offset, 0u);
  msu1_write(0x2007, 0x01);
  auto a = mix(100);
  auto b = mix(100);
  for (int i = 0; i < 100; i++) EXPECT_EQ(a[2 * i], w[2 * i]) << i;
  // The second block holds the last 50 track frames. The track ends inside it, which clears the
  // playing bit.
  for (int i = 0; i < 50; i++) EXPECT_EQ(b[2 * i], w[2 * (100 + i)]) << i;
  for (int i = 50; i < 100; i++) EXPECT_EQ(b[2 * i], 0) << i;
  EXPECT_EQ(status() & 0x10, 0);
  // Once stopped, the mixer leaves the buffer as it was.
  auto c = mix(10, 77);
  for (int16_t s : c) EXPECT_EQ(s, 77);
}

TEST_F(Msu1, VolumeScalesAndZeroLeavesTheBufferButAdvances) {
  auto w = wave(400, 1);
  write_track(dir + "/v-1.pcm", w, false);
  init_with((dir + "/v").c_str());
  select_track(1);
  msu1_write(0x2007, 0x01);
  msu1_write(0x2006, 0);
  auto quiet = mix(100, 1234);
  for (int16_t s : quiet) EXPECT_EQ(s, 1234);
  msu1_write(0x2006, 128);
  auto half = mix(100, 10);
  // The quiet block consumed frames 0 to 99, so this one starts at sample index 200. The scaling
  // is integer division that drops the fraction toward zero: -100 gives -12800 / 255 = -50, and
  // with the fill of 10 the result is -40.
  for (int i = 0; i < 200; i++) EXPECT_EQ(half[i], 10 + w[200 + i] * 128 / 255) << i;
  // The sum is clamped.
  msu1_write(0x2006, 255);
  // On top of 32,000, any track sample above 767 passes the 16-bit limit.
  auto loud = mix(100, 32000);
  for (int i = 0; i < 200; i++) {
    int expect = 32000 + w[400 + i];
    EXPECT_EQ(loud[i], expect > 32767 ? 32767 : expect) << i;
  }
}

// The reference mixer, following the rule directly over the whole track.
struct Reference {
  // Held by reference, so the track must outlive this object.
  const std::vector<int16_t> &track;
  // Track frames per output frame, 0.91875 for 44,100 to 48,000 Hz.
  double a;
  // Fraction of a track frame carried into the next call, from 0 up to but not including 1.
  double f = 0;
  size_t base = 0;  // track frame at buffer frame 0
  int16_t at(size_t frame, int ch) const {
    return frame < track.size() / 2 ? track[2 * frame + ch] : 0;
  }
  std::vector<int16_t> mix(int n, int vol) {
    std::vector<int16_t> out(2 * n, 0);
    for (int i = 0; i < n; i++) {
      double x = i * a + f;
      size_t g = (size_t)x;
      double t = x - g;
      for (int ch = 0; ch < 2; ch++) {
        double s0 = at(base + g, ch), s1 = at(base + g + 1, ch);
        // The interpolated value is cut to an integer before the volume is applied, and the order
        // matters: 100.9 at volume 200 gives 100 * 200 / 255 = 78, while scaling first would give
        // 79.
        out[2 * i + ch] = (int16_t)((int32_t)(s0 + (s1 - s0) * t) * vol / 255);
      }
    }
    // Whole frames move the base and the rest stays in f, so the position does not restart at each
    // call. 800 output frames advance it by about 735.
    double end = n * a + f;
    base += (size_t)end;
    f = end - (size_t)end;
    return out;
  }
};

TEST_F(Msu1, Resamples44100To48000ByLinearInterpolation) {
  audio_set_output_rate(48000.0);
  // All the calls together use about 13,414 track frames, so the end is never reached and the
  // reference needs no loop.
  auto w = wave(20000, 2);
  write_track(dir + "/r-1.pcm", w, true, 0);
  init_with((dir + "/r").c_str());
  select_track(1);
  msu1_write(0x2006, 200);
  msu1_write(0x2007, 0x01);
  Reference ref{w, 44100.0 / 48000.0};
  for (int call = 0; call < 12; call++) {
    auto got = mix(800);
    auto want = ref.mix(800, 200);
    for (int i = 0; i < 1600; i++) ASSERT_EQ(got[i], want[i]) << "call " << call << " sample " << i;
  }
  // A request larger than the mixing buffer is served in pieces; the result
  // matches one pass within rounding of the position.
  auto got = mix(5000);
  auto want = ref.mix(5000, 200);
  for (int i = 0; i < 10000; i++) ASSERT_NEAR(got[i], want[i], 1) << i;
  EXPECT_TRUE(msu1_state().playing);
}

TEST_F(Msu1, AutoDetectsThePackBase) {
  std::string pack = dir + "/pack";
  ASSERT_TRUE(std::filesystem::create_directories(pack));
  // "a" wins with two numbered tracks against one for "b". The other names lack the .pcm ending, a
  // number or a name before the dash, and must not disturb the choice.
  for (const char *n : {"a-1.pcm", "a-2.pcm", "b-1.pcm", "notes.txt", "x.pcm", "c-.pcm", "-1.pcm"})
    write_track(pack + "/" + n, wave(4, 0), false);
  std::string out = init_with((pack + "/").c_str());  // trailing separator removed
  EXPECT_EQ(out, "[MSU-1] pack base auto-detected: " + pack + "/a (2 tracks)\n[MSU-1] enabled: base='" +
                     pack + "/a'\n");
  EXPECT_EQ(std::string(msu1_state().base), pack + "/a");
}

TEST_F(Msu1, AutoDetectionIgnoresLetterCaseAndOpensWhatItCounted) {
  std::string pack = dir + "/Mixed";
  ASSERT_TRUE(std::filesystem::create_directories(pack));
  auto w = wave(64, 4);
  // Counted without regard to case, Song has three tracks and beats other with two. Counted by
  // exact spelling, each Song variant would have one and lose.
  for (const char *n : {"other-1.pcm", "other-2.pcm", "Song-1.PCM", "song-2.Pcm", "SONG-10.pcm"})
    write_track(pack + "/" + n, w, false);
  std::string out = init_with(pack.c_str());
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "[MSU-1] pack base auto-detected: " + pack + "/Song (3 tracks)");
  for (unsigned t : {1u, 2u, 10u}) {
    select_track(t);
    EXPECT_EQ(status() & 0x08, 0) << t;
  }
  // A number that is not in the pack still raises the error bit, so the cleared bits above mean
  // the files were found.
  select_track(3);
  EXPECT_EQ(status() & 0x08, 0x08);
}

TEST_F(Msu1, NoCandidatesOrNoFolderLeavesTheBase) {
  std::string empty = dir + "/empty";
  ASSERT_TRUE(std::filesystem::create_directories(empty));
  // With nothing to detect, the given path itself stays the base and no detection line is printed.
  EXPECT_EQ(init_with(empty.c_str()), "[MSU-1] enabled: base='" + empty + "'\n");
  EXPECT_EQ(init_with((dir + "/nofolder").c_str()),
            "[MSU-1] enabled: base='" + dir + "/nofolder'\n");
}

}  // namespace
