// The in-game launcher of a title that enables it (the test program
// quillmoor_ingame) under Xvfb, driven with synthetic X input (XTest): the
// OpenLauncher key opens the launcher window over the frozen game and Escape
// quits the program; play with nothing changed resumes the game; and a
// restart asked for while the window is up starts the program again with
// the ROM and the resume state, which the new program loads and deletes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/xvfb_session.h"

namespace {

using qmtest::count_of;
using qmtest::wait_for;
using qmtest::XvfbSession;

std::string slurp(const std::string &path) { return qmtest::text_of(path); }

class Session : public XvfbSession {
 public:
  ~Session() {
    if (successor > 0) kill(successor, SIGKILL);
  }
  // Starts a copy of the test program in `dir` with the fixture ROM.
  void launch(const std::string &dir, std::vector<std::string> env) {
    rom = dir + "/game.sfc";
    auto image = qmtest::read_file(qmtest::fixture_rom("hello_lorom"));
    qmtest::write_file(rom, image.data(), image.size());
    const char kConfig[] = "[Graphics]\nFullscreen = 0\nWindowScale = 2\n";
    qmtest::write_file(dir + "/config.ini", kConfig, sizeof kConfig - 1);
    log = dir + "/run.log";
    marker = dir + "/starts.txt";
    env.insert(env.begin(), {"QUILLMOOR_NO_LAUNCHER", "QM_INGAME_MARKER=" + marker});
    XvfbSession::launch("quillmoor_ingame", dir, {"--rom", rom}, env, log);
  }
  long frame() const {
    const std::string t = slurp(marker + ".frame");
    return t.empty() ? -1 : std::atol(t.c_str());
  }
  // The launcher panels (#101828) cover much of the screen.
  bool launcher_shown() {
    const qmtest::XShot sc = shot();
    if (sc.px.empty()) return false;
    long n = 0;
    for (int yy = 0; yy < sc.h; yy += 2)
      for (int xx = 0; xx < sc.w; xx += 2) {
        const uint32_t p = sc.at(xx, yy);
        if (std::abs(int(p >> 16) - 0x10) <= 3 && std::abs(int((p >> 8) & 0xFF) - 0x18) <= 3 &&
            std::abs(int(p & 0xFF) - 0x28) <= 3)
          n++;
      }
    return n > 50000;
  }
  pid_t successor = -1;
  std::string rom, log, marker;
};

// A process that is not a child of the test: gone once it has ended, even
// before whoever adopted it has reaped it.
bool gone(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string((long)pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return stat.empty() || paren == std::string::npos || stat.compare(paren + 1, 3, " Z ") == 0;
}

// The guest frame counter stays where it is for a second and a half.
bool guest_frozen(const Session &s) {
  const long before = s.frame();
  usleep(1500000);
  return before > 0 && s.frame() == before;
}

TEST(InGameLauncher, KeyOpensItOverTheFrozenGameAndEscapeQuits) {
  Session s;
  if (!s.start()) QM_NO_DISPLAY(s.skip());
  const std::string dir = qmtest::make_temp_dir("ingame_key");
  s.launch(dir, {});
  ASSERT_TRUE(wait_for([&] { return s.frame() >= 30; }, 900)) << slurp(s.log);
  ASSERT_TRUE(wait_for([&] {
    s.press({XK_Control_L, XK_l});  // OpenLauncher: Ctrl+L
    return wait_for([&] { return s.launcher_shown(); }, 50);
  }, 600)) << slurp(s.log);
  EXPECT_NE(slurp(s.log).find("in-game launcher OPEN - guest frozen until RESUME (or closing the launcher window)"),
            std::string::npos);
  EXPECT_TRUE(guest_frozen(s)) << "the guest ran on under the launcher";
  s.press({XK_Escape});
  int st = 0;
  ASSERT_TRUE(s.ended(&st, 600)) << slurp(s.log);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  const std::string out = slurp(s.log);
  EXPECT_NE(out.find("in-game launcher: action=1"), std::string::npos) << out;
  EXPECT_NE(out.find("exit: player quit from the in-game launcher"), std::string::npos) << out;
  EXPECT_EQ(count_of(slurp(s.marker), "pid="), 1u) << "no restart after a quit";
}

TEST(InGameLauncher, PlayWithNothingChangedResumesTheGame) {
  Session s;
  if (!s.start()) QM_NO_DISPLAY(s.skip());
  const std::string dir = qmtest::make_temp_dir("ingame_resume");
  s.launch(dir, {"QUILLMOOR_INGAME_LAUNCHER_SELFTEST=30"});
  ASSERT_TRUE(wait_for([&] { return s.launcher_shown(); }, 900)) << slurp(s.log);
  EXPECT_TRUE(guest_frozen(s));
  const long frozen_at = s.frame();
  s.press({XK_Return});  // the ROM in play is there: play
  ASSERT_TRUE(wait_for([&] { return s.frame() > frozen_at + 30; }, 600)) << slurp(s.log);
  const std::string out = slurp(s.log);
  EXPECT_NE(out.find("in-game launcher: action=0"), std::string::npos) << out;
  EXPECT_NE(out.find("in-game launcher CLOSED - settings applied, guest resuming"), std::string::npos) << out;
  kill(s.program, SIGTERM);
  int st = 0;
  ASSERT_TRUE(s.ended(&st, 600));
  EXPECT_EQ(count_of(slurp(s.marker), "pid="), 1u) << "no restart";
}

TEST(InGameLauncher, RestartCarriesTheRomAndTheResumeState) {
  Session s;
  if (!s.start()) QM_NO_DISPLAY(s.skip());
  const std::string dir = qmtest::make_temp_dir("ingame_restart");
  s.launch(dir, {"QUILLMOOR_INGAME_LAUNCHER_SELFTEST=30", "QUILLMOOR_INGAME_LAUNCHER_SELFTEST_RESTART=1"});
  ASSERT_TRUE(wait_for([&] { return s.launcher_shown(); }, 900)) << slurp(s.log);
  EXPECT_TRUE(guest_frozen(s));
  s.press({XK_Return});
  int st = 0;
  ASSERT_TRUE(s.ended(&st, 600)) << slurp(s.log);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << slurp(s.log);
  // The successor announces itself in the marker file.
  std::string starts;
  ASSERT_TRUE(wait_for([&] { return count_of(starts = slurp(s.marker), "pid=") >= 2; }, 300)) << slurp(s.log);
  const size_t second = starts.find("pid=", starts.find('\n'));
  s.successor = (pid_t)std::atol(starts.c_str() + second + 4);
  ASSERT_GT(s.successor, 0);
  char real[4096];
  ASSERT_NE(realpath(dir.c_str(), real), nullptr);
  const std::string resume = std::string(real) + "/saves/resume.sav";
  const std::string args = starts.substr(starts.find("args=", second) + 5);
  EXPECT_EQ(args, "--no-launcher --resume-state " + resume + " --rom " + real + "/game.sfc\n");
  // The new program loads the resume state, deletes it and runs on.
  ASSERT_TRUE(wait_for([&] { return slurp(s.log).find("resume state loaded: " + resume) != std::string::npos; },
                       600))
      << slurp(s.log);
  EXPECT_TRUE(wait_for([&] { return access(resume.c_str(), F_OK) != 0; }, 600)) << "resume state not deleted";
  const std::string out = slurp(s.log);
  EXPECT_NE(out.find("in-game launcher: the self-test changed, which a running game cannot take; restarting from "
                     "this moment"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("in-game launcher: restarted"), std::string::npos) << out;
  // The successor found the self-test switches empty: it does not open the
  // launcher again.
  const long f = s.frame();
  ASSERT_TRUE(wait_for([&] { return s.frame() > f + 60; }, 600)) << slurp(s.log);
  EXPECT_EQ(count_of(slurp(s.log), "[ingame_launcher_selftest] opening the launcher"), 1u) << slurp(s.log);
  EXPECT_FALSE(s.launcher_shown());
  kill(s.successor, SIGTERM);
  EXPECT_TRUE(wait_for([&] { return gone(s.successor); }, 300));
  s.successor = -1;
}

}  // namespace
