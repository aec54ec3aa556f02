#include "launcher_pages/formats/password_record.h"

#include <cstdio>
#include <cstring>

#include "base/input_file.h"

bool password_parse_digits(const char *text, uint8_t digits[12]) {
  if (!text) return false;
  int n = 0;
  for (const char *p = text; *p; p++) {
    const char c = *p;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-') continue;
    if (c < '1' || c > '8') return false;
    if (n == 12) return false;
    digits[n++] = uint8_t(c - '0');
  }
  return n == 12;
}

uint8_t password_check_byte(const uint8_t digits[12]) {
  uint8_t h = uint8_t(0x9A ^ digits[0]);
  for (int i = 1; i < 12; i++) h = uint8_t((h * 33) ^ digits[i]);
  return h;
}

void password_record_encode(const uint8_t digits[12], uint8_t record[kPasswordRecordSize]) {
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
  FILE *f = fopen(path, "r+b");
  if (!f) f = fopen(path, "w+b");
  if (!f) return false;
  long want = area_size > 0 ? area_size : 2048;
  if (offset + long(kPasswordRecordSize) > want) want = offset + long(kPasswordRecordSize);
  bool ok = fseek(f, 0, SEEK_END) == 0;
  long len = ok ? ftell(f) : -1;
  if (len < 0) ok = false;
  static const uint8_t zeros[256] = {};
  while (ok && len < want) {
    const long piece = want - len < 256 ? want - len : 256;
    if (fwrite(zeros, 1, size_t(piece), f) != size_t(piece)) ok = false;
    len += piece;
  }
  uint8_t record[kPasswordRecordSize];
  password_record_encode(digits, record);
  if (ok && fseek(f, offset, SEEK_SET) != 0) ok = false;
  if (ok && fwrite(record, 1, sizeof record, f) != sizeof record) ok = false;
  if (fclose(f) != 0) ok = false;
  return ok;
}

void password_save_file_read(const char *path, long offset, char *text, size_t text_size) {
  if (text && text_size) text[0] = 0;
  if (!path || !*path) return;
  FILE *f = input_file_fopen(path, UINT64_MAX);
  if (!f) return;
  uint8_t record[kPasswordRecordSize];
  bool ok = offset <= 0 || fseek(f, offset, SEEK_SET) == 0;
  if (ok && fread(record, 1, sizeof record, f) == sizeof record)
    password_record_decode(record, sizeof record, text, text_size);
  fclose(f);
}

bool password_text_file_write(const char *path, const char *text) {
  if (!path || !*path) return false;
  FILE *f = fopen(path, "w");
  if (!f) return false;
  bool ok = fprintf(f, "%s\n", text ? text : "") >= 0;
  if (fclose(f) != 0) ok = false;
  return ok;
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
