// ROM identification and header scoring over arbitrary images: the digest
// match against a catalogue, the archive and copier-header checks, the
// header notes and descriptions, and the cartridge's header scoring at every
// place a header can sit. The report carries the digests of the image (the
// file after a copier header); an empty file is unreadable, an image
// matching no row is an archive or an unknown dump; every verdict but the
// expected dump comes with its message, and each text fits its buffer.
// Without a catalogue or an expected dump only an archive or an empty file
// is told apart.
// fuzz-seeds: roms
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/digest.h"
#include "core/cart.h"
#include "fuzz/fuzz_support.h"
#include "host/romcheck.h"

namespace {

const RomCatalogRow kRows[] = {
    {"Known A", "0000000000000000000000000000000000000000000000000000000000000000",
     "0000000000000000000000000000000000000000", "00000000", "a note"},
    {"Known B", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", nullptr, nullptr,
     nullptr},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  RomCheckReport report;
  char msg[512];
  const bool empty_image = size == 512;  // a copier header and nothing after it
  const int verdict = romcheck_identify(data, size, kRows, 2, kRows[0].sha256, "Title", "hint.sfc", &report, msg,
                                        sizeof msg);
  if (verdict != report.result || strnlen(msg, sizeof msg) == sizeof msg) __builtin_trap();
  if (size == 0) {
    if (verdict != kRomCheckUnreadable || !msg[0]) __builtin_trap();
  } else {
    const size_t header = size % 1024 == 512 ? 512 : 0;
    uint8_t sha256[32], sha1[20];
    char hex[65];
    digest_sha256(data + header, size - header, sha256);
    digest_hex(sha256, 32, hex);
    if (std::strcmp(hex, report.sha256_hex) != 0) __builtin_trap();
    digest_sha1(data + header, size - header, sha1);
    digest_hex(sha1, 20, hex);
    if (std::strcmp(hex, report.sha1_hex) != 0) __builtin_trap();
    digest_crc32_text(digest_crc32(data + header, size - header), hex);
    if (std::strcmp(hex, report.crc32_hex) != 0) __builtin_trap();
    // Only an empty image is "Known B"; no image hashes to zeros.
    if (empty_image ? (verdict != kRomCheckOtherKnown || report.matched_row != 1)
              : (report.matched_row != -1 || (verdict != kRomCheckArchive && verdict != kRomCheckUnknown)))
      __builtin_trap();
    if (!msg[0] || (verdict == kRomCheckArchive) != (report.archive_kind != nullptr)) __builtin_trap();
  }
  // The same file with nothing to compare it with: an archive (as above,
  // when no row matched) stays one, anything else readable passes.
  const bool archive = verdict == kRomCheckArchive;
  const int plain = romcheck_identify(data, size, nullptr, 0, nullptr, nullptr, nullptr, &report, msg, sizeof msg);
  if (size == 0 ? plain != kRomCheckUnreadable
                : (plain != kRomCheckArchive && plain != kRomCheckExpected) ||
                      (!empty_image && archive != (plain == kRomCheckArchive)))
    __builtin_trap();
  if ((plain == kRomCheckExpected) != (msg[0] == 0) || (plain == kRomCheckArchive) != (report.archive_kind != nullptr))
    __builtin_trap();
  char out[1024];
  romcheck_header_note(data, size, out, sizeof out);
  if (strnlen(out, sizeof out) == sizeof out) __builtin_trap();
  romcheck_describe_header(data, size, 0, out, sizeof out);
  if (strnlen(out, sizeof out) == sizeof out) __builtin_trap();
  romcheck_describe_header(data, size, 1, out, 16);
  if (strnlen(out, 16) == 16) __builtin_trap();
  romcheck_checksum(data, size);
  static const size_t kPlaces[] = {0x7FC0, 0xFFC0, 0x40FFC0, 0x407FC0, 0x81C0, 0x101C0};
  for (size_t at : kPlaces) romcheck_score_header(data, size, at);
  if (size <= (size_t)kCartMaxRom + 512) {
    RomHeader h;
    static const int32_t kCart[] = {0x7FC0, 0xFFC0, 0x40FFC0, 0x81C0, 0x101C0, 0x4081C0};
    for (int32_t at : kCart) snes_score_header(data, (int32_t)size, at, &h);
  }
  return 0;
}
