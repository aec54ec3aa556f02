// config.ini: the whole load (defaults, sections, keys, [KeyMap] and
// [GamepadMap] bindings, "!include" of a second file and of itself), the
// write-back into a copy of the file, the reload of what was written and
// the key and pad table rebuilds, and "inc.ini" read over the main file as
// config.local.ini is. The input is the main file, optionally followed by
// "\n%%%%\n" and the text of "inc.ini". Round trip: every setting read comes
// back the same from the written copy, but for one setting the writer always
// writes (picked by the second input byte), which is changed to another value
// the reader takes before the write and must come back changed: a writer that
// puts a value on another line than the one the reader goes by is caught.
// (Not when the main file has an include line: the included file may set the
// value again after it.) A file read over the others that names nothing
// changes nothing.
// fuzz-options: -max_len=4096
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/config.h"
#include "host/keybinds.h"
#include "host/text.h"

namespace {

// The settings as the program uses them: the shader as its text, an empty
// renderer and "auto" alike, a window scale of 0 (not set) as the 2 it means.
struct Settings {
  HostConfig c;
  std::string shader, renderer;
};

Settings settings() {
  Settings s;
  s.c = g_config;
  s.shader = g_config.shader ? g_config.shader : "";
  s.renderer = text_equal_nocase(g_config.renderer, "auto") ? "" : g_config.renderer;
  if (s.c.window_scale == 0) s.c.window_scale = 2;
  return s;
}

bool same(const Settings &a, const Settings &b) {
  const HostConfig &x = a.c, &y = b.c;
  return x.window_width == y.window_width && x.window_height == y.window_height &&
         x.new_renderer == y.new_renderer && x.ignore_aspect_ratio == y.ignore_aspect_ratio &&
         x.display_aspect == y.display_aspect && x.fullscreen == y.fullscreen && x.window_scale == y.window_scale &&
         x.enable_audio == y.enable_audio && x.linear_filtering == y.linear_filtering &&
         x.output_method == y.output_method && x.audio_freq == y.audio_freq &&
         x.audio_channels == y.audio_channels && x.audio_samples == y.audio_samples && x.autosave == y.autosave &&
         x.no_sprite_limits == y.no_sprite_limits && x.widescreen == y.widescreen &&
         x.display_perf_in_title == y.display_perf_in_title && x.disable_frame_delay == y.disable_frame_delay &&
         x.skip_launcher == y.skip_launcher && x.expose_coverage_mod == y.expose_coverage_mod &&
         x.coverage_capture == y.coverage_capture && strcmp(x.player_name, y.player_name) == 0 &&
         strcmp(x.rewind_gesture, y.rewind_gesture) == 0 && strcmp(x.launcher_gesture, y.launcher_gesture) == 0 &&
         x.frame_blend == y.frame_blend && x.vsync == y.vsync && x.rewind_enabled == y.rewind_enabled &&
         x.rewind_depth == y.rewind_depth && x.rewind_interval == y.rewind_interval &&
         x.run_ahead == y.run_ahead && a.renderer == b.renderer && x.volume == y.volume && a.shader == b.shader &&
         memcmp(x.enable_gamepad, y.enable_gamepad, sizeof x.enable_gamepad) == 0 &&
         memcmp(x.source, y.source, sizeof x.source) == 0 && x.gamepad_deadzone == y.gamepad_deadzone;
}

// Gives one setting the writer always writes another value that reads back
// as itself.
void change_one(uint8_t pick) {
  HostConfig &c = g_config;
  switch (pick % 10) {
    case 0: {
      const int scale = c.window_scale ? c.window_scale : 2;
      c.window_scale = uint8_t(scale % 10 + 1);
      break;
    }
    case 1: c.linear_filtering = !c.linear_filtering; break;
    case 2: c.widescreen = !c.widescreen; break;
    case 3: c.enable_audio = !c.enable_audio; break;
    case 4: c.skip_launcher = !c.skip_launcher; break;
    case 5: c.frame_blend = !c.frame_blend; break;
    case 6: c.volume = (c.volume + 37) % 101; break;
    case 7: c.run_ahead = (c.run_ahead + 1) % 5; break;
    case 8: c.enable_gamepad[0] = !c.enable_gamepad[0]; break;
    default: c.enable_gamepad[1] = !c.enable_gamepad[1]; break;
  }
}

bool has_include(const uint8_t *text, size_t size) {
  std::string lower(reinterpret_cast<const char *>(text), size);
  for (char &ch : lower) ch = (char)tolower((unsigned char)ch);
  return lower.find("include") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size > 4096 || !fuzz::includes_acceptable(data, size)) return -1;
  const uint8_t *main_text, *inc_text;
  size_t main_size, inc_size;
  fuzz::split(data, size, "\n%%%%\n", &main_text, &main_size, &inc_text, &inc_size);
  const std::string path = fuzz::scratch_path("config.ini");
  const std::string inc = fuzz::scratch_path("inc.ini");
  const std::string copy = fuzz::scratch_path("written.ini");
  fuzz::write_file(path, main_text, main_size);
  fuzz::write_file(inc, inc_text, inc_size);
  fuzz::write_file(copy, main_text, main_size);

  const int players = size ? 2 + data[0] % 7 : 2;
  config_reset_for_tests();
  config_set_players(players);
  if (size && (data[0] & 0x80)) config_set_rewind_capable();
  config_load(copy.c_str());
  if (!has_include(main_text, main_size)) change_one(size > 1 ? data[1] : 0);
  const Settings read = settings();
  WriteConfigFile(copy.c_str());
  config_reset_for_tests();
  config_set_players(players);
  if (size && (data[0] & 0x80)) config_set_rewind_capable();
  config_load(copy.c_str());
  if (!same(read, settings())) __builtin_trap();
  const Settings reread = settings();
  const std::string blank = fuzz::scratch_path("blank.ini");
  fuzz::write_file(blank, data, 0);
  config_load_over(blank.c_str());
  if (!same(reread, settings())) __builtin_trap();
  config_load_over(inc.c_str());
  config_reload_key_map(path.c_str());
  config_reload_gamepad_map(path.c_str());
  for (int bucket = 0; bucket < 136; bucket += 7) padmap_lookup(bucket, 0xFFFFFFFFu);
  keymap_lookup('a', 0);
  config_reset_for_tests();
  return 0;
}
