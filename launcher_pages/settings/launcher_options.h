// The small accessors the launcher pages change `LauncherState` through:
// cyclers with their labels, setters with their clamps, toggles, player and
// port counts, the starters of a binding capture and the widest-label
// measure. Every one takes the state first and accepts a state with no
// console profile. Formatted labels live in static buffers of the accessor;
// use them before the next call.
#pragma once
#include <cstdint>

#include "launcher_pages/settings/launcher_state.h"

// ---- cyclers and labels ----
void launcher_cycle_antialias(LauncherState *s);
const char *launcher_antialias_label(const LauncherState *s);
void launcher_cycle_aspect(LauncherState *s);
const char *launcher_aspect_label(const LauncherState *s);
void launcher_cycle_screen_layout(LauncherState *s);
const char *launcher_screen_layout_label(const LauncherState *s);
void launcher_cycle_fmv_filter(LauncherState *s);
const char *launcher_fmv_filter_label(const LauncherState *s);
void launcher_cycle_sample_rate(LauncherState *s);
const char *launcher_sample_rate_label(const LauncherState *s);
void launcher_cycle_present_target(LauncherState *s);
const char *launcher_present_target_label(const LauncherState *s);
void launcher_cycle_language(LauncherState *s);
const char *launcher_language_label(const LauncherState *s);
void launcher_cycle_rewind_buffer(LauncherState *s);
const char *launcher_rewind_buffer_label(const LauncherState *s);
void launcher_cycle_rewind_interval(LauncherState *s);
const char *launcher_rewind_interval_label(const LauncherState *s);
void launcher_cycle_scaling_filter(LauncherState *s);
const char *launcher_scaling_filter_label(const LauncherState *s);
void launcher_cycle_screen_model(LauncherState *s);
const char *launcher_screen_model_label(const LauncherState *s);
void launcher_cycle_supersampling(LauncherState *s);
const char *launcher_supersampling_label(const LauncherState *s);
void launcher_cycle_window_width(LauncherState *s);
const char *launcher_window_size_label(const LauncherState *s);
void launcher_cycle_texture_filter(LauncherState *s);
const char *launcher_texture_filter_label(const LauncherState *s);

// The host-list step rule: next index of `index` in a list of `count` entries.
int launcher_list_next(int index, int count);
// Label lookup: a negative index gives entry 0, a large one the last entry.
int launcher_list_clamp(int index, int count);

// The fixed row tables the pages draw.
struct LauncherChoice {
  int32_t value;
  const char *label;
};
extern const LauncherChoice launcher_vsync_modes[3];       // "Off" 2, "On" 1, "Adaptive" 3
extern const LauncherChoice launcher_fullscreen_modes[3];  // "Off" 0, "Borderless" 1, "Exclusive" 2
extern const LauncherChoice launcher_window_scales[6];     // "1x".."6x"
extern const LauncherChoice launcher_run_ahead_frames[5];  // "Off", "1 frame".."4 frames"
const char *launcher_vsync_label(const LauncherState *s);
const char *launcher_fullscreen_label(const LauncherState *s);
void launcher_toggle_vsync(LauncherState *s);

// ---- setters ----
void launcher_set_window_scale(LauncherState *s, int v);
void launcher_set_fullscreen_mode(LauncherState *s, int v);
void launcher_set_pad_deadzone(LauncherState *s, int player, int v);
void launcher_set_gyro_sensitivity(LauncherState *s, float v);
float launcher_set_mouse_sensitivity(LauncherState *s, float v);
void launcher_set_mouse_button(LauncherState *s, int button, int v);
void launcher_set_run_ahead(LauncherState *s, int v);
void launcher_set_scanline_strength(LauncherState *s, int v);
void launcher_set_vsync_mode(LauncherState *s, int v);
void launcher_adjust_volume(LauncherState *s, int step);
void launcher_set_audio_device(LauncherState *s, const char *name);
void launcher_set_msu1_dir(LauncherState *s, const char *path);
void launcher_set_hd_pack_dir(LauncherState *s, const char *path);
void launcher_set_custom_shader(LauncherState *s, const char *path);
void launcher_clear_custom_shader(LauncherState *s);
void launcher_select_renderer(LauncherState *s, int index);
void launcher_sync_renderer_id(LauncherState *s);
void launcher_select_internal_resolution(LauncherState *s, int index);
void launcher_set_solar_country(LauncherState *s, const char *text);
void launcher_set_solar_postal_code(LauncherState *s, const char *text);
void launcher_set_solar_full_sun(LauncherState *s, int v);
void launcher_set_solar_level(LauncherState *s, int v);
void launcher_set_solar_fixed(LauncherState *s, int fixed);

// ---- toggles ----
void launcher_toggle_affine_smoothing(LauncherState *s);
void launcher_toggle_frame_blend(LauncherState *s);
void launcher_toggle_frame_interp(LauncherState *s);
void launcher_toggle_hd_textures(LauncherState *s);
void launcher_toggle_integer_scaling(LauncherState *s);
void launcher_toggle_memcard(LauncherState *s, int slot);
void launcher_toggle_invert_x(LauncherState *s);
void launcher_toggle_invert_y(LauncherState *s);
void launcher_toggle_msu1(LauncherState *s);
void launcher_toggle_rewind(LauncherState *s);
void launcher_toggle_skip_fmv(LauncherState *s);
void launcher_toggle_hq_spu(LauncherState *s);
void launcher_toggle_linear_filter(LauncherState *s);
void launcher_toggle_scanlines(LauncherState *s);
void launcher_toggle_stylus(LauncherState *s);
bool launcher_stylus_offered(const LauncherState *s);
bool launcher_stylus_on(const LauncherState *s);
void launcher_skip_msu1_patch(LauncherState *s);

// ---- renderer, internal resolution, audio, scanlines ----
bool launcher_render_threads_offered(const LauncherState *s);
bool launcher_render_threads_on(const LauncherState *s);
bool launcher_renderer_offered(const LauncherState *s);
int launcher_renderer_count(const LauncherState *s);
const char *launcher_renderer_label(const LauncherState *s);
const char *launcher_renderer_item(const LauncherState *s, int index);
const char *launcher_renderer_note(const LauncherState *s);
bool launcher_internal_res_offered(const LauncherState *s);
int launcher_internal_res_count(const LauncherState *s);
int launcher_internal_res_index(const LauncherState *s);
const char *launcher_internal_res_label(const LauncherState *s);
const char *launcher_internal_res_item(const LauncherState *s, int index);
const char *launcher_internal_res_note(const LauncherState *s);
const char *launcher_audio_device_label(const LauncherState *s);
int launcher_scanline_strength(const LauncherState *s);
const char *launcher_hotkey_name(int action);

// ---- players, ports and controllers ----
bool launcher_profile_is_psx(const LauncherState *s);
int launcher_port_count(const LauncherState *s);
int launcher_player_slots(const LauncherState *s);
bool launcher_multitap_offered(const LauncherState *s);
bool launcher_multitap(const LauncherState *s);
bool launcher_multitap_analog_offered(const LauncherState *s);
bool launcher_multitap_analog(const LauncherState *s);
void launcher_toggle_multitap(LauncherState *s);
void launcher_toggle_multitap_analog(LauncherState *s);
void launcher_set_controller_slot(LauncherState *s, int player, int type, int32_t instance_id, const char *name,
                                  const char *guid);
void launcher_auto_pad_mode(LauncherState *s, int player);
void launcher_set_pad_mode(LauncherState *s, int port, int mode);
void launcher_set_keyboard_mouse(LauncherState *s, int on);
void launcher_open_controller_config(LauncherState *s, int player);
const char *launcher_controller_label(const LauncherState *s, int player);

// ---- binding captures ----
void launcher_capture_key(LauncherState *s, int row);
void launcher_capture_key_column(LauncherState *s, int row, int column);
void launcher_capture_pad(LauncherState *s, int row);
void launcher_capture_shortcut(LauncherState *s, int row, int from_pad);
void launcher_capture_camera(LauncherState *s, int action);
void launcher_capture_hotkey(LauncherState *s, int action);
void launcher_map_all_bindings(LauncherState *s);
bool launcher_binding_player_has_gamepad(const LauncherState *s);
void launcher_reset_player_bindings(LauncherState *s, int player);
int launcher_pad_mode_button_count(const LauncherState *s, int port);
// min(profile button count, 24); 12 without a profile.
int launcher_capture_button_count(const LauncherState *s);

// ---- Quick Mods ----
bool launcher_mods_changeable(const LauncherState *s);
// The name of the first enabled mod feature that turns VSync off; null when none.
const char *launcher_vsync_override_mod(const LauncherState *s);

// ---- widest label of a cycler ----
using LauncherCycleFn = void (*)(LauncherState *s);
using LauncherLabelFn = const char *(*)(const LauncherState *s);
using LauncherMeasureFn = void (*)(const char *label, void *user);
// The number of distinct labels the cycler walks through (64 at most), each
// handed to `measure`; the state itself is not changed.
int launcher_measure_cycle(const LauncherState *s, LauncherCycleFn cycle, LauncherLabelFn label,
                           LauncherMeasureFn measure, void *user);
