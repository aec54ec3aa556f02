// The section registry with its visibility tests, the shared drawing steps of
// the sections (headers, shortened texts, cover art), the identity section
// and the launcher's own file browser opened from a picker request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "files_support.h"
#include "launcher/launcher.h"
#include "launcher_pages/settings/file_browser.h"
#include "launcher_pages/sections/launcher_theme.h"
#include "launcher_pages/sections/section_frame.h"
#include "launcher_pages/sections/section_registry.h"
#include "state_support.h"
#include "support/imgui_harness.h"
#include "support/test_support.h"

namespace {

using qmtest::ImguiHarness;

// UTF-8 for the ellipsis character. It takes three bytes, which is why the checks below compare
// the first 3 bytes and start their scans at index 3.
const char kEllipsis[] = "\xE2\x80\xA6";

TEST(SectionRegistry, ListsEverySectionInOrderAndEnds) {
  struct Row {
    const char *id;
    int tab, column;
    LauncherVisibleFn visible;
    LauncherDrawFn draw;
  };
  // The rows stand in registry order and are compared index by index, so a section added, moved or
  // removed in the registry needs the same change here. A nullptr in the fourth column means that
  // the section has no visibility test and is shown in any state.
  const Row rows[] = {
      {"game", 0, 0, nullptr, launcher_page_game},
      {"controller", 0, 1, nullptr, launcher_page_controller},
      {"identity", 0, 1, launcher_page_identity_visible, launcher_page_identity},
      {"save", 0, 2, launcher_page_save_visible, launcher_page_save},
      {"tpak", 0, 1, launcher_page_tpak_visible, launcher_page_tpak},
      {"video", 1, 0, nullptr, launcher_page_video},
      {"audio", 1, 1, nullptr, launcher_page_audio},
      {"input", 1, 1, launcher_page_input_visible, launcher_page_input},
      {"system", 1, 1, launcher_page_system_visible, launcher_page_system},
      {"solar", 1, 1, launcher_page_solar_visible, launcher_page_solar},
      {"hotkeys", 1, 2, nullptr, launcher_page_hotkeys},
      {"controller_config", 2, 2, nullptr, launcher_page_controller_config},
  };
  // The same index reads both tables, so rows must hold at least kLauncherSectionCount entries.
  for (int i = 0; i < kLauncherSectionCount; i++) {
    const LauncherSection &r = launcher_section_registry[i];
    SCOPED_TRACE(rows[i].id);
    // A null id marks the end of the registry. Meeting one here means the list ends too early, so
    // the test stops instead of comparing the remaining fields.
    ASSERT_NE(r.id, nullptr);
    EXPECT_STREQ(r.id, rows[i].id);
    EXPECT_EQ(r.tab, rows[i].tab);
    EXPECT_EQ(r.column, rows[i].column);
    EXPECT_EQ(r.visible, rows[i].visible);
    EXPECT_EQ(r.draw, rows[i].draw);
  }
  // The registry has one more entry than kLauncherSectionCount. Loops that walk it until id is
  // null, like the one in the next test, depend on this terminator.
  const LauncherSection &end = launcher_section_registry[kLauncherSectionCount];
  EXPECT_EQ(end.id, nullptr);
  EXPECT_EQ(end.draw, nullptr);
  EXPECT_EQ(end.visible, nullptr);
}

TEST(SectionRegistry, ZeroStateShowsOnlyTheAlwaysVisibleRows) {
  auto s = lptest::zero_state();
  std::string shown;
  // Walks by the null id and not by the count, so this also exercises the terminator. With a
  // zeroed state the rows that have a visibility test all drop out, and the six without one
  // remain.
  for (const LauncherSection *r = launcher_section_registry; r->id; r++)
    if (launcher_section_shown(r, s.get())) shown += std::string(r->id) + " ";
  EXPECT_EQ(shown, "game controller video audio hotkeys controller_config ");
  // The terminator has neither a test nor a draw function. It must still count as not shown,
  // otherwise a caller could go on to call a null draw pointer.
  EXPECT_FALSE(launcher_section_shown(&launcher_section_registry[kLauncherSectionCount], s.get()));
}

TEST(SectionRegistry, VisibilityTests) {
  const ConsoleProfile *psx = console_profile_find("psx");
  const ConsoleProfile *snes = console_profile_find("snes");
  ASSERT_NE(psx, nullptr);
  ASSERT_NE(snes, nullptr);
  // The save cases below rest on these two modes: mode 2 shows the section without any flag, while
  // mode 1 also needs battery_save_supported. If a profile changes its mode, the test stops here
  // rather than failing in a confusing way further down.
  ASSERT_EQ(psx->save_mode, 2);
  ASSERT_EQ(snes->save_mode, 1);
  struct Case {
    const char *name;
    // A plain function pointer is enough because the lambdas capture nothing. Both profiles are
    // passed in as arguments, and each case uses the one it needs or neither.
    void (*set)(LauncherState *s, const ConsoleProfile *psx, const ConsoleProfile *snes);
    LauncherVisibleFn test;
    bool expected;
  };
  const Case cases[] = {
      {"identity flag", [](LauncherState *s, auto, auto) { s->identity_supported = 1; },
       launcher_page_identity_visible, true},
      {"identity off", [](LauncherState *, auto, auto) {}, launcher_page_identity_visible, false},
      {"save without profile", [](LauncherState *s, auto, auto) { s->battery_save_supported = 1; },
       launcher_page_save_visible, false},
      {"save memory cards", [](LauncherState *s, auto p, auto) { s->profile = p; }, launcher_page_save_visible, true},
      {"save battery mode without flag", [](LauncherState *s, auto, auto n) { s->profile = n; },
       launcher_page_save_visible, false},
      {"save battery mode with flag",
       [](LauncherState *s, auto, auto n) {
         // The profile alone and the flag alone are both covered above and give false. Only the
         // two together show the section for this save mode.
         s->profile = n;
         s->battery_save_supported = 1;
       },
       launcher_page_save_visible, true},
      {"tpak without flag",
       [](LauncherState *s, auto, auto) {
         // Port 1 has a mode set and is in range, so the missing pak_supported is the one thing
         // that hides the section.
         s->player_count = 1;
         s->host_port_count = 4;
         s->settings.tpak_mode[0] = 1;
       },
       launcher_page_tpak_visible, false},
      {"tpak flag without a pak",
       [](LauncherState *s, auto, auto) {
         // Two players are shown but neither port has a mode or a cartridge path, so support by
         // itself is not enough.
         s->pak_supported = 1;
         s->player_count = 2;
         s->host_port_count = 4;
       },
       launcher_page_tpak_visible, false},
      {"tpak flag with a cartridge on port 2",
       [](LauncherState *s, auto, auto) {
         // Index 1 is port 2, which two players bring into view. The mode stays 0 here, so a
         // cartridge path alone is enough to show the section.
         s->pak_supported = 1;
         s->player_count = 2;
         s->host_port_count = 4;
         strcpy(s->settings.tpak_rom_path[1], "/games/red.gb");
       },
       launcher_page_tpak_visible, true},
      {"tpak on a port that is not shown",
       [](LauncherState *s, auto, auto) {
         // The mode sits at index 2, the third port, while one player is shown. Settings left on a
         // port beyond the player count must not bring the section up.
         s->pak_supported = 1;
         s->player_count = 1;
         s->host_port_count = 4;
         s->settings.tpak_mode[2] = 1;
       },
       launcher_page_tpak_visible, false},
      {"input with stylus", [](LauncherState *s, auto, auto) { s->stylus_supported = 1; },
       launcher_page_input_visible, true},
      {"input nothing offered", [](LauncherState *, auto, auto) {}, launcher_page_input_visible, false},
      {"system needs a BIOS", [](LauncherState *s, auto, auto) { s->bios_needed = 1; }, launcher_page_system_visible,
       true},
      {"system BIOS built in",
       [](LauncherState *s, auto, auto) {
         // A built-in BIOS cancels the need for a file. The case before this one sets bios_needed
         // alone and expects true.
         s->bios_needed = 1;
         s->bios_built_in = 1;
       },
       launcher_page_system_visible, false},
      {"solar flag", [](LauncherState *s, auto, auto) { s->solar_supported = 1; }, launcher_page_solar_visible, true},
      {"solar off", [](LauncherState *, auto, auto) {}, launcher_page_solar_visible, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from its own zeroed state, so a flag set by one case cannot leak into the
    // next.
    auto s = lptest::zero_state();
    c.set(s.get(), psx, snes);
    EXPECT_EQ(c.test(s.get()), c.expected);
  }
  // Each visibility test in the registry has to accept a null state and answer false. Walking the
  // registry, rather than a list kept here, covers newly added sections as well.
  for (int i = 0; i < kLauncherSectionCount; i++)
    if (launcher_section_registry[i].visible) {
      EXPECT_FALSE(launcher_section_registry[i].visible(nullptr));
    }
}

// ---- shared drawing ----

std::string fit(const char *text, float width, size_t size = 256) {
  // Text can only be measured while ImGui has a current font, so the call runs inside a harness
  // frame and the result is copied out before buf goes away.
  std::string out;
  ImguiHarness h;
  h.run(1, [&] {
    char buf[512];
    // The requested size is capped at the local buffer. Callers pass a small size to test
    // truncation, or up to 512 for long texts.
    ui_fit_text(text, width, buf, size < sizeof buf ? size : sizeof buf);
    out = buf;
  });
  return out;
}

// Measures in a fresh harness just as fit() does, so a width obtained here can be handed to fit()
// as an exact limit.
float text_width(const char *text) {
  float w = 0;
  ImguiHarness h;
  h.run(1, [&] { w = ImGui::CalcTextSize(text).x; });
  return w;
}

TEST(SectionDrawing, FitTextKeepsTheEndOfALongPath) {
  const char *path = "/home/player/games/console/collection/Super Adventure (USA).sfc";
  EXPECT_EQ(fit(path, 10000), path);
  // The limit is exactly the width of the expected result, so a text that just fits must be
  // accepted. The literal is split in two because the A of Adventure is a hex digit and would
  // otherwise be read as part of the escape before it.
  const float w = text_width("\xE2\x80\xA6" "Adventure (USA).sfc");
  const std::string shortened = fit(path, w);
  EXPECT_EQ(shortened, std::string(kEllipsis) + "Adventure (USA).sfc");
  EXPECT_LE(text_width(shortened.c_str()), w);
  // Narrower than "…" and one character: "…" alone.
  EXPECT_EQ(fit(path, text_width("\xE2\x80\xA6") + 1), kEllipsis);
  // Even with no room at all the result is the ellipsis and not an empty string, so the reader
  // still sees that something was left out.
  EXPECT_EQ(fit(path, 0), kEllipsis);
  // A null text gives an empty string without an ellipsis, because nothing was cut.
  EXPECT_EQ(fit(nullptr, 100), "");
}

TEST(SectionDrawing, FitTextNeverSplitsACharacter) {
  // Every candidate starts at a character boundary: the two-byte letters are
  // dropped whole.
  const char *text = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.bin";
  // Several widths make the cut fall at different places in the run of two-byte letters, so a cut
  // in the middle of a letter has more than one chance to show up.
  for (float w : {40.0f, 55.0f, 70.0f}) {
    const std::string out = fit(text, w);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out.compare(0, 3, kEllipsis), 0) << out;
    // A continuation byte has the top bits 10 and must follow another byte with the high bit set.
    // If it followed a plain ASCII byte, a character would have been split.
    for (size_t i = 3; i < out.size(); i++)
      if (((unsigned char)out[i] & 0xC0) == 0x80) {
        EXPECT_NE(((unsigned char)out[i - 1] & 0x80), 0) << out;
      }
    EXPECT_EQ(out.substr(out.size() - 4), ".bin");
    // Without the 3 ellipsis bytes and the 4 of ".bin", whole two-byte letters leave an even
    // count: three letters give 3 + 6 + 4 = 13 bytes, and 13 - 7 = 6. This catches a stray second
    // byte directly after the ellipsis, which the loop above accepts because the ellipsis ends in
    // a high byte too.
    EXPECT_EQ((out.size() - 3 - 4) % 2, 0u) << out;
  }
  // A small output buffer cuts before a character, never inside it.
  EXPECT_EQ(fit("a\xC3\xA9", 10000, 3), "a");
  // Four bytes hold the letter a, the two-byte letter and the terminating zero. With three, as in
  // the line above, one byte of the second letter would fit, so the letter is dropped whole.
  EXPECT_EQ(fit("a\xC3\xA9", 10000, 4), "a\xC3\xA9");
}

TEST(SectionDrawing, FitTextShowsTheWholeEndOfATextLongerThanItsBuffer) {
  // The text comes to 407 bytes, more than the 256 that fit() offers by default, so the call below
  // asks for 512. The expected result is the true end of the text, with as many x as the width
  // allows.
  std::string text(400, 'x');
  text += "END.sfc";
  const float w = text_width((std::string(kEllipsis) + "xxxxEND.sfc").c_str());
  EXPECT_EQ(fit(text.c_str(), w, 512), std::string(kEllipsis) + "xxxxEND.sfc");
}

TEST(SectionDrawing, HeadersAreLetterSpacedInTheAccentColour) {
  LauncherTheme theme = launcher_theme_create();
  // Pure green makes the accent easy to tell from other colours and converts exactly to 0, 255, 0
  // in the check below.
  theme.accent = ImVec4(0, 1, 0, 1);
  // The global points at a local variable. It has to be cleared before this test returns, or later
  // tests would read a theme that no longer exists.
  launcher_current_theme = &theme;
  ImguiHarness h;
  h.run(2, [] {
    ui_section_header("DISPLAY");
    // The player index counts from 0 and the header from 1, so 0 gives PLAYER 1 and 6 gives PLAYER
    // 7. The title is turned into capitals as well.
    ui_player_header(0, "Transfer Pak");
    ui_player_header(6, "Gamepad x");
  });
  launcher_current_theme = nullptr;
  const qmtest::DrawnText *d = h.find_text("DISPLAY");
  ASSERT_NE(d, nullptr) << h.all_text();
  EXPECT_EQ(d->colour, IM_COL32(0, 255, 0, 255));
  EXPECT_TRUE(h.has_text("PLAYER 1 - TRANSFER PAK")) << h.all_text();
  EXPECT_TRUE(h.has_text("PLAYER 7 - GAMEPAD X")) << h.all_text();
}

TEST(SectionDrawing, HeaderWithoutAThemeUsesTheDefault) {
  launcher_current_theme = nullptr;
  ImguiHarness h;
  h.run(1, [] { ui_section_header("AUDIO"); });
  const qmtest::DrawnText *d = h.find_text("AUDIO");
  ASSERT_NE(d, nullptr) << h.all_text();
  // With no current theme the header takes its accent from a freshly created one, so drawing
  // before a theme is set still works.
  EXPECT_EQ(d->colour, ImGui::ColorConvertFloat4ToU32(launcher_theme_create().accent));
}

// Corners relative to the cursor position at the time of drawing, so the expected values do not
// depend on the window padding.
struct Rect {
  float x0, y0, x1, y1;
};

Rect cover_rect(const LauncherTexture &image, float h, float w) {
  Rect r{};
  ImguiHarness harness;
  harness.run(1, [&] {
    // The cursor is read before drawing because the item moves it. The rectangle is then taken
    // from the last item, so ui_cover_art must submit the picture last.
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ui_cover_art(image, h, w);
    r = {ImGui::GetItemRectMin().x - start.x, ImGui::GetItemRectMin().y - start.y,
         ImGui::GetItemRectMax().x - start.x, ImGui::GetItemRectMax().y - start.y};
  });
  return r;
}

TEST(SectionDrawing, CoverArtFitsAndCentres) {
  // Worked examples: 64 x 64 scaled by 200 / 64 becomes 200 x 200, and (300 - 200) / 2 = 50 on
  // each side. 400 x 100 would be 800 wide at full height, so it is scaled by 300 / 400 to 300 x
  // 75 and stays at the top. The cartridge is 0.72 * 200 = 144 wide, leaving (300 - 144) / 2 = 78;
  // when the width limits it, its height stays at 200.
  struct Case {
    LauncherTexture image;
    float h, w;
    Rect expected;
  } cases[] = {
      {{7, 64, 64}, 200, 300, {50, 0, 250, 200}},    // 1:1 scaled to the height, centred
      {{7, 400, 100}, 200, 300, {0, 0, 300, 75}},    // too wide: scaled to the width
      {{0, 0, 0}, 200, 300, {78, 0, 222, 200}},      // cartridge 0.72 h = 144 wide
      {{7, 0, 10}, 200, 300, {78, 0, 222, 200}},     // no size: the cartridge
      {{0, 0, 0}, 200, 100, {0, 0, 100, 200}},       // cartridge limited by the width
  };
  for (const Case &c : cases) {
    const Rect r = cover_rect(c.image, c.h, c.w);
    EXPECT_FLOAT_EQ(r.x0, c.expected.x0);
    EXPECT_FLOAT_EQ(r.y0, c.expected.y0);
    EXPECT_FLOAT_EQ(r.x1, c.expected.x1);
    EXPECT_FLOAT_EQ(r.y1, c.expected.y1);
  }
}

TEST(SectionDrawing, ImageFitKeepsTheAspect) {
  ImguiHarness h;
  ImVec2 with, without;
  h.run(1, [&] {
    // 100 x 50 fits a 300 x 300 box at scale 3, which gives 300 x 150. The empty texture below has
    // no aspect to keep and takes up its whole box, so the layout does not jump when a picture is
    // absent.
    ui_image_fit({3, 100, 50}, 300, 300);
    with = ImGui::GetItemRectSize();
    ui_image_fit({}, 120, 80);
    without = ImGui::GetItemRectSize();
  });
  EXPECT_FLOAT_EQ(with.x, 300);
  EXPECT_FLOAT_EQ(with.y, 150);
  EXPECT_FLOAT_EQ(without.x, 120);
  EXPECT_FLOAT_EQ(without.y, 80);
}

TEST(SectionDrawing, AutoHeightFrameGrowsToItsContent) {
  ImguiHarness h;
  float height = 0;
  // An automatic height is worked out from the content of an earlier frame, so a single frame
  // would measure a size that has not settled yet.
  h.run(3, [&] {
    if (section_frame_begin("grow", true))
      for (int i = 0; i < 12; i++) ImGui::Text("line %d", i);
    // The end call stands outside the if: it has to run whatever begin returned, as with ImGui
    // child windows. After it the whole frame is the last item, which is what the next line
    // measures.
    section_frame_end();
    height = ImGui::GetItemRectSize().y;
  });
  EXPECT_TRUE(h.has_text("line 11")) << h.all_text();
  const float line = ImGui::GetTextLineHeightWithSpacing();
  // Twelve lines plus padding must land between 11 and 14 line heights. The range leaves room for
  // the style's padding but rejects a frame that stayed small or took the rest of the window.
  EXPECT_GT(height, 11 * line);
  EXPECT_LT(height, 14 * line);
}

TEST(SectionDrawing, NestedAutoHeightFramesSettleOnTheSecondFrame) {
  float line = 0;
  auto draw = [&] {
    line = ImGui::GetTextLineHeight();
    section_frame_begin("outer", true, false, 0.0f, 300.0f, false);
    section_frame_begin("inner", true);
    for (int i = 0; i < 12; i++) ImGui::Text("line %d", i);
    section_frame_end();
    section_frame_end();
    // This text sits directly below the outer frame, so its y position reveals the height that
    // frame ended up with.
    ImGui::TextUnformatted("after");
  };
  float settled = 0, second = 0;
  {
    ImguiHarness h;
    // Eight frames serve as the settled reference. The second block starts a new harness, so no
    // remembered sizes carry over, and it must reach the same position after two frames.
    h.run(8, draw);
    const qmtest::DrawnText *t = h.find_text("after");
    ASSERT_NE(t, nullptr) << h.all_text();
    settled = t->y;
    EXPECT_TRUE(h.has_text("line 11")) << h.all_text();
    EXPECT_TRUE(h.errors().empty());
  }
  {
    ImguiHarness h;
    h.run(2, draw);
    const qmtest::DrawnText *t = h.find_text("after");
    ASSERT_NE(t, nullptr) << h.all_text();
    second = t->y;
    EXPECT_TRUE(h.has_text("line 11")) << h.all_text();
  }
  EXPECT_FLOAT_EQ(second, settled);
  // Equal positions alone would also pass if both runs had collapsed, so the settled height must
  // exceed twelve bare text lines.
  EXPECT_GT(settled, 12 * line);
}

// ---- identity section ----

TEST(IdentitySection, NameFieldEditsThePlayerName) {
  auto s = lptest::zero_state();
  s->identity_supported = 1;
  s->identity_note = "Shown to players in your netplay lobby.";
  LauncherTheme theme = launcher_theme_create();
  ImguiHarness h;
  ImVec2 field;
  auto draw = [&] {
    launcher_page_identity(s.get(), &theme);
  };
  h.run(3, draw);
  EXPECT_TRUE(h.has_text("ONLINE")) << h.all_text();
  EXPECT_TRUE(h.has_text("Player name")) << h.all_text();
  // The hint is visible because the nickname is still empty. Its position also tells the test
  // where the input field is.
  EXPECT_TRUE(h.has_text("console default")) << h.all_text();
  EXPECT_TRUE(h.has_text("Shown to players in your netplay lobby.")) << h.all_text();
  const qmtest::DrawnText *hint = h.find_text("console default");
  ASSERT_NE(hint, nullptr);
  // A few pixels into the hint text is inside the field, so the click gives it the keyboard focus.
  field = ImVec2(hint->x + 4, hint->y + 4);
  h.click(field.x, field.y, draw);
  h.type("Ada");
  // type() takes no draw function, so the section has to be drawn again before the letters can
  // arrive in the nickname.
  h.run(2, draw);
  EXPECT_STREQ(s->nickname, "Ada");
  // The pointer is placed on the field again so that its tooltip appears, and the tooltip is then
  // looked for by part of its text.
  h.mouse_move(field.x, field.y);
  h.run(2, draw);
  EXPECT_TRUE(h.has_text_part("The name other players see online")) << h.all_text();
  EXPECT_TRUE(h.errors().empty());
}

TEST(IdentitySection, WithoutANoteNoNoteIsDrawn) {
  auto s = lptest::zero_state();
  ImguiHarness h;
  // The theme is null and identity_supported is 0 here. The draw function copes with both, as the
  // decision to show the section belongs to the visibility test.
  h.run(3, [&] { launcher_page_identity(s.get(), nullptr); });
  EXPECT_TRUE(h.has_text("ONLINE"));
  EXPECT_EQ(h.texts().size(), 3u) << h.all_text();  // header, label, hint
}

// ---- own file browser ----

TEST(FileBrowser, FileStartPathPreselectsItsNameAndListsItsFolder) {
  const std::string dir = qmtest::make_temp_dir("file_browser");
  const std::string file = dir + "/Game (Disc 1).cue";
  lptest::spit(file, "FILE");
  auto s = lptest::zero_state();
  struct Case {
    int kind;
    // The name expected in the file field. Opening and saving preselect the file, while a folder
    // request keeps its folder and leaves the name empty.
    const char *name;
  } cases[] = {{kPickerOpenFile, "Game (Disc 1).cue"}, {kPickerSaveFile, "Game (Disc 1).cue"}, {kPickerFolder, ""}};
  for (const Case &c : cases) {
    // The request is built anew for each kind because opening the browser empties it, as the
    // checks further down show.
    PickerRequest r = picker_request_create(c.kind);
    r.title = "Select Disc";
    r.patterns = {"*.cue", "*.bin"};
    r.filter_description = "Discs";
    r.default_path = file;
    int calls = 0;
    r.on_done = [&](const char *) { calls++; };
    file_browser_open(s.get(), &r);
    const FileBrowserState &b = launcher_file_browser;
    EXPECT_TRUE(b.open);
    // Opening only marks the folder as due for listing, so no entries are expected at this point.
    EXPECT_TRUE(b.needs_listing);
    EXPECT_EQ(b.kind, c.kind);
    EXPECT_STREQ(b.title, "Select Disc");
    EXPECT_STREQ(b.folder, dir.c_str());
    EXPECT_STREQ(b.file_name, c.name);
    EXPECT_EQ(b.patterns, (std::vector<std::string>{"*.cue", "*.bin"}));
    EXPECT_EQ(b.filter_description, "Discs");
    // The request's own copies are handed over.
    EXPECT_TRUE(r.patterns.empty());
    EXPECT_TRUE(r.filter_description.empty());
    EXPECT_FALSE(r.on_done);
    ASSERT_TRUE(b.on_done);
    // Calling the stored callback proves that it is the one from the request: the counter goes
    // from 0 to 1.
    launcher_file_browser.on_done("/x");
    EXPECT_EQ(calls, 1);
  }
}

TEST(FileBrowser, FolderStartPathAndReplacementOfTheLastState) {
  const std::string dir = qmtest::make_temp_dir("file_browser_dir");
  auto s = lptest::zero_state();
  PickerRequest first = picker_request_create(kPickerOpenFile);
  // The file does not exist, but its folder does. The second request must not be left with this
  // name.
  first.default_path = dir + "/missing.bin";
  first.patterns = {"*.bin"};
  // A title that is too long is cut to 95 characters instead of running past the browser's title
  // field.
  first.title = std::string(200, 't');
  file_browser_open(s.get(), &first);
  EXPECT_EQ(strlen(launcher_file_browser.title), 95u);
  // This request sets nothing but its start path, so any pattern, title, name or callback still
  // present afterwards would be left over from the first one.
  PickerRequest second = picker_request_create(kPickerFolder);
  second.default_path = dir;
  file_browser_open(s.get(), &second);
  const FileBrowserState &b = launcher_file_browser;
  // A start path that is itself a folder is opened directly, not by way of its parent.
  EXPECT_STREQ(b.folder, dir.c_str());
  EXPECT_STREQ(b.file_name, "");
  EXPECT_TRUE(b.patterns.empty());
  // The empty title of the request is taken as it is. The "Select file" text belongs to a newly
  // created browser state, not to a request without a title.
  EXPECT_STREQ(b.title, "");
  EXPECT_FALSE(b.on_done);
  EXPECT_EQ(b.kind, kPickerFolder);
}

TEST(FileBrowser, InitialStateAndNoRequest) {
  FileBrowserState b = file_browser_state_create();
  EXPECT_FALSE(b.open);
  EXPECT_STREQ(b.title, "Select file");
  // With neither a state nor a request there is nothing to pick, so the call must return without
  // reading either pointer and the browser must be closed afterwards.
  file_browser_open(nullptr, nullptr);
  EXPECT_FALSE(launcher_file_browser.open);
}

}  // namespace
