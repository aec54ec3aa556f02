/*
 * Turns one header line into a section code, and a VSync word into its number. The line is read
 * once from left to right up to its terminator, the name is trimmed of blanks, and the table is
 * tried before the prefix that marks a controller subsection.
 */
#include "platform/config_syntax.h"

#include <cstring>
#include <string>

#include "platform/text.h"

namespace {

struct SectionName {
  const char *name;
  int code;
};
// Video and Emulation share code 9, so either header opens the same section. Code 8 comes from the
// prefix test instead.
const SectionName kSections[] = {
    {"KeyMap", 0},   {"Graphics", 1},   {"Sound", 2},     {"General", 3},
    {"Features", 4}, {"GamepadMap", 5}, {"Netplay", 6},   {"Controller", 7},
    {"Video", 9},    {"Emulation", 9},  {"Rewind", 10},   {"Diagnostics", 11},
};

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

int config_header_section(const char *line) {
  const char *p = line;
  while (is_blank_char(*p)) p++;
  if (*p != '[') return kHeaderNone;
  p++;
  while (is_blank_char(*p)) p++;
  const char *name = p;
  while (*p && *p != ']' && *p != '[') p++;
  if (*p != ']') return kHeaderMalformed;
  const char *name_end = p;
  while (name_end > name && is_blank_char(name_end[-1])) name_end--;
  p++;
  while (is_blank_char(*p)) p++;
  if (*p && *p != '#') return kHeaderMalformed;  // '#' starts a comment, here as on every line
  // Brackets around nothing but blanks, as in "[ ]", end here.
  if (name_end == name) return kHeaderMalformed;
  const std::string n(name, size_t(name_end - name));
  for (const SectionName &s : kSections)
    if (text_equal_nocase(n.c_str(), s.name)) return s.code;
  if (text_has_prefix_nocase(n.c_str(), "Controller.")) return kSectionControllerSub;
  return kHeaderUnknown;
}

bool config_parse_vsync(const char *text, uint8_t *out) {
  if (text_equal_nocase(text, "adaptive") || strcmp(text, "2") == 0) {
    *out = 2;
    return true;
  }
  return text_parse_bool(text, out) != 0;
}
