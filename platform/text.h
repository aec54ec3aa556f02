// Text helpers that hold no state: the in-place readers of configuration
// lines, case-blind comparison and bounded appends. They work on
// NUL-terminated 8-bit text (cutting by writing NUL bytes); only A-Z have a
// letter case.
#pragma once
#include <cstddef>
#include <cstdint>

char *text_next_token(char **cursor, char separator);
char *text_next_line(char **cursor);
char *text_next_word(char **cursor);
int text_parse_bool(const char *text, uint8_t *out);
const char *text_skip_prefix(const char *text, const char *prefix);
char *text_split_key_value(char *line);
int text_equal_nocase(const char *a, const char *b);
const char *text_has_prefix_nocase(const char *text, const char *prefix);
int text_appendf(char *text, size_t buffer_size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
