// Writing config.ini back: the settings the program changes go onto the
// lines the reader went by (under whichever name they used), the rest of
// the file stays as it was, and the new text replaces the old whole.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/input_file.h"
#include "base/output_file.h"
#include "host/config.h"
#include "host/config_internal.h"
#include "host/text.h"

namespace {

struct KvsRow {
  const char *section;
  std::string key;
  std::string value;
  bool written;
};

std::string num(long v) { return std::to_string(v); }
const char *bit(uint8_t v) { return v ? "1" : "0"; }
const char *tf(uint8_t v) { return v ? "true" : "false"; }

std::vector<KvsRow> build_rows() {
  const HostConfig &c = g_config;
  static const char *const kAspectNames[4] = {"4:3", "16:9", "16:10", "1:1"};
  std::vector<KvsRow> rows;
  auto add = [&](const char *section, std::string key, std::string value, bool applies = true) {
    rows.push_back({section, std::move(key), value.substr(0, 599), !applies});
  };
  // A scale of 0 means "not set", which start-up treats as 2: write the value
  // that reads back the same.
  add("Graphics", "WindowScale", num(c.window_scale ? c.window_scale : 2));
  add("Graphics", "Fullscreen", num(c.fullscreen));
  add("Graphics", "DisplayAspect", kAspectNames[c.display_aspect <= 3 ? c.display_aspect : 0]);
  add("Graphics", "OutputMethod",
      c.output_method == 2 ? "OpenGL" : c.output_method == 1 ? "SDL-Software" : "SDL");
  add("Graphics", "LinearFiltering", bit(c.linear_filtering));
  add("Graphics", "Shader", c.shader ? c.shader : "");
  add("Graphics", "Widescreen", bit(c.widescreen));
  add("Sound", "EnableAudio", bit(c.enable_audio));
  add("Sound", "AudioFreq", num(c.audio_freq));
  add("GamepadMap", "EnableGamepad1", tf(c.enable_gamepad[0]));
  add("GamepadMap", "EnableGamepad2", tf(c.enable_gamepad[1]));
  add("General", "SkipLauncher", bit(c.skip_launcher));
  add("GamepadMap", "GamepadDeadzone", num(c.gamepad_deadzone));
  add("Netplay", "PlayerName", c.player_name);
  add("Graphics", "FrameBlend", bit(c.frame_blend));
  add("Graphics", "VSync", c.vsync == 2 ? "adaptive" : c.vsync ? "1" : "0");
  add("Graphics", "Renderer", c.renderer[0] ? c.renderer : "auto");
  add("General", "RunAhead", num(c.run_ahead));
  add("Sound", "Volume", num(c.volume));
  add("Controller", "SourceP1", num(c.source[0]));
  add("Controller", "SourceP2", num(c.source[1]));
  for (int p = 2; p < 8; p++) {
    bool in_use = p < config_players();
    add("GamepadMap", "EnableGamepad" + num(p + 1), tf(c.enable_gamepad[p]), in_use);
    add("Controller", "SourceP" + num(p + 1), num(c.source[p]), in_use);
  }
  add("Rewind", "Enabled", bit(c.rewind_enabled), config_rewind_capable());
  add("Rewind", "Depth", num(c.rewind_depth), config_rewind_capable());
  add("Rewind", "Interval", num(c.rewind_interval), config_rewind_capable());
  add("KeyMap", "VolumeUp", "Keypad +", config_volume_keys_migrated());
  add("KeyMap", "VolumeDown", "Keypad -", config_volume_keys_migrated());
  return rows;
}

void emit(std::string &out, KvsRow &row) {
  out += row.key;
  out += " = ";
  out += row.value;
  out += '\n';
  row.written = true;
}

void emit_section(std::string &out, std::vector<KvsRow> &rows, const std::string &section) {
  for (KvsRow &r : rows)
    if (!r.written && text_equal_nocase(r.section, section.c_str())) emit(out, r);
}

const char *skip_blanks(const char *p) {
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

// Does the line (blanks, then with `commented` an optional '#' and blanks)
// set `key`? A commented-out line is only text: the writer keeps it as it is
// and never takes it for the key's line.
bool line_sets_key(const char *line, const char *key, bool commented = false) {
  const char *p = skip_blanks(line);
  if (commented && *p == '#') p = skip_blanks(p + 1);
  const char *rest = text_has_prefix_nocase(p, key);
  if (!rest) return false;
  rest = skip_blanks(rest);
  return *rest == '=';
}

// The key a line sets as the reader takes it: the comment from '#' dropped,
// blanks trimmed, cut at the first '='. False for a line that sets none.
bool line_key(const std::string &line, std::string &key) {
  std::string copy = line;
  char *cursor = copy.data();
  char *l = text_next_line(&cursor);
  if (!l || !*l || *l == '[') return false;
  if (*l == '!' && text_skip_prefix(l + 1, "include ")) return false;
  if (!text_split_key_value(l)) return false;
  key = l;
  return true;
}

}  // namespace

void WriteConfigFile(const char *path) {
  const char *p = path ? path : "config.ini";
  std::vector<KvsRow> rows = build_rows();
  std::vector<int> row_section(rows.size());
  for (size_t r = 0; r < rows.size(); r++)
    row_section[r] = config_header_section((std::string("[") + rows[r].section + "]").c_str());

  // The old text line by line (lines of any length are kept whole).
  std::vector<std::string> lines;
  bool bom = false;  // an editor's byte-order mark stays in front
  char *old = text_read_file(p, nullptr);
  if (!old && input_file_fault() != InputFault::kMissing) {
    // A file that cannot be read back (too large, a FIFO, a device) is not
    // replaced by one without its lines.
    fprintf(stderr, "Warning: config file %s is not written: it cannot be read\n", p);
    return;
  }
  if (old) {
    bom = input_text_bom(old, strlen(old)) != 0;
    const char *cursor = old + (bom ? 3 : 0);
    while (*cursor) {
      const char *lf = strchr(cursor, '\n');
      size_t n = lf ? size_t(lf - cursor) : strlen(cursor);
      lines.emplace_back(cursor, n);
      cursor += n + (lf ? 1 : 0);
      if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
    }
    free(old);
  }

  // First pass, by the reader's rules: the section of every line, the last
  // header of each section, and the last line that sets each row's field
  // (under any of its names), which is the line the reader goes by.
  const size_t count = lines.size();
  std::vector<int> header(count, kHeaderNone), section_of(count, -1), line_row(count, -1);
  std::vector<std::string> line_key_text(count);
  std::vector<int> last_header(16, -1);
  int current = -1;
  for (size_t i = 0; i < count; i++) {
    header[i] = config_header_section(lines[i].c_str());
    if (header[i] != kHeaderNone) {
      current = header[i] >= 0 ? header[i] : -1;
      if (current >= 0) last_header[size_t(current)] = int(i);
      continue;
    }
    section_of[i] = current;
    if (current < 0) continue;
    std::string key;
    if (!line_key(lines[i], key)) continue;
    int field_section;
    const char *field_key;
    config_field_of(current, key.c_str(), &field_section, &field_key);
    for (size_t r = 0; r < rows.size(); r++) {
      if (rows[r].written || row_section[r] != field_section || !text_equal_nocase(rows[r].key.c_str(), field_key))
        continue;
      for (size_t j = 0; j < i; j++)
        if (line_row[j] == int(r)) line_row[j] = -1;
      line_row[i] = int(r);
      line_key_text[i] = key;
      break;
    }
  }

  // Second pass: each row replaces its line; a row without one goes at the
  // end of the last header of its section, or into a new section.
  std::string out = bom ? kUtf8Bom : "";
  int open_header = -1;  // the well-formed header whose lines are being copied
  auto close_section = [&]() {
    if (open_header < 0) return;
    const int code = header[size_t(open_header)];
    for (size_t r = 0; r < rows.size(); r++)
      if (!rows[r].written && row_section[r] == code && last_header[size_t(code)] == open_header &&
          std::find(line_row.begin(), line_row.end(), int(r)) == line_row.end())
        emit(out, rows[r]);
  };
  for (size_t i = 0; i < count; i++) {
    const std::string &line = lines[i];
    if (header[i] != kHeaderNone) {
      close_section();
      open_header = header[i] >= 0 ? int(i) : -1;
      out += line;
      out += '\n';
      continue;
    }
    if (line_row[i] >= 0) {
      KvsRow &r = rows[size_t(line_row[i])];
      out += line_key_text[i];
      out += " = ";
      out += r.value;
      out += '\n';
      r.written = true;
      continue;
    }
    const char *l = skip_blanks(line.c_str());
    if (section_of[i] == kSectionSound &&
        (line_sets_key(l, "Msu1Enabled", true) || line_sets_key(l, "Msu1Dir", true)))
      continue;
    out += line;
    out += '\n';
  }
  close_section();
  for (size_t i = 0; i < rows.size(); i++) {
    if (rows[i].written) continue;
    out += "\n[";
    out += rows[i].section;
    out += "]\n";
    emit_section(out, rows, rows[i].section);
  }
  // A file its own reader would refuse is not written: the old one stays,
  // whole, and the settings of this run are only in memory.
  if (out.size() > kInputTextCap) {
    fprintf(stderr, "Warning: config file %s is not written: it would be larger than %u bytes, which is more than it "
            "may hold; the file is kept as it is\n", p, unsigned(kInputTextCap));
    return;
  }
  // Written beside the old file (or the file a link at its name points to)
  // and renamed over it, so a crash mid-write never leaves a half-written
  // config.
  if (!output_file_write_whole(p, out.data(), out.size()))
    fprintf(stderr, "Warning: unable to write config file %s (%s)\n", p, output_file_error());
}
