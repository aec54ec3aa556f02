// config.ini's template: the text a fresh config.ini is written from (the
// built-in one, its older key layout, or the title's own), whose values are
// the defaults of the keys a file leaves out.
#include <cstdio>
#include <string>

#include "host/config.h"
#include "host/config_internal.h"
#include "host/text.h"

namespace {

// Borrowed pointer, null until a title sets one. The text isn't copied, so it has to stay alive as
// long as config_default_text() may be called.
const char *g_title_default_text = nullptr;

// The swaps in config_default_text() find lines here by their exact spelling, blanks included:
// respelling "Rewind = F12" here alone would leave that line unswapped in the older layout.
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

// Empty means not built yet. Once built it isn't changed again, so pointers handed out from
// c_str() stay valid.
std::string g_legacy_text;

}  // namespace

// A title's text wins over both built-in ones, even when the legacy keys are asked for.
const char *config_default_text() {
  if (g_title_default_text) return g_title_default_text;
  if (!get_legacy_state_keys()) return kDefaultText;
  if (g_legacy_text.empty()) {
    g_legacy_text = kDefaultText;
    // Replaces from the first match up to, but not including, the newline, so the next line stays
    // a line of its own. A prefix that isn't found changes nothing.
    auto swap = [](const char *from_prefix, const char *to_line) {
      size_t at = g_legacy_text.find(from_prefix);
      if (at == std::string::npos) return;
      size_t end = g_legacy_text.find('\n', at);
      g_legacy_text.replace(at, end - at, to_line);
    };
    swap("SaveStateMenu = F11", "SaveStateMenu = F7");
    swap("Rewind = F12", "Rewind = F8");
    // The menu and rewind now hold F7 and F8, so the seventh and eighth load entries move to F11
    // and F12. The Save line can stay, as Shift+F7 and Shift+F8 don't collide with the plain keys.
    swap("Load =", "Load = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10");
  }
  return g_legacy_text.c_str();
}

void config_set_title_default_text(const char *text) { g_title_default_text = text; }

// Returns false and leaves out untouched when the section has no such key. A value longer than
// size - 1 characters is cut to fit and still counts as found.
bool config_template_value(int section, const char *key, char *out, size_t size) {
  if (!out || size == 0) return false;
  // Walked on a private copy, because the walk works with writable text and the template is shared
  // and constant.
  std::string text = config_default_text();
  bool found = false;
  config_template_lines(text.data(), [&](int s, const char *k, char *value) {
    if (s != section || !text_equal_nocase(k, key)) return false;
    snprintf(out, size, "%s", value);
    found = true;
    return true;
  });
  return found;
}
