// The settings bridge: what the launcher may edit is copied out of
// HostConfig before a launcher run and copied back (and written to
// config.ini) afterwards; and the services the launcher window asks of the
// host.
#include "host/launcher_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/audio_out.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "host/gamepad.h"
#include "host/host_switches.h"
#include "host/keybinds.h"
#include "host/main_loop.h"
#include "host/romcheck.h"
#include "host/video.h"
#include "launcher/rebuild/rebuild.h"
#include "mods/mod_runtime.h"
#include "title/title.h"

namespace {

KnownDump *g_known_dumps = nullptr;
int g_known_dump_count = 0;
char g_region_text[64];
char g_applied_shader[512];
const char *g_renderer_labels[16];

// What the last load produced: a value the launcher hands back unchanged is
// left in HostConfig as it stands, so that the lossy conversions (dead zone
// in percent, derived input sources, the renderer index) never rewrite a
// setting nobody edited.
LauncherSettings g_loaded;
bool g_have_loaded = false;

const char *const kBuiltinAspects[3] = {"4:3 (CRT)", "8:7 (Square pixels)", "1:1 (Square frame)"};

const TitleDescriptor *descriptor() { return g_host.descriptor ? g_host.descriptor : &g_title_descriptor; }

void copy_text(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src ? src : ""); }

char hex_fold(char c) { return (c >= 'A' && c <= 'F') ? char(c - 'A' + 'a') : c; }

bool hex_equal(const char *a, const char *b) {
  if (!a || !b) return false;
  size_t n = std::strlen(a);
  if (n != std::strlen(b)) return false;
  for (size_t i = 0; i < n; i++)
    if (hex_fold(a[i]) != hex_fold(b[i])) return false;
  return true;
}

int deadzone_percent(int32_t raw) { return (raw * 100 + 16383) / 32767; }

bool own_aspect_list(const TitleDescriptor *d) { return d->aspect_labels && d->aspect_label_count > 0; }

void free_known_dumps() {
  std::free(g_known_dumps);
  g_known_dumps = nullptr;
  g_known_dump_count = 0;
}

}  // namespace

int launcher_catalog_row_is_title(const KnownDump *row) {
  if (!row) return 0;
  const TitleDescriptor *d = descriptor();
  if (d->expected_sha256 && std::strlen(d->expected_sha256) == 64)
    return (row->sha256_text && row->sha256_text[0] && hex_equal(row->sha256_text, d->expected_sha256)) ? 1 : 0;
  if (d->accepted_sha1 && d->accepted_sha1_count > 0 && row->sha1_text && row->sha1_text[0])
    for (int i = 0; i < d->accepted_sha1_count; i++)
      if (hex_equal(row->sha1_text, d->accepted_sha1[i])) return 1;
  return 0;
}

int launcher_describe_rom_cb(void *, const uint8_t *image, size_t size, char *out, int out_size) {
  if (!out || out_size <= 0) return 0;
  return romcheck_header_note(image, size, out, (size_t)out_size);
}

void launcher_settings_load(LauncherSettings *settings, LauncherSetup *setup, const char *config_path, int in_game) {
  const TitleDescriptor *d = descriptor();
  const HostConfig &c = g_config;
  if (settings) {
    LauncherSettings &s = *settings;
    std::memset(&s, 0, sizeof s);
    // 1. The output method, window scale, fullscreen mode, aspect switch and filter.
    s.output_method = c.output_method;
    s.window_scale = c.window_scale ? c.window_scale : 2;
    s.fullscreen_mode = c.fullscreen;
    s.ignore_aspect = c.ignore_aspect_ratio;
    s.linear_filter = c.linear_filtering;
    // 2. The aspect choice, within the title's own list (else the four built-in aspects).
    const int limit = own_aspect_list(d) ? d->aspect_label_count : 4;
    s.aspect_index = c.display_aspect < limit ? c.display_aspect : 0;
    // 3. The custom shader.
    if (c.shader) copy_text(s.custom_shader, sizeof s.custom_shader, c.shader);
    // 4. The sound: on or off, rate and volume.
    s.enable_audio = c.enable_audio;
    s.audio_rate = c.audio_freq;
    s.volume = c.volume;
    // 5. Each player's input source: the one config.ini names, else keyboard for player 1 and
    //    gamepad where one is enabled.
    for (int p = 0; p < 8; p++) {
      if (config_source_explicit(p))
        s.source[p] = c.source[p];
      else if (p == 0)
        s.source[p] = c.enable_gamepad[0] ? 2 : 1;
      else
        s.source[p] = c.enable_gamepad[p] ? 2 : 0;
    }
    // 6. The dead zone of every player, in percent.
    for (int p = 0; p < 8; p++) s.deadzone[p] = deadzone_percent(c.gamepad_deadzone);
    // 7. Skipping the launcher, frame blending, run-ahead, VSync and the renderer.
    s.skip_launcher = c.skip_launcher;
    s.frame_blend = c.frame_blend ? 1 : 0;
    s.run_ahead = c.run_ahead;
    s.vsync_mode = c.vsync == 1 ? 1 : c.vsync == 0 ? 2 : 3;
    s.renderer_index = video_current_renderer_index();
    // 8. Rewind, for a title that can rewind.
    if (d->rewind_capable) {
      s.rewind_enabled = c.rewind_enabled;
      s.rewind_buffer = c.rewind_depth;
      s.rewind_interval = c.rewind_interval;
    }
    // 12 (the settings half).
    if (!own_aspect_list(d) && d->show_display_aspect_option) s.aspect_index = c.display_aspect <= 3 ? c.display_aspect : 0;
    if (d->show_shader_option) copy_text(s.custom_shader, sizeof s.custom_shader, c.shader);
    g_loaded = s;
    g_have_loaded = true;
  }
  if (!setup) return;
  LauncherSetup &u = *setup;
  // 9. The run's description: the console's own, then the title, region, save path, players and
  //    expected digests.
  std::memset(&u, 0, sizeof u);
  launcher_setup_for_console("snes", &u);
  u.title = d->display_name;
  if (d->region_tag && d->region_tag[0]) {
    std::snprintf(g_region_text, sizeof g_region_text, "(%s)", d->region_tag);
    u.region_text = g_region_text;
  }
  u.save_path = in_game ? nullptr : d->save_path;
  u.players = d->player_count < 1 ? 1 : d->player_count;
  u.expected_valid = g_host.digests_ok ? 1 : 0;
  u.expected_crc32 = g_host.expected_crc32;
  if (g_host.digests_ok) {
    u.expected_sha256 = g_host.expected_sha256;
    u.expected_sha256_count = 1;
  }
  if (d->accepted_sha1 && d->accepted_sha1_count > 0) {
    u.expected_sha1 = d->accepted_sha1;
    u.expected_sha1_count = d->accepted_sha1_count;
  }
  // 10. The ROM catalogue in the launcher's form.
  free_known_dumps();
  if (g_host.catalog && g_host.catalog_count > 0) {
    g_known_dumps = (KnownDump *)std::calloc((size_t)g_host.catalog_count, sizeof(KnownDump));
    if (g_known_dumps) {
      g_known_dump_count = g_host.catalog_count;
      for (int i = 0; i < g_known_dump_count; i++) {
        const RomCatalogRow &r = g_host.catalog[i];
        KnownDump &k = g_known_dumps[i];
        k.name = r.name;
        k.sha256_text = r.sha256;
        k.sha1_text = r.sha1;
        k.crc32_text = r.crc32;
        k.note = r.note;
        k.supported = launcher_catalog_row_is_title(&k);
      }
    }
  }
  u.known_dumps = g_known_dumps;
  u.known_dump_count = g_known_dump_count;
  // 11. The ROM hint and the ROM describer.
  u.rom_hint = (d->rom_hint && d->rom_hint[0]) ? d->rom_hint : kDefaultRomHint;
  u.describe_rom = launcher_describe_rom_cb;
  // 12. The aspect options the display page shows, and the shader row.
  if (own_aspect_list(d)) {
    u.aspect_labels = d->aspect_labels;
    u.aspect_label_count = d->aspect_label_count;
    u.aspect_label = d->option_label ? d->option_label : "Aspect ratio";
    u.aspect_description = d->option_description;
  } else if (d->show_display_aspect_option) {
    u.aspect_labels = kBuiltinAspects;
    u.aspect_label_count = 3;
    u.aspect_label = "Display aspect";
    u.aspect_description =
        "4:3 recreates a traditional TV. 8:7 uses square pixels. 1:1 presents the native picture in a square. Also "
        "controls pixel proportions in adaptive widescreen.";
  }
  u.shows_shader = d->show_shader_option ? 1 : 0;
  // 13. Rewind, the renderer list and the configuration path.
  u.rewind_capable = d->rewind_capable ? 1 : 0;
  {
    const VideoRendererEntry *entries = nullptr;
    const char *const *names = nullptr;
    int n = video_list_renderers(&entries, &names);
    if (n > 16) n = 16;
    for (int i = 0; i < n; i++) g_renderer_labels[i] = entries[i].display;
    u.renderer_list = g_renderer_labels;
    u.renderer_count = n;
  }
  u.config_path = config_path;
  // 14. The title's own table first, else the mod runtime's while it is
  // active (null otherwise).
  if (d->launcher_provider) u.provider = (const ProviderOps *)d->launcher_provider();
  if (!u.provider) u.provider = snes_mod_runtime_launcher_provider_c();
  // 15. Whether this is the in-game launcher, the rebuild block and the title's own set-up hook.
  u.in_game = in_game ? 1 : 0;
  u.in_game_launcher = d->ingame_launcher ? 1 : 0;
  if (!in_game) rebuild_setup_for_title(&u, d->display_name);
  if (d->launcher_setup_hook) d->launcher_setup_hook(&u);
}

void launcher_settings_apply(const LauncherSettings *settings, const char *config_path) {
  if (!settings) return;
  const TitleDescriptor *d = descriptor();
  const LauncherSettings &s = *settings;
  const LauncherSettings *was = g_have_loaded ? &g_loaded : nullptr;
  HostConfig &c = g_config;
  // 1. The output method, window scale, fullscreen mode, aspect switch and filter.
  c.output_method = (uint8_t)s.output_method;
  c.window_scale = (uint8_t)s.window_scale;
  c.fullscreen = (uint8_t)s.fullscreen_mode;
  c.ignore_aspect_ratio = s.ignore_aspect ? 1 : 0;
  c.linear_filtering = s.linear_filter ? 1 : 0;
  // 2. The aspect choice, clamped to the list the page showed.
  if (own_aspect_list(d)) {
    const int i = s.aspect_index;
    if (i < 0 || i >= d->aspect_label_count) {
      c.display_aspect = 0;
      c.widescreen = 0;
      c.ignore_aspect_ratio = 0;
    } else {
      c.display_aspect = (uint8_t)i;
      if (i == 0) {
        c.widescreen = 0;
        c.ignore_aspect_ratio = 0;
      } else if (i == 1 || i == 2) {
        c.widescreen = 1;
        c.ignore_aspect_ratio = 0;
      } else if (i == 3) {
        c.widescreen = 0;
        c.ignore_aspect_ratio = 1;
      }
    }
  } else if (d->show_display_aspect_option) {
    c.display_aspect = (s.aspect_index >= 0 && s.aspect_index <= 3) ? (uint8_t)s.aspect_index : 0;
  }
  // 3. The custom shader, for a title that shows the shader row.
  if (d->show_shader_option) {
    copy_text(g_applied_shader, sizeof g_applied_shader, s.custom_shader);
    c.shader = g_applied_shader[0] ? g_applied_shader : nullptr;
  }
  // 4. The launcher offers no audio switch: the user's own EnableAudio
  // stays as config.ini gave it.
  c.enable_audio = s.enable_audio ? 1 : 0;
  c.audio_freq = (uint16_t)(s.audio_rate & 0xFFFF);
  c.volume = s.volume < 0 ? 0 : s.volume > 100 ? 100 : s.volume;
  audio_apply_volume();
  // 5. Each shown player's input source, where the page changed it.
  const int players = d->player_count > 8 ? 8 : d->player_count;
  for (int p = 0; p < 8; p++) {
    if (p >= 2 && !(players > 2 && p + 1 <= players)) continue;
    if (!was || s.source[p] != was->source[p]) {
      c.source[p] = s.source[p];
      c.enable_gamepad[p] = s.source[p] == 2 ? 1 : 0;
    }
    pad_pins[p] = s.source[p] == 2 ? s.pad_instance[p] : 0;
  }
  // 6. The dead zone, where the page changed it.
  if (!was || s.deadzone[0] != was->deadzone[0]) c.gamepad_deadzone = (s.deadzone[0] * 32767 + 50) / 100;
  // 7. Skipping the launcher, frame blending, run-ahead and rewind.
  c.skip_launcher = s.skip_launcher ? 1 : 0;
  c.frame_blend = s.frame_blend ? 1 : 0;
  c.run_ahead = s.run_ahead;
  if (d->rewind_capable) {
    c.rewind_enabled = s.rewind_enabled ? 1 : 0;
    if (s.rewind_buffer > 0) c.rewind_depth = s.rewind_buffer;
    if (s.rewind_interval > 0) c.rewind_interval = s.rewind_interval;
  }
  // 8. VSync, and the renderer where the page changed it.
  c.vsync = s.vsync_mode == 2 ? 0 : s.vsync_mode == 3 ? 2 : 1;
  if (!was || s.renderer_index != was->renderer_index)
    video_select_renderer(s.renderer_index);
  // 9. config.ini written, the key and pad maps read again.
  WriteConfigFile(config_path);
  config_reload_key_map(config_path);
  config_reload_gamepad_map(config_path);
}

// ---- the launcher window's services ----

void host_install_launcher_services() {
  LauncherServices services{};
  services.quit_requested = [] { return g_host_quit_signal != 0; };
  services.box_log_path = host_switches().launcher_boxes.get();
  launcher_set_services(&services);
}
