/*
 * Checks the launcher's option functions against a LauncherState that starts zero-filled: cyclers
 * that step a setting, labels that turn it into text, setters that clamp or refuse input, and
 * toggles behind capability flags. Many tests are tables whose rows pair a function with the field
 * or text it must produce, run by one loop at the end. A test usually calls a function before its
 * capability flag is set, expects no change, then sets the flag and calls again, so the order of
 * statements matters. Within a test the state is mostly shared, and later steps build on what
 * earlier ones left. The closing tests run functions on a zero-filled state and on a null one.
 */
#include "launcher_pages/settings/launcher_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "launcher_pages/bindings/launcher_binds.h"
#include "launcher_pages/settings/launcher_bios.h"
#include "launcher_pages/settings/launcher_media.h"
#include "launcher_pages/sections/sections_controllers.h"
#include "launcher_pages/settings/launcher_predicates.h"
#include "launcher_pages/settings/launcher_saves.h"
#include "mods/provider.h"
#include "state_support.h"

using lptest::zero_state;

namespace {

using Field = std::function<int32_t &(LauncherState &)>;

// One row of the cycler table. The loop gives each row its own state, runs setup, seeds the field
// from walk[0] and then calls cycle once for each further element.
struct CycleCase {
  // Shown only when a step fails, so near-identical rows need distinct names to be told apart.
  const char *name;
  LauncherCycleFn cycle;
  // Returns a reference, so the same accessor both seeds the setting and reads it back after each
  // step.
  Field field;
  // Turns on the capability flags the cycler checks. It must hold a callable even when there is
  // nothing to do, because the loop calls it for each row and an empty std::function throws.
  std::function<void(LauncherState &)> setup;
  // Needs at least one element, since walk[0] is read unconditionally. {3, 0} means a single call
  // that must turn 3 into 0, while {0, 2, 4, 8, 0} makes four calls and ends by checking the wrap.
  std::vector<int> walk;  // start value, then the value after each step
};

// The explicit int32_t & return type matters: without it the lambda would return a copy, which
// cannot bind to the reference that Field promises.
#define FIELD(f) [](LauncherState &s) -> int32_t & { return s.settings.f; }
// Leaves the state zero-filled, so a row using it also shows what a cycler does while its
// capability flags are 0.
#define NOSETUP [](LauncherState &) {}

}  // namespace

// Values on a cycler's list step to the next one and wrap at the end. Values off the list are
// handled differently by each cycler: antialias 3 goes to the first value 0, whereas present
// target 60 counts as the first entry and moves on to 90. Supersampling clamps to 1..4 before
// stepping, so -3 gives 2 and 9 gives 1. Rewind interval 16 steps as if it were 15 and gives 30.
TEST(LauncherCyclers, ValueOrdersAndFallbacks) {
  // In the aspect rows, bit i of aspect_mask permits index i, and index 0 stays reachable without
  // a bit. Mask 2 therefore alternates 0 and 1, mask 4 skips from 0 to 2, and mask 6 (2 + 4) walks
  // 0, 1, 2. The rows marked unsupported expect the seeded value back unchanged.
  const std::vector<CycleCase> cases = {
      {"antialias", launcher_cycle_antialias, FIELD(antialias), NOSETUP, {0, 2, 4, 8, 0}},
      {"antialias off-order", launcher_cycle_antialias, FIELD(antialias), NOSETUP, {3, 0}},
      {"fmv", launcher_cycle_fmv_filter, FIELD(fmv_filter), [](LauncherState &s) { s.fmv_filter_supported = 1; },
       {1, 2, 3, 4, 1}},
      {"fmv below", launcher_cycle_fmv_filter, FIELD(fmv_filter), [](LauncherState &s) { s.fmv_filter_supported = 1; },
       {0, 1}},
      {"fmv above", launcher_cycle_fmv_filter, FIELD(fmv_filter), [](LauncherState &s) { s.fmv_filter_supported = 1; },
       {9, 1}},
      {"fmv unsupported", launcher_cycle_fmv_filter, FIELD(fmv_filter), NOSETUP, {2, 2}},
      {"sample rate", launcher_cycle_sample_rate, FIELD(audio_rate), NOSETUP, {32040, 32000, 44100, 48000, 32040}},
      {"sample rate 22050", launcher_cycle_sample_rate, FIELD(audio_rate), NOSETUP, {22050, 32000}},
      {"present", launcher_cycle_present_target, FIELD(present_target), NOSETUP, {0, 90, 120, 144, 165, 240, 0}},
      {"present off-order", launcher_cycle_present_target, FIELD(present_target), NOSETUP, {60, 90}},
      {"rewind buffer", launcher_cycle_rewind_buffer, FIELD(rewind_buffer),
       [](LauncherState &s) { s.rewind_supported = 1; }, {50, 100, 150, 200, 50}},
      {"rewind buffer off-order", launcher_cycle_rewind_buffer, FIELD(rewind_buffer),
       [](LauncherState &s) { s.rewind_supported = 1; }, {0, 100}},
      {"rewind buffer unsupported", launcher_cycle_rewind_buffer, FIELD(rewind_buffer), NOSETUP, {50, 50}},
      {"rewind interval", launcher_cycle_rewind_interval, FIELD(rewind_interval),
       [](LauncherState &s) { s.rewind_supported = 1; }, {1, 4, 8, 12, 15, 30, 1}},
      {"rewind interval 16", launcher_cycle_rewind_interval, FIELD(rewind_interval),
       [](LauncherState &s) { s.rewind_supported = 1; }, {16, 30}},
      {"supersampling", launcher_cycle_supersampling, FIELD(supersampling), NOSETUP, {1, 2, 3, 4, 1}},
      {"supersampling 0", launcher_cycle_supersampling, FIELD(supersampling), NOSETUP, {0, 2}},
      {"supersampling -3", launcher_cycle_supersampling, FIELD(supersampling), NOSETUP, {-3, 2}},
      {"supersampling 9", launcher_cycle_supersampling, FIELD(supersampling), NOSETUP, {9, 1}},
      {"window width", launcher_cycle_window_width, FIELD(window_width), NOSETUP, {960, 1280, 1600, 1920, 960}},
      {"window width 1000", launcher_cycle_window_width, FIELD(window_width), NOSETUP, {1000, 1280}},
      {"texture no list", launcher_cycle_texture_filter, FIELD(texture_filter), NOSETUP, {0, 1, 0}},
      {"texture no list 5", launcher_cycle_texture_filter, FIELD(texture_filter), NOSETUP, {5, 0}},
      {"screen model built-in", launcher_cycle_screen_model, FIELD(screen_model), NOSETUP, {0, 1, 2, 3, 0}},
      {"screen model negative", launcher_cycle_screen_model, FIELD(screen_model), NOSETUP, {-1, 1}},
      {"screen model large", launcher_cycle_screen_model, FIELD(screen_model), NOSETUP, {7, 0}},
      {"language none", launcher_cycle_language, FIELD(language_index), NOSETUP, {0, 0}},
      {"screen layout none", launcher_cycle_screen_layout, FIELD(screen_layout), NOSETUP, {0, 0}},
      {"aspect no mask", launcher_cycle_aspect, FIELD(aspect_index), NOSETUP, {0, 0}},
      {"aspect 16:9 only", launcher_cycle_aspect, FIELD(aspect_index), [](LauncherState &s) { s.aspect_mask = 2; },
       {0, 1, 0, 1}},
      {"aspect 21:9 only", launcher_cycle_aspect, FIELD(aspect_index), [](LauncherState &s) { s.aspect_mask = 4; },
       {0, 2, 0}},
      {"aspect all", launcher_cycle_aspect, FIELD(aspect_index), [](LauncherState &s) { s.aspect_mask = 6; },
       {0, 1, 2, 0}},
      {"aspect clamped first", launcher_cycle_aspect, FIELD(aspect_index), [](LauncherState &s) { s.aspect_mask = 6; },
       {9, 0}},
      {"aspect locked", launcher_cycle_aspect, FIELD(aspect_index),
       [](LauncherState &s) {
         // Mask 6 would normally let index 0 step to 1. With aspect_locked, aspect_lock and a
         // non-zero fullscreen_mode together, the index has to stay at 0.
         s.aspect_mask = 6;
         s.aspect_locked = 1;
         s.settings.aspect_lock = 1;
         s.settings.fullscreen_mode = 1;
       },
       {0, 0}},
      {"aspect lock needs fullscreen", launcher_cycle_aspect, FIELD(aspect_index),
       [](LauncherState &s) {
         // The same lock as in the row above but with fullscreen_mode left at 0, so the step from
         // 0 to 1 goes through. The pair pins down that the lock takes effect in fullscreen.
         s.aspect_mask = 6;
         s.aspect_locked = 1;
         s.settings.aspect_lock = 1;
       },
       {0, 1}},
  };
  for (const CycleCase &c : cases) {
    // A new state per row keeps one row's capability flags from leaking into the next, which would
    // make the unsupported rows fail.
    auto s = zero_state();
    c.setup(*s);
    // Seeding comes after setup so that the start value stands even if a setup function should
    // write the same field.
    c.field(*s) = c.walk[0];
    // Starts at 1 because element 0 is the seed. A mismatch does not stop the loop, and the next
    // step continues from what the cycler really stored, so one wrong step can produce several
    // failures in the same row.
    for (size_t i = 1; i < c.walk.size(); ++i) {
      c.cycle(s.get());
      EXPECT_EQ(c.field(*s), c.walk[i]) << c.name << " step " << i;
    }
  }
}

// Covers the shared index rules for lists supplied by the host, then the cyclers and labels that
// work on such lists. Stepping and displaying treat a bad index differently, and languages follow
// a stepping rule of their own.
TEST(LauncherCyclers, HostListRule) {
  // A negative index counts as entry 0 before the step, so -1 in a list of three gives 1 and not
  // 0. With a single entry, -5 becomes 0 and the step wraps back to 0.
  EXPECT_EQ(launcher_list_next(-1, 3), 1);
  EXPECT_EQ(launcher_list_next(-5, 1), 0);
  EXPECT_EQ(launcher_list_next(0, 3), 1);
  EXPECT_EQ(launcher_list_next(2, 3), 0);
  // An index past the end restarts at 0. A plain (9 + 1) % 3 would give 1, so a bare modulo cannot
  // replace this rule.
  EXPECT_EQ(launcher_list_next(9, 3), 0);
  // Clamping pins to the nearest end instead of wrapping: -2 becomes 0 and 7 becomes 2, the last
  // of three.
  EXPECT_EQ(launcher_list_clamp(-2, 3), 0);
  EXPECT_EQ(launcher_list_clamp(7, 3), 2);

  // The state is handed a pointer to this array, so the array has to stay alive for as long as the
  // state is used.
  static const char *const layouts[] = {"Stacked", "Side", "Single"};
  auto s = zero_state();
  s->screen_layouts = layouts;
  s->screen_layout_count = 3;
  // Same rule as launcher_list_next: -1 counts as entry 0, so one step lands on 1, "Side".
  s->settings.screen_layout = -1;
  launcher_cycle_screen_layout(s.get());
  EXPECT_EQ(s->settings.screen_layout, 1);
  EXPECT_STREQ(launcher_screen_layout_label(s.get()), "Side");
  // Index 40 is displayed as the last entry, yet stepping from it gives 0. Both agree with
  // treating it as index 2: "Single" is shown, and the step after it wraps.
  s->settings.screen_layout = 40;
  EXPECT_STREQ(launcher_screen_layout_label(s.get()), "Single");
  launcher_cycle_screen_layout(s.get());
  EXPECT_EQ(s->settings.screen_layout, 0);

  // Host aspect lists take precedence over the mask.
  static const char *const aspects[] = {"8:7", "4:3"};
  s->aspect_labels = aspects;
  s->aspect_count = 2;
  // Index 1 is the last of the two host entries, so one step wraps to 0. aspect_mask is still 0
  // here and plays no part.
  s->settings.aspect_index = 1;
  launcher_cycle_aspect(s.get());
  EXPECT_EQ(s->settings.aspect_index, 0);
  // The text must come from the host's array, which shows that the label follows the same
  // precedence as the cycler.
  EXPECT_STREQ(launcher_aspect_label(s.get()), "8:7");

  // Languages step by (index + 1) mod count, the index taken as stored.
  static const char *const languages[] = {"English", "Deutsch", "Fran\303\247ais"};
  // The array holds one name with its non-ASCII letter as two octal-escaped UTF-8 bytes. Octal
  // escapes end after three digits, whereas a hexadecimal escape would swallow the "a" that
  // follows.
  s->language_labels = languages;
  s->language_count = 3;
  // (-1 + 1) % 3 is 0, while the screen layout cycler above turns the same -1 into 1. Moving
  // languages to the shared list rule would break this check.
  s->settings.language_index = -1;
  launcher_cycle_language(s.get());
  EXPECT_EQ(s->settings.language_index, 0);
  s->settings.language_index = 2;
  launcher_cycle_language(s.get());
  EXPECT_EQ(s->settings.language_index, 0);
  // The label clamps even though the cycler does not: index 5 shows the last of the three names.
  s->settings.language_index = 5;
  EXPECT_STREQ(launcher_language_label(s.get()), languages[2]);
}

// The texture filter setting stores a value from the host's value list and not a position in it,
// so label and cycler must both look the value up first.
TEST(LauncherCyclers, TextureFilterList) {
  static const char *const labels[] = {"Point", "Linear", "xBR"};
  // Runs parallel to labels, with texture_filter_count giving the length of both. The gaps between
  // the values make a mix-up of value and index show: 3 is the value at index 1.
  static const int32_t values[] = {0, 3, 7};
  auto s = zero_state();
  s->texture_filter_labels = labels;
  s->texture_filter_values = values;
  s->texture_filter_count = 3;
  // Value 3 is found at index 1, "Linear". The first step moves to index 2 and stores 7, and the
  // second wraps to index 0 and stores 0.
  s->settings.texture_filter = 3;
  EXPECT_STREQ(launcher_texture_filter_label(s.get()), "Linear");
  launcher_cycle_texture_filter(s.get());
  EXPECT_EQ(s->settings.texture_filter, 7);
  launcher_cycle_texture_filter(s.get());
  EXPECT_EQ(s->settings.texture_filter, 0);
  // 5 is not in the value list. The label falls back to the first entry, and a step selects that
  // first entry instead of moving past it.
  s->settings.texture_filter = 5;
  EXPECT_STREQ(launcher_texture_filter_label(s.get()), "Point");
  launcher_cycle_texture_filter(s.get());
  EXPECT_EQ(s->settings.texture_filter, 0);
}

// The three-way scaling filter is spread over two settings, linear_filter and sharp_fractional, so
// the walk is checked through its label and not through one field.
TEST(LauncherCyclers, ScalingFilterWalk) {
  auto s = zero_state();
  // Has to run while scaling_filter_supported is still 0, otherwise the cycler would rightly
  // change the setting.
  launcher_cycle_scaling_filter(s.get());
  EXPECT_EQ(s->settings.linear_filter, 0) << "needs the capability";
  s->scaling_filter_supported = 1;
  // Three choices but four entries: the walk starts at Nearest, so the third step returns there
  // and the fourth shows that the round begins again.
  const char *expected[] = {"Linear", "Sharp fractional", "Nearest", "Linear"};
  EXPECT_STREQ(launcher_scaling_filter_label(s.get()), "Nearest");
  for (const char *e : expected) {
    launcher_cycle_scaling_filter(s.get());
    EXPECT_STREQ(launcher_scaling_filter_label(s.get()), e);
  }
  // With both flags set, sharp_fractional decides the label. A plain "Linear" therefore needs
  // sharp_fractional to be 0.
  s->settings.linear_filter = 1;
  s->settings.sharp_fractional = 1;
  EXPECT_STREQ(launcher_scaling_filter_label(s.get()), "Sharp fractional");
}

// Checks the text for ordinary, fallback and out-of-range values. A value off the list may have
// its own text (antialias 6 shows "On"), show the first entry (rewind buffer 7 shows "50") or be
// clamped (supersampling 12 shows "4x").
TEST(LauncherLabels, Texts) {
  auto s = zero_state();
  LauncherSettings &t = s->settings;
  // The window size rows derive the height from width and aspect, dropping the fraction: 960 * 3 /
  // 4 = 720, 1280 * 9 / 16 = 720, and 1920 * 9 / 21 = 822.86, shown as 822. Width 0 falls back to
  // 960, and aspect -4 counts as index 0, so 1600 gives 1200.
  struct {
    // Writes through the reference t into the shared state. Values persist from row to row, so a
    // row has to set each field its label depends on, as the window size rows do with width and
    // aspect.
    std::function<void()> set;
    LauncherLabelFn label;
    // In the window size texts, \xC3\x97 is the UTF-8 multiplication sign. The space after it also
    // ends the hexadecimal escape, which would otherwise absorb the digits of the height.
    const char *want;
  } cases[] = {
      {[&] { t.antialias = 0; }, launcher_antialias_label, "Off"},
      {[&] { t.antialias = 8; }, launcher_antialias_label, "8x"},
      {[&] { t.antialias = 6; }, launcher_antialias_label, "On"},
      {[&] { t.fmv_filter = 3; }, launcher_fmv_filter_label, "Sharp"},
      {[&] { t.fmv_filter = 0; }, launcher_fmv_filter_label, "Bicubic"},
      {[&] { t.audio_rate = 22050; }, launcher_sample_rate_label, "22050 Hz"},
      {[&] { t.present_target = 0; }, launcher_present_target_label, "Display refresh"},
      {[&] { t.present_target = 144; }, launcher_present_target_label, "144 fps"},
      {[&] { t.rewind_buffer = 150; }, launcher_rewind_buffer_label, "150"},
      {[&] { t.rewind_buffer = 7; }, launcher_rewind_buffer_label, "50"},
      {[&] { t.rewind_interval = 12; }, launcher_rewind_interval_label, "12"},
      {[&] { t.rewind_interval = 16; }, launcher_rewind_interval_label, "15"},
      {[&] { t.supersampling = 0; }, launcher_supersampling_label, "1x"},
      {[&] { t.supersampling = 3; }, launcher_supersampling_label, "3x"},
      {[&] { t.supersampling = 12; }, launcher_supersampling_label, "4x"},
      {[&] { t.window_width = 0, t.aspect_index = 0; }, launcher_window_size_label, "960 \xC3\x97 720"},
      {[&] { t.window_width = 1280, t.aspect_index = 1; }, launcher_window_size_label, "1280 \xC3\x97 720"},
      {[&] { t.window_width = 1920, t.aspect_index = 2; }, launcher_window_size_label, "1920 \xC3\x97 822"},
      {[&] { t.window_width = 1600, t.aspect_index = -4; }, launcher_window_size_label, "1600 \xC3\x97 1200"},
      {[&] { t.texture_filter = 0; }, launcher_texture_filter_label, "Nearest"},
      {[&] { t.texture_filter = 2; }, launcher_texture_filter_label, "Bilinear"},
      {[&] { t.screen_model = 3; }, launcher_screen_model_label, "Trinitron"},
      {[&] { t.screen_model = -2; }, launcher_screen_model_label, "Raw"},
      {[&] { t.aspect_index = 1; }, launcher_aspect_label, "16:9 (Widescreen)"},
      {[&] { t.aspect_index = 8; }, launcher_aspect_label, "21:9 (Ultrawide)"},
      {[&] { t.vsync_mode = 2; }, launcher_vsync_label, "Off"},
      {[&] { t.vsync_mode = 3; }, launcher_vsync_label, "Adaptive"},
      {[&] { t.vsync_mode = 0; }, launcher_vsync_label, "On"},
      {[&] { t.fullscreen_mode = -1; }, launcher_fullscreen_label, "Off"},
      {[&] { t.fullscreen_mode = 1; }, launcher_fullscreen_label, "Borderless"},
      {[&] { t.fullscreen_mode = 9; }, launcher_fullscreen_label, "Exclusive"},
      {[&] {}, launcher_screen_layout_label, "Default"},
      {[&] {}, launcher_language_label, ""},
      {[&] { t.audio_device[0] = 0; }, launcher_audio_device_label, "(system default)"},
  };
  for (auto &c : cases) {
    c.set();
    EXPECT_STREQ(c.label(s.get()), c.want);
  }
  // Without a state the vsync label equals the one for vsync_mode 0.
  EXPECT_STREQ(launcher_vsync_label(nullptr), "On");
  // Valid hotkey indices run from 0 to 17. The two "?" checks sit just outside each end, so adding
  // a hotkey means moving the upper one.
  EXPECT_STREQ(launcher_hotkey_name(0), "Fullscreen");
  EXPECT_STREQ(launcher_hotkey_name(16), "Open launcher");
  EXPECT_STREQ(launcher_hotkey_name(17), "Fast-forward toggle");
  EXPECT_STREQ(launcher_hotkey_name(18), "?");
  EXPECT_STREQ(launcher_hotkey_name(-1), "?");
  // Position and value coincide here because the run-ahead list starts at 0 frames. Window scales
  // start at 1, so position 5 is "6x".
  EXPECT_STREQ(launcher_run_ahead_frames[4].label, "4 frames");
  EXPECT_STREQ(launcher_window_scales[5].label, "6x");
  // Value 2 is the one labelled "Off" above. The vsync list is therefore not sorted by value, and
  // a position in it must not be stored as the mode.
  EXPECT_EQ(launcher_vsync_modes[0].value, 2);
}

// Integer setters pull values into range, but a bad slot number is either clamped or ignored
// depending on the setter, and some setters do nothing until their capability flag is set.
TEST(LauncherSetters, Clamps) {
  auto s = zero_state();
  LauncherSettings &t = s->settings;
  // Each row pairs a setter with a getter for the field it writes. Both capture s and t by
  // reference, so they act on the state declared above.
  struct {
    std::function<void(int)> set;
    std::function<int()> get;
    // Pairs of input and expected stored value, applied in order without a reset. For volume the
    // order matters because the input is a change: 0 + 5 = 5, then -20 stops at 0, +98 gives 98,
    // +5 stops at 100, and another +5 stays there.
    std::vector<std::pair<int, int>> io;
    const char *name;
  } cases[] = {
      {[&](int v) { launcher_set_window_scale(s.get(), v); }, [&] { return t.window_scale; },
       {{0, 1}, {-4, 1}, {3, 3}, {6, 6}, {9, 6}}, "window scale"},
      {[&](int v) { launcher_set_fullscreen_mode(s.get(), v); }, [&] { return t.fullscreen_mode; },
       {{-1, 0}, {1, 1}, {7, 2}}, "fullscreen"},
      {[&](int v) { launcher_set_pad_deadzone(s.get(), 3, v); }, [&] { return t.deadzone[3]; },
       {{-5, 0}, {40, 40}, {250, 100}}, "deadzone"},
      {[&](int v) { launcher_adjust_volume(s.get(), v); }, [&] { return t.volume; },
       {{5, 5}, {-20, 0}, {98, 98}, {5, 100}, {5, 100}}, "volume"},
      {[&](int v) { launcher_set_mouse_button(s.get(), 1, v); }, [&] { return t.mouse_buttons[1]; },
       {{4, 4}, {-9, -1}}, "mouse button"},
  };
  for (auto &c : cases)
    for (auto [in, out] : c.io) {
      c.set(in);
      EXPECT_EQ(c.get(), out) << c.name << " " << in;
    }
  // A player number outside 0..7 is clamped, so 20 writes player 7 and -3 writes player 0.
  launcher_set_pad_deadzone(s.get(), 20, 55);
  EXPECT_EQ(t.deadzone[7], 55) << "player clamped to 7";
  launcher_set_pad_deadzone(s.get(), -3, 44);
  EXPECT_EQ(t.deadzone[0], 44);
  // Button slot 3 is past the last slot and is ignored. Clamping would have put 9 in slot 2 and
  // wrapping would have put it in slot 0, so both are checked.
  launcher_set_mouse_button(s.get(), 3, 9);
  EXPECT_EQ(t.mouse_buttons[0], 0);
  EXPECT_EQ(t.mouse_buttons[2], 0);

  // Capability-gated setters.
  launcher_set_run_ahead(s.get(), 3);
  // The request for 3 frames came before run_ahead_supported was set, so it must leave no trace.
  EXPECT_EQ(t.run_ahead, 0);
  s->run_ahead_supported = 1;
  // The range is 0..4 frames: 9 becomes 4, and the -1 below becomes 0.
  launcher_set_run_ahead(s.get(), 9);
  EXPECT_EQ(t.run_ahead, 4);
  launcher_set_run_ahead(s.get(), -1);
  EXPECT_EQ(t.run_ahead, 0);
  launcher_set_scanline_strength(s.get(), 70);
  EXPECT_EQ(t.scanline_strength, 0);
  s->scanlines_supported = 1;
  // The floor is 1, not 0, so both 0 and -3 store 1. A strength of 0 therefore does not come from
  // this setter; the toggle test covers how 0 is treated.
  for (auto [in, out] : std::vector<std::pair<int, int>>{{0, 1}, {-3, 1}, {70, 70}, {300, 100}}) {
    launcher_set_scanline_strength(s.get(), in);
    EXPECT_EQ(t.scanline_strength, out) << in;
  }
  launcher_set_vsync_mode(s.get(), 3);
  EXPECT_EQ(t.vsync_mode, 0);
  s->vsync_supported = 1;
  launcher_set_vsync_mode(s.get(), 3);
  EXPECT_EQ(t.vsync_mode, 3);
  // An unknown mode is dropped and the previous one kept. Clamping 7 to the highest mode would
  // also give 3, so this check alone does not tell the two apart.
  launcher_set_vsync_mode(s.get(), 7);
  EXPECT_EQ(t.vsync_mode, 3);
  // Toggling from Adaptive (3) goes to Off (2), and toggling again gives plain On (1). The earlier
  // Adaptive choice is not restored.
  launcher_toggle_vsync(s.get());
  EXPECT_EQ(t.vsync_mode, 2);
  launcher_toggle_vsync(s.get());
  EXPECT_EQ(t.vsync_mode, 1);
}

// The mouse range is 0.01..0.5 and the gyro range 0.25..4. NaN compares false with everything, so
// a clamp made only of "below low" and "above high" tests would let it through; the setters must
// turn it into the lower bound.
TEST(LauncherSetters, FloatClampsTreatNanAsOutOfRange) {
  auto s = zero_state();
  struct {
    // One input with the expected result of each setter. For example, 0.2 is kept for the mouse
    // but raised to 0.25 for the gyro, and 2 is cut to 0.5 for the mouse but kept for the gyro.
    float in, mouse, gyro;
  } cases[] = {
      {0.2f, 0.2f, 0.25f}, {0.001f, 0.01f, 0.25f}, {9.f, 0.5f, 4.f}, {2.f, 0.5f, 2.f},
      {NAN, 0.01f, 0.25f}, {INFINITY, 0.5f, 4.f}, {-INFINITY, 0.01f, 0.25f},
  };
  // Runs before motion_supported is set; the setting must keep its zero, which lies below the
  // range the setter would store.
  launcher_set_gyro_sensitivity(s.get(), 2.f);
  EXPECT_EQ(s->settings.gyro_sensitivity, 0.f) << "needs motion support";
  s->motion_supported = 1;
  for (auto c : cases) {
    // The mouse setter also returns the clamped value, so a caller can show what was stored.
    // Return value and field are checked separately.
    EXPECT_FLOAT_EQ(launcher_set_mouse_sensitivity(s.get(), c.in), c.mouse) << c.in;
    EXPECT_FLOAT_EQ(s->settings.mouse_sensitivity, c.mouse);
    launcher_set_gyro_sensitivity(s.get(), c.in);
    EXPECT_FLOAT_EQ(s->settings.gyro_sensitivity, c.gyro) << c.in;
  }
}

TEST(LauncherSetters, TextsAndSolar) {
  auto s = zero_state();
  // Longer than both fields it is copied into, so each setter has to cut it. The expected lengths,
  // 127 and 511, leave room for the terminator.
  std::string long_text(700, 'x');
  launcher_set_audio_device(s.get(), long_text.c_str());
  EXPECT_EQ(strlen(s->settings.audio_device), 127u);
  // A null text clears the setting and does not leave the old device name in place.
  launcher_set_audio_device(s.get(), nullptr);
  EXPECT_STREQ(s->settings.audio_device, "");
  launcher_set_msu1_dir(s.get(), long_text.c_str());
  EXPECT_EQ(strlen(s->settings.msu1_dir), 511u);
  launcher_set_hd_pack_dir(s.get(), "/packs/hd");
  EXPECT_STREQ(s->settings.hd_pack_dir, "/packs/hd");

  launcher_set_solar_country(s.get(), "DE");
  EXPECT_STREQ(s->settings.solar_country, "") << "needs the solar sensor";
  s->solar_supported = 1;
  // Spaces and tabs are trimmed before the text is cut to seven characters. Cutting first would
  // spend part of the limit on the leading blanks and give a shorter code.
  launcher_set_solar_country(s.get(), " \tUSA-LONGNAME\t ");
  EXPECT_STREQ(s->settings.solar_country, "USA-LON");
  launcher_set_solar_postal_code(s.get(), "  10115  ");
  EXPECT_STREQ(s->settings.solar_postal_code, "10115");
  // Twenty digits are cut to the first 15, which is as much as the postal code setting keeps.
  launcher_set_solar_postal_code(s.get(), "12345678901234567890");
  EXPECT_STREQ(s->settings.solar_postal_code, "123456789012345");
  launcher_set_solar_postal_code(s.get(), nullptr);
  EXPECT_STREQ(s->settings.solar_postal_code, "");
  // The accepted range is 300..1200, so 100 is raised to the floor and 5000 lowered to the
  // ceiling.
  for (auto [in, out] : std::vector<std::pair<int, int>>{{100, 300}, {800, 800}, {5000, 1200}}) {
    launcher_set_solar_full_sun(s.get(), in);
    EXPECT_EQ(s->settings.solar_full_sun, out);
  }
  // Levels run from 0 to 8; values outside go to the nearer end.
  for (auto [in, out] : std::vector<std::pair<int, int>>{{-1, 0}, {5, 5}, {9, 8}}) {
    launcher_set_solar_level(s.get(), in);
    EXPECT_EQ(s->settings.solar_level, out);
  }
  // Any non-zero input here must be stored as 1, not as the raw 5.
  launcher_set_solar_fixed(s.get(), 5);
  EXPECT_EQ(s->settings.solar_fixed, 1);
  launcher_set_solar_fixed(s.get(), 0);
  EXPECT_EQ(s->settings.solar_fixed, 0);
}

// The renderer choice is kept as an index and an id that must change together. Choosing a custom
// shader also switches the renderer, so the steps share one state and depend on their order.
TEST(LauncherSetters, RendererAndShader) {
  auto s = zero_state();
  // Zero state: two built-in renderers.
  EXPECT_EQ(launcher_renderer_count(s.get()), 2);
  EXPECT_STREQ(launcher_renderer_item(s.get(), 0), "Software");
  EXPECT_STREQ(launcher_renderer_item(s.get(), 1), "OpenGL");
  // The two built-in renderers are counted even though the option is not offered; offering it also
  // needs renderer_supported.
  EXPECT_FALSE(launcher_renderer_offered(s.get()));
  launcher_select_renderer(s.get(), 1);
  EXPECT_EQ(s->settings.renderer_index, 0) << "needs renderer support";
  s->renderer_supported = 1;
  // Index 5 is clamped to the last built-in renderer, 1. The id stays empty because the host has
  // supplied no id list yet.
  launcher_select_renderer(s.get(), 5);
  EXPECT_EQ(s->settings.renderer_index, 1);
  EXPECT_STREQ(s->settings.renderer_id, "");

  static const char *const ids[] = {"vk", "gl", "sw"};
  // The empty middle label is deliberate: it makes the renderer item fall back to the id at the
  // same position.
  static const char *const labels[] = {"Vulkan", "", "Software"};
  s->renderer_ids = ids;
  s->renderer_labels = labels;
  s->renderer_count = 3;
  // Index 9 is clamped to 2, and the id at that position is stored along with it.
  launcher_select_renderer(s.get(), 9);
  EXPECT_EQ(s->settings.renderer_index, 2);
  EXPECT_STREQ(s->settings.renderer_id, "sw");
  EXPECT_STREQ(launcher_renderer_item(s.get(), 1), "gl") << "empty label shows the id";
  // Reading an item past the end gives an empty text, whereas selecting past the end clamps.
  EXPECT_STREQ(launcher_renderer_item(s.get(), 3), "");
  EXPECT_STREQ(launcher_renderer_label(s.get()), "Software");
  // An id list with a count of 0 means no renderers at all. The built-in pair does not come back,
  // so selecting has nothing to clamp to and must leave index 2 alone.
  s->renderer_count = 0;
  EXPECT_FALSE(launcher_renderer_offered(s.get()));
  EXPECT_EQ(launcher_renderer_count(s.get()), 0);
  launcher_select_renderer(s.get(), 0);
  EXPECT_EQ(s->settings.renderer_index, 2) << "ids with no count: nothing happens";

  // Restores the list so that the shader step below can find a renderer to switch to.
  s->renderer_count = 3;
  launcher_set_custom_shader(s.get(), "/s/crt.glslp");
  EXPECT_STREQ(s->settings.custom_shader, "") << "needs shader support";
  s->custom_shader_supported = 1;
  // Besides storing the path, this sets output_method to 2 and moves the renderer from index 2 to
  // index 1, keeping the id in step as "gl".
  launcher_set_custom_shader(s.get(), "/s/crt.glslp");
  EXPECT_STREQ(s->settings.custom_shader, "/s/crt.glslp");
  EXPECT_EQ(s->settings.output_method, 2);
  EXPECT_EQ(s->settings.renderer_index, 1);
  EXPECT_STREQ(s->settings.renderer_id, "gl");
  // Clearing removes the path but does not undo the output method that setting the shader chose.
  launcher_clear_custom_shader(s.get());
  EXPECT_STREQ(s->settings.custom_shader, "");
  EXPECT_EQ(s->settings.output_method, 2);

  // Render threads follow the second renderer.
  s->render_threads_supported = 1;
  // Depends on the shader step having left renderer_index at 1. Being offered is separate from
  // being on, which also needs the render_thread setting.
  EXPECT_TRUE(launcher_render_threads_offered(s.get()));
  EXPECT_FALSE(launcher_render_threads_on(s.get()));
  s->settings.render_thread = 1;
  EXPECT_TRUE(launcher_render_threads_on(s.get()));
}

// The setting holds the resolution value itself while callers select by list position, so
// selecting and displaying translate in opposite directions.
TEST(LauncherSetters, InternalResolution) {
  auto s = zero_state();
  static const char *const labels[] = {"Native", "2x", "4x"};
  static const int32_t values[] = {240, 480, 960};
  // Before the host supplies anything, the option is absent, the count is 0 and the note is null,
  // so a caller has to test the note before using it.
  EXPECT_FALSE(launcher_internal_res_offered(s.get()));
  EXPECT_EQ(launcher_internal_res_count(s.get()), 0);
  EXPECT_EQ(launcher_internal_res_note(s.get()), nullptr);
  s->internal_res_supported = 1;
  s->internal_res_labels = labels;
  s->internal_res_values = values;
  s->internal_res_count = 3;
  s->internal_res_note = "note";
  // Position 2 is translated to its value, 960, and that value is what gets stored.
  launcher_select_internal_resolution(s.get(), 2);
  EXPECT_EQ(s->settings.internal_res, 960);
  // Position 3 is one past the end. It is ignored and not clamped, unlike the renderer selection.
  launcher_select_internal_resolution(s.get(), 3);
  EXPECT_EQ(s->settings.internal_res, 960);
  EXPECT_EQ(launcher_internal_res_index(s.get()), 2);
  EXPECT_STREQ(launcher_internal_res_label(s.get()), "4x");
  EXPECT_STREQ(launcher_internal_res_item(s.get(), -1), "");
  EXPECT_STREQ(launcher_internal_res_note(s.get()), "note");
  // A stored value missing from the list gives index -1 and an empty label. There is no fallback
  // to the first entry as with texture filters.
  s->settings.internal_res = 123;
  EXPECT_EQ(launcher_internal_res_index(s.get()), -1);
  EXPECT_STREQ(launcher_internal_res_label(s.get()), "");
}

// Covers toggles that need a capability, toggles that do not, and those with side effects on other
// settings. All share one state, so flags set early remain set further down.
TEST(LauncherToggles, CapabilitiesAndSpecialCases) {
  auto s = zero_state();
  LauncherSettings &t = s->settings;
  struct {
    void (*toggle)(LauncherState *);
    // Pointers to members let one loop check a different flag and setting per row. A wrong pairing
    // would still compile when the types match, so each row must name the flag its toggle really
    // reads.
    uint8_t LauncherState::*cap;
    int32_t LauncherSettings::*field;
  } gated[] = {
      {launcher_toggle_affine_smoothing, &LauncherState::affine_smoothing_supported, &LauncherSettings::affine_smoothing},
      {launcher_toggle_frame_blend, &LauncherState::frame_blend_supported, &LauncherSettings::frame_blend},
      {launcher_toggle_hd_textures, &LauncherState::hd_textures_supported, &LauncherSettings::hd_textures},
      {launcher_toggle_integer_scaling, &LauncherState::integer_scaling_supported, &LauncherSettings::integer_scaling},
      {launcher_toggle_msu1, &LauncherState::msu1_offered, &LauncherSettings::msu1_enabled},
      {launcher_toggle_rewind, &LauncherState::rewind_supported, &LauncherSettings::rewind_enabled},
  };
  // Three calls per row: the first must do nothing without the flag, the second turns the setting
  // on, and the third turns it off again.
  for (auto &g : gated) {
    g.toggle(s.get());
    EXPECT_EQ(t.*g.field, 0);
    // Written with s.get() because the ->* operator needs the raw pointer.
    s.get()->*g.cap = 1;
    g.toggle(s.get());
    EXPECT_EQ(t.*g.field, 1);
    g.toggle(s.get());
    EXPECT_EQ(t.*g.field, 0);
  }
  // These toggles have no capability flag, so a single call on the zero state must already store
  // 1.
  struct {
    void (*toggle)(LauncherState *);
    int32_t LauncherSettings::*field;
  } always[] = {
      {launcher_toggle_frame_interp, &LauncherSettings::frame_interp},
      {launcher_toggle_invert_x, &LauncherSettings::invert_x},
      {launcher_toggle_invert_y, &LauncherSettings::invert_y},
      {launcher_toggle_skip_fmv, &LauncherSettings::skip_fmv},
      {launcher_toggle_hq_spu, &LauncherSettings::hq_spu},
  };
  for (auto &a : always) {
    a.toggle(s.get());
    EXPECT_EQ(t.*a.field, 1);
  }
  launcher_toggle_memcard(s.get(), 1);
  EXPECT_EQ(t.memcard_enabled[1], 1);
  // There are two card slots, 0 and 1. Slot 2 is ignored, and slot 0 staying at 0 shows that the
  // index is not wrapped round.
  launcher_toggle_memcard(s.get(), 2);
  EXPECT_EQ(t.memcard_enabled[0], 0);

  // Linear filtering on clears sharp fractional when the three-way filter exists.
  t.sharp_fractional = 1;
  // Turns linear filtering on while the three-way filter is unsupported, so sharp_fractional must
  // survive.
  launcher_toggle_linear_filter(s.get());
  EXPECT_EQ(t.sharp_fractional, 1);
  // Switches linear filtering off again so that the next toggle is once more a switch to on, this
  // time with the capability set.
  launcher_toggle_linear_filter(s.get());
  s->scaling_filter_supported = 1;
  launcher_toggle_linear_filter(s.get());
  EXPECT_EQ(t.linear_filter, 1);
  EXPECT_EQ(t.sharp_fractional, 0);

  // Turning scanlines on while the strength is 0 also fills in 50, so that the effect has a usable
  // strength.
  s->scanlines_supported = 1;
  launcher_toggle_scanlines(s.get());
  EXPECT_EQ(t.scanlines, 1);
  EXPECT_EQ(t.scanline_strength, 50);
  EXPECT_EQ(launcher_scanline_strength(s.get()), 50);
  // When reading, an out-of-range strength is replaced by the default 50. The setter instead
  // clamps to 100, so the two must not be expected to agree.
  t.scanline_strength = 101;
  EXPECT_EQ(launcher_scanline_strength(s.get()), 50);
  t.scanline_strength = 30;
  EXPECT_EQ(launcher_scanline_strength(s.get()), 30);

  EXPECT_FALSE(launcher_stylus_offered(s.get()));
  EXPECT_FALSE(launcher_stylus_on(s.get()));
  s->stylus_supported = 1;
  EXPECT_TRUE(launcher_stylus_on(s.get())) << "0 is the default, on";
  // Off is stored as -1 because 0 already means the default, which is on. Toggling back stores an
  // explicit 1 and does not return to 0.
  launcher_toggle_stylus(s.get());
  EXPECT_EQ(t.stylus, -1);
  EXPECT_FALSE(launcher_stylus_on(s.get()));
  launcher_toggle_stylus(s.get());
  EXPECT_EQ(t.stylus, 1);

  // Skipping has no effect unless a patch is ready. Once msu1_patch_ready is set, the call clears
  // it and sets msu1_patch_done.
  launcher_skip_msu1_patch(s.get());
  EXPECT_EQ(s->msu1_patch_done, 0);
  s->msu1_patch_ready = 1;
  launcher_skip_msu1_patch(s.get());
  EXPECT_EQ(s->msu1_patch_ready, 0);
  EXPECT_EQ(s->msu1_patch_done, 1);
}

// With per_game_input set, a toggle changes the live flag and also records an override of 1 for on
// or -1 for off. That leaves 0 distinct from an explicit off.
TEST(LauncherToggles, ZapperPerGameOverrides) {
  auto s = zero_state();
  launcher_toggle_zapper_mouse(s.get());
  EXPECT_EQ(s->zapper_mouse, 0) << "needs a light gun";
  s->zapper_supported = 1;
  s->per_game_input = 1;
  launcher_toggle_zapper_mouse(s.get());
  EXPECT_EQ(s->zapper_mouse, 1);
  EXPECT_EQ(s->settings.zapper_mouse_override, 1);
  launcher_toggle_zapper_mouse(s.get());
  EXPECT_EQ(s->settings.zapper_mouse_override, -1);
  // The crosshair has its own override; toggling it must leave the mouse override at the -1
  // recorded just before.
  launcher_toggle_zapper_crosshair(s.get());
  EXPECT_EQ(s->settings.zapper_crosshair_override, 1);
  EXPECT_EQ(s->settings.zapper_mouse_override, -1);
}

namespace {

// Backing data for the fake provider below. It outlives any single test, so a test using it has to
// reset it first.
ProviderFeatureInfo g_features[3];
// Must match the array size and the upper bound in feature_get. The context argument is unused
// because the data is global.
int32_t feature_count(void *) { return 3; }
// Returns 1 after copying the entry into out, or 0 for a bad index with out untouched.
int32_t feature_get(void *, int32_t i, ProviderFeatureInfo *out) {
  if (i < 0 || i > 2) return 0;
  *out = g_features[i];
  return 1;
}

}  // namespace

// First checks when mods may be changed, then which enabled mod is reported as overriding vsync.
TEST(LauncherMods, ChangeableAndVsyncOverride) {
  auto s = zero_state();
  EXPECT_TRUE(launcher_mods_changeable(s.get()));
  // A running build blocks mod changes; the flag is cleared again below so that the following
  // checks see only the disc conditions.
  s->build_job_running = 1;
  EXPECT_FALSE(launcher_mods_changeable(s.get()));
  s->build_job_running = 0;
  // The state keeps a pointer to this local object, so it has to live until the last call that
  // uses the state.
  ConsoleProfile disc_profile{};
  disc_profile.id = "psx";
  disc_profile.media_kind = 1;
  s->profile = &disc_profile;
  EXPECT_FALSE(launcher_mods_changeable(s.get()));
  // For this disc profile, the selection and a disc_status of 1 together make mods changeable.
  // They are set in one step, so neither is checked alone.
  s->rom_selected = 1;
  s->disc_status = 1;
  EXPECT_TRUE(launcher_mods_changeable(s.get()));
  // Blocks mod changes again even though the disc conditions still hold.
  s->disc_build_flag = 1;
  EXPECT_FALSE(launcher_mods_changeable(s.get()));

  EXPECT_EQ(launcher_vsync_override_mod(s.get()), nullptr);
  // Value initialisation leaves the operation pointers null, so this provider exists but cannot
  // list features. The lookup has to test the pointers before calling them.
  ProviderOps ops{};
  s->provider = &ops;
  EXPECT_EQ(launcher_vsync_override_mod(s.get()), nullptr) << "lacks the feature operations";
  ops.feature_count = feature_count;
  ops.feature_get = feature_get;
  // Clears the global array so that names and flags not set below are empty or zero.
  memset(g_features, 0, sizeof g_features);
  // Feature 0 asks for vsync to be disabled but is not enabled, so the search has to pass over it.
  strcpy(g_features[0].feature_id, "a");
  g_features[0].disables_vsync = 1;  // not enabled
  // Feature 1 is the first that is both enabled and disabling vsync. It has no name yet, so its id
  // is the expected text.
  strcpy(g_features[1].feature_id, "frame-pacer");
  g_features[1].enabled = 1;
  g_features[1].disables_vsync = 1;
  // Feature 2 would qualify as well and even has a name, which shows that the first match in index
  // order wins.
  strcpy(g_features[2].name, "Later");
  g_features[2].enabled = 1;
  g_features[2].disables_vsync = 1;
  EXPECT_STREQ(launcher_vsync_override_mod(s.get()), "frame-pacer");
  // Once a name exists it is preferred over the id.
  strcpy(g_features[1].name, "Frame Pacer");
  EXPECT_STREQ(launcher_vsync_override_mod(s.get()), "Frame Pacer");
  // A name filling its whole field is still cut at the buffer.
  memset(g_features[1].name, 'n', sizeof g_features[1].name);
  // The name has no terminator inside its field, so the copy must be bounded. The result is 127
  // characters long, followed by its own terminator.
  EXPECT_EQ(strlen(launcher_vsync_override_mod(s.get())), 127u);
}

namespace {

// Measuring callback; user carries the vector to fill. Storing std::string copies the text, which
// is needed because volume_label reuses one buffer for its labels.
void count_measure(const char *label, void *user) {
  auto *v = static_cast<std::vector<std::string> *>(user);
  v->push_back(label);
}

// A cycler with endless distinct labels.
void bump_volume(LauncherState *s) { s->settings.volume++; }
// The returned pointer stays the same and its text is overwritten by the next call. Code that
// compares successive labels must therefore compare saved text and not pointers.
const char *volume_label(const LauncherState *s) {
  static char buf[16];
  snprintf(buf, sizeof buf, "v%d", s->settings.volume);
  return buf;
}

}  // namespace

// Measuring steps through a cycler to collect each distinct label once, for example to find the
// widest. It must report the number of labels and leave the caller's settings as they were.
TEST(LauncherMeasure, DistinctLabelsWithoutTouchingTheState) {
  auto s = zero_state();
  s->settings.antialias = 4;
  std::vector<std::string> seen;
  // Starts from the current value 4, so the order is 4x, 8x, Off, 2x. The next step would give 4x
  // again, which ends the walk with a count of 4.
  EXPECT_EQ(launcher_measure_cycle(s.get(), launcher_cycle_antialias, launcher_antialias_label, count_measure, &seen),
            4);
  EXPECT_EQ(seen, (std::vector<std::string>{"4x", "8x", "Off", "2x"}));
  EXPECT_EQ(s->settings.antialias, 4);
  // The callback appends, so the earlier four labels have to go before the size is checked again.
  seen.clear();
  // This cycler never repeats a label, so the walk ends only at the limit of 64. Without such a
  // limit it would not stop.
  EXPECT_EQ(launcher_measure_cycle(s.get(), bump_volume, volume_label, count_measure, &seen), 64);
  EXPECT_EQ(seen.size(), 64u);
  // The 64 steps must not reach the caller's volume, which is still 0.
  EXPECT_EQ(s->settings.volume, 0);
  // Vsync's three labels; a cycler that never changes gives one.
  EXPECT_EQ(launcher_measure_cycle(s.get(), launcher_cycle_fmv_filter, launcher_fmv_filter_label, nullptr, nullptr),
            1);
}

// A zero-filled state has no host lists and no profile, so each function here has to cope with
// null pointers and zero counts inside the state.
TEST(LauncherZeroState, EverythingFallsBack) {
  auto s = zero_state();
  LauncherState *z = s.get();
  // Every label and count works on a zero-filled state without a profile.
  LauncherLabelFn labels[] = {launcher_antialias_label,      launcher_aspect_label,
                              launcher_screen_layout_label,  launcher_fmv_filter_label,
                              launcher_sample_rate_label,    launcher_present_target_label,
                              launcher_language_label,       launcher_rewind_buffer_label,
                              launcher_rewind_interval_label, launcher_scaling_filter_label,
                              launcher_screen_model_label,   launcher_supersampling_label,
                              launcher_window_size_label,    launcher_texture_filter_label,
                              launcher_vsync_label,          launcher_fullscreen_label,
                              launcher_renderer_label,       launcher_internal_res_label,
                              launcher_audio_device_label};
  // Runs before the cyclers so that the labels are read from the untouched zero values.
  for (auto l : labels) EXPECT_NE(l(z), nullptr);
  LauncherCycleFn cycles[] = {launcher_cycle_antialias,       launcher_cycle_aspect,        launcher_cycle_screen_layout,
                              launcher_cycle_fmv_filter,      launcher_cycle_sample_rate,   launcher_cycle_present_target,
                              launcher_cycle_language,        launcher_cycle_rewind_buffer, launcher_cycle_rewind_interval,
                              launcher_cycle_scaling_filter,  launcher_cycle_screen_model,  launcher_cycle_supersampling,
                              launcher_cycle_window_width,    launcher_cycle_texture_filter};
  // Each cycler runs once on the same state. Those that need a capability or a host list leave it
  // alone, while the others advance, which the screen model check below relies on.
  for (auto c : cycles) c(z);
  EXPECT_EQ(launcher_renderer_count(z), 2);
  EXPECT_STREQ(launcher_screen_model_label(z), "CRT") << "stepped once from Raw";
  EXPECT_EQ(launcher_renderer_note(z), nullptr);
}

// Every accessor takes the state first and returns at once without one:
// none of them may touch memory through a null state.
TEST(LauncherAccessors, EveryOneReturnsAtOnceForANullState) {
  // Gives the functions that write text a real buffer, so that the missing state is what they have
  // to notice.
  char text[64] = "";
  const uint8_t bytes[4] = {1, 2, 3, 4};
  // The lambdas wrap calls with different signatures as void() and drop their results. Rows are
  // listed by hand, so a new accessor is covered only once a row is added for it.
  struct Case {
    const char *name;
    std::function<void()> call;
  } cases[] = {
      {"launcher_cycle_antialias", [&] { launcher_cycle_antialias(nullptr); }},
      {"launcher_antialias_label", [&] { launcher_antialias_label(nullptr); }},
      {"launcher_cycle_aspect", [&] { launcher_cycle_aspect(nullptr); }},
      {"launcher_aspect_label", [&] { launcher_aspect_label(nullptr); }},
      {"launcher_cycle_screen_layout", [&] { launcher_cycle_screen_layout(nullptr); }},
      {"launcher_screen_layout_label", [&] { launcher_screen_layout_label(nullptr); }},
      {"launcher_cycle_fmv_filter", [&] { launcher_cycle_fmv_filter(nullptr); }},
      {"launcher_fmv_filter_label", [&] { launcher_fmv_filter_label(nullptr); }},
      {"launcher_cycle_sample_rate", [&] { launcher_cycle_sample_rate(nullptr); }},
      {"launcher_sample_rate_label", [&] { launcher_sample_rate_label(nullptr); }},
      {"launcher_cycle_present_target", [&] { launcher_cycle_present_target(nullptr); }},
      {"launcher_present_target_label", [&] { launcher_present_target_label(nullptr); }},
      {"launcher_cycle_language", [&] { launcher_cycle_language(nullptr); }},
      {"launcher_language_label", [&] { launcher_language_label(nullptr); }},
      {"launcher_cycle_rewind_buffer", [&] { launcher_cycle_rewind_buffer(nullptr); }},
      {"launcher_rewind_buffer_label", [&] { launcher_rewind_buffer_label(nullptr); }},
      {"launcher_cycle_rewind_interval", [&] { launcher_cycle_rewind_interval(nullptr); }},
      {"launcher_rewind_interval_label", [&] { launcher_rewind_interval_label(nullptr); }},
      {"launcher_cycle_scaling_filter", [&] { launcher_cycle_scaling_filter(nullptr); }},
      {"launcher_scaling_filter_label", [&] { launcher_scaling_filter_label(nullptr); }},
      {"launcher_cycle_screen_model", [&] { launcher_cycle_screen_model(nullptr); }},
      {"launcher_screen_model_label", [&] { launcher_screen_model_label(nullptr); }},
      {"launcher_cycle_supersampling", [&] { launcher_cycle_supersampling(nullptr); }},
      {"launcher_supersampling_label", [&] { launcher_supersampling_label(nullptr); }},
      {"launcher_cycle_window_width", [&] { launcher_cycle_window_width(nullptr); }},
      {"launcher_window_size_label", [&] { launcher_window_size_label(nullptr); }},
      {"launcher_cycle_texture_filter", [&] { launcher_cycle_texture_filter(nullptr); }},
      {"launcher_texture_filter_label", [&] { launcher_texture_filter_label(nullptr); }},
      {"launcher_vsync_label", [&] { launcher_vsync_label(nullptr); }},
      {"launcher_fullscreen_label", [&] { launcher_fullscreen_label(nullptr); }},
      {"launcher_toggle_vsync", [&] { launcher_toggle_vsync(nullptr); }},
      {"launcher_set_window_scale", [&] { launcher_set_window_scale(nullptr, 1); }},
      {"launcher_set_fullscreen_mode", [&] { launcher_set_fullscreen_mode(nullptr, 1); }},
      {"launcher_set_pad_deadzone", [&] { launcher_set_pad_deadzone(nullptr, 1, 1); }},
      {"launcher_set_gyro_sensitivity", [&] { launcher_set_gyro_sensitivity(nullptr, 1.0f); }},
      {"launcher_set_mouse_sensitivity", [&] { launcher_set_mouse_sensitivity(nullptr, 1.0f); }},
      {"launcher_set_mouse_button", [&] { launcher_set_mouse_button(nullptr, 1, 1); }},
      {"launcher_set_run_ahead", [&] { launcher_set_run_ahead(nullptr, 1); }},
      {"launcher_set_scanline_strength", [&] { launcher_set_scanline_strength(nullptr, 1); }},
      {"launcher_set_vsync_mode", [&] { launcher_set_vsync_mode(nullptr, 1); }},
      {"launcher_adjust_volume", [&] { launcher_adjust_volume(nullptr, 1); }},
      {"launcher_set_audio_device", [&] { launcher_set_audio_device(nullptr, "x"); }},
      {"launcher_set_msu1_dir", [&] { launcher_set_msu1_dir(nullptr, "x"); }},
      {"launcher_set_hd_pack_dir", [&] { launcher_set_hd_pack_dir(nullptr, "x"); }},
      {"launcher_set_custom_shader", [&] { launcher_set_custom_shader(nullptr, "x"); }},
      {"launcher_clear_custom_shader", [&] { launcher_clear_custom_shader(nullptr); }},
      {"launcher_select_renderer", [&] { launcher_select_renderer(nullptr, 1); }},
      {"launcher_sync_renderer_id", [&] { launcher_sync_renderer_id(nullptr); }},
      {"launcher_select_internal_resolution", [&] { launcher_select_internal_resolution(nullptr, 1); }},
      {"launcher_set_solar_country", [&] { launcher_set_solar_country(nullptr, "x"); }},
      {"launcher_set_solar_postal_code", [&] { launcher_set_solar_postal_code(nullptr, "x"); }},
      {"launcher_set_solar_full_sun", [&] { launcher_set_solar_full_sun(nullptr, 1); }},
      {"launcher_set_solar_level", [&] { launcher_set_solar_level(nullptr, 1); }},
      {"launcher_set_solar_fixed", [&] { launcher_set_solar_fixed(nullptr, 1); }},
      {"launcher_toggle_affine_smoothing", [&] { launcher_toggle_affine_smoothing(nullptr); }},
      {"launcher_toggle_frame_blend", [&] { launcher_toggle_frame_blend(nullptr); }},
      {"launcher_toggle_frame_interp", [&] { launcher_toggle_frame_interp(nullptr); }},
      {"launcher_toggle_hd_textures", [&] { launcher_toggle_hd_textures(nullptr); }},
      {"launcher_toggle_integer_scaling", [&] { launcher_toggle_integer_scaling(nullptr); }},
      {"launcher_toggle_memcard", [&] { launcher_toggle_memcard(nullptr, 1); }},
      {"launcher_toggle_invert_x", [&] { launcher_toggle_invert_x(nullptr); }},
      {"launcher_toggle_invert_y", [&] { launcher_toggle_invert_y(nullptr); }},
      {"launcher_toggle_msu1", [&] { launcher_toggle_msu1(nullptr); }},
      {"launcher_toggle_rewind", [&] { launcher_toggle_rewind(nullptr); }},
      {"launcher_toggle_skip_fmv", [&] { launcher_toggle_skip_fmv(nullptr); }},
      {"launcher_toggle_hq_spu", [&] { launcher_toggle_hq_spu(nullptr); }},
      {"launcher_toggle_linear_filter", [&] { launcher_toggle_linear_filter(nullptr); }},
      {"launcher_toggle_scanlines", [&] { launcher_toggle_scanlines(nullptr); }},
      {"launcher_toggle_stylus", [&] { launcher_toggle_stylus(nullptr); }},
      {"launcher_stylus_offered", [&] { launcher_stylus_offered(nullptr); }},
      {"launcher_stylus_on", [&] { launcher_stylus_on(nullptr); }},
      {"launcher_toggle_zapper_mouse", [&] { launcher_toggle_zapper_mouse(nullptr); }},
      {"launcher_toggle_zapper_crosshair", [&] { launcher_toggle_zapper_crosshair(nullptr); }},
      {"launcher_skip_msu1_patch", [&] { launcher_skip_msu1_patch(nullptr); }},
      {"launcher_render_threads_offered", [&] { launcher_render_threads_offered(nullptr); }},
      {"launcher_render_threads_on", [&] { launcher_render_threads_on(nullptr); }},
      {"launcher_renderer_offered", [&] { launcher_renderer_offered(nullptr); }},
      {"launcher_renderer_count", [&] { launcher_renderer_count(nullptr); }},
      {"launcher_renderer_label", [&] { launcher_renderer_label(nullptr); }},
      {"launcher_renderer_item", [&] { launcher_renderer_item(nullptr, 1); }},
      {"launcher_renderer_note", [&] { launcher_renderer_note(nullptr); }},
      {"launcher_internal_res_offered", [&] { launcher_internal_res_offered(nullptr); }},
      {"launcher_internal_res_count", [&] { launcher_internal_res_count(nullptr); }},
      {"launcher_internal_res_index", [&] { launcher_internal_res_index(nullptr); }},
      {"launcher_internal_res_label", [&] { launcher_internal_res_label(nullptr); }},
      {"launcher_internal_res_item", [&] { launcher_internal_res_item(nullptr, 1); }},
      {"launcher_internal_res_note", [&] { launcher_internal_res_note(nullptr); }},
      {"launcher_audio_device_label", [&] { launcher_audio_device_label(nullptr); }},
      {"launcher_scanline_strength", [&] { launcher_scanline_strength(nullptr); }},
      {"launcher_profile_is_psx", [&] { launcher_profile_is_psx(nullptr); }},
      {"launcher_port_count", [&] { launcher_port_count(nullptr); }},
      {"launcher_player_slots", [&] { launcher_player_slots(nullptr); }},
      {"launcher_multitap_offered", [&] { launcher_multitap_offered(nullptr); }},
      {"launcher_multitap", [&] { launcher_multitap(nullptr); }},
      {"launcher_multitap_analog_offered", [&] { launcher_multitap_analog_offered(nullptr); }},
      {"launcher_multitap_analog", [&] { launcher_multitap_analog(nullptr); }},
      {"launcher_toggle_multitap", [&] { launcher_toggle_multitap(nullptr); }},
      {"launcher_toggle_multitap_analog", [&] { launcher_toggle_multitap_analog(nullptr); }},
      {"launcher_set_controller_slot", [&] { launcher_set_controller_slot(nullptr, 1, 1, 1, "x", "x"); }},
      {"launcher_auto_pad_mode", [&] { launcher_auto_pad_mode(nullptr, 1); }},
      {"launcher_set_pad_mode", [&] { launcher_set_pad_mode(nullptr, 1, 1); }},
      {"launcher_set_keyboard_mouse", [&] { launcher_set_keyboard_mouse(nullptr, 1); }},
      {"launcher_open_controller_config", [&] { launcher_open_controller_config(nullptr, 1); }},
      {"launcher_controller_label", [&] { launcher_controller_label(nullptr, 1); }},
      {"launcher_capture_key", [&] { launcher_capture_key(nullptr, 1); }},
      {"launcher_capture_key_column", [&] { launcher_capture_key_column(nullptr, 1, 1); }},
      {"launcher_capture_pad", [&] { launcher_capture_pad(nullptr, 1); }},
      {"launcher_capture_shortcut", [&] { launcher_capture_shortcut(nullptr, 1, 1); }},
      {"launcher_capture_camera", [&] { launcher_capture_camera(nullptr, 1); }},
      {"launcher_capture_hotkey", [&] { launcher_capture_hotkey(nullptr, 1); }},
      {"launcher_map_all_bindings", [&] { launcher_map_all_bindings(nullptr); }},
      {"launcher_binding_player_has_gamepad", [&] { launcher_binding_player_has_gamepad(nullptr); }},
      {"launcher_reset_player_bindings", [&] { launcher_reset_player_bindings(nullptr, 1); }},
      {"launcher_pad_mode_button_count", [&] { launcher_pad_mode_button_count(nullptr, 1); }},
      {"launcher_capture_button_count", [&] { launcher_capture_button_count(nullptr); }},
      {"launcher_mods_changeable", [&] { launcher_mods_changeable(nullptr); }},
      {"launcher_vsync_override_mod", [&] { launcher_vsync_override_mod(nullptr); }},
      {"launcher_select_rom", [&] { launcher_select_rom(nullptr, "x"); }},
      {"launcher_identify_rom", [&] { launcher_identify_rom(nullptr, bytes, sizeof text); }},
      {"launcher_describe_required_rom", [&] { launcher_describe_required_rom(nullptr, text, sizeof text); }},
      {"launcher_rom_status_line", [&] { launcher_rom_status_line(nullptr, text, sizeof text); }},
      {"launcher_rom_verified", [&] { launcher_rom_verified(nullptr); }},
      {"launcher_rom_report", [&] { launcher_rom_report(nullptr, text, sizeof text); }},
      {"launcher_media_noun", [&] { launcher_media_noun(nullptr); }},
      {"launcher_media_is_disc", [&] { launcher_media_is_disc(nullptr); }},
      {"launcher_disc_count", [&] { launcher_disc_count(nullptr); }},
      {"launcher_disc_label", [&] { launcher_disc_label(nullptr, 1); }},
      {"launcher_disc_number", [&] { launcher_disc_number(nullptr, 1); }},
      {"launcher_current_disc", [&] { launcher_current_disc(nullptr); }},
      {"launcher_disc_path", [&] { launcher_disc_path(nullptr, 1); }},
      {"launcher_count_present_discs", [&] { launcher_count_present_discs(nullptr); }},
      {"launcher_select_disc", [&] { launcher_select_disc(nullptr, 1); }},
      {"launcher_sync_disc_choice", [&] { launcher_sync_disc_choice(nullptr); }},
      {"launcher_identify_disc", [&] { launcher_identify_disc(nullptr); }},
      {"launcher_persist_media", [&] { launcher_persist_media(nullptr); }},
      {"launcher_persist_media_after_bios_clear", [&] { launcher_persist_media_after_bios_clear(nullptr); }},
      {"launcher_refresh_bios_status", [&] { launcher_refresh_bios_status(nullptr); }},
      {"launcher_select_bios", [&] { launcher_select_bios(nullptr, "x"); }},
      {"launcher_set_bios_path", [&] { launcher_set_bios_path(nullptr, "x"); }},
      {"launcher_system_page_visible", [&] { launcher_system_page_visible(nullptr); }},
      {"launcher_bios_warning_visible", [&] { launcher_bios_warning_visible(nullptr); }},
      {"launcher_request_fmv_optimize", [&] { launcher_request_fmv_optimize(nullptr); }},
      {"launcher_import_save", [&] { launcher_import_save(nullptr, "x"); }},
      {"launcher_reset_save", [&] { launcher_reset_save(nullptr); }},
      {"launcher_set_memory_card", [&] { launcher_set_memory_card(nullptr, 1, "x"); }},
      {"launcher_create_memory_card", [&] { launcher_create_memory_card(nullptr, 1, "x"); }},
      {"launcher_read_memcard_usage", [&] { launcher_read_memcard_usage(nullptr, 1); }},
      {"launcher_memcard_usage", [&] { launcher_memcard_usage(nullptr, 1); }},
      {"launcher_set_tpak_rom", [&] { launcher_set_tpak_rom(nullptr, 1, "x"); }},
      {"launcher_set_tpak_save", [&] { launcher_set_tpak_save(nullptr, 1, "x"); }},
      {"launcher_tpak_remove", [&] { launcher_tpak_remove(nullptr, 1); }},
      {"launcher_toggle_tpak", [&] { launcher_toggle_tpak(nullptr, 1); }},
      {"launcher_pak_kind", [&] { launcher_pak_kind(nullptr, 1); }},
      {"launcher_refresh_tpak_info", [&] { launcher_refresh_tpak_info(nullptr, 1); }},
      {"launcher_password_save", [&] { launcher_password_save(nullptr, "x"); }},
      {"launcher_password_load", [&] { launcher_password_load(nullptr); }},
      {"binds_refresh_labels", [&] { binds_refresh_labels(nullptr, 1); }},
      {"binds_refresh_all_labels", [&] { binds_refresh_all_labels(nullptr); }},
      {"binds_refresh_camera_labels", [&] { binds_refresh_camera_labels(nullptr); }},
      {"binds_set_key", [&] { binds_set_key(nullptr, 1, 1, 1, 1); }},
      {"binds_save_keys_psx", [&] { binds_save_keys_psx(nullptr, 1); }},
      {"binds_reset_player", [&] { binds_reset_player(nullptr, 1); }},
      {"binds_reset_camera", [&] { binds_reset_camera(nullptr); }},
      {"binds_apply_saved_pad_psx", [&] { binds_apply_saved_pad_psx(nullptr, 1); }},
      {"binds_save_pad_psx", [&] { binds_save_pad_psx(nullptr, 1); }},
      {"binds_save_pad_n64", [&] { binds_save_pad_n64(nullptr, 1); }},
      {"binds_rename_pad_psx", [&] { binds_rename_pad_psx(nullptr, 1, "x"); }},
      {"binds_rename_pad_n64", [&] { binds_rename_pad_n64(nullptr, 1, "x"); }},
      {"binds_forget_pad_psx", [&] { binds_forget_pad_psx(nullptr, 1); }},
      {"binds_forget_pad_n64", [&] { binds_forget_pad_n64(nullptr, 1); }},
      {"binds_name_pads_psx", [&] { binds_name_pads_psx(nullptr); }},
      {"binds_apply_saved_pad_snes", [&] { binds_apply_saved_pad_snes(nullptr, 1); }},
      {"binds_save_pad_snes", [&] { binds_save_pad_snes(nullptr, 1); }},
      {"binds_rename_pad_snes", [&] { binds_rename_pad_snes(nullptr, 1, "x"); }},
      {"binds_forget_pad_snes", [&] { binds_forget_pad_snes(nullptr, 1); }},
      {"launcher_display_extended", [&] { launcher_display_extended(nullptr); }},
      {"psx_player1_pad_connected", [&] { psx_player1_pad_connected(nullptr); }},
      {"launcher_toggle_quick_mod", [&] { launcher_toggle_quick_mod(nullptr, nullptr, true); }},
      {"pick_next_missing_resource", [&] { pick_next_missing_resource(nullptr, "x", "x", 1); }},
      {"launcher_profile_is", [&] { launcher_profile_is(nullptr, "x"); }},
  };
  for (const Case &c : cases) {
    // Adds the row's name to any failure reported while the row runs. The calls have no assertion
    // of their own; a row passes by returning.
    SCOPED_TRACE(c.name);
    c.call();
  }
  // What the ones with a result give without a state.
  EXPECT_STREQ(launcher_vsync_label(nullptr), "On");
  // The fallback is not uniform: vsync and antialias give their default text, while the aspect
  // label is empty.
  EXPECT_STREQ(launcher_antialias_label(nullptr), "Off");
  EXPECT_STREQ(launcher_aspect_label(nullptr), "");
  EXPECT_EQ(launcher_port_count(nullptr), 0);
  // Index lookups answer -1 for no state, because 0 would be a valid entry. Counts answer 0
  // instead.
  EXPECT_EQ(launcher_internal_res_index(nullptr), -1);
  EXPECT_EQ(launcher_current_disc(nullptr), -1);
  EXPECT_EQ(launcher_vsync_override_mod(nullptr), nullptr);
  EXPECT_FALSE(launcher_mods_changeable(nullptr));
  // Measuring without a state gives 0 labels, in contrast to the 1 reported for a cycler that
  // never changes a real state.
  EXPECT_EQ(launcher_measure_cycle(nullptr, launcher_cycle_antialias, launcher_antialias_label,
                                   [](const char *, void *) {}, nullptr),
            0);
}
