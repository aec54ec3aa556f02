// Reading config.ini: the defaults (the template's values, then those of
// the keys it does not name), the lines of each section checked and set
// into HostConfig with a warning for a value out of range, includes and a
// further file over the first, and the state the reads leave behind.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/input_file.h"
#include "host/config.h"
#include "host/config_internal.h"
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

// Whether a repeated line of this key overrides the earlier one (a setting)
// rather than adding to it (the binding lists) or being ignored.
bool key_is_setting(int section, const char *key) {
  if (section == kSectionKeyMap || section == kSectionControllerSub) return false;
  if (section == kSectionGamepadMap)
    return numbered_key(key, "EnableGamepad") >= 0 || text_equal_nocase(key, "GamepadDeadzone");
  return true;
}

}  // namespace

void config_field_of(int section, const char *key, int *field_section, const char **field_key) {
  for (const KeyAlias &a : kKeyAliases)
    if (a.section == section && text_equal_nocase(key, a.key)) {
      *field_section = a.field_section;
      *field_key = a.field_key;
      return;
    }
  *field_section = section;
  *field_key = key;
}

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
    config_field_of(section, line, &field_section, &field_key);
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
  config_template_lines(copy, [](int section, const char *key, char *value) {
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
bool config_rewind_capable() { return g_rewind_capable; }
bool config_rewind_keys_read() { return g_rewind_keys_read; }
bool config_volume_keys_migrated() { return g_volume_keys_migrated; }
bool config_deadzone_migrated() { return g_deadzone_migrated; }
bool config_source_explicit(int player) {
  return player >= 0 && player < 8 && g_source_explicit[player];
}
bool get_legacy_state_keys() { return g_legacy_state_keys; }
void set_legacy_state_keys(bool on) { g_legacy_state_keys = on; }
void config_note_volume_keys_migrated() { g_volume_keys_migrated = true; }

void config_reset_for_tests() {
  memset(&g_config, 0, sizeof g_config);
  g_players = 2;
  g_legacy_state_keys = g_volume_keys_migrated = g_deadzone_migrated = g_rewind_capable = false;
  g_rewind_keys_read = false;
  memset(g_source_explicit, 0, sizeof g_source_explicit);
  config_set_title_default_text(nullptr);
  bindings_reset();
  for (char *text : g_kept_texts) free(text);
  g_kept_texts.clear();
}
