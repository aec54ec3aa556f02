// Pieces config.ini's reader (config_read.cpp), its template
// (config_template.cpp) and its writer (config_write.cpp) share: the walk
// over a template text's key lines, the names of a field and what the
// program has said of itself that the writer follows.
#pragma once
#include "host/config.h"
#include "host/text.h"

// Calls `fn` (section, key, value) for each key line of the template text, in
// order; a true result stops the walk.
template <typename Fn>
void config_template_lines(char *text, Fn fn) {
  int section = -1;
  char *cursor = text, *line;
  while ((line = text_next_line(&cursor)) != nullptr) {
    if (!*line) continue;
    if (line[0] == '[') {
      section = config_header_section(line);
      continue;
    }
    if (section < 0) continue;
    char *value = text_split_key_value(line);
    if (value && *line && fn(section, line, value)) return;
  }
}

// The field a key line sets, as {section, key} of its main name: the reader
// takes the last line that sets the field, whichever of its names that line
// uses, and the writer updates that line.
void config_field_of(int section, const char *key, int *field_section, const char **field_key);
// Whether the title has rewind (config_set_rewind_capable): only then are the
// [Rewind] lines written.
bool config_rewind_capable();
