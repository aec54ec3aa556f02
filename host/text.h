// The host's text and path helpers: the growing buffer, whole-file reads,
// owned copies (which end the program when memory runs out) and the file,
// folder and clock calls of the configuration, key-binding and shader-preset
// readers. The stateless line readers and comparisons are platform/text.h's.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/input_file.h"
#include "platform/text.h"

struct TextBuf {
  char *data = nullptr;
  uint64_t size = 0;
  uint64_t capacity = 0;
};

void text_buf_append(TextBuf *buf, const void *bytes, size_t length);
void text_buf_free(char **data);

// Whole file plus a NUL byte; the caller frees it with free(). At most
// `cap` bytes; a file that is not there gives null quietly, any other refusal
// (a folder, a FIFO, a device, too large) with a line on stderr.
char *text_read_file(const char *path, size_t *length, uint64_t cap = kInputTextCap);
char *text_sibling_path(const char *path, const char *name);
void text_assign(char **owned, const char *text);

int file_exists(const char *path);
int host_mkdir(const char *path);
double host_seconds();
double host_cpu_seconds();
