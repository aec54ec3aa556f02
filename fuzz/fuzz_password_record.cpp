// The game's password kept in a save file and in its one-line text file,
// read from arbitrary bytes: the record at an offset taken from the input,
// the text file's first line, the digit reader on the text; a password that
// reads back is stored again and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/launcher_scratch.h"
#include "launcher_pages/formats/password_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  LauncherScratch scratch("password");
  long offset = 0;
  if (size >= 2) offset = long(data[0] | (data[1] << 8)) - 16;
  const std::string save = scratch.put("game.srm", data, size);
  char text[32];
  password_save_file_read(save.c_str(), offset, text, sizeof text);
  if (strlen(text) != 0 && strlen(text) != 14) __builtin_trap();
  for (size_t at = 0; at + kPasswordRecordSize <= size && at < 64; at++) {
    char t[8];
    password_record_decode(data + at, size - at, t, sizeof t);
  }
  if (text[0]) {
    if (!password_save_file_write(save.c_str(), offset, 0, text)) __builtin_trap();
    char again[32];
    password_save_file_read(save.c_str(), offset, again, sizeof again);
    if (strcmp(again, text) != 0) __builtin_trap();
  }

  const std::string line_file = scratch.put("password.txt", data, size);
  char line[256];
  password_text_file_read(line_file.c_str(), line, sizeof line);
  uint8_t digits[12];
  if (password_parse_digits(line, digits)) {
    for (int i = 0; i < 12; i++)
      if (digits[i] < 1 || digits[i] > 8) __builtin_trap();
    if (!password_text_file_write(line_file.c_str(), line)) __builtin_trap();
    char back[256];
    password_text_file_read(line_file.c_str(), back, sizeof back);
    if (strcmp(back, line) != 0) __builtin_trap();
  }
  const std::string whole(reinterpret_cast<const char *>(data), size);
  password_parse_digits(whole.c_str(), digits);
  return 0;
}
