/*
 * Decides whether a file is the expected ROM and words the explanation when it is not. The file
 * form reads the data and explains read failures, then hands the bytes to romcheck_identify, which
 * hashes them without a copier header and compares the digests with the catalog and the expected
 * SHA-256. For an unknown dump, the internal cartridge header is located by scoring fixed offsets
 * and described in the message. A title name selects the long wording, its absence the short one.
 * Messages are built by appending, so each buffer has to start as an empty string.
 */
#include "host/romcheck.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "base/cart_image.h"
#include "base/digest.h"
#include "host/text.h"
#include "title/title.h"

namespace {

bool nonempty(const char *s) { return s && *s; }

// A missing digest equals nothing, not even another missing one.
bool hex_equal_nocase(const char *a, const char *b) {
  return a && b && text_equal_nocase(a, b);
}

// Appends formatted text, cut to the buffer; nothing when it is full.
void append(char *msg, size_t size, const char *fmt, const char *a = nullptr,
            const char *b = nullptr, const char *c = nullptr) {
  if (!msg || size == 0) return;
  text_appendf(msg, size, fmt, a, b, c);
}

// Little-endian: the bytes 34 12 give 0x1234.
uint16_t rd16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }

// Recognizes an archive by its leading bytes, whatever its file name says. The length is tested
// before each comparison, so very short files are not read past their end. Returns a static
// string, or null for no known kind.
const char *archive_kind(const uint8_t *d, size_t n) {
  if (n > 3 && d[0] == 'P' && d[1] == 'K' &&
      ((d[2] == 3 && d[3] == 4) || (d[2] == 5 && d[3] == 6) || (d[2] == 7 && d[3] == 8)))
    return "ZIP";
  if (n >= 6) {
    static const uint8_t k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    static const uint8_t kRar[6] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07};
    if (memcmp(d, k7z, 6) == 0) return "7-Zip";
    if (memcmp(d, kRar, 6) == 0) return "RAR";
  }
  if (n >= 2 && d[0] == 0x1F && d[1] == 0x8B) return "gzip";
  return nullptr;
}

// Indexed by the region byte of the cartridge header, 0 to 17.
const char *const kRegions[18] = {"Japan",   "North America", "Europe",      "Sweden",
                                  "Finland", "Denmark",       "France",      "Netherlands",
                                  "Spain",   "Germany",       "Italy",       "China",
                                  "Indonesia", "South Korea", "International", "Canada",
                                  "Brazil",  "Australia"};

void zero_report(RomCheckReport *r) {
  memset(r, 0, sizeof *r);
  // Zero would be a valid row index, so "no match" needs -1.
  r->matched_row = -1;
}

}  // namespace

int romcheck_score_header(const uint8_t *image, size_t size, size_t offset) {
  // The offset is compared first, so the subtraction cannot wrap; 64 bytes must remain for the
  // fields read below.
  if (!image || offset > size || size - offset < 64) return -1;
  const uint8_t *h = image + offset;
  // The stored checksum and its complement differ in all 16 bits: 0x1234 and 0xEDCB combine to
  // 0xFFFF.
  bool pair = (rd16(h + 0x1C) ^ rd16(h + 0x1E)) == 0xFFFF;
  int score = pair ? 4 : 0;
  uint8_t map = h[0x15], lo = map & 0x0F;
  bool hi_slot = (offset & 0xFFFF) == 0xFFC0;
  // The low digit of the map byte must suit the place where the header was found, which tells a
  // real header from chance data at the other offset.
  bool fits = hi_slot ? (lo == 1 || lo == 5) : (lo == 0 || lo == 2 || lo == 3);
  // A fitting map byte raises the score from 4 to 6 with a valid pair, or from 0 to 2 without one.
  if ((map & 0xE0) == 0x20 && fits) score = pair ? 6 : 2;
  int printable = 0;
  for (int i = 0; i < 21; i++)
    if ((h[i] >= 0x20 && h[i] <= 0x7E) || (h[i] >= 0xA0 && h[i] <= 0xDF)) printable++;
  // Two unusual characters among the 21 of the title are tolerated.
  if (printable >= 19) score += 2;
  // Scores so far are even, so this bit just breaks ties. The best possible result is 6 + 2 + 1 =
  // 9.
  if (rd16(h + 0x3C) >= 0x8000) score |= 1;
  return score;
}

uint16_t romcheck_checksum(const uint8_t *image, size_t size) {
  if (!image || size == 0) return 0;
  // Grows to the largest power of two within the size; the second loop test stops it if doubling
  // overflows.
  size_t p = 1;
  while (p * 2 <= size && p * 2 > p) p *= 2;
  // The sum is kept modulo 65536.
  uint16_t sum = 0;
  for (size_t i = 0; i < p; i++) sum = uint16_t(sum + image[i]);
  if (size > p) {
    size_t rest = size - p;
    // The part beyond the power of two is repeated until it is as long as the first part. In a 3
    // MiB image, p is 2 MiB and the last 1 MiB is added twice.
    for (size_t i = 0; i < p; i++) sum = uint16_t(sum + image[p + (i % rest)]);
  }
  return sum;
}

int romcheck_describe_header(const uint8_t *image, size_t size, int short_form, char *out,
                             size_t out_size) {
  if (out && out_size) out[0] = 0;
  static const size_t kCandidates[4] = {0x7FC0, 0xFFC0, 0x40FFC0, 0x407FC0};
  int best = -1;
  size_t at = 0;
  for (size_t c : kCandidates) {
    int s = romcheck_score_header(image, size, c);
    // A strict comparison, so the earlier candidate wins a tie.
    if (s > best) {
      best = s;
      at = c;
    }
  }
  // Without a valid checksum pair the score reaches 2 + 2 + 1 = 5 at most, so a header is not
  // accepted on its title and map byte alone. A caller passing no buffer still learns whether one
  // was found.
  if (best < 6 || !out || out_size == 0) return best < 6 ? 0 : 1;
  const uint8_t *h = image + at;
  char title[22];
  for (int i = 0; i < 21; i++) {
    uint8_t b = h[i];
    // Quotes are blanked too, because the title is printed between quotes.
    title[i] = (b < 0x20 || b > 0x7E || b == '"') ? ' ' : char(b);
  }
  int n = 21;
  while (n > 0 && title[n - 1] == ' ') n--;
  title[n] = 0;
  const char *region = h[0x19] < 18 ? kRegions[h[0x19]] : nullptr;
  unsigned version = h[0x1B];
  // Both tests are needed: the pair may agree with itself while the image has since been altered.
  bool good = (rd16(h + 0x1C) ^ rd16(h + 0x1E)) == 0xFFFF &&
              rd16(h + 0x1E) == romcheck_checksum(image, size);
  if (short_form) {
    text_appendf(out, out_size, "header \"%s\" v1.%u", title, version);
    if (region) text_appendf(out, out_size, ", %s", region);
    if (!good) text_appendf(out, out_size, ", checksum mismatch");
  } else {
    text_appendf(out, out_size, "Its header reads \"%s\" v1.%u", title, version);
    if (region) text_appendf(out, out_size, " (%s)", region);
    text_appendf(out, out_size, "%s",
                 good ? "." : ", but its checksum no longer matches, so it has been patched or is a "
                              "bad dump.");
  }
  return 1;
}

int romcheck_header_note(const uint8_t *image, size_t size, char *out, size_t out_size) {
  return romcheck_describe_header(image, size, 0, out, out_size);
}

int rom_catalog_find(const RomCatalogRow *rows, int count, const char *sha256) {
  if (!rows || !sha256) return -1;
  for (int i = 0; i < count; i++)
    if (hex_equal_nocase(rows[i].sha256, sha256)) return i;
  return -1;
}

bool rom_catalog_row_matches(const RomCatalogRow *row, const char *sha256, const char *sha1,
                             const char *crc32) {
  if (!row) return false;
  // Guards against a row with no digests at all, which would otherwise match every file.
  bool any = false;
  const char *given[3] = {row->sha256, row->sha1, row->crc32};
  const char *computed[3] = {sha256, sha1, crc32};
  for (int i = 0; i < 3; i++) {
    // Digests left blank in the catalog are skipped, but each one given must agree.
    if (!nonempty(given[i])) continue;
    any = true;
    if (!hex_equal_nocase(given[i], computed[i])) return false;
  }
  return any;
}

RomCheckResult romcheck_identify(const uint8_t *image, size_t size, const RomCatalogRow *rows,
                                 int row_count, const char *expected_sha256, const char *title_name,
                                 const char *hint, RomCheckReport *report, char *msg,
                                 size_t msg_size) {
  RomCheckReport local;
  // Results are kept in a report in any case, since the steps below read the digests and the
  // matched row from it.
  RomCheckReport *r = report ? report : &local;
  zero_report(r);
  if (msg && msg_size) msg[0] = 0;
  bool long_form = nonempty(title_name);
  if (!image || size == 0) {
    r->result = kRomCheckUnreadable;
    append(msg, msg_size, "%s",
           long_form ? "This file is empty." : "Cannot read this file (it is empty).");
    return r->result;
  }
  const uint8_t *body = image;
  size_t body_size = size;
  // A copier header is not part of the cartridge, so the digests are taken after it and a dump
  // matches with or without one.
  const size_t header = cart_copier_header_size(size);
  body += header;
  body_size -= header;
  uint8_t sha256[32], sha1[20];
  digest_sha256(body, body_size, sha256);
  digest_sha1(body, body_size, sha1);
  digest_hex(sha256, 32, r->sha256_hex);
  digest_hex(sha1, 20, r->sha1_hex);
  digest_crc32_text(digest_crc32(body, body_size), r->crc32_hex);

  for (int i = 0; rows && i < row_count; i++) {
    if (!rom_catalog_row_matches(&rows[i], r->sha256_hex, r->sha1_hex, r->crc32_hex)) continue;
    // The first matching row is kept, unless a later match is the expected dump, which then
    // replaces it.
    if (r->matched_row < 0) r->matched_row = i;
    else if (nonempty(expected_sha256) && hex_equal_nocase(rows[i].sha256, expected_sha256))
      r->matched_row = i;
  }
  if (nonempty(expected_sha256) && hex_equal_nocase(r->sha256_hex, expected_sha256)) {
    r->result = kRomCheckExpected;
    return r->result;
  }
  // Looked at just for files the catalog does not know, and on the raw bytes from the very start
  // of the file.
  if (r->matched_row < 0) {
    const char *kind = archive_kind(image, size);
    if (kind) {
      r->result = kRomCheckArchive;
      r->archive_kind = kind;
      append(msg, msg_size,
             long_form ? "This is a %s archive, not a ROM. Extract it first, then select the .sfc "
                         "or .smc file that was inside."
                       : "This is a %s archive: extract the ROM from it first.",
             kind);
      return r->result;
    }
  }
  // Without an expected dump only the digest comparison is left out.
  if (!nonempty(expected_sha256)) {
    r->result = kRomCheckExpected;
    return r->result;
  }
  r->result = r->matched_row < 0 ? kRomCheckUnknown : kRomCheckOtherKnown;
  if (!msg || msg_size == 0) return r->result;

  // If the expected dump is in the catalog, its name can be shown beside the digest.
  int exp_row = rom_catalog_find(rows, row_count, expected_sha256);
  const char *exp_name = (exp_row >= 0 && nonempty(rows[exp_row].name)) ? rows[exp_row].name
                                                                         : "the original ROM";
  char expected[256];
  snprintf(expected, sizeof expected, "%s (SHA-256 %s)", exp_name, expected_sha256);

  if (r->matched_row < 0) {
    char note[320];
    // Leaves the note empty when no header is convincing, and the sentences below then omit it.
    romcheck_describe_header(image, size, long_form ? 0 : 1, note, sizeof note);
    if (!long_form) {
      append(msg, msg_size, "Not a known dump");
      if (note[0]) append(msg, msg_size, " (%s)", note);
      append(msg, msg_size, ". Select %s.", expected);
    } else {
      if (note[0]) append(msg, msg_size, "%s ", note);
      append(msg, msg_size,
             "This file does not match any known dump (its SHA-256 is %s). It may be another "
             "revision or region, a hack, a translation or a bad dump. %s needs %s.",
             r->sha256_hex, title_name, expected);
      if (nonempty(hint)) append(msg, msg_size, " %s", hint);
    }
    return r->result;
  }
  // A known dump, but not the expected one: matched_row is a valid index from here on.
  const RomCatalogRow &row = rows[r->matched_row];
  const char *name = nonempty(row.name) ? row.name : "a different ROM";
  if (!long_form) {
    append(msg, msg_size, "Wrong ROM: this is %s. Select %s.", name, expected);
  } else {
    append(msg, msg_size, "This is %s. %s needs %s.", name, title_name, expected);
    if (nonempty(row.note)) append(msg, msg_size, " %s", row.note);
    if (nonempty(hint)) append(msg, msg_size, " %s", hint);
  }
  return r->result;
}

RomCheckResult romcheck_identify_file(const char *path, const RomCatalogRow *rows, int row_count,
                                      const char *expected_sha256, const char *title_name,
                                      const char *hint, RomCheckReport *report, char *msg,
                                      size_t msg_size) {
  RomCheckReport local;
  RomCheckReport *r = report ? report : &local;
  // The file is always read: readability, size and the archive test hold
  // whether or not an expected dump is known.
  const char *why_long = "This file could not be read. It may have been moved or deleted.";
  const char *why_short = "Cannot read this file.";
  size_t length = 0;
  uint8_t *data = input_file_read(path, (uint64_t)kCartMaxRomFile, &length);
  long size = data ? long(length) : -1;
  struct stat st;
  // The order of these cases matters: a folder is tested before the general not-regular case, so
  // that it gets its own advice. If none applies, the general wording above stays.
  if (!data && path && *path && input_file_fault() == InputFault::kMissing) {
    why_long = "There is no file at this path. It may have been moved, renamed or deleted.";
    why_short = "Cannot read this file (there is none at this path).";
  } else if (!data && path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    why_long = "This is a folder, not a ROM file. Select the .sfc or .smc file inside it.";
    why_short = "Cannot read this file (it is a folder).";
  } else if (!data && input_file_fault() == InputFault::kNotRegular) {
    // A FIFO or a device is not opened for reading: it could block or never end.
    why_long = "This is not a regular file (a FIFO or a device), so it was not read.";
    why_short = "Cannot read this file (it is not a regular file).";
  } else if (!data && input_file_fault() == InputFault::kTooLarge) {
    // No cartridge image is larger (a copier header included): a bigger file
    // is not read into memory at all.
    why_long = "This file is larger than any cartridge ROM (16 MiB) and was not read.";
    why_short = "Cannot read this file (it is larger than any cartridge ROM).";
  }
  if (!data || size < 0) {
    // Freeing null does nothing, so one exit serves both conditions.
    free(data);
    zero_report(r);
    r->result = kRomCheckUnreadable;
    if (msg && msg_size) {
      msg[0] = 0;
      append(msg, msg_size, "%s", nonempty(title_name) ? why_long : why_short);
    }
    return kRomCheckUnreadable;
  }
  // An empty file is passed as null and reported as empty, not as missing.
  RomCheckResult res = romcheck_identify(size ? data : nullptr, size_t(size), rows, row_count,
                                         expected_sha256, title_name, hint, r, msg, msg_size);
  // The message and the digests are already written out and the archive kind is a static string,
  // so nothing in the result needs the data any longer.
  free(data);
  return res;
}

void romcheck_explain_mod_rom(const char *path, const RomCatalogRow *rows, int row_count,
                              const char *expected_sha256, char *msg, size_t msg_size) {
  // Passing no title name selects the short wording.
  RomCheckResult res = romcheck_identify_file(path, rows, row_count, expected_sha256, nullptr, nullptr,
                                              nullptr, msg, msg_size);
  // An empty message tells the caller that there is nothing to explain.
  if (res == kRomCheckExpected && msg && msg_size) msg[0] = 0;
}

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool romcheck_parse_digest_texts(const char *sha256_text, const char *crc32_text, uint8_t sha256[32],
                                 uint32_t *crc32) {
  // Exact lengths are required, so the loops below can index the digits without testing for the
  // end.
  if (!sha256_text || !crc32_text || strlen(sha256_text) != 64 || strlen(crc32_text) != 8)
    return false;
  // Decoded into locals first: on a bad digit the caller's outputs stay untouched.
  uint8_t sha[32];
  for (int i = 0; i < 32; i++) {
    int hi = hex_digit(sha256_text[2 * i]), lo = hex_digit(sha256_text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // Two digits make a byte, high half first: "A7" is 10 * 16 + 7 = 167.
    sha[i] = uint8_t(hi << 4 | lo);
  }
  uint32_t crc = 0;
  for (int i = 0; i < 8; i++) {
    int d = hex_digit(crc32_text[i]);
    if (d < 0) return false;
    crc = crc << 4 | uint32_t(d);
  }
  // Either output may be null when the caller wants just the other, or merely a validity check.
  if (sha256) memcpy(sha256, sha, 32);
  if (crc32) *crc32 = crc;
  return true;
}

bool title_parse_digests(uint8_t sha256[32], uint32_t *crc32) {
  return romcheck_parse_digest_texts(g_title_descriptor.expected_sha256,
                                     g_title_descriptor.expected_crc32, sha256, crc32);
}
