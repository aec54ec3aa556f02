/*
 * Turns a twelve-digit password into a checked record and back, and keeps it in a save file or a
 * text file. Storing parses the digits, encodes them into a memory copy of the whole save and
 * replaces the file with that copy; reading takes 22 bytes at the offset and lets
 * password_record_decode judge them. The readers empty the caller's text first, so a failure shows
 * as an empty text. The text file form stores its text without checking the digits.
 */
#include "launcher_pages/formats/password_record.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/input_file.h"
#include "base/output_file.h"

// Digits are stored as values 1 to 8, not characters. On failure the array may be partly filled
// and must not be used.
bool password_parse_digits(const char *text, uint8_t digits[12]) {
  if (!text) return false;
  int n = 0;
  for (const char *p = text; *p; p++) {
    const char c = *p;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-') continue;
    if (c < '1' || c > '8') return false;
    // A thirteenth digit is refused before it could be written past the array.
    if (n == 12) return false;
    digits[n++] = uint8_t(c - '0');
  }
  return n == 12;
}

// Each step keeps the low eight bits. With every digit 1, the start is 0x9B (155); 155 * 33 = 5115
// leaves 0xFB, and the second digit makes it 0xFA. Changing any single digit always changes the
// result.
uint8_t password_check_byte(const uint8_t digits[12]) {
  uint8_t h = uint8_t(0x9A ^ digits[0]);
  for (int i = 1; i < 12; i++) h = uint8_t((h * 33) ^ digits[i]);
  return h;
}

void password_record_encode(const uint8_t digits[12], uint8_t record[kPasswordRecordSize]) {
  // Eight bytes take in the literal's NUL, which the decoder compares as well.
  memcpy(record, "VELPASS", 8);
  record[8] = 1;
  memcpy(record + 9, digits, 12);
  record[21] = password_check_byte(digits);
}

bool password_record_decode(const uint8_t *record, size_t size, char *text, size_t text_size) {
  if (text && text_size) text[0] = 0;
  if (!record || size < kPasswordRecordSize) return false;
  if (memcmp(record, "VELPASS", 8) != 0 || record[8] != 1) return false;
  const uint8_t *d = record + 9;
  // The range is checked apart from the check byte, which could match digits outside 1 to 8. It
  // also holds each digit to one character in the text.
  for (int i = 0; i < 12; i++)
    if (d[i] < 1 || d[i] > 8) return false;
  if (record[21] != password_check_byte(d)) return false;
  if (text && text_size)
    snprintf(text, text_size, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8],
             d[9], d[10], d[11]);
  return true;
}

bool password_save_file_write(const char *path, long offset, long area_size, const char *text) {
  if (!path || !*path) return false;
  uint8_t digits[12];
  if (!password_parse_digits(text, digits)) return false;
  if (offset < 0) offset = 0;
  // The save as it is (none yet: an empty one), grown with zero bytes and
  // the record put in; then written whole through the one file writer, never
  // in place: a cut write leaves the old save.
  size_t length = 0;
  uint8_t *old = input_file_read(path, kPasswordSaveCap, &length);
  // Only a missing file may count as an empty save; going on after another fault would replace an
  // existing save with zeros and the record.
  if (!old && input_file_fault() != InputFault::kMissing) {
    fprintf(stderr, "[launcher] the password is not stored: %s\n", input_file_error());
    return false;
  }
  if (!old) length = 0;
  size_t want = area_size > 0 ? size_t(area_size) : 2048;
  // Offset 2040 with no area size needs 2062 bytes, more than the default 2048. A longer save
  // keeps its length.
  if (size_t(offset) + kPasswordRecordSize > want) want = size_t(offset) + kPasswordRecordSize;
  if (length > want) want = length;
  std::vector<uint8_t> bytes(want, 0);
  if (old && length) memcpy(bytes.data(), old, length);
  free(old);
  password_record_encode(digits, bytes.data() + offset);
  if (output_file_write_whole(path, bytes.data(), bytes.size())) return true;
  fprintf(stderr, "[launcher] the password is not stored: %s\n", output_file_error());
  return false;
}

void password_save_file_read(const char *path, long offset, char *text, size_t text_size) {
  if (text && text_size) text[0] = 0;
  if (!path || !*path) return;
  FILE *f = input_file_fopen(path, UINT64_MAX);
  if (!f) return;
  uint8_t record[kPasswordRecordSize];
  // A negative offset reads from the start, matching the writer, which turns it into 0.
  bool ok = offset <= 0 || fseek(f, offset, SEEK_SET) == 0;
  if (ok && fread(record, 1, sizeof record, f) == sizeof record)
    password_record_decode(record, sizeof record, text, text_size);
  fclose(f);
}

bool password_text_file_write(const char *path, const char *text) {
  if (!path || !*path) return false;
  std::string line = text ? text : "";
  line += '\n';
  if (output_file_write_whole(path, line.data(), line.size())) return true;
  fprintf(stderr, "[launcher] the password is not stored: %s\n", output_file_error());
  return false;
}

void password_text_file_read(const char *path, char *text, size_t text_size) {
  if (!text || !text_size) return;
  text[0] = 0;
  if (!path || !*path) return;
  FILE *f = input_file_fopen(path, kInputTextCap);
  if (!f) return;
  char line[128];
  if (fgets(line, sizeof line, f)) {
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = 0;
    snprintf(text, text_size, "%s", line);
  }
  fclose(f);
}
