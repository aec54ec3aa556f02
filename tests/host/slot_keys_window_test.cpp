// The slot keys through the real program in a window under Xvfb: every save
// and load says what happened in the on-screen display (checked through the
// display's message log, the "[osd]" lines of the program's output): an
// empty slot, a slot of random bytes, a save that cannot be written, a save
// and its load; a key save writes the slot's thumbnail over an old one; a
// second instance with battery saves off says so; and a second cartridge
// saving to the same slot keeps a file of its own.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "base/digest.h"
#include "support/program_run.h"
#include "support/test_support.h"
#include "support/xvfb_session.h"

namespace {

using qmtest::count_of;
using qmtest::text_of;
using qmtest::wait_for;

struct Session : qmtest::XvfbSession {
  Window win = 0;
  std::string log;

  bool start_game(const std::string &dir, const std::string &rom, const std::string &log_name) {
    log = dir + "/" + log_name;
    launch("quillmoor", dir, {"--no-launcher", rom}, {"QUILLMOOR_PRESENT_LOG=" + dir + "/" + log_name + ".csv"},
           log);
    // Looked for once the main loop runs: the window first shown is made
    // again when the renderer starts.
    if (!wait_for([&] { return text_of(log).find("entering main loop") != std::string::npos; }, 300)) return false;
    win = find_window(256 * 224, 200);
    return win != 0;
  }

  // Presses the keys and waits for the message to appear once more.
  bool says(std::initializer_list<KeySym> keys, const std::string &message) {
    const size_t before = count_of(text_of(log), "[osd] " + message + "\n");
    press(keys, win);
    return wait_for([&] { return count_of(text_of(log), "[osd] " + message + "\n") > before; }, 200);
  }

  int finish_game() {
    int st = -1;
    for (int tries = 0; tries < 5 && st == -1; tries++) {
      close_window(win);
      if (!ended(&st, 40)) st = -1;
    }
    if (st == -1) {
      kill(program, SIGKILL);
      waitpid(program, &st, 0);
    }
    program = -1;
    return st;
  }
};

std::string crc_text(const std::string &rom) {
  const std::vector<uint8_t> image = qmtest::read_file(rom);
  char t[9];
  std::snprintf(t, sizeof t, "%08X", (unsigned)digest_crc32(image.data(), image.size()));
  return t;
}

}  // namespace

TEST(SlotKeysWindow, EverySlotKeySaysWhatHappened) {
  Session s;
  if (!s.start()) QM_NO_DISPLAY(s.skip());
  s.ignore_x_errors();
  const std::string dir = qmtest::make_temp_dir("slot_keys");
  mkdir((dir + "/saves").c_str(), 0755);
  std::mt19937 rng(7);
  std::vector<uint8_t> noise(5000);
  for (auto &b : noise) b = uint8_t(rng());
  qmtest::write_file(dir + "/saves/save2.sav", noise.data(), noise.size());
  const std::vector<uint8_t> stale(12 + 57344, 0x11);
  qmtest::write_file(dir + "/saves/save1.sav.thumb", stale.data(), stale.size());
  mkdir((dir + "/saves/save3.sav.tmp").c_str(), 0755);  // slot 04 cannot be written

  const std::string rom = qmtest::fixture_rom("main_sram");
  ASSERT_TRUE(s.start_game(dir, rom, "a.log")) << text_of(s.log);
  EXPECT_TRUE(s.says({XK_F2}, "Slot 02 empty")) << text_of(s.log);
  EXPECT_TRUE(s.says({XK_F3}, "Slot 03 refused: not a save state")) << text_of(s.log);
  EXPECT_TRUE(qmtest::read_file(dir + "/saves/save2.sav") == noise) << "the refused slot file changed";
  EXPECT_TRUE(
      s.says({XK_Shift_L, XK_F4}, "Slot 04 failed: cannot write: saves/save3.sav.tmp: a folder, not a regular file"))
      << text_of(s.log);
  EXPECT_TRUE(s.says({XK_Shift_L, XK_F2}, "Slot 02 saved")) << text_of(s.log);
  const std::vector<uint8_t> thumb = qmtest::read_file(dir + "/saves/save1.sav.thumb");
  EXPECT_EQ(thumb.size(), stale.size());
  EXPECT_TRUE(thumb != stale) << "the key save left the old thumbnail beside the slot";
  EXPECT_TRUE(s.says({XK_F2}, "Slot 02 loaded")) << text_of(s.log);

  // A second instance in the same folder runs with battery and state saves
  // off and says so on screen, once.
  {
    const std::string log2 = dir + "/b.log";
    pid_t b = qmtest::spawn_program(dir, dir, {"--no-launcher", rom},
                                    {"QUILLMOOR_RUN_FRAMES=30"}, log2);
    int st = 0;
    ASSERT_TRUE(wait_for([&] { return waitpid(b, &st, WNOHANG) == b; }, 600)) << text_of(log2);
    EXPECT_EQ(count_of(text_of(log2), "[osd] Battery and state saves off: another copy is running\n"), 1u) << text_of(log2);
  }
  const int st = s.finish_game();
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << text_of(s.log);

  // Another cartridge saving to slot 02 in the same folder keeps its own file.
  const std::vector<uint8_t> first = qmtest::read_file(dir + "/saves/save1.sav");
  ASSERT_FALSE(first.empty());
  const std::string other = qmtest::fixture_rom("sram_counter");
  ASSERT_TRUE(s.start_game(dir, other, "c.log")) << text_of(s.log);
  EXPECT_TRUE(s.says({XK_Shift_L, XK_F2}, "Slot 02 saved")) << text_of(s.log);
  EXPECT_TRUE(s.says({XK_F2}, "Slot 02 loaded")) << text_of(s.log);
  EXPECT_EQ(s.finish_game(), 0) << text_of(s.log);
  EXPECT_TRUE(qmtest::read_file(dir + "/saves/save1.sav") == first) << "the first cartridge's slot 02 changed";
  EXPECT_GT(qmtest::read_file(dir + "/saves/" + crc_text(other) + ".save1.sav").size(), 0u);
}

namespace {

// The lines the display drew for the message last shown as `message`: the
// "[osd] drawn k/n: ..." lines that follow its "[osd]" line in the log.
std::vector<std::string> drawn_lines(const std::string &log, const std::string &message) {
  std::vector<std::string> out;
  const size_t at = log.rfind("[osd] " + message + "\n");
  if (at == std::string::npos) return out;
  size_t p = at + message.size() + 7;
  while (p < log.size()) {
    const size_t e = log.find('\n', p);
    if (e == std::string::npos) break;
    const std::string line = log.substr(p, e - p);
    p = e + 1;
    if (line.rfind("[osd] ", 0) == 0 && line.rfind("[osd] drawn ", 0) != 0) break;  // the next message
    if (line.rfind("[osd] drawn ", 0) != 0) continue;
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) out.push_back(line.substr(colon + 2));
  }
  return out;
}

}  // namespace

// Messages longer than the picture is wide are drawn whole, wrapped onto
// lines that each fit the 256-pixel picture (31 characters of the display's
// font at half size), at any window scale.
TEST(SlotKeysWindow, LongMessagesAreDrawnWholeAtEveryScale) {
  for (int scale : {1, 3}) {
    SCOPED_TRACE("WindowScale " + std::to_string(scale));
    Session s;
    if (!s.start()) QM_NO_DISPLAY(s.skip());
    s.ignore_x_errors();
    const std::string dir = qmtest::make_temp_dir("slot_keys_wrap");
    mkdir((dir + "/saves").c_str(), 0755);
    const std::string cfg = "[Graphics]\nWindowScale = " + std::to_string(scale) + "\nFullscreen = 0\n";
    qmtest::write_file(dir + "/config.ini", cfg.data(), cfg.size());
    const std::vector<uint8_t> noise(5000, 0x5A);
    qmtest::write_file(dir + "/saves/save2.sav", noise.data(), noise.size());
    mkdir((dir + "/saves/save3.sav.tmp").c_str(), 0755);
    ASSERT_TRUE(s.start_game(dir, qmtest::fixture_rom("main_sram"), "run.log")) << text_of(s.log);
    struct Want {
      std::initializer_list<KeySym> keys;
      std::string message;
    } wants[] = {
        {{XK_F3}, "Slot 03 refused: not a save state"},
        {{XK_Shift_L, XK_F4}, "Slot 04 failed: cannot write: saves/save3.sav.tmp: a folder, not a regular file"},
    };
    for (const Want &w : wants) {
      ASSERT_TRUE(s.says(w.keys, w.message)) << text_of(s.log);
      std::vector<std::string> lines;
      ASSERT_TRUE(wait_for(
          [&] {
            lines = drawn_lines(text_of(s.log), w.message);
            std::string joined;
            for (const std::string &l : lines) joined += (joined.empty() ? "" : " ") + l;
            return joined == w.message;
          },
          200))
          << w.message << "\n" << text_of(s.log);
      EXPECT_GE(lines.size(), 2u) << w.message;
      for (const std::string &l : lines) EXPECT_LE(l.size(), 31u) << l;
    }
    EXPECT_EQ(s.finish_game(), 0) << text_of(s.log);
  }
}
