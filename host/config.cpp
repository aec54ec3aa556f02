#include "host/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/input_file.h"
#include "base/output_file.h"
#include "host/host_log.h"
#include "host/keybinds.h"
#include "host/text.h"

HostConfig g_config;

namespace {

int g_players = 2;
bool g_legacy_state_keys = false;
bool g_volume_keys_migrated = false;
bool g_deadzone_migrated = false;
bool g_rewind_capable = false;
bool g_rewind_keys_read = false;  // a [Rewind] line was read
bool g_source_explicit[8];
const char *g_title_default_text = nullptr;
// Never destroyed, so the kept texts stay reachable to the end.
std::vector<char *> &g_kept_texts = *new std::vector<char *>;

void apply_template_settings();

// The defaults: the values the template gives (config_default_text), so that
// a key a hand-written config.ini leaves out takes the value a fresh
// config.ini would have given it; below them the values of the keys the
// template does not name.
void apply_defaults() {
  HostConfig &c = g_config;
  c.enable_audio = 1;
  c.new_renderer = 1;
  c.audio_freq = 32040;
  c.audio_channels = 2;
  c.audio_samples = 2048;
  c.coverage_capture = -1;
  c.vsync = 1;
  c.rewind_enabled = 1;
  c.rewind_depth = 60;
  c.rewind_interval = 6;
  c.volume = 100;
  c.enable_reference_oracle = 1;
  static const uint8_t pads[8] = {1, 1, 0, 0, 0, 0, 0, 0};
  static const int32_t sources[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  memcpy(c.enable_gamepad, pads, sizeof pads);
  memcpy(c.source, sources, sizeof sources);
  c.gamepad_deadzone = 3277;
  apply_template_settings();
}

// The file and line being read, for the range warnings of config_set_key.
const char *g_where_path = nullptr;
int g_where_line = 0;

// The warnings of the file being read, by kind: each kind is said for its
// first few lines, then only counted, and the count is said once the file
// is read (a file of a million bad lines gives a few lines, not megabytes).
enum WarnKind {
  kWarnHeader,
  kWarnSection,
  kWarnInclude,
  kWarnNoSection,
  kWarnNoValue,
  kWarnNoKey,
  kWarnParse,
  kWarnRepeat,
  kWarnRange,
  kWarnKinds
};
constexpr int kWarnShown = 5;  // lines said of each kind, per file
const char *const kWarnWords[kWarnKinds] = {
    "malformed section header", "invalid section", "include skipped", "line before any section",
    "line without '='",         "line without a key", "value not taken", "setting set again",
    "value out of range"};
int *g_warn_counts = nullptr;  // the counts of the file being read, or null

// Whether a warning of this kind is said (false once its kind has been said
// kWarnShown times in this file); it is counted either way.
bool warn_shown(WarnKind kind) { return !g_warn_counts || ++g_warn_counts[kind] <= kWarnShown; }

// A whole decimal number: optional blanks and sign, digits, optional blanks.
// Values beyond the 64-bit range saturate (they are out of every range).
bool parse_number(const char *v, long long *out) {
  const char *p = v;
  while (*p == ' ' || *p == '\t') p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  long long n = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    if (n < 100000000000000000LL) n = n * 10 + (*p - '0');  // stays below 2^63
  }
  while (*p == ' ' || *p == '\t') p++;
  if (*p) return false;
  *out = negative ? -n : n;
  return true;
}

void range_warning(const char *key, const char *value, const char *valid, long long used) {
  if (!warn_shown(kWarnRange)) return;
  if (g_where_path)
    fprintf(stderr, "%s:%d: %s = %s is out of range (%s); using %lld\n", g_where_path, g_where_line, key,
            value, valid, used);
  else
    fprintf(stderr, "config: %s = %s is out of range (%s); using %lld\n", key, value, valid, used);
}

// A number in lo..hi; a value outside takes the nearest end with a warning.
// False (the line is refused) when the value is no number.
bool ranged_number(const char *key, const char *value, long long lo, long long hi, long long *out) {
  long long n = 0;
  if (!parse_number(value, &n)) return false;
  if (n < lo || n > hi) {
    char valid[64];
    snprintf(valid, sizeof valid, "%lld to %lld", lo, hi);
    n = n < lo ? lo : hi;
    range_warning(key, value, valid, n);
  }
  *out = n;
  return true;
}

bool set_bool(uint8_t *field, const char *v) { return text_parse_bool(v, field) != 0; }

void set_text(char *field, size_t cap, const char *v) { snprintf(field, cap, "%s", v); }

struct AspectRow {
  const char *names[6];
};
const AspectRow kAspects[4] = {
    {{"4:3", "CRT", "0", "Classic", "Original", nullptr}},
    {{"16:9", "8:7", "SquarePixels", "1", "Hack", "Wide"}},
    {{"16:10", "SteamDeck", "2", "Deck", "8:5", nullptr}},
    {{"1:1", "SquareFrame", "3", "Stretch", "Estirado", "Full"}},
};

bool key_is(const char *key, const char *name) { return text_equal_nocase(key, name) != 0; }

// "<prefix><digit 1..8>" with nothing after: the digit's index, else -1.
int numbered_key(const char *key, const char *prefix) {
  const char *rest = text_has_prefix_nocase(key, prefix);
  if (!rest || rest[0] < '1' || rest[0] > '8' || rest[1] != 0) return -1;
  return rest[0] - '1';
}

// Run-ahead uses at most 4 frames: a larger value (also one raised past 4
// in play and written back) is read as 4, with the range warning.
bool set_run_ahead(const char *value) {
  long long v = 0;
  if (!ranged_number("RunAhead", value, 0, 4, &v)) return false;
  g_config.run_ahead = int32_t(v);
  return true;
}

bool set_graphics(const char *key, char *value) {
  HostConfig &c = g_config;
  if (key_is(key, "FrameBlend")) return set_bool(&c.frame_blend, value);
  if (key_is(key, "VSync")) return config_parse_vsync(value, &c.vsync);
  if (key_is(key, "Renderer")) {
    set_text(c.renderer, sizeof c.renderer, value);
    return true;
  }
  if (key_is(key, "WindowSize")) {
    if (text_equal_nocase(value, "Auto")) {
      c.window_width = c.window_height = 0;
      return true;
    }
    char shown[128];
    snprintf(shown, sizeof shown, "%s", value);
    char *cursor = value;
    char *w = text_next_token(&cursor, 'x');
    char *h = text_next_token(&cursor, 'x');
    if (!w || !h) return false;
    long long width = 0, height = 0;
    if (!parse_number(w, &width) || !parse_number(h, &height)) return false;
    // 0 by 0 is Auto; a size is at most 16384 on either side.
    if (width < 0 || height < 0 || width > 16384 || height > 16384 || (width == 0) != (height == 0)) {
      if (warn_shown(kWarnRange)) {
        if (g_where_path)
          fprintf(stderr, "%s:%d: WindowSize = %s is out of range (1 to 16384 on each side); using Auto\n",
                  g_where_path, g_where_line, shown);
        else
          fprintf(stderr, "config: WindowSize = %s is out of range (1 to 16384 on each side); using Auto\n",
                  shown);
      }
      width = height = 0;
    }
    c.window_width = uint32_t(width);
    c.window_height = uint32_t(height);
    return true;
  }
  if (key_is(key, "NewRenderer")) return set_bool(&c.new_renderer, value);
  if (key_is(key, "IgnoreAspectRatio")) return set_bool(&c.ignore_aspect_ratio, value);
  if (key_is(key, "DisplayAspect")) {
    for (int i = 0; i < 4; i++)
      for (const char *n : kAspects[i].names)
        if (n && text_equal_nocase(value, n)) {
          c.display_aspect = uint8_t(i);
          return true;
        }
    return false;
  }
  if (key_is(key, "Fullscreen")) {
    long long v = 0;
    if (!ranged_number("Fullscreen", value, 0, 2, &v)) return false;
    c.fullscreen = uint8_t(v);
    return true;
  }
  if (key_is(key, "WindowScale")) {
    long long v = 0;
    if (!ranged_number("WindowScale", value, 0, 10, &v)) return false;
    c.window_scale = uint8_t(v);
    return true;
  }
  if (key_is(key, "OutputMethod")) {
    c.output_method = text_equal_nocase(value, "SDL-Software") ? 1
                      : text_equal_nocase(value, "OpenGL")     ? 2
                                                               : 0;
    return true;
  }
  if (key_is(key, "LinearFiltering")) return set_bool(&c.linear_filtering, value);
  if (key_is(key, "NoSpriteLimits")) return set_bool(&c.no_sprite_limits, value);
  if (key_is(key, "Widescreen")) return set_bool(&c.widescreen, value);
  if (key_is(key, "Shader")) {
    c.shader = *value ? value : nullptr;  // points into the kept file text
    return true;
  }
  return false;
}

bool set_sound(const char *key, char *value) {
  HostConfig &c = g_config;
  if (key_is(key, "Volume")) {
    long long v = 0;
    if (!ranged_number("Volume", value, 0, 100, &v)) return false;
    c.volume = int32_t(v);
    return true;
  }
  if (key_is(key, "EnableAudio")) return set_bool(&c.enable_audio, value);
  if (key_is(key, "AudioFreq")) {
    long long v = 0;
    if (!ranged_number("AudioFreq", value, 11025, 48000, &v)) return false;
    c.audio_freq = uint16_t(v);
    return true;
  }
  if (key_is(key, "AudioChannels")) {
    long long v = 0;
    if (!parse_number(value, &v)) return false;
    if (v != 1 && v != 2) {
      range_warning("AudioChannels", value, "1 or 2", 2);
      v = 2;
    }
    c.audio_channels = uint8_t(v);
    return true;
  }
  if (key_is(key, "AudioSamples")) {
    long long v = 0;
    if (!parse_number(value, &v)) return false;
    if (v < 64 || v > 32768 || (v & (v - 1)) != 0) {
      range_warning("AudioSamples", value, "a power of two from 64 to 32768", 2048);
      v = 2048;
    }
    c.audio_samples = uint16_t(v);
    return true;
  }
  return false;
}

bool set_general(const char *key, char *value) {
  HostConfig &c = g_config;
  if (key_is(key, "RunAhead")) return set_run_ahead(value);
  if (key_is(key, "Autosave")) {
    long long v = 0;
    if (!parse_number(value, &v)) return false;
    c.autosave = v != 0;
    return true;
  }
  if (key_is(key, "DisplayPerfInTitle")) return set_bool(&c.display_perf_in_title, value);
  if (key_is(key, "DisableFrameDelay")) return set_bool(&c.disable_frame_delay, value);
  if (key_is(key, "EnableReferenceOracle")) return set_bool(&c.enable_reference_oracle, value);
  if (key_is(key, "SkipLauncher")) return set_bool(&c.skip_launcher, value);
  return false;
}

bool set_gamepad_map(const char *key, char *value) {
  HostConfig &c = g_config;
  int d = numbered_key(key, "EnableGamepad");
  if (d >= 0) return set_bool(&c.enable_gamepad[d], value);
  if (key_is(key, "GamepadDeadzone")) {
    long long v = 0;
    if (!parse_number(value, &v)) return false;
    if (v == 10000) {
      v = 3277;
      g_deadzone_migrated = true;
    }
    if (v < 0 || v > 32767) {
      v = v < 0 ? 0 : 32767;
      range_warning("GamepadDeadzone", value, "0 to 32767", v);
    }
    c.gamepad_deadzone = int32_t(v);
    return true;
  }
  return padmap_bind_line(key, value);
}

bool set_controller(const char *key, char *value) {
  HostConfig &c = g_config;
  if (key_is(key, "RewindGesture")) {
    set_text(c.rewind_gesture, sizeof c.rewind_gesture, value);
    return true;
  }
  if (key_is(key, "LauncherGesture")) {
    set_text(c.launcher_gesture, sizeof c.launcher_gesture, value);
    return true;
  }
  int d = numbered_key(key, "SourceP");
  if (d >= 0) {
    long long v = 0;
    if (!parse_number(value, &v) || v < 0 || v > 2) return false;
    c.source[d] = int32_t(v);
    g_source_explicit[d] = true;
    return true;
  }
  return true;  // other keys are accepted and ignored
}

bool set_video(const char *key, char *value) {
  HostConfig &c = g_config;
  if (key_is(key, "FrameBlend")) return set_bool(&c.frame_blend, value);
  if (key_is(key, "Vsync")) return config_parse_vsync(value, &c.vsync);
  if (key_is(key, "Renderer")) {
    set_text(c.renderer, sizeof c.renderer, value);
    return true;
  }
  if (key_is(key, "LinearFilter")) return set_bool(&c.linear_filtering, value);
  if (key_is(key, "RunAhead")) return set_run_ahead(value);
  return true;
}

bool set_rewind(const char *key, char *value) {
  HostConfig &c = g_config;
  g_rewind_keys_read = true;
  if (key_is(key, "Enabled")) return set_bool(&c.rewind_enabled, value);
  // The ranges the rewind ring itself allows.
  if (key_is(key, "Depth")) {
    long long v = 0;
    if (!ranged_number("Depth", value, 4, 240, &v)) return false;
    c.rewind_depth = int32_t(v);
    return true;
  }
  if (key_is(key, "Interval")) {
    long long v = 0;
    if (!ranged_number("Interval", value, 1, 60, &v)) return false;
    c.rewind_interval = int32_t(v);
    return true;
  }
  return true;
}

bool set_diagnostics(const char *key, char *value) {
  uint8_t b;
  if (!text_parse_bool(value, &b)) return false;
  if (key_is(key, "ExposeCoverageMod")) {
    g_config.expose_coverage_mod = b;
    return true;
  }
  if (key_is(key, "CoverageCapture")) {
    g_config.coverage_capture = b;
    return true;
  }
  return false;
}

// Keys of the [Video] section that set a field another section names too:
// the reader takes the last line that sets the field, whichever of its names
// that line uses, and the writer updates that line.
struct KeyAlias {
  int section;
  const char *key;
  int field_section;
  const char *field_key;
};
const KeyAlias kKeyAliases[] = {
    {kSectionVideo, "FrameBlend", kSectionGraphics, "FrameBlend"},
    {kSectionVideo, "Vsync", kSectionGraphics, "VSync"},
    {kSectionVideo, "Renderer", kSectionGraphics, "Renderer"},
    {kSectionVideo, "LinearFilter", kSectionGraphics, "LinearFiltering"},
    {kSectionVideo, "RunAhead", kSectionGeneral, "RunAhead"},
};

// The field a key line sets, as {section, key} of its main name.
void field_of(int section, const char *key, int *field_section, const char **field_key) {
  for (const KeyAlias &a : kKeyAliases)
    if (a.section == section && text_equal_nocase(key, a.key)) {
      *field_section = a.field_section;
      *field_key = a.field_key;
      return;
    }
  *field_section = section;
  *field_key = key;
}

// Whether a repeated line of this key overrides the earlier one (a setting)
// rather than adding to it (the binding lists) or being ignored.
bool key_is_setting(int section, const char *key) {
  if (section == kSectionKeyMap || section == kSectionControllerSub) return false;
  if (section == kSectionGamepadMap)
    return numbered_key(key, "EnableGamepad") >= 0 || text_equal_nocase(key, "GamepadDeadzone");
  return true;
}

}  // namespace

bool config_set_key(int section, const char *key, char *value) {
  switch (section) {
    case kSectionKeyMap: return keymap_bind_line(key, value);
    case kSectionGraphics: return set_graphics(key, value);
    case kSectionSound: return set_sound(key, value);
    case kSectionGeneral: return set_general(key, value);
    case kSectionFeatures: return false;
    case kSectionGamepadMap: return set_gamepad_map(key, value);
    case kSectionNetplay:
      if (key_is(key, "PlayerName")) {
        set_text(g_config.player_name, sizeof g_config.player_name, value);
        return true;
      }
      return false;
    case kSectionController: return set_controller(key, value);
    case kSectionControllerSub: return true;
    case kSectionVideo: return set_video(key, value);
    case kSectionRewind: return set_rewind(key, value);
    case kSectionDiagnostics: return set_diagnostics(key, value);
    default: return false;
  }
}

namespace {

// The files one config_load has read so far: a file named again by an
// include (itself, an ancestor or a file already read beside it) is skipped,
// so no set of includes can read a file twice or fan out.
struct ReadFile {
  dev_t device;
  ino_t inode;
  std::string path;  // when the file could not be looked at
};
std::vector<ReadFile> &g_read_files = *new std::vector<ReadFile>;

ReadFile file_identity(const char *path) {
  struct stat st {};
  if (stat(path, &st) == 0) return ReadFile{st.st_dev, st.st_ino, std::string()};
  return ReadFile{0, 0, path};
}

bool already_read(const ReadFile &id) {
  for (const ReadFile &r : g_read_files)
    if (r.path.empty() == id.path.empty() &&
        (id.path.empty() ? (r.device == id.device && r.inode == id.inode) : r.path == id.path))
      return true;
  return false;
}

}  // namespace

bool config_read_ini(const char *path, int depth) {
  char *text = text_read_file(path, nullptr);
  if (!text) return false;
  g_read_files.push_back(file_identity(path));
  // Kept until exit: `shader` may point into any file read so far.
  g_kept_texts.push_back(text);
  g_config.config_text = text;
  int counts[kWarnKinds] = {};
  int *const outer_counts = g_warn_counts;
  g_warn_counts = counts;
  int section = -1;             // -1 none yet, -2 an unknown or malformed header
  int lineno = 0;
  // The settings this file has set so far, {section, lower-case key} of the
  // field, with the line: a repeated one is reported once, and the last wins.
  struct SetLine {
    int section;
    std::string key;
    int line;
  };
  std::vector<SetLine> set_lines;
  // An editor's UTF-8 byte-order mark before the first line is no part of it.
  char *cursor = text + input_text_bom(text, strlen(text)), *line;
  while ((line = text_next_line(&cursor)) != nullptr) {
    lineno++;
    if (!*line) continue;
    if (line[0] == '[') {
      // One comment rule for the whole file, the template's: '#' starts a
      // comment (already cut from the line), ';' does not.
      section = config_header_section(line);
      if (section == kHeaderMalformed) {
        if (warn_shown(kWarnHeader))
          fprintf(stderr, "%s:%d: Malformed .ini section header %s; the lines under it are ignored%s\n", path,
                  lineno, line, strchr(line, ';') ? " (comments start with '#')" : "");
        section = -2;
      } else if (section < 0) {
        if (warn_shown(kWarnSection)) fprintf(stderr, "%s:%d: Invalid .ini section %s\n", path, lineno, line);
        section = -2;
      }
      continue;
    }
    if (line[0] == '!') {
      const char *rest = text_skip_prefix(line + 1, "include ");
      if (rest) {
        char *word_cursor = const_cast<char *>(rest);
        char *word = text_next_word(&word_cursor);
        char *resolved = text_sibling_path(path, word);
        if (depth <= 10 && file_exists(resolved) && already_read(file_identity(resolved))) {
          if (warn_shown(kWarnInclude))
            fprintf(stderr, "%s:%d: Warning: %s was already read; this include is skipped\n", path, lineno,
                    resolved);
        } else if ((depth > 10 || !config_read_ini(resolved, depth + 1)) && warn_shown(kWarnInclude)) {
          fprintf(stderr, "Warning: Unable to read %s\n", resolved);
        }
        free(resolved);
        continue;
      }
    }
    if (section == -2) continue;
    if (section == -1) {
      if (warn_shown(kWarnNoSection)) fprintf(stderr, "%s:%d: Expecting [section]\n", path, lineno);
      continue;
    }
    const std::string written = line;  // for the messages: the line as it stands in the file
    char *value = text_split_key_value(line);
    if (!value) {
      if (warn_shown(kWarnNoValue)) fprintf(stderr, "%s:%d: Expecting 'key=value'\n", path, lineno);
      continue;
    }
    if (!*line) {
      if (warn_shown(kWarnNoKey))
        fprintf(stderr, "%s:%d: Can't parse '%s': there is no key before the '='\n", path, lineno, written.c_str());
      continue;
    }
    const char *outer_path = g_where_path;
    const int outer_line = g_where_line;
    g_where_path = path;
    g_where_line = lineno;
    const bool taken = config_set_key(section, line, value);
    g_where_path = outer_path;
    g_where_line = outer_line;
    if (!taken) {
      // A ';' meant as a comment is part of the value: say so.
      if (warn_shown(kWarnParse))
        fprintf(stderr, "%s:%d: Can't parse '%s'%s\n", path, lineno, written.c_str(),
                strchr(value, ';') ? " (comments start with '#', not ';')" : "");
      continue;
    }
    if (!key_is_setting(section, line)) continue;
    int field_section;
    const char *field_key;
    field_of(section, line, &field_section, &field_key);
    std::string lower = field_key;
    for (char &ch : lower) ch = (char)tolower((unsigned char)ch);
    bool seen = false;
    for (SetLine &s : set_lines)
      if (s.section == field_section && s.key == lower) {
        // Reported once, against the first line that set it.
        if (s.line > 0 && warn_shown(kWarnRepeat))
          fprintf(stderr, "%s:%d: %s is set again (first on line %d); the last line counts\n", path, lineno,
                  line, s.line);
        s.line = -1;
        seen = true;
        break;
      }
    if (!seen) set_lines.push_back({field_section, lower, lineno});
  }
  g_warn_counts = outer_counts;
  for (int k = 0; k < kWarnKinds; k++)
    if (counts[k] > kWarnShown)
      fprintf(stderr, "%s: %d more line%s with the same warning (%s) not shown\n", path, counts[k] - kWarnShown,
              counts[k] - kWarnShown == 1 ? "" : "s", kWarnWords[k]);
  return true;
}

namespace {

// Calls `fn` (section, key, value) for each key line of the template text, in
// order; a true result stops the walk.
template <typename Fn>
void template_lines(char *text, Fn fn) {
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

void apply_template_settings() {
  // The template's lines are the program's own: no warnings, and nothing
  // that only a player's file does (a source counted as chosen, a migration,
  // the [Rewind] lines read).
  const bool deadzone_migrated = g_deadzone_migrated, rewind_keys_read = g_rewind_keys_read;
  bool source_explicit[8];
  memcpy(source_explicit, g_source_explicit, sizeof source_explicit);
  int quiet[kWarnKinds];
  for (int &n : quiet) n = kWarnShown;
  int *const outer_counts = g_warn_counts;
  g_warn_counts = quiet;
  const char *text = config_default_text();
  char *copy = strdup(text);
  if (!copy) host_fatal("realloc failure");
  template_lines(copy, [](int section, const char *key, char *value) {
    // The binding lists are defaults of their own (config_template_value).
    if (section != kSectionKeyMap && key_is_setting(section, key)) config_set_key(section, key, value);
    return false;
  });
  g_warn_counts = outer_counts;
  g_deadzone_migrated = deadzone_migrated;
  g_rewind_keys_read = rewind_keys_read;
  memcpy(g_source_explicit, source_explicit, sizeof source_explicit);
  // Kept only when the shader setting points into it.
  if (g_config.shader && g_config.shader >= copy && g_config.shader < copy + strlen(text) + 1)
    g_kept_texts.push_back(copy);
  else
    free(copy);
}

}  // namespace

bool config_template_value(int section, const char *key, char *out, size_t size) {
  if (!out || size == 0) return false;
  std::string text = config_default_text();
  bool found = false;
  template_lines(text.data(), [&](int s, const char *k, char *value) {
    if (s != section || !text_equal_nocase(k, key)) return false;
    snprintf(out, size, "%s", value);
    found = true;
    return true;
  });
  return found;
}

void config_load(const char *path) {
  const char *p = path ? path : "config.ini";
  g_read_files.clear();
  g_rewind_keys_read = false;
  apply_defaults();
  if (!config_read_ini(p, 0)) fprintf(stderr, "Warning: Unable to read config file %s\n", p);
  config_default_keys();
  config_default_pad_bindings();
}

void config_load_over(const char *path) {
  // No defaults first: what the file does not name keeps its value.
  g_read_files.clear();
  if (!config_read_ini(path, 0)) fprintf(stderr, "Warning: Unable to read config file %s\n", path);
  config_default_keys();
  config_default_pad_bindings();
}

void config_set_players(int n) { g_players = n < 2 ? 2 : n > 8 ? 8 : n; }
int config_players() { return g_players; }
void config_set_rewind_capable() { g_rewind_capable = true; }
bool config_rewind_keys_read() { return g_rewind_keys_read; }
bool config_volume_keys_migrated() { return g_volume_keys_migrated; }
bool config_deadzone_migrated() { return g_deadzone_migrated; }
bool config_source_explicit(int player) {
  return player >= 0 && player < 8 && g_source_explicit[player];
}
bool get_legacy_state_keys() { return g_legacy_state_keys; }
void set_legacy_state_keys(bool on) { g_legacy_state_keys = on; }
void config_note_volume_keys_migrated() { g_volume_keys_migrated = true; }
void config_set_title_default_text(const char *text) { g_title_default_text = text; }

void config_reset_for_tests() {
  memset(&g_config, 0, sizeof g_config);
  g_players = 2;
  g_legacy_state_keys = g_volume_keys_migrated = g_deadzone_migrated = g_rewind_capable = false;
  g_rewind_keys_read = false;
  memset(g_source_explicit, 0, sizeof g_source_explicit);
  g_title_default_text = nullptr;
  bindings_reset();
  for (char *text : g_kept_texts) free(text);
  g_kept_texts.clear();
}

// ---- the default text ----

namespace {

const char kDefaultText[] =
    "[General]\n"
    "# Automatically save state on quit and reload on start\n"
    "Autosave = 0\n"
    "\n"
    "# Disable the SDL_Delay that happens each frame (slightly better\n"
    "# perf if your display is set to exactly 60hz)\n"
    "DisableFrameDelay = 0\n"
    "\n"
    "[Graphics]\n"
    "# Window size (Auto or WidthxHeight)\n"
    "WindowSize = Auto\n"
    "\n"
    "# Fullscreen mode (0=windowed, 1=desktop fullscreen, 2=fullscreen w/mode change)\n"
    "Fullscreen = 0\n"
    "\n"
    "# Window scale (1=100%, 2=200%, 3=300%, etc.)\n"
    "WindowScale = 3\n"
    "\n"
    "# Use the optimized SNES PPU implementation\n"
    "NewRenderer = 1\n"
    "\n"
    "# Don't keep the aspect ratio\n"
    "IgnoreAspectRatio = 0\n"
    "\n"
    "# Remove the sprite limits per scan line\n"
    "NoSpriteLimits = 1\n"
    "\n"
    "[Sound]\n"
    "EnableAudio = 1\n"
    "# 0..100; VolumeUp / VolumeDown move it in 5% steps and show a bar.\n"
    "Volume = 100\n"
    "AudioFreq = 32000\n"
    "AudioChannels = 2\n"
    "AudioSamples = 2048\n"
    "\n"
    "[KeyMap]\n"
    "# This section is for system-level shortcuts (save/load state,\n"
    "# fullscreen, pause, etc.). The 12 SNES controller buttons live\n"
    "# in keybinds.ini next to the executable.\n"
    "Fullscreen = Alt+Return\n"
    "Reset = Ctrl+r\n"
    "Pause = Shift+p\n"
    "PauseDimmed = p\n"
    "Turbo = Tab\n"
    "WindowBigger = Ctrl+Up\n"
    "WindowSmaller = Ctrl+Down\n"
    "VolumeUp = Keypad +\n"
    "VolumeDown = Keypad -\n"
    "DisplayPerf = f\n"
    "ToggleRenderer = r\n"
    "SaveStateMenu = F11\n"
    "Rewind = F12\n"
    "Load =      F1,     F2,     F3,     F4,     F5,     F6,     F7,     F8,     F9,     F10\n"
    "Save = Shift+F1,Shift+F2,Shift+F3,Shift+F4,Shift+F5,Shift+F6,Shift+F7,Shift+F8,Shift+F9,"
    "Shift+F10\n"
    "\n"
    "[GamepadMap]\n"
    "# Enable each player's gamepad slot. SDL_GameController-compatible\n"
    "# controllers (Xbox, PlayStation, Switch Pro, etc.) auto-detect\n"
    "# when plugged in. Set to false to force keyboard-only.\n"
    "EnableGamepad1 = true\n"
    "EnableGamepad2 = true\n"
    "\n"
    "# Default Xbox-layout mapping. Order matches kKeys_Controls:\n"
    "#   Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R\n"
    "# Edit + restart to rebind. Shoulder = L1/Lb (top), trigger = L2.\n"
    "Controls =   DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
    "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n";

std::string g_legacy_text;

}  // namespace

const char *config_default_text() {
  if (g_title_default_text) return g_title_default_text;
  if (!g_legacy_state_keys) return kDefaultText;
  if (g_legacy_text.empty()) {
    g_legacy_text = kDefaultText;
    auto swap = [](const char *from_prefix, const char *to_line) {
      size_t at = g_legacy_text.find(from_prefix);
      if (at == std::string::npos) return;
      size_t end = g_legacy_text.find('\n', at);
      g_legacy_text.replace(at, end - at, to_line);
    };
    swap("SaveStateMenu = F11", "SaveStateMenu = F7");
    swap("Rewind = F12", "Rewind = F8");
    swap("Load =", "Load = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10");
  }
  return g_legacy_text.c_str();
}

// ---- writing back ----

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
    bool in_use = p < g_players;
    add("GamepadMap", "EnableGamepad" + num(p + 1), tf(c.enable_gamepad[p]), in_use);
    add("Controller", "SourceP" + num(p + 1), num(c.source[p]), in_use);
  }
  add("Rewind", "Enabled", bit(c.rewind_enabled), g_rewind_capable);
  add("Rewind", "Depth", num(c.rewind_depth), g_rewind_capable);
  add("Rewind", "Interval", num(c.rewind_interval), g_rewind_capable);
  add("KeyMap", "VolumeUp", "Keypad +", g_volume_keys_migrated);
  add("KeyMap", "VolumeDown", "Keypad -", g_volume_keys_migrated);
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
    field_of(current, key.c_str(), &field_section, &field_key);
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
