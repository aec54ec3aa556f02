// Frame and state dumps through the real program: --framedump with pixels,
// the script's "dump" with every file, and a public CPU test ROM whose dumped
// picture must match its screenshot.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/digest.h"
#include "support/program_run.h"
#include "support/test_support.h"

namespace {

using qmtest::RunResult;
using qmtest::run_program;
using qmtest::text_of;
using qmtest::write_script;

// Runs the real program with chosen options and judges it by its exit status, its printed text and
// the files it leaves. The command line and the environment pick the dump: --framedump writes
// files frame by frame, while a script's dump line writes one named set into the folder given in
// QUILLMOOR_DUMP_DIR. Each run brings its own end, either a frame limit or the script's quit line.
std::string write_text(const std::string &path, const std::string &text) {
  qmtest::write_file(path, text.data(), text.size());
  return path;
}

TEST(DumpProgram, FramedumpWritesJsonWorkRamAndPictures) {
  std::string dir = qmtest::make_temp_dir("dump_fd");
  std::string fd = dir + "/frames";
  // Frame numbers start at 0, so a limit of three frames gives frame_000000 to frame_000002.
  RunResult r = run_program(dir, {"--framedump", fd, qmtest::fixture_rom("hello_lorom")},
                            {"QUILLMOOR_RUN_FRAMES=3", "QUILLMOOR_FRAMEDUMP_PIXELS=1"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("framedump: writing to '" + fd + "' frames 0..4294967295\n"), std::string::npos) << r.out;
  for (int f = 0; f < 3; f++) {
    char base[64];
    std::snprintf(base, sizeof base, "/frame_%06d", f);
    auto wram = qmtest::read_file(fd + base + "_wram.bin");
    ASSERT_EQ(wram.size(), 131072u) << base;
    char want[200];
    // The expected text takes its CRC from the work RAM file just read, so the JSON and the .bin
    // must describe the same 131072 bytes.
    std::snprintf(want, sizeof want,
                  "{\n  \"frame\": %d,\n  \"wram_size\": 131072,\n  \"crc32_wram\": \"0x%08X\"\n}\n", f,
                  digest_crc32(wram.data(), wram.size()));
    EXPECT_EQ(text_of(fd + base + ".json"), want);
    auto bmp = qmtest::read_file(fd + base + ".bmp");
    ASSERT_GE(bmp.size(), 54u) << base;
    // Byte 28 of a BMP holds the bits per pixel. At 32 bits rows need no padding, so the file is
    // 54 header bytes and 256 * 224 * 4 = 229376 of pixels.
    EXPECT_EQ(bmp[28], 32);
    EXPECT_EQ(bmp.size(), 54u + 256 * 224 * 4);
  }
  // The fixture's marker word is in the dumped work RAM.
  auto wram = qmtest::read_file(fd + "/frame_000002_wram.bin");
  // Words are stored low byte first, so 0x34 then 0x12 is the word 0x1234 at offset 0x10.
  EXPECT_EQ(wram[0x10], 0x34);
  EXPECT_EQ(wram[0x11], 0x12);
}

TEST(DumpProgram, ScriptDumpWritesEveryFile) {
  std::string dir = qmtest::make_temp_dir("dump_script");
  std::string out = dir + "/dumps";
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  // The dump comes after a wait of five frames, so the log line and both JSON files below must all
  // say frame 5.
  std::string script = write_text(dir + "/s.txt", "wait 5\ndump snap\nquit\n");
  RunResult r = run_program(dir, {"--script", script, qmtest::fixture_rom("main_sram")},
                            {"QUILLMOOR_DUMP_DIR=" + out});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("script f=5 dump snap ok\n"), std::string::npos) << r.out;
  std::string b = out + "/snap";
  // Sizes follow from the layout: four bytes a pixel for .bgrx, three for the 24-bit BMP, whose
  // rows of 768 bytes are already a multiple of four and need no padding.
  struct {
    const char *suffix;
    size_t size;  // 0: only present
  } files[] = {{".fb.bgrx", 256 * 224 * 4}, {".fb.bmp", 54 + 256 * 224 * 3}, {".wram.bin", 131072},
               {".vram.bin", 65536},        {".cgram.bin", 512},            {".oam.bin", 544},
               {".sram.bin", 2048},         {".apu_ram.bin", 65536},        {".regs.json", 0},
               {".ppuw.tsv", 0},            {".dma.tsv", 0},                {".apu.tsv", 0},
               {".info.json", 0}};
  for (const auto &f : files) {
    auto bytes = qmtest::read_file(b + f.suffix);
    EXPECT_FALSE(bytes.empty()) << f.suffix;
    if (f.size) {
      EXPECT_EQ(bytes.size(), f.size) << f.suffix;
    }
  }
  EXPECT_EQ(qmtest::read_file(b + ".sram.bin")[0], 0xA5);
  // With position 0, rfind can match only at the start, so a result of 0 means the text begins
  // with this header; rows may follow it.
  EXPECT_EQ(text_of(b + ".ppuw.tsv").rfind("# frame\tline\taddr\tvalue\tsource", 0), 0u);
  EXPECT_EQ(text_of(b + ".dma.tsv"), "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize\n");
  EXPECT_EQ(text_of(b + ".apu.tsv").rfind("# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n", 0), 0u);
  EXPECT_EQ(text_of(b + ".regs.json").rfind("{\n  \"frame\": 5,\n", 0), 0u);
  EXPECT_EQ(text_of(b + ".info.json").rfind("{\"frame\": 5, \"fb_width\": 256, \"fb_height\": 224, "
                                            "\"pixel_format\": \"BGRX8888\", \"source\": \"quillmoor\", "
                                            "\"layer_mask\": 255, \"sram_size\": 2048, ",
                                            0),
            0u)
      << text_of(b + ".info.json");
}

// A public 65816 test ROM runs through the real program with a script that
// waits, dumps and quits; the dumped picture is the one in its screenshot.
TEST(DumpProgram, CpuTestRomPictureMatchesItsScreenshot) {
  QM_REQUIRE_SHARED(shared);
  const char *tests[] = {"ADC", "AND", "BIT", "CMP"};
  for (const char *name : tests) {
    std::string base = shared + "/testdata/roms/CPUTest/CPU/" + name + "/CPU" + name;
    // A ROM that is absent or empty is passed over, but one that is there must have a readable
    // screenshot beside it.
    if (qmtest::read_file(base + ".sfc").empty()) continue;
    qmtest::Image img;
    ASSERT_TRUE(qmtest::read_image(base + ".png", &img)) << base;
    std::string dir = qmtest::make_temp_dir("dump_cpu");
    // The script waits 302 frames in all, the last two with turbo off, before the picture is
    // taken.
    std::string script = write_text(dir + "/s.txt", "turbo on\nwait 300\nturbo off\nwait 2\ndump cpu\nquit\n");
    RunResult r = run_program(dir, {"--script", script, base + ".sfc"}, {"QUILLMOOR_DUMP_DIR=" + dir});
    ASSERT_EQ(r.status, 0) << r.out;
    auto raw = qmtest::read_file(dir + "/cpu.fb.bgrx");
    // The copy below moves raw.size() bytes into 256 * 224 words of four bytes, so any other size
    // has to end the test here.
    ASSERT_EQ(raw.size(), 256u * 224 * 4) << name;
    std::vector<uint32_t> px(256 * 224);
    std::memcpy(px.data(), raw.data(), raw.size());
    // The fourth byte of BGRX is no colour; clearing it leaves 0xRRGGBB for the comparison.
    for (uint32_t &p : px) p &= 0xFFFFFF;
    qmtest::FrameDiff diff = qmtest::compare_frame(px.data(), 256, img, 0, 224);
    EXPECT_EQ(diff.differing, 0) << name << ": " << diff.describe();
  }
}

// Automation options that cannot do their work end the start-up with
// status 1 and a message, before the main loop.
TEST(DumpProgram, UnusableFramedumpFolderStopsTheStart) {
  std::string dir = qmtest::make_temp_dir("dump_fd_bad");
  const std::string rom = qmtest::fixture_rom("hello_lorom");
  write_text(dir + "/plain", "x");
  // The first folder has no parent to be created in; the second path is a plain file.
  for (const std::string &fd : {dir + "/no/such/folder", dir + "/plain"}) {
    RunResult r = run_program(dir, {"--framedump", fd, rom}, {"QUILLMOOR_RUN_FRAMES=2"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("framedump: "), std::string::npos) << r.out;
    // The general prefix must be there and the success line must not, so the message found is a
    // refusal.
    EXPECT_EQ(r.out.find("framedump: writing to"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("entering main loop"), std::string::npos) << r.out;
  }
  // The usual boolean words switch the pictures on.
  std::string fd = dir + "/frames";
  RunResult r = run_program(dir, {"--framedump", fd, rom},
                            {"QUILLMOOR_RUN_FRAMES=1", "QUILLMOOR_FRAMEDUMP_PIXELS=yes"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(qmtest::read_file(fd + "/frame_000000.bmp").size(), 54u + 256 * 224 * 4) << r.out;
}

TEST(DumpProgram, DumpNamesStayInsideTheDumpFolder) {
  std::string dir = qmtest::make_temp_dir("dump_names");
  // The dump folder lies one level down, so "../escaped" would land in dir, where the check after
  // the loop looks for it.
  std::string dumps = dir + "/dumps";
  ASSERT_EQ(mkdir(dumps.c_str(), 0755), 0);
  const std::string rom = qmtest::fixture_rom("hello_lorom");
  struct Case {
    const char *line;
    const char *shown;
  } cases[] = {{"dump ../escaped", "../escaped"}, {"dump sub/escaped", "sub/escaped"}, {"dump ..", ".."}};
  for (const Case &c : cases) {
    RunResult r = run_program(dir, {"--script", write_script(dir, std::string("wait 1\n") + c.line + "\nquit\n"), rom},
                              {"QUILLMOOR_DUMP_DIR=" + dumps});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(std::string("script: line 2: bad dump name '") + c.shown + "'"), std::string::npos)
        << r.out;
  }
  EXPECT_TRUE(qmtest::list_folder(dumps).empty());
  // A dump adds suffixes to its name, so an escaped one would show as escaped.wram.bin.
  EXPECT_TRUE(qmtest::read_file(dir + "/escaped.wram.bin").empty());
  // A plain name lands in the folder.
  RunResult ok = run_program(dir, {"--script", write_script(dir, "wait 1\ndump good\nquit\n"), rom},
                             {"QUILLMOOR_DUMP_DIR=" + dumps});
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_EQ(qmtest::read_file(dumps + "/good.wram.bin").size(), 131072u) << ok.out;
}

}  // namespace
