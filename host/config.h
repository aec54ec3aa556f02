// The host configuration record and config.ini.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/config_syntax.h"  // the sections, the header rule, the VSync words

struct HostConfig {
  uint32_t window_width;
  uint32_t window_height;
  uint8_t new_renderer;
  uint8_t ignore_aspect_ratio;
  uint8_t display_aspect;
  uint8_t fullscreen;
  uint8_t window_scale;
  uint8_t enable_audio;
  uint8_t linear_filtering;
  uint8_t output_method;
  uint16_t audio_freq;
  uint8_t audio_channels;
  uint16_t audio_samples;
  uint8_t autosave;
  uint8_t no_sprite_limits;
  uint8_t widescreen;
  uint8_t display_perf_in_title;
  uint8_t disable_frame_delay;
  uint8_t skip_launcher;
  uint8_t expose_coverage_mod;
  int32_t coverage_capture;
  char player_name[64];
  char rewind_gesture[64];
  char launcher_gesture[64];
  uint8_t frame_blend;
  uint8_t vsync;
  uint8_t rewind_enabled;
  int32_t rewind_depth;
  int32_t rewind_interval;
  int32_t run_ahead;
  char renderer[32];
  int32_t volume;
  uint8_t enable_reference_oracle;
  char *config_text;
  const char *shader;
  uint8_t enable_gamepad[8];
  int32_t source[8];
  int32_t gamepad_deadzone;
  uint8_t dirty;
};

extern HostConfig g_config;

void config_load(const char *path);
// Reads a further file (config.local.ini) over what config_load has set: only
// the settings it names change; its key and pad bindings add to the others.
void config_load_over(const char *path);
bool config_read_ini(const char *path, int depth);
bool config_set_key(int section, const char *key, char *value);
const char *config_default_text();
// The value of the template's first line of `key` in `section` (the default
// text's), cut to `size`; false when the template has no such line. A
// binding list the files leave out takes it.
bool config_template_value(int section, const char *key, char *out, size_t size);
// The title's own default text (null: the built-in one).
void config_set_title_default_text(const char *text);
void config_set_players(int n);
int config_players();
void config_set_rewind_capable();
// A [Rewind] line was read by the last loads (a title without rewind ignores them).
bool config_rewind_keys_read();
bool config_volume_keys_migrated();
bool config_deadzone_migrated();
bool config_source_explicit(int player);
void WriteConfigFile(const char *path);

// Shared with the binding tables.
bool get_legacy_state_keys();
void set_legacy_state_keys(bool on);
void config_note_volume_keys_migrated();
// Back to the state at process start (tests).
void config_reset_for_tests();
