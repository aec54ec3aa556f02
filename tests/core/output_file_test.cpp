// The one way to write a kept file: through a fresh temporary file renamed
// over the name; never in place, never through a link at the temporary name,
// never blocking on a special file; a link the user made at the name itself
// is written through to its file and stays.
#include "base/output_file.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/nonregular_files.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string text_of(const std::string &path) {
  const std::vector<uint8_t> bytes = qmtest::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

void put(const std::string &path, const std::string &text) {
  ASSERT_TRUE(qmtest::write_file(path, text.data(), text.size())) << path;
}

bool write_text(const std::string &path, const std::string &text, const char *backup = nullptr) {
  return output_file_write_whole(path.c_str(), text.data(), text.size(), backup);
}

bool is_link(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool present(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

mode_t mode_of(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(OutputFile, WritesANewFileAndReplacesAnOldOneKeepingItsMode) {
  const std::string dir = qmtest::make_temp_dir("output_plain");
  const std::string path = dir + "/settings.ini";
  ASSERT_TRUE(write_text(path, "first\n")) << output_file_error();
  EXPECT_EQ(text_of(path), "first\n");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(write_text(path, "second\n")) << output_file_error();
  EXPECT_EQ(text_of(path), "second\n");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_FALSE(present(path + ".tmp"));
  ASSERT_TRUE(write_text(path, "")) << output_file_error();
  EXPECT_EQ(text_of(path), "");
}

TEST(OutputFile, TheStreamAndTheStepsWriteTheSameFile) {
  const std::string dir = qmtest::make_temp_dir("output_stream");
  const std::string path = dir + "/report.json";
  OutputFile out;
  ASSERT_TRUE(output_file_begin(out, path.c_str())) << output_file_error();
  std::FILE *f = output_file_stream(out);
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "{\"n\": %d}", 5);
  EXPECT_TRUE(output_file_write(out, "\n", 1));  // after what the stream holds
  EXPECT_FALSE(present(path));                   // nothing at the name before the commit
  ASSERT_TRUE(output_file_commit(out)) << output_file_error();
  EXPECT_EQ(text_of(path), "{\"n\": 5}\n");

  // A dropped write leaves the old file and no temporary one.
  ASSERT_TRUE(output_file_begin(out, path.c_str()));
  ASSERT_TRUE(output_file_write(out, "x", 1));
  output_file_abort(out);
  EXPECT_EQ(text_of(path), "{\"n\": 5}\n");
  EXPECT_FALSE(present(path + ".tmp"));
}

// Whatever a killed run, another program or a hostile user left at the
// temporary name: files and links go (a link is never followed, so nothing
// is written where it points); a folder, a FIFO or a device is left alone
// and the write fails naming it, before anything is written.
TEST(OutputFile, AStaleTemporaryFileOfEachKind) {
  const std::string dir = qmtest::make_temp_dir("output_stale");
  const std::string elsewhere = qmtest::make_temp_dir("output_stale_elsewhere");
  const std::string outside = elsewhere + "/outside";
  const struct {
    const char *kind;
    bool written;
    const char *reason;  // of a refusal
  } cases[] = {
      {"regular file", true, ""},
      {"link to a file elsewhere", true, ""},
      {"dangling link", true, ""},
      {"link to /dev/zero", true, ""},
      {"folder", false, "a folder, not a regular file"},
      {"FIFO", false, "a FIFO, not a regular file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = dir + "/save.srm", temp = path + ".tmp";
    std::error_code ec;
    fs::remove_all(temp, ec);
    fs::remove_all(outside, ec);
    put(path, "old");
    const std::string kind = c.kind;
    if (kind == "regular file") {
      put(temp, "half a save");
    } else if (kind == "link to a file elsewhere") {
      put(outside, "keep me");
      ASSERT_EQ(::symlink(outside.c_str(), temp.c_str()), 0);
    } else if (kind == "dangling link") {
      ASSERT_EQ(::symlink(outside.c_str(), temp.c_str()), 0);
    } else {
      for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles)
        if (kind == special.kind) qmtest::make_special_file(special, temp);
      if (kind == "folder") put(temp + "/inside", "mine");
    }
    const bool ok = write_text(path, "new");
    EXPECT_EQ(ok, c.written) << output_file_error();
    if (c.written) {
      EXPECT_EQ(text_of(path), "new");
      EXPECT_FALSE(is_link(path));
      EXPECT_FALSE(present(temp));
    } else {
      EXPECT_EQ(output_file_fault(), OutputFault::kNotRegular);
      EXPECT_EQ(output_file_error(), temp + ": " + c.reason);
      EXPECT_EQ(output_file_failed_path(), temp);
      EXPECT_EQ(text_of(path), "old");
      EXPECT_TRUE(present(temp));
    }
    if (kind == "link to a file elsewhere") {
      EXPECT_EQ(text_of(outside), "keep me");
    }
    if (kind == "dangling link") {
      EXPECT_FALSE(present(outside));
    }
    if (kind == "folder") {
      EXPECT_EQ(text_of(temp + "/inside"), "mine");
    }
  }
}

// At the name itself: a special file, or a link to nothing, fails at once
// naming the file; nothing is made, and what is there stays.
TEST(OutputFile, ASpecialFileAtTheNameFailsNamingIt) {
  const std::string dir = qmtest::make_temp_dir("output_special");
  for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
    SCOPED_TRACE(special.kind);
    const std::string path = dir + "/rom.cfg";
    qmtest::make_special_file(special, path);
    const bool dangling = std::string(special.kind) == "dangling link";
    EXPECT_FALSE(write_text(path, "rom.sfc\n"));
    EXPECT_EQ(output_file_fault(), dangling ? OutputFault::kLinkToNothing : OutputFault::kNotRegular);
    EXPECT_EQ(output_file_error(), path + ": " + special.reason);
    EXPECT_EQ(output_file_errno(), dangling ? ENOENT : EEXIST);
    EXPECT_TRUE(present(path));
    EXPECT_FALSE(present(path + ".tmp"));
    if (dangling) {
      EXPECT_FALSE(present(path + ".nowhere"));
    }
    EXPECT_FALSE(present("/dev/zero.tmp"));
  }
}

// Saves kept in another folder through a link: the file there gets the new
// contents, by a rename in its own folder; the link stays; a backup is kept
// beside the linked file.
TEST(OutputFile, ALinkToAFileInAnotherFolderIsWrittenThrough) {
  const std::string dir = qmtest::make_temp_dir("output_link");
  const std::string synced = qmtest::make_temp_dir("output_link_synced");
  fs::create_directories(synced + "/deeper");
  const std::string real = synced + "/deeper/game.srm";
  put(real, "old");
  // Two hops, the second one relative to its own folder.
  const std::string hop = synced + "/hop.srm", path = dir + "/save.srm";
  ASSERT_EQ(::symlink("deeper/game.srm", hop.c_str()), 0);
  ASSERT_EQ(::symlink(hop.c_str(), path.c_str()), 0);
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);

  ASSERT_TRUE(write_text(path, "new", ".bak")) << output_file_error();
  EXPECT_TRUE(is_link(path));
  EXPECT_TRUE(is_link(hop));
  EXPECT_EQ(text_of(real), "new");
  EXPECT_EQ(text_of(real + ".bak"), "old");
  EXPECT_EQ(mode_of(real), 0640u);
  EXPECT_FALSE(present(path + ".tmp"));
  EXPECT_FALSE(present(path + ".bak"));
  EXPECT_FALSE(present(real + ".tmp"));

  // A link to a link to nothing is a link to nothing.
  ASSERT_EQ(::unlink(real.c_str()), 0);
  EXPECT_FALSE(write_text(path, "newer"));
  EXPECT_EQ(output_file_fault(), OutputFault::kLinkToNothing);
  EXPECT_EQ(output_file_error(), path + ": a link to nothing");
  EXPECT_FALSE(present(real));
  // A loop of links ends.
  const std::string a = dir + "/a", b = dir + "/b";
  ASSERT_EQ(::symlink(b.c_str(), a.c_str()), 0);
  ASSERT_EQ(::symlink(a.c_str(), b.c_str()), 0);
  EXPECT_FALSE(write_text(a, "x"));
  EXPECT_EQ(output_file_errno(), ELOOP);
}

TEST(OutputFile, TheBackupKeepsTheOldFileAndRefusesASpecialFileAtItsName) {
  const std::string dir = qmtest::make_temp_dir("output_backup");
  const std::string path = dir + "/save.srm", bak = path + ".bak";
  ASSERT_TRUE(write_text(path, "one", ".bak"));
  EXPECT_FALSE(present(bak));  // nothing to keep yet
  ASSERT_TRUE(write_text(path, "two", ".bak"));
  EXPECT_EQ(text_of(bak), "one");
  ASSERT_TRUE(write_text(path, "three", ".bak"));
  EXPECT_EQ(text_of(bak), "two");
  EXPECT_EQ(text_of(path), "three");

  for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
    SCOPED_TRACE(special.kind);
    qmtest::make_special_file(special, bak);
    const bool link = std::string(special.kind).find("link") != std::string::npos;
    OutputFile out;
    ASSERT_TRUE(output_file_begin(out, path.c_str()));
    ASSERT_TRUE(output_file_write(out, "four", 4));
    const bool kept = output_file_keep_backup(out, ".bak");
    EXPECT_EQ(kept, link);  // a link at the backup's name is only a name
    if (!kept) {
      EXPECT_EQ(output_file_error(), bak + ": " + special.reason);
      EXPECT_TRUE(present(bak));
      output_file_abort(out);
      EXPECT_EQ(text_of(path), "three");
      continue;
    }
    ASSERT_TRUE(output_file_commit(out)) << output_file_error();
    EXPECT_EQ(text_of(bak), "three");
    EXPECT_FALSE(is_link(bak));
    EXPECT_FALSE(present("/dev/zero.bak"));
    ASSERT_TRUE(write_text(path, "three"));
  }
}

// What the writer's notice was told, for the cases to read.
std::vector<std::string> g_told;
void keep_notice(const char *path, const char *what) { g_told.push_back(std::string(path) + ": " + what); }

struct NoticeKept {
  NoticeKept() {
    g_told.clear();
    output_file_set_notice(keep_notice);
  }
  ~NoticeKept() { output_file_set_notice(nullptr); }
};

// The fresh temporary names this process would take for `base`.
std::string fresh_name(const std::string &base, int n) {
  return base + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
}

// A write that may take a fresh temporary name: a folder or a FIFO at the
// usual one is passed by and left as it is, the notice naming it; a link or
// a stale file there goes as for any write. Only when every fresh name is
// taken too does the write fail, naming the usual temporary name.
TEST(OutputFile, AFreshTemporaryNamePassesASpecialFileBy) {
  const std::string dir = qmtest::make_temp_dir("output_fresh");
  const std::string path = dir + "/save.srm.before-load", temp = path + ".tmp";
  for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
    SCOPED_TRACE(special.kind);
    NoticeKept notices;
    qmtest::make_special_file(special, temp);
    const bool link = std::string(special.kind).find("link") != std::string::npos;
    OutputFile out;
    ASSERT_TRUE(output_file_begin_fresh(out, path.c_str())) << output_file_error();
    ASSERT_TRUE(output_file_write(out, "kept", 4));
    ASSERT_TRUE(output_file_commit(out)) << output_file_error();
    EXPECT_EQ(text_of(path), "kept");
    EXPECT_EQ(present(temp), !link) << "what is not a file is left alone";
    EXPECT_FALSE(present(fresh_name(path, 1)));
    ASSERT_EQ(g_told.size(), 1u);
    if (link)
      EXPECT_EQ(g_told[0], temp + ": a link, taken away unfollowed before the write");
    else
      EXPECT_EQ(g_told[0], temp + ": " + special.reason + ", left as it is; written through " + fresh_name(path, 1) +
                               " instead");
    EXPECT_FALSE(present("/dev/zero.tmp"));
  }
  // Every name taken: the failure names the usual one.
  qmtest::make_special_file(qmtest::kSpecialFiles[0], temp);
  for (int n = 1; n <= 16; n++) ASSERT_EQ(::mkdir(fresh_name(path, n).c_str(), 0755), 0);
  OutputFile out;
  EXPECT_FALSE(output_file_begin_fresh(out, path.c_str()));
  EXPECT_EQ(output_file_fault(), OutputFault::kNotRegular);
  EXPECT_EQ(output_file_error(), temp + ": a FIFO, not a regular file");
  EXPECT_EQ(text_of(path), "kept");
  // The plain write never passes it by.
  for (int n = 1; n <= 16; n++) ASSERT_EQ(::rmdir(fresh_name(path, n).c_str()), 0);
  EXPECT_FALSE(write_text(path, "other"));
  EXPECT_EQ(output_file_error(), temp + ": a FIFO, not a regular file");
}

// The backup is renamed over the old one, never taken away first: its name
// holds a whole backup at every moment. Its own temporary name is passed by
// when something that is not a file holds it, and a backup that already is
// the file itself leaves no spare name behind.
TEST(OutputFile, TheBackupReplacesTheOldOneInOneRename) {
  const std::string dir = qmtest::make_temp_dir("output_backup_rename");
  const std::string path = dir + "/save.srm", bak = path + ".bak", bak_temp = bak + ".tmp";
  ASSERT_TRUE(write_text(path, "one"));
  ASSERT_TRUE(write_text(path, "two", ".bak"));
  // The folder's changes while the backup is kept: its name is never taken
  // away (deleted or moved off), only replaced.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO), 0);
  OutputFile out;
  ASSERT_TRUE(output_file_begin(out, path.c_str()));
  ASSERT_TRUE(output_file_write(out, "three", 5));
  ASSERT_TRUE(output_file_keep_backup(out, ".bak")) << output_file_error();
  ASSERT_TRUE(output_file_commit(out));
  alignas(struct inotify_event) char events[8192];
  const ssize_t got = ::read(watch, events, sizeof events);
  ::close(watch);
  ASSERT_GT(got, 0);
  bool replaced = false;
  for (ssize_t at = 0; at < got;) {
    const auto *e = reinterpret_cast<const struct inotify_event *>(events + at);
    const std::string name = e->len ? e->name : "";
    if (name == "save.srm.bak") {
      EXPECT_FALSE(e->mask & (IN_DELETE | IN_MOVED_FROM)) << "a moment without a backup";
      replaced |= (e->mask & IN_MOVED_TO) != 0;
    }
    at += (ssize_t)(sizeof *e + e->len);
  }
  EXPECT_TRUE(replaced);
  EXPECT_EQ(text_of(bak), "two");
  EXPECT_EQ(text_of(path), "three");
  EXPECT_FALSE(present(bak_temp));

  for (const char *kind : {"FIFO", "folder"}) {
    SCOPED_TRACE(kind);
    NoticeKept notices;
    for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles)
      if (std::string(special.kind) == kind) qmtest::make_special_file(special, bak_temp);
    const std::string next = text_of(path) + "+";
    ASSERT_TRUE(write_text(path, next, ".bak")) << output_file_error();
    EXPECT_EQ(text_of(bak), next.substr(0, next.size() - 1));
    EXPECT_TRUE(present(bak_temp));
    EXPECT_FALSE(present(fresh_name(bak, 1)));
    ASSERT_EQ(g_told.size(), 1u);
    EXPECT_NE(g_told[0].find(bak_temp + ": a " + std::string(kind)), std::string::npos) << g_told[0];
    fs::remove_all(bak_temp);
  }

  // A write stopped after its backup left the backup as a second name of
  // the file: the next backup is the same file, and no spare name stays.
  ASSERT_EQ(::unlink(bak.c_str()), 0);
  ASSERT_EQ(::link(path.c_str(), bak.c_str()), 0);
  const std::string last = text_of(path);
  ASSERT_TRUE(write_text(path, "four", ".bak")) << output_file_error();
  EXPECT_EQ(text_of(bak), last);
  EXPECT_EQ(text_of(path), "four");
  EXPECT_EQ(qmtest::list_folder(dir), (std::vector<std::string>{"save.srm", "save.srm.bak"}));
}

// A file made once (a new memory card): put in place only where nothing is;
// what came to the name meanwhile stays, and the failure names it.
TEST(OutputFile, APublishOfANewFileNeverReplacesWhatCameMeanwhile) {
  const std::string dir = qmtest::make_temp_dir("output_new");
  const std::string path = dir + "/card.mcd";
  auto make_new = [&](const std::function<void()> &meanwhile) {
    OutputFile out;
    if (!output_file_begin(out, path.c_str())) return false;
    EXPECT_FALSE(out.target_exists);
    EXPECT_TRUE(output_file_write(out, "blank", 5));
    meanwhile();
    return output_file_finish(out) && output_file_publish_new(out);
  };
  ASSERT_TRUE(make_new([] {})) << output_file_error();
  EXPECT_EQ(text_of(path), "blank");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_FALSE(make_new([&] { put(path, "theirs"); }));
  EXPECT_EQ(output_file_errno(), EEXIST);
  EXPECT_EQ(output_file_error(), path + ": already there");
  EXPECT_EQ(text_of(path), "theirs");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_FALSE(make_new([&] { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }));
  EXPECT_EQ(output_file_error(), path + ": a FIFO, not a regular file");
  EXPECT_EQ(qmtest::list_folder(dir), std::vector<std::string>{"card.mcd"});
}

// What a write into a read-only folder gave, made in a child process.
struct ReadOnlyWrite {
  int status = -1;  // the child's exit status: 0 it wrote, 126 it could not drop to an ordinary account
  bool old_readable = false, written = true;
  OutputFault fault = OutputFault::kNone;
  int error_number = 0;
  char error[512] = {};
};

// As root a folder's mode does not stop a write, and the test runs as root
// where the tests run in a container: the write is made by a child process
// that runs as an ordinary account (nobody's) when the test is root, as the
// program tests run the program, and the child reports what it got.
ReadOnlyWrite write_in_read_only_folder(const std::string &path) {
  ReadOnlyWrite got;
  int fds[2];
  if (::pipe(fds) != 0) return got;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
    ReadOnlyWrite r;
    r.old_readable = text_of(path) == "old";  // the folder can be entered: the refusal is the write's own
    r.written = write_text(path, "new");
    r.fault = output_file_fault();
    r.error_number = output_file_errno();
    std::snprintf(r.error, sizeof r.error, "%s", output_file_error());
    const bool sent = ::write(fds[1], &r, sizeof r) == (ssize_t)sizeof r;
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return got;
  }
  ReadOnlyWrite r;
  const bool read_all = ::read(fds[0], &r, sizeof r) == (ssize_t)sizeof r;
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (read_all) got = r;
  got.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return got;
}

TEST(OutputFile, AFolderThatCannotBeWrittenSaysWhy) {
  const std::string dir = qmtest::make_temp_dir("output_readonly");
  EXPECT_FALSE(write_text(dir + "/none/config.ini", "x"));
  EXPECT_EQ(output_file_errno(), ENOENT);
  EXPECT_EQ(output_file_error(), dir + "/none/config.ini.tmp: " + std::strerror(ENOENT));
  const std::string path = dir + "/config.ini";
  put(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  const ReadOnlyWrite r = write_in_read_only_folder(path);
  ::chmod(dir.c_str(), 0755);
  if (r.status == 126) GTEST_SKIP() << "cannot run as an ordinary account";
  ASSERT_EQ(r.status, 0) << "the child made no report";
  EXPECT_TRUE(r.old_readable) << "the child cannot read the folder";
  EXPECT_FALSE(r.written);
  EXPECT_EQ(r.fault, OutputFault::kFailed);
  EXPECT_EQ(r.error_number, EACCES);
  EXPECT_EQ(std::string(r.error), path + ".tmp: " + std::strerror(EACCES));
  EXPECT_EQ(text_of(path), "old");
}

}  // namespace
