// The DISPLAY section: the basic and the extended layout and what switches
// between them, the frame that fills or fits, disabled rows, the stored
// values shown and stepped, and the shader presets (the listing rules, the
// cached scan, the "Custom" entry and the path a chosen preset stores).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "files_support.h"
#include "launcher/launcher.h"
#include "launcher_pages/sections/launcher_theme.h"
#include "launcher_pages/sections/section_frame.h"
#include "launcher_pages/sections/section_registry.h"
#include "launcher_pages/sections/sections_display.h"
#include "mods/provider.h"
#include "state_support.h"
#include "support/imgui_harness.h"
#include "support/test_support.h"

namespace {

using qmtest::ImguiHarness;

// Creates a small shader file together with its parent folders. Each slash after the first
// character makes the folder collected so far: "/tmp/a/b.glsl" makes "/tmp", then "/tmp/a".
// Folders that exist already make mkdir fail, which is ignored. The path must contain a slash, as
// its last one bounds the loop.
void write(const std::string &path) {
  const size_t cut = path.find_last_of('/');
  std::string dir;
  for (size_t i = 0; i <= cut; i++) {
    if (path[i] == '/' && i) mkdir(dir.c_str(), 0755);
    dir += path[i];
  }
  lptest::spit(path, "void main() {}\n");
}

// Draws the display page from a zeroed state into a headless harness. Each test switches features
// on through the `*_supported` fields, draws some frames, then reads the drawn texts or clicks on
// them and checks what was stored in the settings. The shader root is a new temporary folder per
// test, so preset lists hold just what the test wrote.
class DisplaySection : public ::testing::Test {
 protected:
  void SetUp() override {
    theme = launcher_theme_create();
    root = qmtest::make_temp_dir("shaders");
    shader_root_override(root.c_str());
    // Set for each test because the flag is global and one of the tests clears it.
    launcher_cards_fixed = 1;
  }
  // The root override is global too and would otherwise still name this test's temporary folder in
  // later tests.
  void TearDown() override { shader_root_override(nullptr); }
  // Captures the fixture by reference, so state changed between draws is seen by the next frame.
  std::function<void()> drawer() {
    return [&] { launcher_page_video(s.get(), &theme); };
  }
  void draw(int frames = 4) { h.run(frames, drawer()); }
  // Clicks just inside the first drawn text that matches. The assertion leaves this helper only:
  // on a missing text the test records a failure and goes on without the click.
  void click_text(const std::string &text) {
    const qmtest::DrawnText *t = h.find_text(text);
    ASSERT_NE(t, nullptr) << text << "\n" << h.all_text();
    h.click(t->x + 2, t->y + 4, drawer());
  }
  // The first text right of the row label `label`, on its line.
  const qmtest::DrawnText *value_of(const std::string &label) {
    const qmtest::DrawnText *l = h.find_text(label);
    if (!l) return nullptr;
    const qmtest::DrawnText *best = nullptr;
    // A text counts as on the same line when its y is less than 12 away from the label's; of those
    // to the right, the one with the smallest x wins.
    for (const qmtest::DrawnText &t : h.texts())
      if (&t != l && t.x > l->x && t.y > l->y - 12 && t.y < l->y + 12 && (!best || t.x < best->x)) best = &t;
    return best;
  }
  lptest::StatePtr s = lptest::zero_state();
  LauncherTheme theme{};
  // Tests that press a control at the right edge use `1280 - 30`, so they depend on this width.
  ImguiHarness h{1280, 1600};
  std::string root;
};

TEST_F(DisplaySection, ZeroStateDrawsTheBasicLayoutInAFillingFrame) {
  const int scans = shader_preset_scan_count();  // no shader row, so no folder scan
  draw(3);
  for (const char *t : {"DISPLAY", "Window scale", "Fullscreen", "Linear filtering"})
    EXPECT_TRUE(h.has_text(t)) << t << "\n" << h.all_text();
  for (const char *t : {"Rewind", "VSync", "Shader", "Run-ahead", "Render thread", "Window size"})
    EXPECT_FALSE(h.has_text(t)) << t;
  // The basic layout does not size its frame automatically while the cards are fixed; clearing the
  // flag below changes that without a redraw.
  EXPECT_FALSE(launcher_display_frame_auto(s.get()));
  launcher_cards_fixed = 0;
  EXPECT_TRUE(launcher_display_frame_auto(s.get()));
  EXPECT_TRUE(h.errors().empty());
  // The count covers the whole test, so no frame drawn above may have scanned the shader folder.
  EXPECT_EQ(shader_preset_scan_count(), scans);
}

TEST_F(DisplaySection, OnlyRewindSwitchesToTheExtendedLayout) {
  s->rewind_supported = 1;
  // The stored 7 is drawn as "15", and neither drawing nor a press on the disabled row may write
  // anything back.
  s->settings.rewind_interval = 7;
  s->settings.rewind_buffer = 100;
  draw();
  // The extended layout has an automatic frame even though SetUp fixed the cards.
  EXPECT_TRUE(launcher_display_frame_auto(s.get()));
  for (const char *t : {"Window scale", "Fullscreen", "Rewind", "Rewind buffer", "Rewind interval"})
    EXPECT_TRUE(h.has_text(t)) << t << "\n" << h.all_text();
  const qmtest::DrawnText *interval = value_of("Rewind interval");
  ASSERT_NE(interval, nullptr) << h.all_text();
  EXPECT_EQ(interval->text, "15");
  // Disabled while rewind is off: pressing changes nothing.
  click_text("15");
  EXPECT_EQ(s->settings.rewind_interval, 7);
  ASSERT_NE(value_of("Rewind buffer"), nullptr);
  EXPECT_EQ(value_of("Rewind buffer")->text, "100");
  // Switched on, the step after 15 is stored.
  s->settings.rewind_enabled = 1;
  draw(2);
  // The step starts from the value shown, not from the stored 7: one press on "15" stores 30.
  click_text("15");
  EXPECT_EQ(s->settings.rewind_interval, 30);
  draw(2);
  EXPECT_EQ(value_of("Rewind interval")->text, "30");
}

TEST_F(DisplaySection, FmvFilteringWithAntialiasingOffShowsADisabledNearest) {
  s->antialias_supported = 1;
  s->fmv_filter_supported = 1;
  s->settings.antialias = 0;
  // The choice must outlast the time it cannot be used: the row reads "Nearest" while antialiasing
  // is 0, and "Sharp" returns once it is 4.
  s->settings.fmv_filter = 3;  // "Sharp"
  draw();
  ASSERT_NE(value_of("FMV filtering"), nullptr) << h.all_text();
  EXPECT_EQ(value_of("FMV filtering")->text, "Nearest");
  EXPECT_EQ(value_of("Antialiasing")->text, "Off");
  // The row is disabled, so the click must leave the stored 3 alone.
  click_text("Nearest");
  EXPECT_EQ(s->settings.fmv_filter, 3);
  s->settings.antialias = 4;
  draw();
  EXPECT_EQ(value_of("FMV filtering")->text, "Sharp");
  EXPECT_EQ(value_of("Antialiasing")->text, "4x");
}

TEST_F(DisplaySection, ScanlineStrengthOnlyWhileScanlinesAreOn) {
  s->scanlines_supported = 1;
  draw();
  EXPECT_TRUE(h.has_text("Scanlines"));
  EXPECT_FALSE(h.has_text("Scanline strength"));
  s->settings.scanlines = 1;
  // The stored 250 is expected to be drawn as "50%", not as a raw number.
  s->settings.scanline_strength = 250;
  draw();
  EXPECT_TRUE(h.has_text("Scanline strength")) << h.all_text();
  EXPECT_TRUE(h.has_text("50%")) << h.all_text();
}

TEST_F(DisplaySection, ExperimentalAspectAndWindowSize) {
  const char *aspects[] = {"4:3", "16:9 wide"};
  s->window_size_mode = 1;
  // Only the width is set; the height in the label follows from 4:3, as 1280 * 3 / 4 is 960. The
  // bytes C3 97 in the expected text are the UTF-8 multiplication sign.
  s->settings.window_width = 1280;
  s->aspect_labels = aspects;
  s->aspect_count = 2;
  s->aspect_experimental = 1;
  draw();
  EXPECT_TRUE(h.has_text("Window size")) << h.all_text();
  EXPECT_TRUE(h.has_text("1280 \xC3\x97 960")) << h.all_text();
  EXPECT_FALSE(h.has_text("Window scale"));
  EXPECT_TRUE(h.has_text("Aspect ratio")) << h.all_text();
  const qmtest::DrawnText *tag = h.find_text("EXPERIMENTAL");
  ASSERT_NE(tag, nullptr) << h.all_text();
  // The theme keeps colours as floats and the harness records packed ones, so the theme colour is
  // converted before comparing.
  EXPECT_EQ(tag->colour, ImGui::ColorConvertFloat4ToU32(theme.warning));
  // The index starts at 0 from the zeroed state, so one press on "4:3" moves to the second label.
  click_text("4:3");
  EXPECT_EQ(s->settings.aspect_index, 1);
}

TEST_F(DisplaySection, PopulatedStateDrawsEveryRow) {
  const char *renderers[] = {"Software", "OpenGL"};
  const char *res[] = {"Native", "2x"};
  // Labels and values are parallel arrays that share internal_res_count, so they must stay the
  // same length.
  const int32_t res_values[] = {1, 2};
  const char *layouts[] = {"Stacked", "Side by side"};
  const char *aspects[] = {"4:3", "16:9"};
  LauncherState &st = *s;
  st.window_size_mode = 1;
  st.integer_scaling_supported = 1;
  st.renderer_supported = 1;
  st.renderer_labels = renderers;
  st.renderer_count = 2;
  // The note is expected as a text of its own, next to the renderer named by renderer_index.
  st.renderer_note = "OpenGL is needed for shaders.";
  st.internal_res_supported = 1;
  st.internal_res_labels = res;
  st.internal_res_values = res_values;
  st.internal_res_count = 2;
  st.screen_layouts = layouts;
  st.screen_layout_count = 2;
  st.aspect_labels = aspects;
  st.aspect_count = 2;
  st.scaling_filter_supported = 1;
  st.frame_blend_supported = 1;
  st.antialias_supported = 1;
  st.fmv_filter_supported = 1;
  st.affine_smoothing_supported = 1;
  st.custom_shader_supported = 1;
  st.screen_model_supported = 1;
  st.scanlines_supported = 1;
  st.frame_interp_supported = 1;
  st.vsync_supported = 1;
  st.skip_fmv_supported = 1;
  st.rewind_supported = 1;
  st.run_ahead_supported = 1;
  st.hd_textures_supported = 1;
  st.settings.renderer_index = 1;
  st.settings.frame_interp = 1;
  st.settings.scanlines = 1;
  st.settings.vsync_mode = 3;
  st.settings.rewind_enabled = 1;
  st.settings.antialias = 2;
  // Only the last folder name is expected on screen, and the trailing slash must not turn it into
  // an empty one.
  strcpy(st.settings.hd_pack_dir, "/packs/Hi Res Pack/");
  h.run(3, drawer());
  EXPECT_TRUE(h.errors().empty());
  draw(3);
  for (const char *t : {"DISPLAY", "Window size", "Integer scaling", "Renderer", "OpenGL", "OpenGL is needed for shaders.",
                        "Internal resolution", "Fullscreen", "Screen layout", "Stacked", "Aspect ratio",
                        "Scaling filter", "Frame blending", "Antialiasing", "2x", "FMV filtering",
                        "Affine background smoothing", "Shader", "None", "Browse", "Folder", "Clear", "Screen model",
                        "Scanlines", "Scanline strength", "Frame interpolation", "Presentation target",
                        "Display refresh", "VSync", "Adaptive", "Skip FMVs", "Rewind", "Rewind buffer",
                        "Rewind interval", "Run-ahead", "HD textures", "Hi Res Pack"})
    EXPECT_TRUE(h.has_text(t)) << t << "\n" << h.all_text();
  // Linear filtering belongs to the basic layout; with all these features on, the scaling filter
  // row is there instead.
  EXPECT_FALSE(h.has_text("Linear filtering"));
  EXPECT_FALSE(h.has_text("Supersampling"));
  // The first renderer hides frame interpolation.
  st.settings.renderer_index = 0;
  // frame_interp is still 1, so both rows disappear because of the renderer alone.
  draw(3);
  EXPECT_FALSE(h.has_text("Frame interpolation"));
  EXPECT_FALSE(h.has_text("Presentation target"));
}

TEST_F(DisplaySection, BasicLayoutRows) {
  const char *renderers[] = {"Software", "Threaded"};
  // None of the features set here brings in the extended layout, which is why Render thread and
  // Present thread can be seen.
  s->render_threads_supported = 1;
  s->renderer_count = 2;
  s->renderer_labels = renderers;
  s->settings.renderer_index = 1;
  s->vsync_supported = 1;
  s->settings.vsync_mode = 2;
  s->hd_textures_supported = 1;
  s->run_ahead_supported = 1;
  // Hides the one row that the basic layout showed for a zeroed state in the first test.
  s->hide_linear_filter = 1;
  draw();
  for (const char *t : {"Render thread", "Present thread", "Smooth motion", "VSync", "HD texture pack", "(not set)",
                        "Browse", "Run-ahead"})
    EXPECT_TRUE(h.has_text(t)) << t << "\n" << h.all_text();
  EXPECT_FALSE(h.has_text("Linear filtering"));
  // Present thread is disabled while render thread is off.
  const qmtest::DrawnText *present = h.find_text("Present thread");
  ASSERT_NE(present, nullptr);
  // The box begins 154 right of the label's x. The clicks go 6 further in, and both thread rows
  // share this column.
  const float box_x = present->x + 150 + 4;
  h.click(box_x + 6, present->y + 6, drawer());
  EXPECT_EQ(s->settings.present_thread, 0);
  const qmtest::DrawnText *render = h.find_text("Render thread");
  // The order counts: Present thread reacts only after Render thread is on, so the same click that
  // did nothing before stores 1 below.
  h.click(box_x + 6, render->y + 6, drawer());
  EXPECT_EQ(s->settings.render_thread, 1);
  draw(2);
  h.click(box_x + 6, h.find_text("Present thread")->y + 6, drawer());
  EXPECT_EQ(s->settings.present_thread, 1);
  // The VSync checkbox turns Off into On.
  const qmtest::DrawnText *vsync = h.find_text("VSync");
  ASSERT_NE(vsync, nullptr);
  // Mode 2 is the Off state here, and one press on the box at the right edge stores 1.
  h.click(1280 - 30, vsync->y + 6, drawer());
  EXPECT_EQ(s->settings.vsync_mode, 1);
}

// ---- shader presets ----

std::vector<std::string> labels() {
  // Keeps the order of the global list, so comparing the result checks the sorting as well.
  std::vector<std::string> out;
  for (const ShaderPreset &p : launcher_shader_presets) out.push_back(p.label);
  return out;
}

TEST_F(DisplaySection, PresetScanListsVisibleShadersSortedByLabel) {
  write(root + "/crt/crt-geom.glslp");
  // Same name with another extension: both files are listed, hence the label "Crt Crt Geom"
  // appears twice.
  write(root + "/crt/crt-geom.glsl");
  // The extension is matched without regard to case, while the stored path keeps the file's own
  // spelling.
  write(root + "/Nearest.GLSL");
  write(root + "/_draft.glsl");
  write(root + "/_old/legacy.glsl");
  write(root + "/.git/hooks.glsl");
  write(root + "/notes.txt");
  // Labels come from the path below the root: the extension is dropped, separators become spaces
  // and words are capitalised, so "zz_top/a_b.glslp" reads "Zz Top A B".
  write(root + "/zz_top/a_b.glslp");
  shader_preset_scan();
  // Only parts that begin with "_" or "." hide a file; "zz_top" does not.
  EXPECT_EQ(labels(), (std::vector<std::string>{"Crt Crt Geom", "Crt Crt Geom", "Nearest", "Zz Top A B"}));
  ASSERT_EQ(launcher_shader_presets.size(), 4u);
  EXPECT_EQ(launcher_shader_presets[2].path, root + "/Nearest.GLSL");
  // A missing root gives an empty list.
  shader_root_override((root + "/gone").c_str());
  // The earlier entries must go as well, so a scan replaces the list instead of adding to it.
  shader_preset_scan();
  EXPECT_TRUE(launcher_shader_presets.empty());
}

TEST_F(DisplaySection, PresetScanIsCachedUntilAFolderChanges) {
  write(root + "/crt/crt-geom.glslp");
  s->custom_shader_supported = 1;
  // The first frame with a shader row brings the list up to date; its count is the base for the
  // comparisons below.
  draw(1);
  const int first = shader_preset_scan_count();
  draw(5);
  EXPECT_EQ(shader_preset_scan_count(), first);
  EXPECT_EQ(labels(), (std::vector<std::string>{"Crt Crt Geom"}));
  // A file added in a sub-folder is found on the next frame.
  write(root + "/crt/crt-royale.glslp");
  draw(1);
  // Exactly one more scan: the change is noticed once, and the frames drawn after it use the
  // cached list again.
  EXPECT_EQ(shader_preset_scan_count(), first + 1);
  EXPECT_EQ(labels(), (std::vector<std::string>{"Crt Crt Geom", "Crt Crt Royale"}));
  draw(3);
  EXPECT_EQ(shader_preset_scan_count(), first + 1);
  // Opening the combo scans again.
  click_text("None");
  draw(1);
  // A lower bound, since opening the list spans several frames and the exact number of scans does
  // not matter.
  EXPECT_GE(shader_preset_scan_count(), first + 2);
}

TEST_F(DisplaySection, CustomShaderOutsideThePresetsAndChoosingAPreset) {
  write(root + "/crt/crt-geom.glslp");
  // This file lies in a second temporary folder, outside the shader root, so no preset can match
  // it and the combo has to fall back to "Custom".
  const std::string other = qmtest::make_temp_dir("own_shader") + "/mine.glsl";
  write(other);
  s->custom_shader_supported = 1;
  // With this profile a chosen preset is stored as "assets/shaders/" plus its path below the root,
  // even though the root is a temporary folder here.
  s->profile = console_profile_find("snes");
  strcpy(s->settings.custom_shader, other.c_str());
  draw();
  EXPECT_TRUE(h.has_text("Custom")) << h.all_text();
  click_text("Custom");
  draw(2);
  // The open list: None, the preset, and the disabled current "Custom".
  EXPECT_TRUE(h.has_text("None")) << h.all_text();
  EXPECT_TRUE(h.has_text("Crt Crt Geom")) << h.all_text();
  size_t customs = 0;
  for (const qmtest::DrawnText &t : h.texts()) customs += t.text == "Custom";
  // One is the closed combo's preview, the other the entry in the open list.
  EXPECT_EQ(customs, 2u) << h.all_text();
  click_text("Crt Crt Geom");
  EXPECT_STREQ(s->settings.custom_shader, "assets/shaders/crt/crt-geom.glslp");
  // Another console stores the path relative to the working folder.
  s->profile = console_profile_find("psx");
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The working folder becomes the shader root, so the relative path loses everything before
  // "crt/". It belongs to the whole process, which is why it is saved above and put back below.
  ASSERT_EQ(chdir(root.c_str()), 0);
  // Emptied so that the combo reads "None", the text that the next click looks for.
  s->settings.custom_shader[0] = 0;
  draw(2);
  click_text("None");
  draw(2);
  click_text("Crt Crt Geom");
  EXPECT_STREQ(s->settings.custom_shader, "crt/crt-geom.glslp");
  ASSERT_EQ(chdir(cwd), 0);
  // A path naming the preset's file previews as its label; Clear empties it.
  strcpy(s->settings.custom_shader, (root + "/crt/../crt/crt-geom.glslp").c_str());
  // The stored path goes through "crt/.." and differs from the preset's as text, so the match has
  // to be made on the file it leads to.
  draw(2);
  EXPECT_TRUE(h.has_text("Crt Crt Geom")) << h.all_text();
  click_text("Clear");
  EXPECT_STREQ(s->settings.custom_shader, "");
}

TEST_F(DisplaySection, FolderButtonCreatesTheShaderRoot) {
  const std::string fresh = root + "/new_root";
  shader_root_override(fresh.c_str());
  // Static, because a lambda without captures is needed for the function pointer hook, and such a
  // lambda can still use a static local.
  static std::string opened;
  launcher_shell_open = [](const char *path) { opened = path; };
  s->custom_shader_supported = 1;
  // The folder does not exist yet; drawing the shader row has to cope with that before the button
  // is pressed.
  draw();
  click_text("Folder");
  // The hook is global, so it is cleared as soon as the click is done.
  launcher_shell_open = nullptr;
  struct stat st;
  // Nothing in the test creates new_root, so its existence shows that the button made it, and the
  // hook got the same path.
  EXPECT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(opened, fresh);
}

}  // namespace

namespace {

TEST_F(DisplaySection, CombosAndDelayedTooltips) {
  s->vsync_supported = 1;
  s->rewind_supported = 1;  // the extended layout
  s->frame_blend_supported = 1;
  s->settings.vsync_mode = 1;
  draw();
  // Fullscreen: choosing "Exclusive" from the open list.
  click_text("Off");
  // The frames between the clicks let the list open, so that its entries are drawn and can be
  // found by text.
  draw(2);
  click_text("Exclusive");
  EXPECT_EQ(s->settings.fullscreen_mode, 2);
  // VSync: the modes in their order, "Adaptive" stores 3.
  draw(2);
  // Mode 1 is drawn as "On", which is the text to press to open this combo.
  click_text("On");
  draw(2);
  ASSERT_NE(h.find_text("Adaptive"), nullptr) << h.all_text();
  click_text("Adaptive");
  EXPECT_EQ(s->settings.vsync_mode, 3);
  // The frame blending tip waits for the hover delay.
  draw(2);
  const qmtest::DrawnText *label = h.find_text("Frame blending");
  ASSERT_NE(label, nullptr);
  // Points at the control near the right edge, on the label's line, and then leaves the mouse
  // still.
  h.mouse_move(1280 - 30, label->y + 6);
  draw(2);
  EXPECT_FALSE(h.has_text_part("Average each frame")) << h.all_text();
  // Two frames were too short for the tip; 60 more without moving the mouse have to be enough.
  draw(60);
  EXPECT_TRUE(h.has_text_part("Average each frame with the previous one.")) << h.all_text();
}

}  // namespace

namespace {

TEST_F(DisplaySection, ModThatTurnsVsyncOffReplacesTheVsyncRow) {
  // Just the two listing callbacks are set, so the page must find the mod without any other
  // provider operation.
  ProviderOps ops{};
  ops.feature_count = [](void *) -> int32_t { return 2; };
  ops.feature_get = [](void *, int32_t i, ProviderFeatureInfo *out) -> int32_t {
    // Both features are on but only index 1 turns VSync off, so the note must name "Uncapped
    // Frames" and not simply the first enabled mod.
    out->enabled = 1;
    out->disables_vsync = i == 1;
    snprintf(out->name, sizeof out->name, "%s", i == 1 ? "Uncapped Frames" : "Other");
    return 1;
  };
  s->provider = &ops;
  s->vsync_supported = 1;
  s->settings.vsync_mode = 1;
  // Both layouts draw their own VSync row, so the replacement is checked in each.
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended" : "basic");
    s->rewind_supported = extended;
    draw();
    EXPECT_TRUE(h.has_text("VSync")) << h.all_text();
    EXPECT_TRUE(h.has_text("Off while this mod is on: Uncapped Frames")) << h.all_text();
    // vsync_mode is still 1, so a missing "On" shows that the normal control is gone and not
    // merely joined by the note.
    EXPECT_FALSE(h.has_text("On")) << h.all_text();
  }
  // Brings the normal row back, with the stored mode intact. It also drops the pointer to `ops`, a
  // local that ends before the fixture's state does.
  s->provider = nullptr;
  draw();
  EXPECT_FALSE(h.has_text_part("Off while this mod is on"));
  EXPECT_TRUE(h.has_text("On")) << h.all_text();
}

}  // namespace
