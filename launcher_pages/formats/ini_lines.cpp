/*
 * Edits INI files as lists of lines, so a change to one key leaves the text of the other lines
 * alone. ini_set_value loads the file through ini_read_lines, finds section and key in the list,
 * changes or inserts lines and hands the list to ini_write_lines, which joins it for
 * launcher_file_replace. Nothing is kept between calls: each edit reads the file afresh and
 * rewrites it whole. The CR dropped on reading is not put back, so a CRLF file has LF line ends
 * after an edit.
 */
#include "launcher_pages/formats/ini_lines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/input_file.h"
#include "base/output_file.h"

char *read_file_all(const char *path, size_t *count) {
  if (count) *count = 0;
  if (!path) return nullptr;
  // Without blocking (a FIFO or a device is refused) and at most the text cap.
  size_t length = 0;
  char *buf = reinterpret_cast<char *>(input_file_read(path, kInputTextCap, &length));
  if (buf && count) *count = length;
  return buf;
}

// The result points into the caller's buffer, perhaps past its start, so an allocated buffer must
// still be freed through its original pointer. " A=1 \r\n" becomes "A=1".
char *ini_trim(char *text) {
  if (!text) return text;
  while (*text == ' ' || *text == '\t') text++;
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' || text[n - 1] == '\n'))
    text[--n] = 0;
  return text;
}

static char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// The text needs no NUL: the lengths are compared first, so the loop stays inside both.
bool ini_key_equals(const char *text, size_t length, const char *name) {
  if (!text || !name) return false;
  if (strlen(name) != length) return false;
  for (size_t i = 0; i < length; i++)
    if (ascii_lower(text[i]) != ascii_lower(name[i])) return false;
  return true;
}

void sibling_path(const char *base, const char *name, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!name || !*name) return;
  size_t dir = 0;
  if (base) {
    const char *a = strrchr(base, '/');
    const char *b = strrchr(base, '\\');
    const char *sep = a > b ? a : b;
    // The separator itself is kept: "cfg/pad.ini" with "keys.ini" gives a folder length of 4 and
    // "cfg/keys.ini".
    if (sep) dir = size_t(sep - base) + 1;
  }
  snprintf(out, size, "%.*s%s", int(dir), base ? base : "", name);
}

bool ini_read_lines(const char *path, std::vector<std::string> *lines) {
  lines->clear();
  size_t n = 0;
  char *buf = read_file_all(path, &n);
  if (!buf) return false;
  size_t start = 0;
  for (size_t i = 0; i < n; i++) {
    if (buf[i] != '\n') continue;
    size_t end = i;
    // Without the start test, an empty first line would read the byte before the buffer.
    if (end > start && buf[end - 1] == '\r') end--;
    lines->emplace_back(buf + start, end - start);
    start = i + 1;
  }
  // A file ending in LF has start equal to n here and gains no extra empty line.
  if (start < n) lines->emplace_back(buf + start, n - start);
  free(buf);
  return true;
}

bool launcher_file_replace(const char *path, const void *data, size_t size) {
  if (!path || !*path || (!data && size)) return false;
  if (output_file_write_whole(path, data, size)) return true;
  fprintf(stderr, "[launcher] %s\n", output_file_error());
  return false;
}

bool ini_write_lines(const char *path, const std::vector<std::string> &lines) {
  std::string out;
  size_t total = 0;
  for (const auto &l : lines) total += l.size() + 1;
  out.reserve(total);
  for (const auto &l : lines) {
    out += l;
    out += '\n';
  }
  return launcher_file_replace(path, out.data(), out.size());
}

std::string ini_single_line(const char *text) {
  std::string s = text ? text : "";
  for (char &c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

std::string ini_safe_name(const char *text) {
  std::string s = ini_single_line(text);
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  // Blanks are passed over first because is_header ignores them too: " [Pad]" becomes " (Pad]".
  if (i < s.size() && s[i] == '[') s[i] = '(';
  return s;
}

static size_t skip_blanks(const std::string &s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  return i;
}

static bool is_header(const std::string &line, std::string *name) {
  size_t i = skip_blanks(line, 0);
  if (i >= line.size() || line[i] != '[') return false;
  // A header without "]" still counts and is named by the rest of its line. Blanks inside the
  // brackets belong to the name.
  size_t close = line.find(']', i + 1);
  if (name) *name = line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
  return true;
}

// The line at `i` (already past any skipped prefix) assigns `key`.
static bool assigns_key(const std::string &line, size_t i, const std::string &key) {
  if (i < line.size() && line[i] == '#') return false;
  if (line.size() - i < key.size()) return false;
  for (size_t k = 0; k < key.size(); k++)
    if (ascii_lower(line[i + k]) != ascii_lower(key[k])) return false;
  // Requiring "=" next keeps the key "Up" from matching "UpAlt = 1".
  i = skip_blanks(line, i + key.size());
  return i < line.size() && line[i] == '=';
}

void ini_set_value(const char *path, const char *section, const char *key, const char *value) {
  if (!path || !*path || !section || !key) return;
  std::vector<std::string> lines;
  ini_read_lines(path, &lines);
  const std::string sec = ini_single_line(section);
  const std::string k = ini_single_line(key);
  const std::string line = k + " = " + ini_single_line(value);

  size_t header = lines.size();
  // The first section of that name is the one edited; a later duplicate is left as it is.
  for (size_t i = 0; i < lines.size(); i++) {
    std::string name;
    if (is_header(lines[i], &name) && ini_key_equals(name.data(), name.size(), sec.c_str())) {
      header = i;
      break;
    }
  }
  if (header == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back("[" + sec + "]");
    lines.push_back(line);
    ini_write_lines(path, lines);
    return;
  }
  size_t body_end = header + 1;
  while (body_end < lines.size() && !is_header(lines[body_end], nullptr)) body_end++;

  // Live assignments are tried before commented ones; otherwise a commented default above the live
  // line would become a second assignment.
  for (size_t i = header + 1; i < body_end; i++) {
    if (assigns_key(lines[i], skip_blanks(lines[i], 0), k)) {
      lines[i] = line;
      ini_write_lines(path, lines);
      return;
    }
  }
  // With no live line, a commented one such as "## Up = W" is replaced in place, its marks gone.
  for (size_t i = header + 1; i < body_end; i++) {
    const std::string &l = lines[i];
    size_t p = skip_blanks(l, 0);
    while (p < l.size() && l[p] == '#') p = skip_blanks(l, p + 1);
    if (assigns_key(l, p, k)) {
      lines[i] = line;
      ini_write_lines(path, lines);
      return;
    }
  }
  // The new line follows the section's last non-blank line, so blank lines before the next header
  // stay below it. With the header at 0, a key at 1 and a blank at 2, it is inserted at 2.
  size_t at = header + 1;
  for (size_t i = header + 1; i < body_end; i++)
    if (skip_blanks(lines[i], 0) < lines[i].size()) at = i + 1;
  lines.insert(lines.begin() + long(at), line);
  ini_write_lines(path, lines);
}
