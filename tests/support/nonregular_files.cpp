/*
 * Puts one of four kinds of non-regular file at a path, choosing the system call by the kind's
 * text.
 */
#include "support/nonregular_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

namespace qmtest {

const SpecialFile kSpecialFiles[4] = {
    {"FIFO", "a FIFO, not a regular file"},
    {"link to /dev/zero", "a device, not a regular file"},
    {"folder", "a folder, not a regular file"},
    {"dangling link", "a link to nothing"},
};

void make_special_file(const SpecialFile &special, const std::string &path) {
  std::error_code ec;
  // A link is removed itself, not what it points to, and a path with nothing there is no error, so
  // the same path can be used for one kind after another.
  std::filesystem::remove_all(path, ec);
  int rc = 0;
  if (std::strcmp(special.kind, "FIFO") == 0)
    rc = mkfifo(path.c_str(), 0644);
  else if (std::strcmp(special.kind, "link to /dev/zero") == 0)
    rc = symlink("/dev/zero", path.c_str());
  else if (std::strcmp(special.kind, "folder") == 0)
    rc = mkdir(path.c_str(), 0755);
  else
    rc = symlink((path + ".nowhere").c_str(), path.c_str());
  ASSERT_EQ(rc, 0) << special.kind << " at " << path << ": " << std::strerror(errno);
}

}  // namespace qmtest
