// Small text and path helpers shared by the configuration, key-binding and
// shader-preset readers. They work on NUL-terminated 8-bit text in place
// (cutting by writing NUL bytes); only A-Z have a letter case.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/input_file.h"

struct TextBuf {
  char *data = nullptr;
  uint64_t size = 0;
  uint64_t capacity = 0;
};

void text_buf_append(TextBuf *buf, const void *bytes, size_t length);
void text_buf_free(char **data);

char *text_next_token(char **cursor, char separator);
char *text_next_line(char **cursor);
char *text_next_word(char **cursor);
int text_parse_bool(const char *text, uint8_t *out);
// Whole file plus a NUL byte; the caller frees it with free(). At most
// `cap` bytes; a file that is not there gives null quietly, any other refusal
// (a folder, a FIFO, a device, too large) with a line on stderr.
char *text_read_file(const char *path, size_t *length, uint64_t cap = kInputTextCap);
char *text_sibling_path(const char *path, const char *name);
const char *text_skip_prefix(const char *text, const char *prefix);
char *text_split_key_value(char *line);
void text_assign(char **owned, const char *text);
int text_equal_nocase(const char *a, const char *b);
const char *text_has_prefix_nocase(const char *text, const char *prefix);
int text_appendf(char *text, size_t buffer_size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

int file_exists(const char *path);
int host_mkdir(const char *path);
double host_seconds();
double host_cpu_seconds();
