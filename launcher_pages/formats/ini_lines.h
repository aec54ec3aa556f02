// Small INI line routines shared by every binding file writer of the launcher
// pages: whole-file reading, trimming, key comparison, the one-key editor
// `ini_set_value`, the sibling path rule and the replace-by-rename writer.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The whole file in a new buffer (free()) with a NUL after the last byte and
// the number of bytes read; null when the file cannot be opened.
char *read_file_all(const char *path, size_t *count);
// Skips leading blanks and tabs and cuts trailing blanks, tabs, CR and LF in
// place; the first kept character.
char *ini_trim(char *text);
// The counted text and the name have the same length and are equal without
// ASCII case.
bool ini_key_equals(const char *text, size_t length, const char *name);
// Sets `key` to `value` (empty when null) in `section`, keeping the rest of the
// file as it was. The file is replaced whole through "<path>.tmp".
void ini_set_value(const char *path, const char *section, const char *key, const char *value);
// Folder part of `base` (through its last "/" or "\") followed by `name`, cut
// to the buffer; `name` alone when the base has no separator or is null; an
// empty result for an empty name.
void sibling_path(const char *base, const char *name, char *out, size_t size);

// The file's lines split at LF with a CR before each LF dropped; a last line
// without LF is kept; false (no lines) when the file cannot be read.
bool ini_read_lines(const char *path, std::vector<std::string> *lines);
// Writes the bytes through the one file writer (base/output_file.h: a fresh
// "<path>.tmp" renamed over the path, a link at the path written through);
// false (the old file untouched, nothing left, the reason on standard
// error) on any failure.
bool launcher_file_replace(const char *path, const void *data, size_t size);
// Every line followed by LF, through launcher_file_replace.
bool ini_write_lines(const char *path, const std::vector<std::string> &lines);
// A value made single-line for an INI assignment: CR and LF become blanks.
std::string ini_single_line(const char *text);
// A controller name or GUID for the binding files: single-line, and a leading
// "[" (which would start a section header) becomes "(".
std::string ini_safe_name(const char *text);
