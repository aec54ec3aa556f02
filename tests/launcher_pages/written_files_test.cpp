// Every file the launcher pages write (an imported or cleared battery save
// and its backup, a key file edited in place of one line, the password
// record in a save and the password text file, the MSU-1 patched copy, a new
// memory card) goes through the one file writer: with a FIFO, a folder, a
// link to a device, a link to nothing or a link to a file elsewhere at each
// name it writes (and the temporary names it writes them through), a write
// never blocks, never writes where a link at a temporary name points, leaves
// what is not the program's as it is, says why it failed naming the file,
// and changes nothing when it fails; a link at the name itself to a file
// elsewhere is written through, as for the player's synced saves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "launcher_pages/formats/ini_lines.h"
#include "launcher_pages/formats/ips_patch.h"
#include "launcher_pages/formats/memcard_file.h"
#include "launcher_pages/formats/password_record.h"
#include "launcher_pages/settings/launcher_saves.h"
#include "files_support.h"
#include "state_support.h"
#include "support/nonregular_files.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using lptest::slurp;
using lptest::spit;

// One writer of the launcher pages: the files it needs first, the write,
// and what it leaves at the names it writes.
struct Writer {
  const char *name;
  std::vector<const char *> names;  // what it writes, the temporary names too
  std::function<void(const std::string &dir)> prepare;
  std::function<bool(const std::string &dir)> write;
  std::map<std::string, std::string> after;  // a name's contents after a write that went through
  bool replaces = true;                      // false: made only where nothing is
  const char *backup = "";                   // a backup of the old file, made first (it may stay)
};

std::string password_save_after() {
  std::string bytes(64, '\xAA');
  const uint8_t digits[12] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4};
  uint8_t record[kPasswordRecordSize];
  password_record_encode(digits, record);
  bytes.replace(16, kPasswordRecordSize, reinterpret_cast<const char *>(record), kPasswordRecordSize);
  return bytes;
}

const std::string kRom = std::string(32, 'R');
// Byte 3 of the ROM becomes 'P'.
const std::string kPatch = std::string("PATCH") + std::string("\x00\x00\x03\x00\x01P", 6) + "EOF";

std::vector<Writer> writers() {
  std::vector<Writer> w;
  w.push_back({"the save section's Import",
               {"game.srm", "game.srm.tmp", "game.srm.bak", "game.srm.bak.tmp"},
               [](const std::string &d) {
                 spit(d + "/game.srm", "old save");
                 spit(d + "/chosen.srm", "chosen save");
               },
               [](const std::string &d) {
                 auto s = lptest::zero_state();
                 const std::string save = d + "/game.srm";
                 s->save_file_path = save.c_str();
                 return launcher_import_save(s.get(), (d + "/chosen.srm").c_str());
               },
               {{"game.srm", "chosen save"}, {"game.srm.bak", "old save"}},
               true,
               "game.srm.bak"});
  w.push_back({"the save section's Clear",
               {"game.srm.bak", "game.srm.bak.tmp"},
               [](const std::string &d) { spit(d + "/game.srm", "old save"); },
               [](const std::string &d) {
                 auto s = lptest::zero_state();
                 const std::string save = d + "/game.srm";
                 s->save_file_path = save.c_str();
                 return launcher_reset_save(s.get());
               },
               {{"game.srm.bak", "old save"}}});
  w.push_back({"a key file's line",
               {"keybinds.ini", "keybinds.ini.tmp"},
               [](const std::string &d) { spit(d + "/keybinds.ini", "[A]\nx = 1\n"); },
               [](const std::string &d) {
                 const std::string path = d + "/keybinds.ini";
                 ini_set_value(path.c_str(), "A", "x", "2");
                 size_t n = 0;
                 char *text = read_file_all(path.c_str(), &n);  // never waits on a FIFO
                 const bool changed = text && std::string(text, n) == "[A]\nx = 2\n";
                 std::free(text);
                 return changed;
               },
               {{"keybinds.ini", "[A]\nx = 2\n"}}});
  w.push_back({"the password record in a save",
               {"game.sav", "game.sav.tmp"},
               [](const std::string &d) { spit(d + "/game.sav", std::string(64, '\xAA')); },
               [](const std::string &d) {
                 return password_save_file_write((d + "/game.sav").c_str(), 16, 64, "1234-5678-1234");
               },
               {{"game.sav", password_save_after()}}});
  w.push_back({"the password text file",
               {"password.txt", "password.txt.tmp"},
               [](const std::string &d) { spit(d + "/password.txt", "OLD\n"); },
               [](const std::string &d) { return password_text_file_write((d + "/password.txt").c_str(), "HELLO"); },
               {{"password.txt", "HELLO\n"}}});
  std::string patched = kRom;
  patched[3] = 'P';
  w.push_back({"the MSU-1 patched copy",
               {"game.msu1.sfc", "game.msu1.sfc.tmp"},
               [](const std::string &d) {
                 spit(d + "/game.sfc", kRom);
                 spit(d + "/msu1.ips", kPatch);
                 spit(d + "/game.msu1.sfc", "an older copy");
               },
               [](const std::string &d) {
                 return launcher_write_msu1_copy((d + "/game.sfc").c_str(), (d + "/msu1.ips").c_str(), nullptr, 0);
               },
               {{"game.msu1.sfc", patched}}});
  std::string card(kMemcardSize, 0);
  memcard_format_blank(reinterpret_cast<uint8_t *>(card.data()));
  w.push_back({"a new memory card",
               {"card.mcd", "card.mcd.tmp"},
               [](const std::string &) {},
               [](const std::string &d) { return memcard_create_file((d + "/card.mcd").c_str()) == 0; },
               {{"card.mcd", card}},
               false});
  return w;
}

// A file's contents, read the way the program reads outside files: never
// waiting on a FIFO nor reading a device; "(not a file)" for what is not one.
std::string plain(const std::string &path) {
  size_t n = 0;
  char *text = read_file_all(path.c_str(), &n);
  if (!text) return "(not a file)";
  std::string out(text, n);
  std::free(text);
  return out;
}

bool is_temp(const std::string &name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0; }

// Every regular file of the folder with its bytes (what a failed write must
// leave as it was).
std::map<std::string, std::string> files_of(const std::string &dir) {
  std::map<std::string, std::string> out;
  for (const auto &e : fs::directory_iterator(dir))
    if (fs::is_regular_file(fs::symlink_status(e.path()))) out[e.path().filename().string()] = slurp(e.path().string());
  return out;
}

// Runs the write with a generous limit: a writer blocked on the FIFO is
// freed by opening its other end, and the case fails.
bool bounded(const std::function<bool()> &write, const std::string &fifo, bool *blocked) {
  std::packaged_task<bool()> task(write);
  std::future<bool> done = task.get_future();
  std::thread runner(std::move(task));
  *blocked = done.wait_for(std::chrono::seconds(60)) != std::future_status::ready;
  int reader = -1;
  if (*blocked) {
    reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    char sink[4096];
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
      if (reader >= 0) while (::read(reader, sink, sizeof sink) > 0) {
        }
  }
  runner.join();
  if (reader >= 0) ::close(reader);
  return done.get();
}

// What is put at a name: a kind of qmtest::kSpecialFiles, or a link to a
// file in another folder.
const char *const kLinkElsewhere = "link to a file elsewhere";

TEST(LauncherWrittenFiles, ASpecialFileOrALinkAtEveryNameTheyWrite) {
  std::vector<const char *> kinds;
  for (const qmtest::SpecialFile &s : qmtest::kSpecialFiles) kinds.push_back(s.kind);
  kinds.push_back(kLinkElsewhere);
  for (const Writer &w : writers()) {
    for (const char *name : w.names) {
      for (const char *kind : kinds) {
        SCOPED_TRACE(std::string(w.name) + ": " + name + " as a " + kind);
        const std::string dir = qmtest::make_temp_dir("pages_written");
        const std::string outside = qmtest::make_temp_dir("pages_written_outside");
        w.prepare(dir);
        const std::string path = dir + "/" + name;
        const bool elsewhere = std::strcmp(kind, kLinkElsewhere) == 0;
        const bool link = std::strstr(kind, "link") != nullptr;
        const bool dangling = std::strcmp(kind, "dangling link") == 0;
        std::error_code ec;
        const bool had = fs::exists(fs::symlink_status(path));
        const std::string old = had ? slurp(path) : "";
        fs::remove(path, ec);
        if (elsewhere) {
          spit(outside + "/file", old.empty() ? "theirs" : old);
          ASSERT_EQ(symlink((outside + "/file").c_str(), path.c_str()), 0);
        } else if (dangling) {
          ASSERT_EQ(symlink((outside + "/nowhere").c_str(), path.c_str()), 0);
        } else {
          for (const qmtest::SpecialFile &s : qmtest::kSpecialFiles)
            if (std::strcmp(s.kind, kind) == 0) qmtest::make_special_file(s, path);
        }
        const auto before = files_of(dir);
        const std::string outside_before = plain(outside + "/file");

        // A link at a temporary name is only a name; one at the name itself
        // to a file elsewhere is the player's (written through, unless the
        // writer only makes new files).
        const bool goes_through = is_temp(name) ? link : elsewhere && w.replaces;
        bool blocked = false;
        ::testing::internal::CaptureStderr();
        const bool ok = bounded([&] { return w.write(dir); }, path, &blocked);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(blocked) << "the write waited on the FIFO";
        EXPECT_EQ(ok, goes_through) << said;

        struct stat st;
        if (is_temp(name) && link) {
          EXPECT_NE(lstat(path.c_str(), &st), 0) << "the link at the temporary name stays";
        } else {
          if (lstat(path.c_str(), &st) != 0)
            ADD_FAILURE() << "what was there was taken away";
          else
            EXPECT_EQ(S_ISLNK(st.st_mode), link) << "what was there changed kind";
        }
        if (dangling) { EXPECT_FALSE(fs::exists(fs::symlink_status(outside + "/nowhere"))) << "made through the link"; }
        if (goes_through) {
          for (const auto &[file, bytes] : w.after) {
            const std::string at = !is_temp(name) && file == name ? outside + "/file" : dir + "/" + file;
            EXPECT_EQ(plain(at), bytes) << file;
          }
          if (is_temp(name) && elsewhere) { EXPECT_EQ(plain(outside + "/file"), outside_before) << "written through"; }
        } else {
          // Nothing changed (but a backup of the old file made before the
          // write was stopped), and the reason names the file that stopped it.
          auto now = files_of(dir);
          if (w.backup[0] && !before.count(w.backup) && now.count(w.backup) && now[w.backup] == w.after.at(w.backup))
            now.erase(w.backup);
          EXPECT_EQ(now, before);
          EXPECT_EQ(plain(outside + "/file"), outside_before);
          EXPECT_NE(said.find(path + ": "), std::string::npos) << said;
        }
        for (const auto &e : fs::directory_iterator(dir)) {
          const std::string n = e.path().filename().string();
          EXPECT_TRUE(!is_temp(n) || n == name) << "left behind: " << n;
        }
        std::vector<std::string> outside_files = qmtest::list_folder(outside);
        EXPECT_TRUE(outside_files.empty() || outside_files == std::vector<std::string>{"file"})
            << "written outside: " << outside_files.size();
      }
    }
  }
}

// Without anything in the way each writer leaves exactly its files, the
// password record and the memory card too, and the card is the owner's alone.
TEST(LauncherWrittenFiles, EachWritesItsFilesWhole) {
  for (const Writer &w : writers()) {
    SCOPED_TRACE(w.name);
    const std::string dir = qmtest::make_temp_dir("pages_written_plain");
    w.prepare(dir);
    ASSERT_TRUE(w.write(dir));
    for (const auto &[file, bytes] : w.after) EXPECT_EQ(plain(dir + "/" + file), bytes) << file;
    for (const auto &e : fs::directory_iterator(dir)) EXPECT_FALSE(is_temp(e.path().filename().string()));
  }
  const std::string dir = qmtest::make_temp_dir("pages_written_card");
  ASSERT_EQ(memcard_create_file((dir + "/card.mcd").c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat((dir + "/card.mcd").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A missing save gets the record in a new one of the area's size.
  ASSERT_TRUE(password_save_file_write((dir + "/new.sav").c_str(), 0, 0, "8888-7777-6666"));
  EXPECT_EQ(slurp(dir + "/new.sav").size(), 2048u);
  char text[32];
  password_save_file_read((dir + "/new.sav").c_str(), 0, text, sizeof text);
  EXPECT_STREQ(text, "8888-7777-6666");
}

}  // namespace
