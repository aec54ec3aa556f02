// The one way to write a kept file: through a fresh temporary file renamed
// over the name; never in place, never through a link at the temporary name,
// never blocking on a special file; a link the user made at the name itself
// is written through to its file and stays.
#include "core/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
