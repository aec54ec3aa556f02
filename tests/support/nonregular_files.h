// The special files that outside input can meet where a regular file is
// expected: every reader is driven through each of them.
#pragma once
#include <string>

namespace qmtest {

struct SpecialFile {
  const char *kind;    // "FIFO", "link to /dev/zero", "folder", "dangling link"
  const char *reason;  // the reader's words for it
};
extern const SpecialFile kSpecialFiles[4];

// Puts the special file of that kind at `path` (its folder must exist);
// anything there before is removed first.
void make_special_file(const SpecialFile &special, const std::string &path);

}  // namespace qmtest
