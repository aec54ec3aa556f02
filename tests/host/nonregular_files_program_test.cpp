// Special files where the program expects its input files: a FIFO, a link
// to /dev/zero, a folder and a link to nothing at the name of each file the
// real program reads. Each run ends within seconds (nothing blocks on the
// FIFO or reads the device without end) with its message; the program goes
// on without the file, or ends with status 1 where the file was required.
// (The mods readers are driven in tests/mods/nonregular_files_test.cpp: the
// fixture title has no dump digest, so its start-up reads no mods files.)
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/nonregular_files.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out;
};

// The program in `dir` with a hard time limit: a hang is a failure, not a
// stuck test.
Outcome run_limited(const std::string &dir, const std::vector<std::string> &args) {
  const std::string log = dir + "/run.log";
  const pid_t pid = qmtest::spawn_program(dir, dir, args, {"QUILLMOOR_RUN_FRAMES=30"}, log);
  const int status = qmtest::finish_program(pid, 60);
  return {status, qmtest::text_of(log)};
}

struct Reader {
  const char *what;
  const char *file;   // where the special file goes, relative to the program's folder
  const char *rom;    // fixture ROM
  const char *script; // script text ("" none)
  int status;         // the run's exit status
  // The message, with {path} for the file's path and {reason} for the
  // special file's kind in words ("" when the reader says nothing of it).
  const char *message;
  const char *dangling_message;  // for the link to nothing, where it differs
};

std::string fill_in(std::string text, const std::string &path, const std::string &reason) {
  for (size_t at; (at = text.find("{path}")) != std::string::npos;) text.replace(at, 6, path);
  for (size_t at; (at = text.find("{reason}")) != std::string::npos;) text.replace(at, 8, reason);
  return text;
}

TEST(SpecialFilesProgram, EveryReaderEndsWithItsMessage) {
  const Reader readers[] = {
      {"ROM", "game.sfc", nullptr, "", 1, "[Launcher] ROM unreadable: '{path}'", nullptr},
      {"script", "script.special", "hello_lorom", nullptr, 1, "script: cannot open '{path}': {reason}\n", nullptr},
      {"resume state", "resume.state", "hello_lorom", "", 0,
       "resume state FAILED to load (kept): {path} ({reason})", nullptr},
      // A link to nothing is not written through: nothing is made where it
      // points, and the run goes on with the defaults.
      {"config.ini", "config.ini", "hello_lorom", "", 0, "Unable to read config.ini: {reason}",
       "config.ini: a link to nothing)"},
      // The script stops where its state was not loaded, by its own rule.
      {"slot", "saves/save4.sav", "hello_lorom", "loadstate 4\nquit\n", 1,
       "[savestate] Slot 05 (saves/save4.sav) not loaded (refused): {reason}", nullptr},
      {"battery save", "saves/save.srm", "main_sram", "", 0,
       "[saves] saves/save.srm is {reason}", nullptr},
      {"key file", "keybinds.ini", "hello_lorom", "", 0,
       "[Keybinds] Unable to read {path}: {reason}; the default keys are used", ""},
  };
  for (const Reader &reader : readers) {
    for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
      SCOPED_TRACE(std::string(reader.what) + " as a " + special.kind);
      const std::string dir = qmtest::make_temp_dir("special_program");
      fs::create_directories(fs::path(dir) / fs::path(reader.file).parent_path());
      const std::string path = dir + "/" + reader.file;
      qmtest::make_special_file(special, path);
      std::vector<std::string> args = {"--no-launcher"};
      const bool is_script = reader.script == nullptr;
      if (is_script) {
        args.push_back("--script");
        args.push_back(path);
      } else if (reader.script[0]) {
        args.push_back("--script");
        args.push_back(qmtest::write_script(dir, reader.script));
      }
      if (std::strcmp(reader.what, "resume state") == 0) {
        args.push_back("--resume-state");
        args.push_back(path);
      }
      args.push_back(reader.rom ? qmtest::fixture_rom(reader.rom) : path);
      const Outcome run = run_limited(dir, args);
      const bool dangling = std::strcmp(special.kind, "dangling link") == 0;
      const bool folder = std::strcmp(special.kind, "folder") == 0;
      EXPECT_EQ(run.status, reader.status) << run.out;
      std::string message = reader.message;
      if (dangling && reader.dangling_message) message = reader.dangling_message;
      // A folder is no slot file: the slot is empty.
      if (folder && std::strcmp(reader.what, "slot") == 0)
        message = "loadstate 4 (Slot 05): the state was not loaded (missing or refused); stopping";
      // A link to nothing is no key file: the default keys serve (nothing is
      // written through the link).
      if (dangling && std::strcmp(reader.what, "key file") == 0) message = "";
      // The relative names the program uses in its own folder.
      const bool relative = reader.rom && !is_script && std::strcmp(reader.what, "resume state") != 0 &&
                            std::strcmp(reader.what, "key file") != 0;
      const std::string shown = relative ? std::string(reader.file) : path;
      if (!message.empty()) {
        EXPECT_NE(run.out.find(fill_in(message, shown, special.reason)), std::string::npos)
            << fill_in(message, shown, special.reason) << "\n" << run.out;
      }
      if (reader.status == 0) {
        EXPECT_NE(run.out.find("exit: RUN_FRAMES reached after 30 frames"), std::string::npos) << run.out;
      }
    }
  }
}

}  // namespace
