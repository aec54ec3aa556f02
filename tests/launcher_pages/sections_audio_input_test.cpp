// The AUDIO (with LOCALIZATION), INPUT and HOTKEYS sections and the host
// shortcut table with FAST FORWARD, drawn through the headless harness:
// rows and exact texts, rows left out while a head flag is off, ranges and
// clamps through the accessors, and the capture starters.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/settings/launcher_picker.h"
#include "launcher_pages/bindings/pad_binding_text.h"
#include "launcher_pages/sections/sections_settings.h"
#include "sections_settings_support.h"

using qmtest::ImguiHarness;
using sstest::click_text;
using sstest::hover_text;
using sstest::put;
using sstest::StatePtr;
using sstest::zero_state;

namespace {

// Only the id is set. Every other field keeps its value-initialised default, so a test names just
// the fields it is about.
ConsoleProfile profile_named(const char *id) {
  ConsoleProfile p{};
  p.id = id;
  return p;
}

// GoogleTest builds a new fixture for each test, so state, theme and harness never carry over from
// one test to the next. The closures made by draw() hold `this` and read the state when they are
// called, so a test may change `s` between frames without making a new closure.
struct SectionsTest : ::testing::Test {
  StatePtr s = zero_state();
  LauncherTheme theme = launcher_theme_create();
  ImguiHarness h{1400, 900};
  std::function<void()> draw(void (*entry)(LauncherState *, const LauncherTheme *)) {
    return [this, entry] { entry(s.get(), &theme); };
  }
};

// ---- every section with a zero-filled and a fully populated state ----

const char *const kDevices[] = {"Speakers", "", "Headphones"};
// The octal escapes are the two UTF-8 bytes of the c with cedilla. An octal escape takes at most
// three digits, so the "a" after \247 stays a letter of its own. A hex escape would swallow it.
const char *const kLanguages[] = {"English", "Deutsch", "Fran\303\247ais"};
// The three shortcut arrays are parallel: index i gives the name, key and pad code of one row.
// "Load state" has 0 in both code arrays, and 0 is SDL's unknown scancode. The pad codes cover a
// single button (5) and a chord (1003).
const char *const kShortcuts[] = {"Save state", "Load state", "Screenshot"};
const int32_t kShortcutKeys[] = {SDL_SCANCODE_F1, 0, SDL_SCANCODE_F12};
const int32_t kShortcutPads[] = {5, 0, 1003};

// Sets the offers and counts the sections look at, so that their optional rows appear. The profile
// and the arrays are stored as pointers, so they have to outlive the last frame drawn with this
// state.
void populate(LauncherState *s, const ConsoleProfile *profile) {
  s->profile = profile;
  s->player_count = 4;
  s->audio_devices = kDevices;
  s->audio_device_count = 3;
  s->hq_spu_supported = 1;
  s->msu1_offered = 1;
  s->msu1_note = "Needs the MSU-1 pack.";
  s->language_labels = kLanguages;
  s->language_count = 3;
  s->stylus_supported = 1;
  s->pad_modes_analog = s->pad_modes_digital = 1;
  s->solar_supported = 1;
  s->launcher_hotkey_supported = 1;
  s->shortcut_names = kShortcuts;
  s->shortcut_keys = kShortcutKeys;
  s->shortcut_pads = kShortcutPads;
  s->shortcut_count = 3;
  // Fast-forward numbers are whole units of 1/ff_scale. With scale 10, 20 means 2.0x and the range
  // 10 to 50 means 1.0x to 5.0x.
  s->ff_scale = 10;
  s->ff_min = 10;
  s->ff_max = 50;
  s->ff_value = 20;
  s->settings.audio_rate = 48000;
  s->settings.volume = 80;
  put(s->settings.msu1_dir, "/music/msu1");
  put(s->settings.audio_device, "Headphones");
  for (int i = 0; i < kLauncherHotkeys; ++i) put(s->hotkey_labels[i], "F5");
}

TEST_F(SectionsTest, EverySectionDrawsWithZeroAndPopulatedStates) {
  // Side by side: the audio frame fills its column when it has little to show.
  auto all = [this] {
    // The index matters below: entry 2, the hotkeys page, gets the wide column of 600 px, the
    // others 220 px. Together that is 1260 px plus spacing, which fits the 1400 px harness.
    void (*entries[])(LauncherState *, const LauncherTheme *) = {launcher_page_audio, launcher_page_input,
                                                                  launcher_page_hotkeys, launcher_draw_shortcuts};
    for (int i = 0; i < 4; ++i) {
      if (i) ImGui::SameLine();
      // All four children are called "column". The pushed index gives each its own ImGui ID; with
      // equal IDs the later sections would be appended to the first child's window.
      ImGui::PushID(i);
      ImGui::BeginChild("column", ImVec2(i == 2 ? 600 : 220, 860));
      entries[i](s.get(), &theme);
      ImGui::EndChild();
      ImGui::PopID();
    }
  };
  // The first pass has null pointers and zero counts throughout, so it checks that the sections
  // draw their headings without a profile, lists or labels.
  h.run(3, all);
  EXPECT_TRUE(h.has_text("AUDIO")) << h.all_text();
  EXPECT_TRUE(h.has_text("INPUT"));
  EXPECT_TRUE(h.has_text("HOTKEYS"));
  EXPECT_TRUE(h.has_text("HOST SHORTCUTS"));
  ConsoleProfile psx = profile_named("psx");
  // Bits 0 to 17 are set, the widest mask launcher_hotkeys_offered returns, so no hotkey is held
  // back by the profile.
  psx.hotkey_mask = 0x3FFFF;
  populate(s.get(), &psx);
  h.run(3, all);
  for (const char *t : {"LOCALIZATION", "Output device", "High-quality SPU", "Enable MSU-1 music", "Multitap",
                        "Multitap analog (hack)", "Virtual Stylus", "Open launcher", "FAST FORWARD", "Save state"})
    EXPECT_TRUE(h.has_text(t)) << t << "\n" << h.all_text();
  // Checked after both passes, so it covers the zero-filled and the populated frames alike.
  EXPECT_TRUE(h.errors().empty());
}

// ---- AUDIO ----

TEST_F(SectionsTest, VolumeStepsByFiveAndStaysInRange) {
  auto d = draw(launcher_draw_audio);
  // Each press moves the volume by 5 and the result is held within 0 to 100. 98 plus 5 would be
  // 103 and becomes 100, a second press stays there, 3 minus 5 becomes 0, and two presses down
  // from 50 give 40.
  struct Case {
    int start;
    const char *button;
    int presses;
    int expect;
  } cases[] = {{98, "+", 1, 100}, {98, "+", 2, 100}, {3, "-", 1, 0}, {50, "-", 2, 40}, {0, "-", 1, 0}};
  for (const Case &c : cases) {
    s->settings.volume = c.start;
    h.run(2, d);
    for (int i = 0; i < c.presses; ++i) ASSERT_TRUE(click_text(h, c.button, d)) << h.all_text();
    EXPECT_EQ(s->settings.volume, c.expect) << c.start << " " << c.button << " x" << c.presses;
    // The percentage is checked in a frame drawn after the last press, so the text reflects the
    // stored volume and not the one before it.
    h.run(1, d);
    EXPECT_TRUE(h.has_text(std::to_string(c.expect) + "%")) << h.all_text();
  }
}

TEST_F(SectionsTest, SampleRateLabelAndCycle) {
  auto d = draw(launcher_draw_audio);
  // The stored rate is shown as it is, and pressing it steps to the next one: 32040 to 32000,
  // 32000 to 44100, and 48000 back round to 32040. 22050 is displayed too and steps to 32000, but
  // none of these steps leads to it.
  struct Case {
    int stored;
    const char *shown;
    int next;
  } cases[] = {{22050, "22050 Hz", 32000}, {32040, "32040 Hz", 32000}, {32000, "32000 Hz", 44100},
               {48000, "48000 Hz", 32040}};
  for (const Case &c : cases) {
    s->settings.audio_rate = c.stored;
    h.run(2, d);
    EXPECT_TRUE(h.has_text("Sample rate"));
    // The button is found by its own label, so a wrong label stops the test here before the next
    // rate is compared.
    ASSERT_TRUE(click_text(h, c.shown, d)) << c.shown << "\n" << h.all_text();
    EXPECT_EQ(s->settings.audio_rate, c.next) << c.stored;
  }
}

TEST_F(SectionsTest, AudioRowsFollowTheHostOffer) {
  auto d = draw(launcher_draw_audio);
  h.run(2, d);
  EXPECT_TRUE(h.has_text("AUDIO"));
  EXPECT_TRUE(h.has_text("Sample rate"));
  EXPECT_TRUE(h.has_text("Volume"));
  for (const char *t : {"Output device", "High-quality SPU", "Enable MSU-1 music", "LOCALIZATION", "Language"})
    EXPECT_FALSE(h.has_text(t)) << t;

  // A profile with a fixed rate leaves nothing to choose, so the sample-rate row goes away. The
  // profile is taken off again afterwards so the language checks run without one.
  ConsoleProfile fixed = profile_named("gb");
  fixed.fixed_audio_rate = 1;
  s->profile = &fixed;
  h.run(2, d);
  EXPECT_FALSE(h.has_text("Sample rate"));
  s->profile = nullptr;

  s->language_labels = kLanguages;
  s->language_count = 3;
  // Index 2 is the last of the three languages, so one press has to go round to 0 and not to 3,
  // which would be past the end of the array.
  s->settings.language_index = 2;
  h.run(2, d);
  EXPECT_TRUE(h.has_text("LOCALIZATION")) << h.all_text();
  EXPECT_TRUE(h.has_text("Language"));
  ASSERT_TRUE(click_text(h, "Fran\303\247ais", d)) << h.all_text();
  EXPECT_EQ(s->settings.language_index, 0);  // wraps after the last one
}

TEST_F(SectionsTest, OutputDeviceComboStoresAndClearsTheName) {
  auto d = draw(launcher_draw_audio);
  s->audio_devices = kDevices;
  s->audio_device_count = 3;
  h.run(2, d);
  EXPECT_TRUE(h.has_text("Output device"));
  EXPECT_TRUE(h.has_text("(system default)")) << h.all_text();
  ASSERT_TRUE(click_text(h, "(system default)", d));
  // Pressing the combo only opens its list. The entries are looked up after a further frame in
  // which the list has been drawn.
  h.run(1, d);
  // The list: the default entry and the two named devices (the empty one is left out).
  EXPECT_TRUE(h.has_text("Speakers")) << h.all_text();
  ASSERT_TRUE(click_text(h, "Headphones", d));
  EXPECT_STREQ(s->settings.audio_device, "Headphones");
  h.run(2, d);
  EXPECT_TRUE(h.has_text("Headphones"));
  ASSERT_TRUE(click_text(h, "Headphones", d));
  h.run(1, d);
  // While a device is selected the closed combo shows that device, so "(system default)" can only
  // come from the open list. The loop keeps the last match, and the click lands a few pixels
  // inside the text.
  const qmtest::DrawnText *def = nullptr;
  for (const auto &t : h.texts())
    if (t.text == "(system default)") def = &t;
  ASSERT_NE(def, nullptr) << h.all_text();
  h.click(def->x + 3, def->y + 4, d);
  // The system default has no name of its own: it is stored as an empty string, the same value a
  // zero-filled state has.
  EXPECT_STREQ(s->settings.audio_device, "");
}

TEST_F(SectionsTest, HighQualitySpuAndMsu1Switches) {
  auto d = draw(launcher_draw_audio);
  s->hq_spu_supported = 1;
  s->msu1_offered = 1;
  h.run(2, d);
  // The folder text and the Browse button come with the MSU-1 offer itself; the switch is still
  // off at this point.
  EXPECT_TRUE(h.has_text("High-quality SPU"));
  EXPECT_TRUE(h.has_text("(not set)")) << h.all_text();
  EXPECT_TRUE(h.has_text("Browse"));
  EXPECT_FALSE(h.has_text("(?)"));  // no note
  ASSERT_TRUE(click_text(h, "Enable MSU-1 music", d));
  EXPECT_EQ(s->settings.msu1_enabled, 1);
  s->msu1_note = "Place the .pcm tracks beside the game.";
  put(s->settings.msu1_dir, "/games/msu");
  h.run(2, d);
  EXPECT_TRUE(h.has_text("(?)"));
  EXPECT_TRUE(h.has_text("/games/msu"));
  // The note is not part of the row. It is drawn as a tooltip while the mouse rests on the "(?)"
  // mark, so it has to be hovered for a few frames first.
  ASSERT_TRUE(hover_text(h, "(?)", d, 3));
  EXPECT_TRUE(h.has_text("Place the .pcm tracks beside the game.")) << h.all_text();
}

// The folder picker of the MSU-1 row, answered by a stand-in for the
// launcher's own browser (no desktop session in the tests).
PickerRequest last_request;
const char *folder_answer = nullptr;
// Keeps the fields the test checks and then calls on_done at once, inside the click that opened
// the picker. That is why the test can look at the stored folder directly after click_text
// returns.
void answer_folder(LauncherState *, PickerRequest *request) {
  last_request.kind = request->kind;
  last_request.title = request->title;
  if (request->on_done) request->on_done(folder_answer);
}

TEST_F(SectionsTest, Msu1BrowseChoosesAFolder) {
  // The keepers are constructed before the variables are removed, so they are there while the old
  // values still exist.
  qmtest::EnvKeep keep_display("DISPLAY"), keep_wayland("WAYLAND_DISPLAY");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  picker_set_browser(answer_folder);
  s->msu1_offered = 1;
  auto d = draw(launcher_draw_audio);
  h.run(2, d);
  folder_answer = "/games/msu1-pack";
  ASSERT_TRUE(click_text(h, "Browse", d)) << h.all_text();
  EXPECT_EQ(last_request.kind, kPickerFolder);
  EXPECT_EQ(last_request.title, "Select MSU-1 music folder");
  EXPECT_STREQ(s->settings.msu1_dir, "/games/msu1-pack");
  folder_answer = nullptr;  // cancelled: unchanged
  ASSERT_TRUE(click_text(h, "Browse", d));
  EXPECT_STREQ(s->settings.msu1_dir, "/games/msu1-pack");
  picker_set_browser(nullptr);
}

// ---- INPUT ----

TEST_F(SectionsTest, InputCheckboxesFollowTheirOffers) {
  auto d = draw(launcher_draw_input);
  h.run(2, d);
  EXPECT_TRUE(h.has_text("INPUT"));
  for (const char *t : {"Multitap", "Multitap analog (hack)", "Virtual Stylus"}) EXPECT_FALSE(h.has_text(t)) << t;

  ConsoleProfile psx = profile_named("psx");
  // The multitap rows need this profile together with more than the zero state's player count; the
  // state with neither showed no row above.
  s->profile = &psx;
  s->player_count = 4;
  h.run(2, d);
  EXPECT_TRUE(h.has_text("Multitap"));
  EXPECT_TRUE(h.has_text("Multitap analog (hack)"));
  // Digital pads not offered and the policy 2: the analog hack is hidden.
  s->pad_mode_policy = 2;
  h.run(2, d);
  EXPECT_TRUE(h.has_text("Multitap"));
  EXPECT_FALSE(h.has_text("Multitap analog (hack)"));
  s->pad_mode_policy = 0;

  ASSERT_TRUE(click_text(h, "Multitap", d));
  EXPECT_EQ(s->settings.multitap, 1);
  h.run(1, d);
  ASSERT_TRUE(click_text(h, "Multitap analog (hack)", d));
  EXPECT_EQ(s->settings.multitap_analog, 1);

  s->stylus_supported = 1;
  h.run(2, d);
  ASSERT_TRUE(click_text(h, "Virtual Stylus", d));
  // The setting has three states: 0 is untouched and counts as on, -1 is switched off, 1 is
  // switched on. The first press therefore goes from 0 to -1 and the second from -1 to 1. Storing
  // 0 for "off" would read as the default, which is on.
  EXPECT_EQ(s->settings.stylus, -1);  // default on, now off
  h.run(1, d);
  ASSERT_TRUE(click_text(h, "Virtual Stylus", d));
  EXPECT_EQ(s->settings.stylus, 1);
}

TEST_F(SectionsTest, MultitapTooltipAfterTheHoverDelay) {
  auto d = draw(launcher_draw_input);
  ConsoleProfile psx = profile_named("psx");
  s->profile = &psx;
  s->player_count = 3;
  h.run(2, d);
  ASSERT_TRUE(hover_text(h, "Multitap", d, 2));
  // Two frames of hovering are not enough for the tooltip. The mouse then stays where it is for 40
  // more frames, which gets past the delay.
  EXPECT_FALSE(h.has_text_part("SCPH-1070"));
  h.run(40, d);
  EXPECT_TRUE(h.has_text_part("Enable SCPH-1070 multitap for 3+ player")) << h.all_text();
}

// ---- HOTKEYS ----

TEST_F(SectionsTest, HotkeysOfferedFollowProfileAndFlags) {
  // Without a profile the base set is 0x7FF, bits 0 to 10. The solar flag adds 0x3800 (bits 11 to
  // 13) and the launcher flag 0x10000 (bit 16). A profile's mask replaces the base set: 0x5 leaves
  // bits 0 and 2, and a mask with all 32 bits set is cut to the 18 bits of 0x3FFFF.
  struct Case {
    uint32_t mask;
    bool profile, solar, launcher;
    uint32_t expect;
  } cases[] = {
      {0, false, false, false, 0x7FF},
      {0, false, true, false, 0x7FF | 0x3800},
      {0, false, false, true, 0x7FF | 0x10000},
      {0x5, true, false, false, 0x5},
      {0xFFFFFFFF, true, false, false, 0x3FFFF},
  };
  for (const Case &c : cases) {
    auto st = zero_state();
    ConsoleProfile p = profile_named("snes");
    p.hotkey_mask = c.mask;
    if (c.profile) st->profile = &p;
    st->solar_supported = c.solar;
    st->launcher_hotkey_supported = c.launcher;
    EXPECT_EQ(launcher_hotkeys_offered(st.get()), c.expect) << std::hex << c.mask;
  }
  // The second column appears at exactly 560 px. The count never drops below 1, even at 100 px,
  // and 4000 px still gives 3.
  EXPECT_EQ(launcher_hotkey_columns(500), 1);
  EXPECT_EQ(launcher_hotkey_columns(559), 1);
  EXPECT_EQ(launcher_hotkey_columns(560), 2);
  EXPECT_EQ(launcher_hotkey_columns(900), 3);
  EXPECT_EQ(launcher_hotkey_columns(4000), 3);
  EXPECT_EQ(launcher_hotkey_columns(100), 1);
}

TEST_F(SectionsTest, HotkeysWithoutProfileListElevenCommandsInColumns) {
  // Captured by reference in the closure below, so assigning a new width changes the next frames
  // without building another closure.
  float width = 500;
  auto d = [&] {
    ImGui::BeginChild("col", ImVec2(width, 600));
    launcher_draw_hotkeys(s.get(), &theme);
    ImGui::EndChild();
  };
  h.run(2, d);
  for (int bit = 0; bit < 11; ++bit) EXPECT_TRUE(h.has_text(launcher_hotkey_name(bit))) << bit;
  for (int bit = 11; bit < kLauncherHotkeys; ++bit) EXPECT_FALSE(h.has_text(launcher_hotkey_name(bit))) << bit;
  const qmtest::DrawnText *a = h.find_text("Fullscreen"), *b = h.find_text("Reset");
  ASSERT_TRUE(a && b);
  EXPECT_GT(b->y, a->y);  // one column: one command per row
  width = 916;            // 900 px of content
  h.run(2, d);
  // Both texts are looked up again because the commands have moved since the layout with one
  // column.
  a = h.find_text("Fullscreen");
  b = h.find_text("Reset");
  const qmtest::DrawnText *c = h.find_text("Pause"), *e = h.find_text("Pause (dimmed)");
  ASSERT_TRUE(a && b && c && e);
  EXPECT_FLOAT_EQ(a->y, b->y);
  EXPECT_FLOAT_EQ(a->y, c->y);
  EXPECT_GT(e->y, a->y);  // three columns: the fourth command starts the next row
  EXPECT_FLOAT_EQ(e->x, a->x);
}

TEST_F(SectionsTest, HotkeyCaptureFedAKeyChangesTheState) {
  // Stand-in for the host component that completes captures: the next
  // pressed key (by SDL scancode) becomes the binding text of the armed hotkey.
  auto complete = [this] {
    // Runs in every frame before the section is drawn and does nothing until a hotkey is armed.
    // Since the label is stored and the capture cleared first, the same frame already draws the
    // new binding.
    if (!s->capture.hotkey) return;
    for (int code = SDL_SCANCODE_A; code < SDL_SCANCODE_APP1; ++code)
      if (ImGui::IsKeyPressed(code, false)) {
        put(s->hotkey_labels[s->capture.hotkey_action], SDL_GetScancodeName(static_cast<SDL_Scancode>(code)));
        s->capture.hotkey = 0;
        return;
      }
  };
  auto d = [&] {
    complete();
    launcher_draw_hotkeys(s.get(), &theme);
  };
  put(s->hotkey_labels[0], "F11");
  s->capture.active = 1;  // a controller-row capture that the hotkey replaces
  h.run(2, d);
  EXPECT_TRUE(h.has_text("F11"));
  // The third button ("Pause") is unbound; press it.
  std::vector<const qmtest::DrawnText *> unbound;
  for (const auto &t : h.texts())
    if (t.text == "(unbound)") unbound.push_back(&t);
  // Eleven hotkeys are offered without a profile and one has the label "F11", which leaves ten
  // unbound.
  ASSERT_EQ(unbound.size(), 10u) << h.all_text();
  const qmtest::DrawnText *pause = h.find_text("Pause");
  ASSERT_NE(pause, nullptr);
  const qmtest::DrawnText *target = nullptr;
  // Picks the button on the same line as "Pause", allowing 6 px for the different text baselines,
  // and to the right of it. "Pause" is the third command and stands in the last of three columns,
  // so no other command's button is further right.
  for (auto *t : unbound)
    if (std::fabs(t->y - pause->y) < 6 && t->x > pause->x) target = t;
  ASSERT_NE(target, nullptr);
  h.click(target->x + 3, target->y + 4, d);
  EXPECT_EQ(s->capture.hotkey, 1);
  // The stored action is the hotkey's bit number: Fullscreen 0, Reset 1, Pause 2. Arming it also
  // has to end the controller-row capture set above, or two captures would wait for input at once.
  EXPECT_EQ(s->capture.hotkey_action, 2);
  EXPECT_EQ(s->capture.active, 0);
  h.run(1, d);
  EXPECT_TRUE(h.has_text("[ press... ]")) << h.all_text();
  // Held for one frame and released in the next, so the press is seen once and the capture ends
  // with it.
  h.raw_key(SDL_SCANCODE_F7, true);
  h.run(1, d);
  h.raw_key(SDL_SCANCODE_F7, false);
  h.run(1, d);
  EXPECT_EQ(s->capture.hotkey, 0);
  EXPECT_STREQ(s->hotkey_labels[2], "F7");
  EXPECT_TRUE(h.has_text("F7"));
  EXPECT_FALSE(h.has_text("[ press... ]"));
}

// ---- host shortcuts and FAST FORWARD ----

TEST_F(SectionsTest, ShortcutTableTextsAndCaptures) {
  auto d = draw(launcher_draw_shortcuts);
  s->shortcut_names = kShortcuts;
  s->shortcut_keys = kShortcutKeys;
  s->shortcut_pads = kShortcutPads;
  s->shortcut_count = 3;
  h.run(2, d);
  EXPECT_TRUE(h.has_text("HOST SHORTCUTS"));
  EXPECT_TRUE(h.has_text("(keyboard and controller)"));
  for (const char *t : {"Action", "Keyboard", "Controller", "Save state", "Load state", "Screenshot", "F1", "F12"})
    EXPECT_TRUE(h.has_text(t)) << t << "\n" << h.all_text();
  // The expected pad texts come from pad_binding_text itself, so this test checks where the texts
  // are shown and does not depend on their wording.
  char pad4[96], chord[96];
  pad_binding_text(5, pad4, sizeof pad4);
  pad_binding_text(1003, chord, sizeof chord);
  EXPECT_TRUE(h.has_text(pad4)) << h.all_text();  // not a PlayStation: no "select + "
  EXPECT_TRUE(h.has_text(chord));
  EXPECT_FALSE(h.has_text_part("Single-button shortcuts"));
  EXPECT_FALSE(h.has_text_part("FAST FORWARD"));  // no fast-forward scale

  ASSERT_TRUE(click_text(h, "F12", d));
  // A shortcut capture sets both flags, and from_pad tells which column is waiting. "F12" belongs
  // to the third row, hence row 2.
  EXPECT_TRUE(s->capture.shortcut && s->capture.active);
  EXPECT_EQ(s->capture.from_pad, 0);
  EXPECT_EQ(s->capture.row, 2);
  h.run(1, d);
  EXPECT_TRUE(h.has_text("[ key... ]"));
  EXPECT_TRUE(h.has_text("Listening... (Esc cancels, Backspace unbinds)"));
  // Pressing another cell moves the running capture instead of adding a second one: row 2 of the
  // keyboard column becomes row 0 of the controller column, and "F12" shows its binding again.
  ASSERT_TRUE(click_text(h, pad4, d));
  EXPECT_EQ(s->capture.from_pad, 1);
  EXPECT_EQ(s->capture.row, 0);
  h.run(1, d);
  EXPECT_TRUE(h.has_text("[ button... ]"));
  EXPECT_TRUE(h.has_text("F12"));

  s->assist_tools_mode = 1;
  h.run(1, d);
  EXPECT_TRUE(h.has_text("ASSIST SHORTCUTS"));
  EXPECT_TRUE(h.has_text("(global; requires Assist Tools)"));
}

TEST_F(SectionsTest, PlayStationControllerColumnAndChordHint) {
  auto d = draw(launcher_draw_shortcuts);
  ConsoleProfile psx = profile_named("psx");
  s->profile = &psx;
  s->shortcut_names = kShortcuts;
  s->shortcut_keys = kShortcutKeys;
  s->shortcut_pads = kShortcutPads;
  s->shortcut_count = 3;
  h.run(2, d);
  // has_text compares whole texts. The hint checked next begins with "Controller" and is on screen
  // in the same frame, yet this must stay false because the column heading is missing.
  EXPECT_FALSE(h.has_text("Controller"));
  EXPECT_TRUE(h.has_text("Controller shortcuts hidden: set Player 1's input source to a gamepad.")) << h.all_text();
  // Source 2 makes player 1 use a gamepad. The hint now changes to "not connected", as no entry in
  // the gamepad list carries the stored GUID.
  s->settings.source[0] = 2;
  put(s->settings.pad_guid[0], "030000004c050000cc09000011810000");
  h.run(2, d);
  EXPECT_TRUE(h.has_text("Controller shortcuts hidden: Player 1's gamepad is not connected.")) << h.all_text();

  LauncherGamepadRow pad{};
  pad.instance_id = 7;
  // The same GUID as the one stored for player 1. This match is what brings the controller column
  // back.
  put(pad.guid, "030000004c050000cc09000011810000");
  s->gamepads = &pad;
  s->gamepad_count = 1;
  h.run(2, d);
  EXPECT_TRUE(h.has_text("Controller")) << h.all_text();
  char single[96], chord[96];
  pad_binding_text(5, single, sizeof single);
  pad_binding_text(1003, chord, sizeof chord);
  // Code 5 is a single button, so it gets the "select + " prefix on this profile. The chord 1003
  // is shown without it.
  EXPECT_TRUE(h.has_text(std::string("select + ") + single)) << h.all_text();
  EXPECT_TRUE(h.has_text(chord));  // a chord keeps its own text
  EXPECT_FALSE(h.has_text(std::string("select + ") + chord));
  EXPECT_TRUE(h.has_text(
      "Single-button shortcuts fire with Select held; capture two buttons together for a chord without Select."))
      << h.all_text();

  // Only chords (codes above 999): no hint.
  const int32_t chords[] = {1003, 0, 1010};
  s->shortcut_pads = chords;
  h.run(2, d);
  EXPECT_FALSE(h.has_text_part("Single-button shortcuts"));
}

TEST_F(SectionsTest, FastForwardSliderFieldPresetsAndMode) {
  auto d = [this] { launcher_draw_fast_forward(s.get()); };
  // A scale of 1 leaves no room for fractions of a step, and the whole block is left out.
  s->ff_scale = 1;
  h.run(2, d);
  EXPECT_FALSE(h.has_text("FAST FORWARD"));
  s->ff_scale = 10;
  s->ff_min = 10;
  s->ff_max = 50;
  s->ff_value = 20;
  h.run(2, d);
  for (const char *t : {"FAST FORWARD", "2.0x", "2.0", "Speed", "2x", "3x", "4x", "5x", "Shortcut mode", "Hold"})
    EXPECT_TRUE(h.has_text(t)) << t << "\n" << h.all_text();
  EXPECT_TRUE(h.has_text_part("Target speed: 1.0x to 5.0x in 0.1 steps."));

  // The value starts at 20, so in this order each press has to change it: 20 to 40, 20, 50 and 30.
  // A button that did nothing would be noticed.
  struct Preset {
    const char *button;
    int expect;
  } presets[] = {{"4x", 40}, {"2x", 20}, {"5x", 50}, {"3x", 30}};
  for (const Preset &p : presets) {
    ASSERT_TRUE(click_text(h, p.button, d)) << p.button;
    EXPECT_EQ(s->ff_value, p.expect) << p.button;
  }

  // Typing into the field: "9" is clamped to the maximum, a non-number
  // leaves the value alone.
  struct Typed {
    const char *text;
    int expect;
  } typed[] = {{"9", 50}, {"2.5", 25}, {"0.2", 10}, {"abc", 10}};
  for (const Typed &t : typed) {
    h.run(1, d);
    const qmtest::DrawnText *field = nullptr;
    char shown[16];
    // The field shows the value with one decimal and no suffix, so 50 is searched for as "5.0".
    std::snprintf(shown, sizeof shown, "%.1f", s->ff_value / 10.0);
    for (const auto &x : h.texts())
      if (x.text == shown) field = &x;  // the field's text (the slider shows "x" after it)
    ASSERT_NE(field, nullptr) << shown << "\n" << h.all_text();
    h.click(field->x + 3, field->y + 4, d);
    // The typed text has to replace the old one: with "5.0" in the field, "2.5" must give 25.
    h.type(t.text);
    h.run(2, d);
    EXPECT_EQ(s->ff_value, t.expect) << t.text;
    // The value was already checked before Enter, so it follows the typing. Enter ends the
    // editing, and the next case starts with a fresh click into the field.
    h.key(ImGuiKey_Enter, true);
    h.run(1, d);
    h.key(ImGuiKey_Enter, false);
    h.run(1, d);
  }

  ASSERT_TRUE(click_text(h, "Hold", d));
  h.run(1, d);
  ASSERT_TRUE(click_text(h, "Toggle", d)) << h.all_text();
  EXPECT_EQ(s->ff_toggle, 1);
}

}  // namespace
