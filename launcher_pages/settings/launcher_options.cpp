// Cyclers, labels, setters and toggles of the display, audio, solar and
// renderer rows.
#include "launcher_pages/settings/launcher_options.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "mods/provider.h"

namespace {

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// NaN counts as out of range and lands on the lower bound.
float clampf(float v, float lo, float hi) {
  // Comparisons with NaN are false, so without the explicit test a NaN would pass through both
  // bounds and be stored.
  if (std::isnan(v) || v < lo) return lo;
  return v > hi ? hi : v;
}

// The value after `v` in `order`, or `fallback` when `v` is not in it.
int next_in(const int *order, int n, int v, int fallback) {
  // The modulo wraps the last entry back to the first.
  for (int i = 0; i < n; ++i)
    if (order[i] == v) return order[(i + 1) % n];
  return fallback;
}

bool in_order(const int *order, int n, int v) {
  for (int i = 0; i < n; ++i)
    if (order[i] == v) return true;
  return false;
}

// Gives the text at the clamped index and never null: a missing list, an empty list and a null
// entry all yield "".
const char *list_entry(const char *const *list, int count, int index) {
  if (!list || count < 1) return "";
  const char *e = list[launcher_list_clamp(index, count)];
  return e ? e : "";
}

// Any non-zero value counts as on and becomes 0, so the result is always 0 or 1.
void flip(int32_t *v) { *v = *v ? 0 : 1; }

// The order is fixed: index 1 belongs to aspect_mask bit 2, index 2 to bit 4, and
// launcher_window_size_label derives its heights from the same indexes.
const char *const kBuiltinAspects[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
// launcher_cycle_screen_model uses 4 as its count when the profile brings no list, so both must
// change together.
const char *const kBuiltinScreenModels[4] = {"Raw", "CRT", "Composite", "Trinitron"};

// The lock holds only in a fullscreen mode; in a window the aspect can still be cycled with the
// lock set.
bool aspect_is_locked(const LauncherState *s) {
  return s->settings.fullscreen_mode != 0 && s->aspect_locked && s->settings.aspect_lock;
}

}  // namespace

// Steps forward with wrap-around and repairs a bad index on the way, treating it just as
// launcher_list_clamp shows it. With 3 entries, -5 counts as 0 and gives 1, while 9 counts as 2
// and gives 0.
int launcher_list_next(int index, int count) {
  // Without entries there is nothing to step to, so the index stays as it is.
  if (count < 1) return index;
  // The modulo matters for a single entry, where the answer must be 0 and not 1.
  if (index < 0) return 1 % count;
  int i = index < count - 1 ? index : count - 1;
  return (i + 1) % count;
}

// An empty list also gives 0, so callers must check the count before they index with the result.
int launcher_list_clamp(int index, int count) {
  if (count < 1 || index < 0) return 0;
  return index > count - 1 ? count - 1 : index;
}

// ---- cyclers and labels ----

void launcher_cycle_antialias(LauncherState *s) {
  if (!s) return;
  // A stored value outside this list, shown as "On", goes to 0 on the next step.
  static const int order[] = {0, 2, 4, 8};
  s->settings.antialias = next_in(order, 4, s->settings.antialias, 0);
}

const char *launcher_antialias_label(const LauncherState *s) {
  switch (s ? s->settings.antialias : 0) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    default: return "On";
  }
}

void launcher_cycle_aspect(LauncherState *s) {
  if (!s) return;
  // A locked aspect ignores the request silently.
  if (aspect_is_locked(s)) return;
  // A list supplied by the host takes precedence, and aspect_mask is then not consulted.
  if (s->aspect_labels && s->aspect_count >= 1) {
    s->settings.aspect_index = launcher_list_next(s->settings.aspect_index, s->aspect_count);
    return;
  }
  if (!s->aspect_mask) return;
  // The native aspect is allowed whatever bit 1 says, so the search below always finds an entry
  // once the mask is non-zero.
  bool allowed[3] = {true, (s->aspect_mask & 2) != 0, (s->aspect_mask & 4) != 0};
  int i = clampi(s->settings.aspect_index, 0, 2);
  // Three steps come back to the start, so a lone allowed entry selects itself. With mask 4 and
  // index 0, step 1 rejects 16:9 and step 2 picks 21:9; the next call wraps to 0.
  for (int step = 1; step <= 3; ++step) {
    int n = (i + step) % 3;
    if (allowed[n]) {
      s->settings.aspect_index = n;
      return;
    }
  }
}

const char *launcher_aspect_label(const LauncherState *s) {
  if (!s) return "";
  if (s->aspect_labels && s->aspect_count >= 1)
    return list_entry(s->aspect_labels, s->aspect_count, s->settings.aspect_index);
  // The clamp keeps the lookup inside the table, since the stored index may come from a longer
  // host list.
  return kBuiltinAspects[clampi(s->settings.aspect_index, 0, 2)];
}

void launcher_cycle_screen_layout(LauncherState *s) {
  if (!s) return;
  if (!s->screen_layouts || s->screen_layout_count < 1) return;
  s->settings.screen_layout = launcher_list_next(s->settings.screen_layout, s->screen_layout_count);
}

const char *launcher_screen_layout_label(const LauncherState *s) {
  if (!s) return "";
  if (!s->screen_layouts || s->screen_layout_count < 1) return "Default";
  return list_entry(s->screen_layouts, s->screen_layout_count, s->settings.screen_layout);
}

void launcher_cycle_fmv_filter(LauncherState *s) {
  if (!s) return;
  if (!s->fmv_filter_supported) return;
  int v = s->settings.fmv_filter;
  // Values outside 1 to 4 are labelled "Bicubic", so they step as if they were 4 and land on 1,
  // "Nearest".
  if (v < 1 || v > 4) v = 4;
  s->settings.fmv_filter = v % 4 + 1;
}

const char *launcher_fmv_filter_label(const LauncherState *s) {
  if (!s) return "";
  switch (s->settings.fmv_filter) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
  }
}

void launcher_cycle_sample_rate(LauncherState *s) {
  if (!s) return;
  // The order is that of the cycle, not of size: 48000 wraps to 32040. An unlisted rate such as
  // 22050 goes to 32000.
  static const int order[] = {32040, 32000, 44100, 48000};
  s->settings.audio_rate = next_in(order, 4, s->settings.audio_rate, 32000);
}

const char *launcher_sample_rate_label(const LauncherState *s) {
  if (!s) return "";
  // The text sits in a static buffer, so the returned pointer holds this label only until the next
  // call; copy it to keep it.
  static char buf[16];
  snprintf(buf, sizeof buf, "%d Hz", s->settings.audio_rate);
  return buf;
}

void launcher_cycle_present_target(LauncherState *s) {
  if (!s) return;
  // 0 stands for following the display and is labelled in words. An unlisted rate moves to 90, the
  // first fixed one.
  static const int order[] = {0, 90, 120, 144, 165, 240};
  s->settings.present_target = next_in(order, 6, s->settings.present_target, 90);
}

const char *launcher_present_target_label(const LauncherState *s) {
  if (!s) return "";
  static char buf[24];
  if (s->settings.present_target == 0) return "Display refresh";
  snprintf(buf, sizeof buf, "%d fps", s->settings.present_target);
  return buf;
}

void launcher_cycle_language(LauncherState *s) {
  if (!s) return;
  if (!s->language_labels || s->language_count < 1) return;
  // A negative index can leave a negative remainder, which the next line lifts back into range:
  // with 3 languages, -5 gives -1 and then 2.
  int i = (s->settings.language_index + 1) % s->language_count;
  s->settings.language_index = i < 0 ? i + s->language_count : i;
}

const char *launcher_language_label(const LauncherState *s) {
  if (!s) return "";
  return list_entry(s->language_labels, s->language_count, s->settings.language_index);
}

void launcher_cycle_rewind_buffer(LauncherState *s) {
  if (!s) return;
  static const int order[] = {50, 100, 150, 200};
  if (!s->rewind_supported) return;
  // The label shows an unlisted size as 50, so the fallback is the entry after 50: a stored 75
  // reads "50" and the next step reads "100".
  s->settings.rewind_buffer = next_in(order, 4, s->settings.rewind_buffer, 100);
}

const char *launcher_rewind_buffer_label(const LauncherState *s) {
  if (!s) return "";
  static const int order[] = {50, 100, 150, 200};
  static char buf[16];
  int v = s->settings.rewind_buffer;
  // Only the text falls back to 50; the stored setting is left alone.
  snprintf(buf, sizeof buf, "%d", in_order(order, 4, v) ? v : 50);
  return buf;
}

void launcher_cycle_rewind_interval(LauncherState *s) {
  if (!s) return;
  static const int order[] = {1, 4, 8, 12, 15, 30};
  if (!s->rewind_supported) return;
  // As with the buffer size, the fallback follows what the label shows: an unlisted interval reads
  // 15, and the entry after 15 is 30.
  s->settings.rewind_interval = next_in(order, 6, s->settings.rewind_interval, 30);
}

const char *launcher_rewind_interval_label(const LauncherState *s) {
  if (!s) return "";
  static const int order[] = {1, 4, 8, 12, 15, 30};
  static char buf[16];
  int v = s->settings.rewind_interval;
  snprintf(buf, sizeof buf, "%d", in_order(order, 6, v) ? v : 15);
  return buf;
}

void launcher_cycle_scaling_filter(LauncherState *s) {
  if (!s) return;
  if (!s->scaling_filter_supported) return;
  // Two flags encode three states, and the cycle runs Linear, Sharp fractional, Nearest. Sharp is
  // tested first because it also wins in the label, so a state with both flags set moves on to
  // Nearest with both cleared.
  LauncherSettings &t = s->settings;
  if (t.sharp_fractional) {
    t.sharp_fractional = 0;
    t.linear_filter = 0;
  } else if (t.linear_filter) {
    t.linear_filter = 0;
    t.sharp_fractional = 1;
  } else {
    t.linear_filter = 1;
  }
}

const char *launcher_scaling_filter_label(const LauncherState *s) {
  if (!s) return "";
  if (s->settings.sharp_fractional) return "Sharp fractional";
  return s->settings.linear_filter ? "Linear" : "Nearest";
}

void launcher_cycle_screen_model(LauncherState *s) {
  if (!s) return;
  const ConsoleProfile *p = s->profile;
  // The label function uses the same test to choose between the profile's list and the built-in
  // one; if the two differed, the index could step through one list and be shown from the other.
  int count = (p && p->screen_models && p->screen_model_count >= 1) ? p->screen_model_count : 4;
  s->settings.screen_model = launcher_list_next(s->settings.screen_model, count);
}

const char *launcher_screen_model_label(const LauncherState *s) {
  if (!s) return "";
  const ConsoleProfile *p = s->profile;
  if (p && p->screen_models && p->screen_model_count >= 1)
    return list_entry(p->screen_models, p->screen_model_count, s->settings.screen_model);
  return kBuiltinScreenModels[launcher_list_clamp(s->settings.screen_model, 4)];
}

void launcher_cycle_supersampling(LauncherState *s) {
  if (!s) return;
  int v = s->settings.supersampling;
  // Values up to 1 are labelled "1x", so 0 and below go straight to 2; stepping -1 or 0 by one
  // would leave the label unchanged. From 4 upwards the cycle wraps to 1.
  if (v <= 0) v = 2;
  else if (v >= 4) v = 1;
  else v = v + 1;
  s->settings.supersampling = v;
}

const char *launcher_supersampling_label(const LauncherState *s) {
  if (!s) return "";
  static char buf[24];
  int v = s->settings.supersampling;
  if (v < 2) return "1x";
  // Factors above 4 are shown as 4, which matches the cycle treating them as the last step.
  snprintf(buf, sizeof buf, "%dx", v > 4 ? 4 : v);
  return buf;
}

void launcher_cycle_window_width(LauncherState *s) {
  if (!s) return;
  static const int order[] = {960, 1280, 1600, 1920};
  s->settings.window_width = next_in(order, 4, s->settings.window_width, 1280);
}

const char *launcher_window_size_label(const LauncherState *s) {
  if (!s) return "";
  static char buf[32];
  // A width not yet set is shown as 960, the smallest entry of the width cycle.
  int w = s->settings.window_width < 1 ? 960 : s->settings.window_width;
  int a = s->settings.aspect_index;
  // The height follows from the width by integer division, rounding down: 1280 gives 960 at 4:3,
  // 720 at 16:9 and 548 at 21:9. Index 2 and above use 21:9.
  int h = a <= 0 ? w * 3 / 4 : (a == 1 ? w * 9 / 16 : w * 9 / 21);
  // The two escaped bytes are the UTF-8 multiplication sign.
  snprintf(buf, sizeof buf, "%d \xC3\x97 %d", w, h);
  return buf;
}

void launcher_cycle_texture_filter(LauncherState *s) {
  if (!s) return;
  // A count without values is treated as no list.
  if (s->texture_filter_values && s->texture_filter_count >= 1) {
    // The setting stores a value from the host's list, not a position, so the current entry has to
    // be searched for before stepping.
    int n = s->texture_filter_count;
    for (int i = 0; i < n; ++i)
      if (s->texture_filter_values[i] == s->settings.texture_filter) {
        s->settings.texture_filter = s->texture_filter_values[(i + 1) % n];
        return;
      }
    // A value that is not in the list restarts at the first entry, whose label
    // launcher_texture_filter_label was already showing for it.
    s->settings.texture_filter = s->texture_filter_values[0];
    return;
  }
  s->settings.texture_filter = s->settings.texture_filter ? 0 : 1;
}

const char *launcher_texture_filter_label(const LauncherState *s) {
  if (!s) return "";
  if (s->texture_filter_values && s->texture_filter_labels && s->texture_filter_count >= 1) {
    for (int i = 0; i < s->texture_filter_count; ++i)
      if (s->texture_filter_values[i] == s->settings.texture_filter)
        return s->texture_filter_labels[i] ? s->texture_filter_labels[i] : "";
    return s->texture_filter_labels[0] ? s->texture_filter_labels[0] : "";
  }
  return s->settings.texture_filter ? "Bilinear" : "Nearest";
}

// ---- fixed row tables ----

const LauncherChoice launcher_vsync_modes[3] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}};
// Each row's value equals its position, and launcher_fullscreen_label relies on that by indexing
// with the mode itself; keep the rows in this order.
const LauncherChoice launcher_fullscreen_modes[3] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
const LauncherChoice launcher_window_scales[6] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
const LauncherChoice launcher_run_ahead_frames[5] = {
    {0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};

const char *launcher_vsync_label(const LauncherState *s) {
  // Without a state the label is "On", as it is for any mode other than 2 and 3.
  int v = s ? s->settings.vsync_mode : 1;
  if (v == 2) return "Off";
  if (v == 3) return "Adaptive";
  return "On";
}

const char *launcher_fullscreen_label(const LauncherState *s) {
  int v = s ? s->settings.fullscreen_mode : 0;
  return launcher_fullscreen_modes[clampi(v, 0, 2)].label;
}

void launcher_toggle_vsync(LauncherState *s) {
  if (!s) return;
  // Only 2 means off, so both On and Adaptive switch to 2. Switching back gives 1; Adaptive is not
  // restored.
  s->settings.vsync_mode = s->settings.vsync_mode == 2 ? 1 : 2;
}

// ---- setters ----

void launcher_set_window_scale(LauncherState *s, int v) {
  if (!s) return;
  s->settings.window_scale = v > 0 ? (v < 6 ? v : 6) : 1;
}

void launcher_set_fullscreen_mode(LauncherState *s, int v) {
  if (!s) return;
  s->settings.fullscreen_mode = clampi(v, 0, 2);
}

void launcher_set_pad_deadzone(LauncherState *s, int player, int v) {
  if (!s) return;
  // An out-of-range player is pulled to the nearest slot, so 9 writes slot 7, and the deadzone is
  // held to 0 to 100.
  s->settings.deadzone[clampi(player, 0, 7)] = clampi(v, 0, 100);
}

void launcher_set_gyro_sensitivity(LauncherState *s, float v) {
  if (!s) return;
  // Held to 0.25 to 4, with NaN stored as 0.25; without motion support the old value stays.
  if (s->motion_supported) s->settings.gyro_sensitivity = clampf(v, 0.25f, 4.0f);
}

// Returns the value actually stored, so a caller can show the clamped result: 2.0 comes back as
// 0.5.
float launcher_set_mouse_sensitivity(LauncherState *s, float v) {
  if (!s) return 0.0f;
  s->settings.mouse_sensitivity = clampf(v, 0.01f, 0.5f);
  return s->settings.mouse_sensitivity;
}

void launcher_set_mouse_button(LauncherState *s, int button, int v) {
  if (!s) return;
  // Unlike the pad deadzone's player, a bad button index is ignored, not clamped.
  if (button < 0 || button > 2) return;
  // All negative bindings collapse to -1.
  s->settings.mouse_buttons[button] = v < 0 ? -1 : v;
}

void launcher_set_run_ahead(LauncherState *s, int v) {
  if (!s) return;
  if (s->run_ahead_supported) s->settings.run_ahead = clampi(v, 0, 4);
}

void launcher_set_scanline_strength(LauncherState *s, int v) {
  if (!s) return;
  // The lowest strength is 1, because a stored 0 is read as "not set" and replaced by 50
  // elsewhere.
  if (s->scanlines_supported) s->settings.scanline_strength = v > 0 ? (v < 100 ? v : 100) : 1;
}

void launcher_set_vsync_mode(LauncherState *s, int v) {
  if (!s) return;
  // Modes are codes and not amounts, so an unknown one is ignored instead of being moved to a
  // neighbour.
  if (s->vsync_supported && v >= 1 && v <= 3) s->settings.vsync_mode = v;
}

void launcher_adjust_volume(LauncherState *s, int step) {
  if (!s) return;
  // The step is a signed change, and the sum is held to 0 to 100: 95 plus 10 gives 100.
  long v = static_cast<long>(s->settings.volume) + step;
  s->settings.volume = static_cast<int32_t>(v < 0 ? 0 : (v > 100 ? 100 : v));
}

void launcher_set_audio_device(LauncherState *s, const char *name) {
  if (!s) return;
  launcher_text_copy(s->settings.audio_device, sizeof s->settings.audio_device, name);
}

void launcher_set_msu1_dir(LauncherState *s, const char *path) {
  if (!s) return;
  launcher_text_copy(s->settings.msu1_dir, sizeof s->settings.msu1_dir, path);
}

void launcher_set_hd_pack_dir(LauncherState *s, const char *path) {
  if (!s) return;
  launcher_text_copy(s->settings.hd_pack_dir, sizeof s->settings.hd_pack_dir, path);
}

void launcher_set_custom_shader(LauncherState *s, const char *path) {
  if (!s) return;
  if (!s->custom_shader_supported) return;
  launcher_text_copy(s->settings.custom_shader, sizeof s->settings.custom_shader, path);
  // Tests the stored text, not the argument, so an empty choice leaves the output method and
  // renderer alone. A real shader switches both, and the id is synced afterwards because it is
  // derived from the index.
  if (s->settings.custom_shader[0]) {
    s->settings.output_method = 2;
    s->settings.renderer_index = 1;
    launcher_sync_renderer_id(s);
  }
}

void launcher_clear_custom_shader(LauncherState *s) {
  if (!s) return;
  // Only the path is emptied; the output method and renderer set along with the shader stay as
  // they are.
  if (s->custom_shader_supported) s->settings.custom_shader[0] = 0;
}

void launcher_select_renderer(LauncherState *s, int index) {
  if (!s) return;
  if (!s->renderer_supported) return;
  int count;
  // The number of choices depends on what the host supplied: an id list must have entries or the
  // call is refused, a label list counts when it is not empty, and otherwise there are the two
  // built-in renderers.
  if (s->renderer_ids) {
    if (s->renderer_count < 1) return;
    count = s->renderer_count;
  } else if (s->renderer_labels && s->renderer_count >= 1) {
    count = s->renderer_count;
  } else {
    count = 2;
  }
  s->settings.renderer_index = clampi(index, 0, count - 1);
  // renderer_id mirrors the index, so it has to be refreshed after each change of the index.
  launcher_sync_renderer_id(s);
}

void launcher_sync_renderer_id(LauncherState *s) {
  if (!s) return;
  int i = s->settings.renderer_index;
  // Stays null when there is no id list or the index lies outside it, so no id of another renderer
  // is picked up.
  const char *id = nullptr;
  if (s->renderer_ids && i >= 0 && i < s->renderer_count) id = s->renderer_ids[i];
  launcher_text_copy(s->settings.renderer_id, sizeof s->settings.renderer_id, id);
}

void launcher_select_internal_resolution(LauncherState *s, int index) {
  if (!s) return;
  if (!s->internal_res_supported || !s->internal_res_labels || !s->internal_res_values) return;
  // A bad index is ignored and the old resolution kept. What gets stored below is the value at
  // that position, not the position.
  if (index < 0 || index >= s->internal_res_count) return;
  s->settings.internal_res = s->internal_res_values[index];
}

namespace {

// Blanks and tabs cut at both ends, at most `max_chars` kept.
void copy_trimmed(char *dst, size_t dst_size, const char *text, size_t max_chars) {
  if (!text) {
    dst[0] = 0;
    return;
  }
  while (*text == ' ' || *text == '\t') ++text;
  size_t n = strlen(text);
  while (n && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
  // The limit applies after trimming, so leading blanks do not use it up: with a limit of 7, "
  // Portugal " becomes "Portuga".
  if (n > max_chars) n = max_chars;
  // Leaves room for the terminator; dst_size must be at least 1.
  if (n > dst_size - 1) n = dst_size - 1;
  memcpy(dst, text, n);
  dst[n] = 0;
}

}  // namespace

void launcher_set_solar_country(LauncherState *s, const char *text) {
  if (!s) return;
  if (s->solar_supported) copy_trimmed(s->settings.solar_country, sizeof s->settings.solar_country, text, 7);
}

void launcher_set_solar_postal_code(LauncherState *s, const char *text) {
  if (!s) return;
  if (s->solar_supported)
    copy_trimmed(s->settings.solar_postal_code, sizeof s->settings.solar_postal_code, text, 15);
}

void launcher_set_solar_full_sun(LauncherState *s, int v) {
  if (!s) return;
  // Limits the value to 300 to 1200; without solar support the setting is not touched.
  if (s->solar_supported) s->settings.solar_full_sun = clampi(v, 300, 1200);
}

void launcher_set_solar_level(LauncherState *s, int v) {
  if (!s) return;
  if (s->solar_supported) s->settings.solar_level = clampi(v, 0, 8);
}

void launcher_set_solar_fixed(LauncherState *s, int fixed) {
  if (!s) return;
  if (s->solar_supported) s->settings.solar_fixed = fixed ? 1 : 0;
}

// ---- toggles ----

void launcher_toggle_affine_smoothing(LauncherState *s) {
  if (!s) return;
  // Where a support flag exists, an unsupported option keeps its stored value, so the choice is
  // not lost.
  if (s->affine_smoothing_supported) flip(&s->settings.affine_smoothing);
}
void launcher_toggle_frame_blend(LauncherState *s) {
  if (!s) return;
  if (s->frame_blend_supported) flip(&s->settings.frame_blend);
}
void launcher_toggle_frame_interp(LauncherState *s) {
  if (!s) return;
  flip(&s->settings.frame_interp);
}
void launcher_toggle_hd_textures(LauncherState *s) {
  if (!s) return;
  if (s->hd_textures_supported) flip(&s->settings.hd_textures);
}
void launcher_toggle_integer_scaling(LauncherState *s) {
  if (!s) return;
  if (s->integer_scaling_supported) flip(&s->settings.integer_scaling);
}
void launcher_toggle_memcard(LauncherState *s, int slot) {
  if (!s) return;
  // There are two card slots, and any other number is ignored.
  if (slot == 0 || slot == 1) flip(&s->settings.memcard_enabled[slot]);
}
void launcher_toggle_invert_x(LauncherState *s) {
  if (!s) return;
  flip(&s->settings.invert_x);
}
void launcher_toggle_invert_y(LauncherState *s) {
  if (!s) return;
  flip(&s->settings.invert_y);
}
void launcher_toggle_msu1(LauncherState *s) {
  if (!s) return;
  if (s->msu1_offered) flip(&s->settings.msu1_enabled);
}
void launcher_toggle_rewind(LauncherState *s) {
  if (!s) return;
  if (s->rewind_supported) flip(&s->settings.rewind_enabled);
}
void launcher_toggle_skip_fmv(LauncherState *s) {
  if (!s) return;
  flip(&s->settings.skip_fmv);
}
void launcher_toggle_hq_spu(LauncherState *s) {
  if (!s) return;
  flip(&s->settings.hq_spu);
}

void launcher_toggle_linear_filter(LauncherState *s) {
  if (!s) return;
  flip(&s->settings.linear_filter);
  // Sharp fractional wins over Linear in the label and the cycle, so it must be cleared for Linear
  // to show. Switching Linear off leaves it alone.
  if (s->settings.linear_filter && s->scaling_filter_supported) s->settings.sharp_fractional = 0;
}

void launcher_toggle_scanlines(LauncherState *s) {
  if (!s) return;
  if (!s->scanlines_supported) return;
  flip(&s->settings.scanlines);
  // Scanlines switched on with strength 0 start at 50, the same value launcher_scanline_strength
  // reports for an unset strength.
  if (s->settings.scanlines && s->settings.scanline_strength == 0) s->settings.scanline_strength = 50;
}

void launcher_toggle_stylus(LauncherState *s) {
  if (!s) return;
  // The setting is read by its sign: negative is off, and 0 or above is on. An untouched 0
  // therefore switches to -1 first, and then to 1.
  if (s->stylus_supported) s->settings.stylus = s->settings.stylus < 0 ? 1 : -1;
}
bool launcher_stylus_offered(const LauncherState *s) {
  if (!s) return false;
  return s->stylus_supported != 0;
}
bool launcher_stylus_on(const LauncherState *s) {
  if (!s) return false;
  return s->stylus_supported && s->settings.stylus >= 0;
}

void launcher_skip_msu1_patch(LauncherState *s) {
  if (!s) return;
  // Acts only while a patch is waiting, so a second call changes nothing.
  if (!s->msu1_patch_ready) return;
  s->msu1_patch_ready = 0;
  s->msu1_patch_done = 1;
}

// ---- renderer, internal resolution, audio, scanlines ----

bool launcher_render_threads_offered(const LauncherState *s) {
  if (!s) return false;
  // Offered only while renderer index 1 is selected, so a change of renderer can make the row
  // appear or vanish.
  return s->render_threads_supported && s->settings.renderer_index == 1;
}
bool launcher_render_threads_on(const LauncherState *s) {
  if (!s) return false;
  // A stored thread setting counts as off while the option is not offered.
  return launcher_render_threads_offered(s) && s->settings.render_thread;
}

bool launcher_renderer_offered(const LauncherState *s) {
  if (!s) return false;
  // An id list without entries hides the choice, in line with launcher_select_renderer, which
  // refuses to select from one.
  return s->renderer_supported && !(s->renderer_ids && s->renderer_count < 1);
}

int launcher_renderer_count(const LauncherState *s) {
  if (!s) return 0;
  // An empty id list means no renderers, whereas an empty label list falls back to the built-in
  // pair, just as renderer_text does.
  if (s->renderer_ids) return s->renderer_count < 1 ? 0 : s->renderer_count;
  if (s->renderer_labels) return s->renderer_count < 1 ? 2 : s->renderer_count;
  return 2;
}

namespace {

// Serves both the current choice and the items of the list. With labels alone, selection clamps a
// stale index so that the current choice still has a name, while a list item out of range gives
// "".
const char *renderer_text(const LauncherState *s, int i, bool selection) {
  if (s->renderer_ids) {
    // With ids an out-of-range index is not clamped even for the selection, because
    // launcher_sync_renderer_id takes no id for it either.
    if (i < 0 || i >= s->renderer_count) return "";
    // An empty or missing label falls through to the id, so the entry is still readable.
    if (s->renderer_labels && s->renderer_labels[i] && s->renderer_labels[i][0]) return s->renderer_labels[i];
    return s->renderer_ids[i] ? s->renderer_ids[i] : "";
  }
  if (s->renderer_labels && s->renderer_count >= 1) {
    if (selection) i = launcher_list_clamp(i, s->renderer_count);
    else if (i < 0 || i >= s->renderer_count) return "";
    return s->renderer_labels[i] ? s->renderer_labels[i] : "";
  }
  const char *name = nullptr;
  // There are two names here, and every index other than 0 takes the second.
  if (s->profile) name = s->profile->renderer_names[i == 0 ? 0 : 1];
  if (name) return name;
  return i == 0 ? "Software" : "OpenGL";
}

}  // namespace

const char *launcher_renderer_label(const LauncherState *s) {
  if (!s) return "";
  return renderer_text(s, s->settings.renderer_index, true);
}
const char *launcher_renderer_item(const LauncherState *s, int index) {
  if (!s) return "";
  return renderer_text(s, index, false);
}
const char *launcher_renderer_note(const LauncherState *s) {
  if (!s) return nullptr;
  return s->renderer_note;
}

bool launcher_internal_res_offered(const LauncherState *s) {
  if (!s) return false;
  return s->internal_res_supported && s->internal_res_labels && s->internal_res_values && s->internal_res_count >= 1;
}

int launcher_internal_res_count(const LauncherState *s) {
  if (!s) return 0;
  // Returning 0 when the choice is not offered keeps the index and item functions away from null
  // lists.
  return launcher_internal_res_offered(s) ? s->internal_res_count : 0;
}

int launcher_internal_res_index(const LauncherState *s) {
  if (!s) return -1;
  int n = launcher_internal_res_count(s);
  for (int i = 0; i < n; ++i)
    if (s->internal_res_values[i] == s->settings.internal_res) return i;
  // -1 means the stored value matches no entry; launcher_internal_res_label then yields "".
  return -1;
}

const char *launcher_internal_res_label(const LauncherState *s) {
  if (!s) return "";
  return launcher_internal_res_item(s, launcher_internal_res_index(s));
}

const char *launcher_internal_res_item(const LauncherState *s, int index) {
  if (!s) return "";
  if (index < 0 || index >= launcher_internal_res_count(s)) return "";
  return s->internal_res_labels[index] ? s->internal_res_labels[index] : "";
}

const char *launcher_internal_res_note(const LauncherState *s) {
  if (!s) return nullptr;
  return launcher_internal_res_offered(s) ? s->internal_res_note : nullptr;
}

const char *launcher_audio_device_label(const LauncherState *s) {
  if (!s) return "";
  return s->settings.audio_device[0] ? s->settings.audio_device : "(system default)";
}

int launcher_scanline_strength(const LauncherState *s) {
  if (!s) return 0;
  int v = s->settings.scanline_strength;
  // Anything outside 1 to 100 is reported as 50, without changing the setting.
  return v >= 1 && v <= 100 ? v : 50;
}

const char *launcher_hotkey_name(int action) {
  // The position is the action number, so the order must follow the hotkey actions, and a new
  // action needs its name here; a missing one would leave a null entry.
  static const char *const names[kLauncherHotkeys] = {
      "Fullscreen",   "Reset",       "Pause",           "Pause (dimmed)", "Fast-forward",     "Window bigger",
      "Window smaller", "Volume up", "Volume down",     "FPS readout",    "Toggle renderer",  "Solar level up",
      "Solar level down", "Resume live solar", "Rewind", "Save states menu", "Open launcher", "Fast-forward toggle"};
  if (action < 0 || action >= kLauncherHotkeys) return "?";
  return names[action];
}

// ---- Quick Mods ----

bool launcher_mods_changeable(const LauncherState *s) {
  if (!s) return false;
  // A disc build blocks changes whatever the media kind.
  if (s->disc_build_flag || s->build_job_running) return false;
  // Only media kind 1 also needs a selected file with disc status 1; other kinds, or no profile,
  // can change mods at once.
  if (!s->profile || s->profile->media_kind != 1) return true;
  return s->rom_selected && s->disc_status == 1;
}

const char *launcher_vsync_override_mod(const LauncherState *s) {
  if (!s) return nullptr;
  // The returned name lives in this static buffer and is overwritten by a later call that finds a
  // mod.
  static char name[128];
  const ProviderOps *p = s->provider;
  if (!p || !p->feature_count || !p->feature_get) return nullptr;
  static ProviderFeatureInfo info;
  int32_t n = p->feature_count(p->context);
  for (int32_t i = 0; i < n; ++i) {
    // Cleared for each feature, so fields the provider does not fill in cannot carry over from the
    // one before.
    memset(&info, 0, sizeof info);
    // A feature that cannot be read is skipped, and the search goes on.
    if (!p->feature_get(p->context, i, &info)) continue;
    // The first enabled feature that disables vsync decides; later ones are not looked at.
    if (info.enabled && info.disables_vsync) {
      // A feature without a name is shown by its id.
      if (info.name[0]) launcher_text_copy_bounded(name, sizeof name, info.name, sizeof info.name);
      else launcher_text_copy_bounded(name, sizeof name, info.feature_id, sizeof info.feature_id);
      return name;
    }
  }
  return nullptr;
}

// ---- widest label ----

int launcher_measure_cycle(const LauncherState *s, LauncherCycleFn cycle, LauncherLabelFn label,
                           LauncherMeasureFn measure, void *user) {
  if (!s) return 0;
  // Cycling runs on a copy, so the user's settings do not change. The copy and the table are
  // static and shared, so cycle, label and measure must not call back into this function.
  static LauncherState scratch;
  static char seen[64][64];
  if (!s || !cycle || !label) return 0;
  // The copy is shallow: its pointers still lead to the host's lists, so cycle may only alter
  // fields held in the state itself.
  memcpy(&scratch, s, sizeof scratch);
  int count = 0;
  while (count < 64) {
    char text[64];
    // Copied at once, because many label functions reuse a static buffer that the next call
    // overwrites.
    launcher_text_copy(text, sizeof text, label(&scratch));
    // Compares with every label seen, not just the first, because an unlisted start value never
    // returns. Antialias 3 gives "On", "Off", "2x", "4x", "8x" and then "Off" again, which ends
    // the loop with 5.
    for (int i = 0; i < count; ++i)
      if (strcmp(seen[i], text) == 0) return count;
    memcpy(seen[count], text, sizeof text);
    ++count;
    // Runs once for each distinct label, so the caller can keep the widest.
    if (measure) measure(seen[count - 1], user);
    cycle(&scratch);
  }
  return count;
}
