// The 22-byte password record written into a game's save file: "VELPASS\0",
// version 1, twelve digits 1..8 and a check byte; and the one-line password
// text file used when there is no save file.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kPasswordRecordSize = 22;

// The digits of a password text (blanks, tabs, CR, LF and "-" skipped); false
// unless exactly twelve digits 1..8 and nothing else.
bool password_parse_digits(const char *text, uint8_t digits[12]);
uint8_t password_check_byte(const uint8_t digits[12]);
void password_record_encode(const uint8_t digits[12], uint8_t record[kPasswordRecordSize]);
// "dddd-dddd-dddd" (15 bytes with the NUL) of a sound record; false otherwise.
bool password_record_decode(const uint8_t *record, size_t size, char *text, size_t text_size);

// The largest save file the password's record is put into.
constexpr size_t kPasswordSaveCap = 64u << 20;

// Stores the password's record at `offset` of the save file (created when
// missing; grown with zero bytes to max(area or 2,048, offset + 22)). The
// file is written whole through the one file writer (base/output_file.h),
// never changed in place. False and nothing written when the text is not a
// password or the file cannot be read or written (the reason on standard
// error).
bool password_save_file_write(const char *path, long offset, long area_size, const char *text);
// The password kept at `offset` of the save file; an empty text when the
// record is missing, partial or damaged.
void password_save_file_read(const char *path, long offset, char *text, size_t text_size);
// The text file form: one line "%s\n" written (through the one file
// writer), the first line read back (127 characters, trailing CR and LF cut).
bool password_text_file_write(const char *path, const char *text);
void password_text_file_read(const char *path, char *text, size_t text_size);
