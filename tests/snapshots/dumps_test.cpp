// Frame and state dumps: BMP forms, the frame series, --framedump files and
// the state dump's file set with its headers.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chips/ppu.h"
#include "core/cpu_state.h"
#include "base/digest.h"
#include "core/frame.h"
#include "snapshots/dumps.h"
#include "support/test_support.h"
#include "snapshots/snapshot_switches.h"

namespace {

using qmtest::text_of;

// Calls the dump functions directly and reads their files back to check headers, sizes and pixels.
// Settings travel through the environment, which makes the order matter: set the variables, call
// snapshot_switches_load, then call framedump_start before framedump_post_frame and framedump_bmp.
// The functions work on global state such as the switches, the frame counter, the work RAM and the
// post-frame hook. The fixture therefore resets the dumps before and after each test, and loops
// that start frame dumps reset them in every round.
uint32_t rd32(const std::vector<uint8_t> &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
bool exists(const std::string &path) { return !qmtest::read_file(path).empty(); }

// Gives each test the same start: none of the listed variables set, frame 0, zeroed work RAM and a
// temporary folder. The variables are removed first because they outlast a test within one process
// and the load would pick them up.
class DumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *v : {"QUILLMOOR_FRAME_BMP", "QUILLMOOR_FRAME_BMP_FRAME", "QUILLMOOR_FRAME_BMP_DIR",
                          "QUILLMOOR_FRAME_BMP_START", "QUILLMOOR_FRAME_BMP_END", "QUILLMOOR_FRAME_BMP_STEP",
                          "QUILLMOOR_FRAMEDUMP_PIXELS", "QUILLMOOR_FRAMEDUMP_START", "QUILLMOOR_FRAMEDUMP_END",
                          "QUILLMOOR_FRAMEDUMP_VIDEO"})
      unsetenv(v);
    snapshot_switches_load();
    dumps_reset_for_tests();
    frame_counter = 0;
    // FramedumpJsonWramAndPixels relies on these zeros: it compares with the fixed CRC of 131072
    // zero bytes.
    std::memset(g_ram, 0, kWramSize);
    dir_ = qmtest::make_temp_dir("dumps");
  }
  void TearDown() override { dumps_reset_for_tests(); }
  std::string dir_;
};

TEST_F(DumpTest, Bmp24RowsArePaddedForOddWidths) {
  const int w = 3, h = 2;
  uint32_t px[w * h] = {0x112233, 0x445566, 0x778899, 0xAABBCC, 0xDDEEFF, 0x010203};
  std::string path = dir_ + "/odd.bmp";
  ASSERT_TRUE(frame_bmp_write24(path.c_str(), px, w, h));
  auto b = qmtest::read_file(path);
  const size_t row = 12;  // 9 bytes padded to 12
  ASSERT_EQ(b.size(), 54 + row * h);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  // Header fields are little-endian: file size at 2, start of the pixels at 10, width at 18,
  // height at 22, bits per pixel at 28, size of the pixel data at 34.
  EXPECT_EQ(rd32(b, 2), 54 + row * h);
  EXPECT_EQ(rd32(b, 10), 54u);
  EXPECT_EQ(rd32(b, 18), 3u);
  EXPECT_EQ((int32_t)rd32(b, 22), 2);  // bottom-up
  EXPECT_EQ(b[28], 24);
  EXPECT_EQ(rd32(b, 34), row * h);
  // Bottom row first: pixel (0,1) = 0xAABBCC as B, G, R.
  EXPECT_EQ(b[54], 0xCC);
  EXPECT_EQ(b[55], 0xBB);
  EXPECT_EQ(b[56], 0xAA);
  // The second stored row is the top one, and its first byte is the blue of 0x112233.
  EXPECT_EQ(b[54 + row], 0x33);
}

TEST_F(DumpTest, Bmp32IsTopDown) {
  uint32_t px[4] = {1, 2, 3, 4};
  std::string path = dir_ + "/f.bmp";
  ASSERT_TRUE(frame_bmp_write(path.c_str(), px, 2, 2));
  auto b = qmtest::read_file(path);
  ASSERT_EQ(b.size(), 54u + 16);
  // A negative height marks rows stored from the top, so the first word is px[0] and the last, at
  // 54 + 3 * 4 = 66, is px[3].
  EXPECT_EQ((int32_t)rd32(b, 22), -2);
  EXPECT_EQ(b[28], 32);
  EXPECT_EQ(rd32(b, 54), 1u);
  EXPECT_EQ(rd32(b, 66), 4u);
}

TEST_F(DumpTest, FrameSeriesStepZeroMeansSixty) {
  setenv("QUILLMOOR_FRAME_BMP_DIR", dir_.c_str(), 1);
  setenv("QUILLMOOR_FRAME_BMP_START", "10", 1);
  // A step of 0 is taken as 60, which from 10 gives 10, 70 and 130; the end is inclusive.
  setenv("QUILLMOOR_FRAME_BMP_STEP", "0", 1);
  setenv("QUILLMOOR_FRAME_BMP_END", "130", 1);
  snapshot_switches_load();
  std::vector<uint32_t> frame(256 * 4, 0x123456), out(256 * 4);
  // frame_bmp_copy is given no frame number, so the loop drives the global frame_counter that
  // decides which calls write a file.
  for (frame_counter = 0; frame_counter <= 200; frame_counter++)
    frame_bmp_copy(out.data(), 256 * 4, frame.data(), 256, 4);
  EXPECT_EQ(out[5], 0x123456u);
  for (int n : {10, 70, 130}) {
    char name[64];
    std::snprintf(name, sizeof name, "/frame_%06d.bmp", n);
    EXPECT_TRUE(exists(dir_ + name)) << name;
  }
  // 190 is on the step but past the end; 11 would appear if 0 were taken as a step of 1.
  EXPECT_FALSE(exists(dir_ + "/frame_000190.bmp"));
  EXPECT_FALSE(exists(dir_ + "/frame_000011.bmp"));
}

TEST_F(DumpTest, FramedumpJsonWramAndPixels) {
  setenv("QUILLMOOR_FRAMEDUMP_PIXELS", "1", 1);
  // Limits may be given in hex. The end is inclusive: of frames 0 to 3, number 2 is written and 3
  // is not.
  setenv("QUILLMOOR_FRAMEDUMP_END", "0x2", 1);
  snapshot_switches_load();
  std::string fd = dir_ + "/fd";
  framedump_start(fd.c_str());
  EXPECT_EQ(post_frame_hook, &framedump_post_frame);
  for (uint32_t f = 0; f < 4; f++) framedump_post_frame(f, g_ram);
  std::string json = text_of(fd + "/frame_000001.json");
  char want[200];
  std::snprintf(want, sizeof want,
                "{\n  \"frame\": 1,\n  \"wram_size\": 131072,\n  \"crc32_wram\": \"0x%08X\"\n}\n",
                digest_crc32(g_ram, kWramSize));
  EXPECT_EQ(json, want);
  EXPECT_NE(json.find("0x7EE8CDCD"), std::string::npos);
  EXPECT_EQ(qmtest::read_file(fd + "/frame_000002_wram.bin").size(), 131072u);
  EXPECT_FALSE(exists(fd + "/frame_000003.json"));

  // Source rows are 300 pixels apart but 256 are written, so the last 44 of each must not reach
  // the file.
  std::vector<uint32_t> px(300 * 2, 0xABCDEF);
  framedump_bmp(2, px.data(), 300 * 4, 256, 2);
  auto b = qmtest::read_file(fd + "/frame_000002.bmp");
  ASSERT_EQ(b.size(), 54u + 256 * 2 * 4);
  EXPECT_EQ((int32_t)rd32(b, 22), -2);
  framedump_bmp(1, px.data(), 100, 256, 2);  // pitch too small: nothing
  // Frame 1 is within the range and its JSON was written above, so what keeps the picture out is
  // the pitch: 100 bytes where a row takes 1024.
  EXPECT_FALSE(exists(fd + "/frame_000001.bmp"));
}

TEST_F(DumpTest, PixelsSwitchTakesTheUsualBooleanWords) {
  struct Case {
    const char *value;
    bool on;
  } cases[] = {{"1", true},   {"true", true}, {"YES", true}, {"On", true},   {"0", false},
               {"off", false}, {"No", false}, {"2", false},  {"1 ", false}, {"maybe", false}};
  int n = 0;
  for (const Case &c : cases) {
    // Each round needs a clean start and a folder of its own, or the picture of an earlier round
    // could pass for this one's.
    dumps_reset_for_tests();
    setenv("QUILLMOOR_FRAMEDUMP_PIXELS", c.value, 1);
    snapshot_switches_load();
    std::string fd = dir_ + "/w" + std::to_string(n++);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(framedump_start(fd.c_str()));
    std::string err = ::testing::internal::GetCapturedStderr();
    std::vector<uint32_t> px(256 * 2, 1);
    framedump_bmp(0, px.data(), 1024, 256, 2);
    EXPECT_EQ(exists(fd + "/frame_000000.bmp"), c.on) << "'" << c.value << "'";
    // Tells a recognised off from an unknown value. Both leave the pictures off, but "2", "1 " and
    // "maybe" must also draw the message, and recognised words must not.
    const bool word = c.on || !std::strcmp(c.value, "0") || !std::strcmp(c.value, "off") ||
                      !std::strcmp(c.value, "No");
    EXPECT_EQ(err.find("is not on/off") == std::string::npos, word) << c.value << ": " << err;
  }
}

TEST_F(DumpTest, FramedumpRefusesAFolderItCannotUse) {
  qmtest::write_file(dir_ + "/plain", "x", 1);
  struct Case {
    std::string folder;
    std::string message;
  } cases[] = {
      {dir_ + "/no/such/parent", "framedump: cannot create '" + dir_ + "/no/such/parent': "},
      {dir_ + "/plain", "framedump: '" + dir_ + "/plain' is not a folder\n"},
      {"", "framedump: cannot use the folder '' (1 to 511 characters)\n"},
      {std::string(600, 'd'), "framedump: cannot use the folder '" + std::string(600, 'd') + "'"},
  };
  for (const Case &c : cases) {
    dumps_reset_for_tests();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(framedump_start(c.folder.c_str())) << c.folder;
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    // A refused start must leave nothing behind: no active dump and no callback for a later frame
    // to run.
    EXPECT_FALSE(framedump_active());
    EXPECT_EQ(post_frame_hook, nullptr);
  }
  // A folder without write permission (root writes anywhere: skipped then).
  if (geteuid() != 0) {
    std::string ro = dir_ + "/ro";
    ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
    dumps_reset_for_tests();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(framedump_start(ro.c_str()));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("framedump: cannot write to '" + ro + "': ", 0), 0u) << err;
  }
}

TEST_F(DumpTest, StateDumpRefusesNamesOutsideItsFolder) {
  // Any ".." is refused, even inside "x..y" where it climbs nowhere, and a backslash counts as a
  // separator too.
  for (const char *name : {"", "../x", "a/b", "a\\b", "..", "x..y"}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(state_dump(dir_.c_str(), name, nullptr, 0, 0, 0, 0), -1) << name;
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("state_dump: refusing the name '") + name +
                       "' (no path separator, no '..', not empty)\n");
  }
  EXPECT_TRUE(qmtest::list_folder(dir_).empty());
}

// The rule is wider than this name: words such as "true" and "YES" switch the pictures on too, as
// PixelsSwitchTakesTheUsualBooleanWords shows.
TEST_F(DumpTest, PixelsSwitchMustBeExactlyOne) {
  for (const char *v : {"1 ", "2", ""}) {
    dumps_reset_for_tests();
    setenv("QUILLMOOR_FRAMEDUMP_PIXELS", v, 1);
    snapshot_switches_load();
    std::string fd = dir_ + "/px" + std::to_string(std::strlen(v)) + v[0];
    framedump_start(fd.c_str());
    std::vector<uint32_t> px(256 * 2, 1);
    framedump_bmp(0, px.data(), 1024, 256, 2);
    EXPECT_FALSE(exists(fd + "/frame_000000.bmp")) << "'" << v << "'";
  }
}

TEST_F(DumpTest, StateDumpWritesEveryFileWithItsHeaders) {
  // A PPU with recognisable values so the register file can be checked.
  Ppu *ppu = ppu_create();
  ASSERT_NE(ppu, nullptr);
  // state_dump takes no PPU argument but reads g_ppu, so the test's own is put there for the call.
  Ppu *saved = g_ppu;
  g_ppu = ppu;
  ppu->regs.bgmode = 1;
  // A single entry away from index 0 shows the array order in the JSON, and the negative matrix
  // value shows that it is printed signed.
  ppu->regs.bgsc[2] = 7;
  ppu->regs.m7matrix[1] = -3;
  ppu->vram[0] = 0x1234;
  // The picture is 64 + 256 + 64 = 384 pixels wide, a pitch of 1536 bytes, so the dump keeps both
  // margins.
  const int margin = 64, height = 4, pitch = (256 + 2 * margin) * 4;
  std::vector<uint32_t> fb((size_t)(pitch / 4) * height, 0x00FF8040);
  std::string name = "snap";
  int rc = state_dump(dir_.c_str(), name.c_str(), fb.data(), pitch, margin, height, 5);
  // Restored straight after the call, so an ASSERT that ends the test early leaves the global as
  // it was, and ppu_destroy below runs when it no longer points here.
  g_ppu = saved;
  std::string base = dir_ + "/" + name;
  EXPECT_EQ(rc, 0);
  auto bmp = qmtest::read_file(base + ".fb.bmp");
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(rd32(bmp, 18), 384u);
  EXPECT_EQ(qmtest::read_file(base + ".fb.bgrx").size(), 384u * 4 * height);
  EXPECT_EQ(qmtest::read_file(base + ".wram.bin").size(), 131072u);
  auto vram = qmtest::read_file(base + ".vram.bin");
  ASSERT_EQ(vram.size(), 65536u);
  EXPECT_EQ(vram[0], 0x34);
  EXPECT_EQ(vram[1], 0x12);
  EXPECT_EQ(qmtest::read_file(base + ".cgram.bin").size(), 512u);
  EXPECT_EQ(qmtest::read_file(base + ".oam.bin").size(), 544u);

  std::string regs = text_of(base + ".regs.json");
  EXPECT_EQ(regs.rfind("{\n  \"frame\": 5,\n  \"inidisp\": ", 0), 0u) << regs;
  EXPECT_NE(regs.find("\"bgmode\": 1, \"mosaic\": 0,\n"), std::string::npos);
  EXPECT_NE(regs.find("  \"bgsc\": [0, 0, 7, 0], \"bg_tile_adr\": 0,\n"), std::string::npos);
  EXPECT_NE(regs.find("\"m7matrix\": [0, -3, 0, 0, 0, 0, 0, 0],\n"), std::string::npos);
  EXPECT_NE(regs.find("  \"dma\": [\n    {\"ch\": 0, \"mode\": "), std::string::npos);
  // The last channel's last field, with the brackets that close the list and the object, shows
  // that the file was written to its end.
  EXPECT_NE(regs.find("\"hdmaActive\": 0}\n  ]\n}\n"), std::string::npos);

  EXPECT_EQ(text_of(base + ".ppuw.tsv").rfind("# frame\tline\taddr\tvalue\tsource", 0), 0u);
  EXPECT_EQ(text_of(base + ".dma.tsv"), "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize\n");
  EXPECT_EQ(text_of(base + ".apu.tsv").rfind("# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n", 0), 0u);
  std::string info = text_of(base + ".info.json");
  EXPECT_EQ(info.rfind("{\"frame\": 5, \"fb_width\": 384, \"fb_height\": 4, \"pixel_format\": \"BGRX8888\", "
                       "\"source\": \"quillmoor\", \"layer_mask\": ",
                       0),
            0u)
      << info;
  ppu_destroy(ppu);
}

TEST_F(DumpTest, StateDumpNarrowPitchTakesTheCentreAndMissingFolderIsPartial) {
  int first = -1;
  // A pitch of 1024 bytes holds 256 pixels, fewer than the 384 that margins of 64 call for, so the
  // centre alone is taken, starting at column 64. At 1536 bytes the whole width fits and starts at
  // column 0.
  EXPECT_EQ(state_dump_fb_width(256 * 4, 64, &first), 256);
  EXPECT_EQ(first, 64);
  EXPECT_EQ(state_dump_fb_width(384 * 4, 64, &first), 384);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(state_dump_fb_width(1024, 0, &first), 256);

  ::testing::internal::CaptureStderr();
  // state_dump does not create its folder, unlike framedump_start, so the files cannot be opened
  // and the result is -1.
  int rc = state_dump((dir_ + "/missing").c_str(), "x", nullptr, 0, 0, 0, 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find("state_dump: cannot open '" + dir_ + "/missing/x.wram.bin'\n"), std::string::npos);
}

}  // namespace
