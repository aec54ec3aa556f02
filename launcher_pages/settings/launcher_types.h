// The launcher's own types the pages work on: the settings record the host
// fills, the ROM catalogue row, the console profile and the launcher's
// answer, with the window's texture record (platform/gl_texture.h).
// launcher/launcher.h adds the launcher's functions.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/gl_texture.h"  // LauncherTexture

struct LauncherSettings {
  int32_t output_method;    // 0 SDL renderer, 1 SDL software, 2 OpenGL
  int32_t window_scale;
  int32_t fullscreen_mode;  // 0 off, 1 borderless, 2 exclusive
  int32_t ignore_aspect;
  int32_t linear_filter;
  int32_t widescreen;       // written by the launcher window only
  int32_t enable_audio;
  int32_t audio_rate;
  int32_t volume;           // 0..100
  int32_t source[8];        // 0 none, 1 keyboard, 2 gamepad
  int32_t deadzone[8];      // percent
  int32_t skip_launcher;
  // Multi-console page fields (the launcher pages' settings block).
  int32_t msu1_enabled;
  char msu1_dir[512];
  int32_t pad_mode[8];      // 1 analog, 2 d-pad by default
  int32_t aspect_index;
  int32_t renderer_index;   // index into the host's renderer list, 0 automatic
  // Multi-console page fields.
  int32_t window_width;     // 960, 1280, 1600 or 1920
  int32_t supersampling;    // 1..4
  int32_t antialias;        // 0, 2, 4, 8
  int32_t texture_filter;
  int32_t screen_model;
  int32_t frame_interp;
  int32_t present_target;   // 0 display refresh, else frames per second
  int32_t hq_spu;
  int32_t skip_fmv;
  int32_t language_index;
  char bios_path[512];      // empty for the built-in OpenBIOS
  char memcard_path[2][512];
  int32_t memcard_enabled[2];
  char audio_device[128];   // empty for the system default
  char tpak_rom_path[4][512];
  char tpak_save_path[4][512];
  int32_t tpak_mode[4];     // 1 on, -1 off, 0 automatic
  int32_t keyboard_mouse;
  float mouse_sensitivity;  // 0.01..0.5
  int32_t invert_x, invert_y;
  int32_t mouse_buttons[3]; // pad button of the left, right, middle button, -1 none
  int32_t integer_scaling;
  int32_t hd_textures;
  char hd_pack_dir[512];
  int32_t aspect_lock;
  char pad_guid[8][40];
  float gyro_sensitivity;   // 0.25..4
  int32_t sharp_fractional;
  int32_t affine_smoothing;
  char solar_postal_code[16];
  char solar_country[8];
  int32_t solar_fixed;      // 1 fixed level, 0 live
  int32_t solar_level;      // 0..8
  int32_t solar_full_sun;   // 300..1200 W/m2
  int32_t screen_layout;
  int32_t multitap, multitap_analog;
  int32_t bindings_primary[8][24];
  int32_t bindings_secondary[8][24];
  int32_t netplay_match;    // a launcher page found a netplay match
  int32_t rewind_buffer;
  int32_t rewind_interval;
  char custom_shader[512];  // empty for none
  int32_t fmv_filter;       // 1 nearest, 2 bilinear, 3 sharp, 4 bicubic
  int32_t vsync_mode;       // 1 on, 2 off, 3 adaptive
  int32_t rewind_enabled;
  int32_t disc_number;
  int32_t stylus;           // 1 on, -1 off, 0 default (on)
  int32_t frame_blend;
  int32_t run_ahead;
  char renderer_id[64];
  int32_t pad_instance[8];  // SDL joystick instance id + 1, 0 for any
  int32_t scanlines, scanline_strength;
  int32_t internal_res;
  int32_t zapper_mouse_override, zapper_crosshair_override;  // 1 on, -1 off, 0 not set
  int32_t render_thread, present_thread, frame_generation;
};

// One ROM catalogue row in the launcher's form.
struct KnownDump {
  const char *name;
  const char *sha256_text;
  const char *sha1_text;
  const char *crc32_text;
  int32_t supported;  // the title's own dump
  const char *note;
};

using LauncherDescribeRomFn = int (*)(void *context, const uint8_t *image, size_t size, char *out, int out_size);

enum LauncherAction { kLauncherPlay = 0, kLauncherQuit = 1, kLauncherNoWindow = 2, kLauncherRebuild = 3 };

// ---- console profiles ----

struct ConsoleButton {
  const char *label;
  int32_t index;
};
struct ConsolePadMode {
  int32_t id;
  const char *label;
  int32_t button_count;
};

struct ConsoleProfile {
  const char *id;
  const char *display_name;
  const char *core_id;
  const char *media_noun;
  const ConsoleButton *buttons;
  int32_t button_count;
  const char *pad_picture, *pad_picture_analog, *pad_picture_digital;
  int32_t max_players, reserved_players;
  int32_t key_columns;
  const ConsolePadMode *pad_modes;
  int32_t pad_mode_count;
  int32_t pad_bindings;
  const int32_t *button_order;
  int32_t grid_columns, grid_rows;
  int32_t fixed_ports;
  int32_t save_mode, memcard_slots;
  void (*memcard_preview)(int slot, uint32_t *mask);
  int32_t caps[18];
  int32_t media_kind;
  int (*identify_disc)(const char *path, char *out, int out_size);
  uint32_t hotkey_mask;
  const int32_t *section_columns[3];
  const char *const *screen_models;
  int32_t screen_model_count;
  const char *const *file_patterns;
  int32_t file_pattern_count;
  const char *file_filter;
  const char *renderer_names[2];
  int32_t fixed_audio_rate;
  const char *brand_picture, *wordmark_picture;
};

