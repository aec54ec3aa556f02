// The real program's launcher window under Xvfb with a special file where
// its banner picture is looked for first (assets/img/poster.png): a FIFO, a
// link to /dev/zero, a folder, a link to nothing. The window opens at once
// without the picture, the file and the reason are told (a link to nothing
// is no picture there, quietly), and a SIGTERM ends the program within
// seconds.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "support/nonregular_files.h"
#include "support/test_support.h"
#include "support/xvfb_session.h"

namespace {

// The launcher panels (#101828) cover much of the screen.
bool launcher_shown(qmtest::XvfbSession &s) {
  qmtest::XShot sc = s.shot();
  return !sc.px.empty() && sc.count(0x101828, 3) > 200000;
}

TEST(LauncherPictures, SpecialFileAsTheBannerIsRefusedAtOnce) {
  qmtest::XvfbSession s;
  if (!s.start(false)) QM_NO_DISPLAY(s.skip());
  s.ignore_x_errors();
  const auto rom = qmtest::read_file(qmtest::fixture_rom("hello_lorom"));
  for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
    SCOPED_TRACE(special.kind);
    const std::string dir = qmtest::make_temp_dir("launcher_picture");
    qmtest::write_file(dir + "/Tides of Morrow (ESP).sfc", rom.data(), rom.size());
    std::filesystem::create_directories(dir + "/assets/img");
    qmtest::make_special_file(special, dir + "/assets/img/poster.png");
    const std::string log = dir + "/run.log";
    s.launch("quillmoor", dir, {}, {"QUILLMOOR_NO_LAUNCHER"}, log);
    // Generous: a loaded machine starts the window slowly. A FIFO read as the
    // picture once held the window back until a signal came.
    ASSERT_TRUE(qmtest::wait_for([&] { return launcher_shown(s); }, 600)) << qmtest::text_of(log);
    const bool dangling = std::string(special.kind) == "dangling link";
    const std::string told = "[Launcher] picture not shown: assets/img/poster.png: " + std::string(special.reason);
    if (!dangling) {
      EXPECT_NE(qmtest::text_of(log).find(told), std::string::npos) << qmtest::text_of(log);
    } else {
      EXPECT_EQ(qmtest::text_of(log).find("picture not shown"), std::string::npos) << qmtest::text_of(log);
    }
    kill(s.program, SIGTERM);
    int status = -1;
    ASSERT_TRUE(s.ended(&status, 300)) << "the program did not end after SIGTERM\n" << qmtest::text_of(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << qmtest::text_of(log);
  }
}

}  // namespace
