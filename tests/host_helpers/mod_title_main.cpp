// The program with a title descriptor that knows its ROM dump: the expected
// SHA-256 and CRC-32 come from QM_TEST_TITLE_SHA256 and QM_TEST_TITLE_CRC32
// (set by the test to a public test ROM's digests), so the mod runtime has a
// target identity and packages can be resolved, committed and booted.
#include <cstdlib>

#include "host/desktop_main.h"
#include "title/title.h"

int main(int argc, char **argv) {
  static TitleDescriptor descriptor = g_title_descriptor;
  if (const char *sha = std::getenv("QM_TEST_TITLE_SHA256")) descriptor.expected_sha256 = sha;
  if (const char *crc = std::getenv("QM_TEST_TITLE_CRC32")) descriptor.expected_crc32 = crc;
  return quillmoor_desktop_main(&descriptor, argc, argv);
}
