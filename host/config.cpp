#include "host/config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_log.h"
#include "host/keybinds.h"
#include "host/text.h"
#include "platform/fs.h"

HostConfig g_config;

namespace {

int g_players = 2;
bool g_legacy_state_keys = false;
bool g_volume_keys_migrated = false;
bool g_deadzone_migrated = false;
bool g_rewind_capable = false;
bool g_source_explicit[8];
const char *g_title_default_text = nullptr;
// Never destroyed, so the kept texts stay reachable to the end.
std::vector<char *> &g_kept_texts = *new std::vector<char *>;

void apply_defaults() {
  HostConfig &c = g_config;
  c.enable_audio = 1;
  c.audio_freq = 32040;
  c.audio_channels = 2;
  c.audio_samples = 2048;
  c.coverage_capture = -1;
  c.vsync = 1;
  c.rewind_enabled = 1;
  c.rewind_depth = 60;
  c.rewind_interval = 6;
  c.volume = 100;
  c.enable_snes9x_oracle = 1;
  static const uint8_t pads[8] = {1, 1, 0, 0, 0, 0, 0, 0};
  static const int32_t sources[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  memcpy(c.enable_gamepad, pads, sizeof pads);
  memcpy(c.source, sources, sizeof sources);
  c.gamepad_deadzone = 3277;
}

long to_long(const char *v) { return strtol(v, nullptr, 10); }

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
    char *cursor = value;
    char *w = text_next_token(&cursor, 'x');
    char *h = text_next_token(&cursor, 'x');
    if (!w || !h) return false;
    c.window_width = uint32_t(to_long(w));
    c.window_height = uint32_t(to_long(h));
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
    c.fullscreen = uint8_t(to_long(value));
    return true;
  }
  if (key_is(key, "WindowScale")) {
    c.window_scale = uint8_t(to_long(value));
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
    long v = to_long(value);
    c.volume = int32_t(v < 0 ? 0 : v > 100 ? 100 : v);
    return true;
  }
  if (key_is(key, "EnableAudio")) return set_bool(&c.enable_audio, value);
  if (key_is(key, "AudioFreq")) {
    c.audio_freq = uint16_t(to_long(value));
    return true;
  }
  if (key_is(key, "AudioChannels")) {
    c.audio_channels = uint8_t(to_long(value));
    return true;
  }
  if (key_is(key, "AudioSamples")) {
    c.audio_samples = uint16_t(to_long(value));
    return true;
  }
  return false;
}

bool set_general(const char *key, char *value) {
  HostConfig &c = g_config;
  if (key_is(key, "RunAhead")) {
    c.run_ahead = int32_t(to_long(value));
    return true;
  }
  if (key_is(key, "Autosave")) {
    c.autosave = to_long(value) != 0;
    return true;
  }
  if (key_is(key, "DisplayPerfInTitle")) return set_bool(&c.display_perf_in_title, value);
  if (key_is(key, "DisableFrameDelay")) return set_bool(&c.disable_frame_delay, value);
  if (key_is(key, "EnableSnes9xOracle")) return set_bool(&c.enable_snes9x_oracle, value);
  if (key_is(key, "SkipLauncher")) return set_bool(&c.skip_launcher, value);
  return false;
}

bool set_gamepad_map(const char *key, char *value) {
  HostConfig &c = g_config;
  int d = numbered_key(key, "EnableGamepad");
  if (d >= 0) return set_bool(&c.enable_gamepad[d], value);
  if (key_is(key, "GamepadDeadzone")) {
    long v = to_long(value);
    if (v == 10000) {
      v = 3277;
      g_deadzone_migrated = true;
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
    long v = to_long(value);
    if (v < 0 || v > 2) return false;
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
  if (key_is(key, "RunAhead")) {
    c.run_ahead = int32_t(to_long(value));
    return true;
  }
  return true;
}

bool set_rewind(const char *key, char *value) {
  HostConfig &c = g_config;
  if (key_is(key, "Enabled")) return set_bool(&c.rewind_enabled, value);
  if (key_is(key, "Depth")) {
    c.rewind_depth = int32_t(to_long(value));
    return true;
  }
  if (key_is(key, "Interval")) {
    c.rewind_interval = int32_t(to_long(value));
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

struct SectionName {
  const char *header;
  int code;
};
const SectionName kSections[] = {
    {"[KeyMap]", 0},   {"[Graphics]", 1},   {"[Sound]", 2},     {"[General]", 3},
    {"[Features]", 4}, {"[GamepadMap]", 5}, {"[Netplay]", 6},   {"[Controller]", 7},
    {"[Video]", 9},    {"[Emulation]", 9},  {"[Rewind]", 10},   {"[Diagnostics]", 11},
};

int section_code(const char *line) {
  for (const SectionName &s : kSections)
    if (text_equal_nocase(line, s.header)) return s.code;
  if (text_has_prefix_nocase(line, "[Controller.")) return 8;
  return -1;
}

}  // namespace

bool config_parse_vsync(const char *text, uint8_t *out) {
  if (text_equal_nocase(text, "adaptive") || strcmp(text, "2") == 0) {
    *out = 2;
    return true;
  }
  return text_parse_bool(text, out) != 0;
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

bool config_read_ini(const char *path, int depth) {
  char *text = text_read_file(path, nullptr);
  if (!text) return false;
  // Kept until exit: `shader` may point into any file read so far.
  g_kept_texts.push_back(text);
  g_config.config_text = text;
  int section = -1;             // -1 none yet, -2 an unknown header
  int lineno = 0;
  char *cursor = text, *line;
  while ((line = text_next_line(&cursor)) != nullptr) {
    lineno++;
    if (!*line) continue;
    if (line[0] == '[') {
      section = section_code(line);
      if (section < 0) {
        fprintf(stderr, "%s:%d: Invalid .ini section %s\n", path, lineno, line);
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
        if (depth > 10 || !config_read_ini(resolved, depth + 1))
          fprintf(stderr, "Warning: Unable to read %s\n", resolved);
        free(resolved);
        continue;
      }
    }
    if (section == -2) continue;
    if (section == -1) {
      fprintf(stderr, "%s:%d: Expecting [section]\n", path, lineno);
      continue;
    }
    char *value = text_split_key_value(line);
    if (!value) {
      fprintf(stderr, "%s:%d: Expecting 'key=value'\n", path, lineno);
      continue;
    }
    if (!config_set_key(section, line, value))
      fprintf(stderr, "%s:%d: Can't parse '%s'\n", path, lineno, line);
  }
  return true;
}

void config_load(const char *path) {
  const char *p = path ? path : "config.ini";
  apply_defaults();
  if (!config_read_ini(p, 0)) fprintf(stderr, "Warning: Unable to read config file %s\n", p);
  config_default_keys();
  config_default_pad_bindings();
}

void config_set_players(int n) { g_players = n < 2 ? 2 : n > 8 ? 8 : n; }
int config_players() { return g_players; }
void config_set_rewind_capable() { g_rewind_capable = true; }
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

// Does the line (blanks, an optional '#', blanks) set `key`?
bool line_sets_key(const char *line, const char *key) {
  const char *p = skip_blanks(line);
  if (*p == '#') p = skip_blanks(p + 1);
  const char *rest = text_has_prefix_nocase(p, key);
  if (!rest) return false;
  rest = skip_blanks(rest);
  return *rest == '=';
}

}  // namespace

void WriteConfigFile(const char *path) {
  const char *p = path ? path : "config.ini";
  std::vector<KvsRow> rows = build_rows();
  char *old = text_read_file(p, nullptr);
  std::string out;
  std::string section;
  bool have_section = false;
  const char *cursor = old ? old : "";
  while (*cursor) {
    const char *lf = strchr(cursor, '\n');
    size_t n = lf ? size_t(lf - cursor) : strlen(cursor);
    std::string line(cursor, n);
    cursor += n + (lf ? 1 : 0);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2047) line.resize(2047);
    const char *l = skip_blanks(line.c_str());
    if (*l == '[') {
      if (have_section) emit_section(out, rows, section);
      const char *end = strchr(l + 1, ']');
      section.assign(l + 1, end ? size_t(end - l - 1) : strlen(l + 1));
      if (section.size() > 63) section.resize(63);
      have_section = true;
      out += line;
      out += '\n';
      continue;
    }
    if (have_section) {
      bool replaced = false;
      for (KvsRow &r : rows) {
        if (r.written || !text_equal_nocase(r.section, section.c_str())) continue;
        if (line_sets_key(l, r.key.c_str())) {
          emit(out, r);
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
      if (text_equal_nocase(section.c_str(), "Sound") &&
          (line_sets_key(l, "Msu1Enabled") || line_sets_key(l, "Msu1Dir")))
        continue;
    }
    out += line;
    out += '\n';
  }
  free(old);
  if (have_section) emit_section(out, rows, section);
  for (size_t i = 0; i < rows.size(); i++) {
    if (rows[i].written) continue;
    out += "\n[";
    out += rows[i].section;
    out += "]\n";
    emit_section(out, rows, rows[i].section);
  }
  // Written beside the old file and renamed over it, so a crash mid-write
  // never leaves a half-written config.
  std::string tmp = std::string(p) + ".tmp";
  FILE *f = fopen(tmp.c_str(), "wb");
  bool ok = f && fwrite(out.data(), 1, out.size(), f) == out.size();
  if (f) ok = (fclose(f) == 0) && ok;
  if (!ok || !platform_rename_replace(tmp.c_str(), p)) {
    if (f) remove(tmp.c_str());
    fprintf(stderr, "Warning: unable to write config file %s\n", p);
  }
}
