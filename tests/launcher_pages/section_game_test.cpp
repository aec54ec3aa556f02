// The game section: the cover height and when a picture is drawn, the ROM
// verdict with its details, the browse buttons for one disc or several with
// the built-in browser when no desktop picker runs, the locked disc, the disc
// card's verdicts and checklist, the MSU-1 offer and the required BIOS; and
// the cover gallery with a stand-in texture loader (order, wrap-around,
// budget).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "files_support.h"
#include "launcher/launcher.h"
#include "launcher_pages/settings/file_browser.h"
#include "launcher_pages/settings/launcher_media.h"
#include "launcher_pages/sections/launcher_theme.h"
#include "launcher_pages/sections/section_frame.h"
#include "launcher_pages/sections/section_registry.h"
#include "launcher_pages/sections/sections_game.h"
#include "state_support.h"
#include "support/imgui_harness.h"
#include "support/test_support.h"

namespace {

using qmtest::ImguiHarness;

// UTF-8 for the long dash that the disc checklist shows in place of a value it does not have.
const char kDash[] = "\xE2\x80\x94";

using lptest::EnvKeep;

// No desktop session: every native dialog answers -1 and the request goes to
// the launcher's own browser.
struct NoDesktop {
  // The keepers are members, so they are constructed before the constructor body below changes the
  // variables they are given.
  EnvKeep display{"DISPLAY"}, wayland{"WAYLAND_DISPLAY"}, path{"PATH"};
  NoDesktop() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // An empty folder as PATH means that no dialog program can be found, even on a machine that
    // has one installed.
    setenv("PATH", qmtest::make_temp_dir("no_dialogs").c_str(), 1);
  }
};

// Draws the game section against a zeroed state. The section also reads globals, namely the window
// height, the box art, the picker failure flag and the file browser, so they are set to known
// values before each test.
class GameSection : public ::testing::Test {
 protected:
  void SetUp() override {
    theme = launcher_theme_create();
    // The height the section plans its layout with. It is separate from the size of the harness
    // window, so tests can change it without resizing anything.
    launcher_window_height = 800;
    launcher_box_art = {};
    picker_native_failed = false;
    file_browser_state_reset(&launcher_file_browser);
  }
  void TearDown() override {
    // Both values are global and would otherwise reach the next test in the same process.
    launcher_window_height = 0;
    picker_native_failed = false;
  }
  // Nested frames that fit their content settle over a few frames.
  void draw(int frames = 6) {
    h.run(frames, [&] { launcher_page_game(s.get(), &theme); });
  }
  // The returned function refers to this fixture, so it must not be kept beyond the test. It lets
  // clicks redraw the same page that draw() shows.
  std::function<void()> drawer() {
    return [&] { launcher_page_game(s.get(), &theme); };
  }
  // Looks the text up in the frame drawn last, so something must have been drawn before. A failed
  // ASSERT leaves this helper but not the calling test, which then goes on without the click.
  void click_text(const std::string &text, const std::function<void()> &with = nullptr) {
    // The click lands slightly inside the start of the text, which is within the button that
    // carries it.
    const qmtest::DrawnText *t = h.find_text(text);
    ASSERT_NE(t, nullptr) << text << "\n" << h.all_text();
    h.click(t->x + 2, t->y + 4, with ? with : drawer());
  }
  lptest::StatePtr s = lptest::zero_state();
  LauncherTheme theme{};
  // Taller than the published window height, so nothing is clipped.
  ImguiHarness h{1280, 1800};
};

TEST_F(GameSection, ZeroStateDrawsTheEmptyPage) {
  draw();
  EXPECT_TRUE(h.has_text("No ROM loaded")) << h.all_text();
  EXPECT_TRUE(h.has_text("File")) << h.all_text();
  EXPECT_TRUE(h.has_text("Browse For ROM")) << h.all_text();
  // With no file and no profile there are no details to list. The built-in browse button is absent
  // too, since it appears only after the desktop picker has failed.
  EXPECT_FALSE(h.has_text("Region"));
  EXPECT_FALSE(h.has_text_part("built-in"));
  EXPECT_FALSE(h.has_text_part("MSU-1"));
  EXPECT_TRUE(h.errors().empty());
}

TEST_F(GameSection, PopulatedRomPage) {
  // Fills in a verified ROM, an MSU-1 offer and an unmet BIOS need together, so the test shows
  // that these blocks can stand on one page.
  s->profile = console_profile_find("snes");
  s->region = "NTSC";
  s->title = "Quest";
  s->rom_selected = 1;
  strcpy(s->rom_path, "/games/quest.sfc");
  strcpy(s->file_name, "quest.sfc");
  s->rom_status = kRomVerified;
  strcpy(s->rom_message, "Matches the expected dump.");
  strcpy(s->host_note_a, "Saves go beside the ROM.");
  s->msu1_patch_ready = 1;
  s->bios_needed = 1;
  s->bios_label = "DSP-1";
  strcpy(s->bios_message, "No file chosen.");
  draw();
  const qmtest::DrawnText *v = h.find_text("ROM verified");
  ASSERT_NE(v, nullptr) << h.all_text();
  EXPECT_EQ(v->colour, ImGui::ColorConvertFloat4ToU32(theme.good));
  for (const char *t : {"Matches the expected dump.", "Region", "NTSC", "File", "quest.sfc",
                        "Browse For ROM", "DSP-1 required", "No file chosen.", "Select it in Settings > System.",
                        "Saves go beside the ROM.", "MSU-1 patch available", "Patch ROM", "Skip (Play Unpatched)"})
    EXPECT_TRUE(h.has_text(t)) << t << "\n" << h.all_text();
  EXPECT_TRUE(h.has_text_part("An MSU-1 patch exists for this game.")) << h.all_text();
  EXPECT_TRUE(h.errors().empty());

  // The small button's descenders are clipped: find it by its start.
  const qmtest::DrawnText *copy = nullptr;
  // "Copy details" has 12 characters, so the limit keeps longer sentences that start with the same
  // letters out. There is no break, so the last match wins.
  for (const qmtest::DrawnText &t : h.texts())
    if (t.text.rfind("Co", 0) == 0 && t.text.size() <= 12) copy = &t;
  ASSERT_NE(copy, nullptr) << h.all_text();
  // The position is read before the click draws new frames, so the pointer into the old text list
  // is not used after that list has been replaced.
  h.click(copy->x + 2, copy->y + 4, drawer());
  char report[2048];
  // The expected text comes from the report function itself, so the test checks that the button
  // copies the whole report without fixing its wording here.
  launcher_rom_report(s.get(), report, sizeof report);
  EXPECT_STREQ(ImGui::GetClipboardText(), report);

  click_text("Skip (Play Unpatched)");
  // Skipping withdraws the offer and marks it as dealt with, which is what keeps the block away in
  // the frames drawn next.
  EXPECT_FALSE(s->msu1_patch_ready);
  EXPECT_TRUE(s->msu1_patch_done);
  h.run(2, drawer());
  EXPECT_FALSE(h.has_text("MSU-1 patch available"));
}

TEST_F(GameSection, UnverifiedRomInTheWarningColour) {
  s->rom_selected = 1;
  s->rom_status = kRomWrong;
  draw();
  const qmtest::DrawnText *v = h.find_text("Wrong ROM");
  ASSERT_NE(v, nullptr) << h.all_text();
  // The heading's colour follows the status: a wrong ROM takes the theme's warning colour where a
  // verified one takes the good colour.
  EXPECT_EQ(v->colour, ImGui::ColorConvertFloat4ToU32(theme.warning));
  EXPECT_FALSE(h.has_text("Copy details"));
}

TEST_F(GameSection, CoverHeightFromWhatTheWindowHolds) {
  const ConsoleProfile *psx = console_profile_find("psx");
  const LauncherDiscRow discs[2] = {{1, "Disc 1", "/d1.cue"}, {2, "Disc 2", "/d2.cue"}};
  struct Case {
    const char *name;
    void (*set)(LauncherState *s, const ConsoleProfile *psx, const LauncherDiscRow *discs);
    float window;
    // The height left for the cover before the window padding is taken off. Each subtraction in
    // the cases is the space that one block on the page reserves.
    float expected;  // window padding added below
  } cases[] = {
      {"tall window caps at 368", [](LauncherState *, auto, auto) {}, 1200, 368},
      {"rom page", [](LauncherState *, auto, auto) {}, 500, 500 - 198},
      {"battery and password", [](LauncherState *s, auto, auto) { s->battery_save_supported = s->password_supported = 1; },
       700, 700 - 198 - 96 - 96},
      {"msu1 offer", [](LauncherState *s, auto, auto) { s->msu1_patch_ready = 1; }, 700, 700 - 198 - 198},
      {"native dialogs failed", [](LauncherState *, auto, auto) { picker_native_failed = true; }, 500, 500 - 198 - 84},
      {"disc page with two discs",
       [](LauncherState *s, const ConsoleProfile *p, const LauncherDiscRow *d) {
         // A disc page reserves 372 instead of the 198 of a ROM page, and having two discs takes
         // another 62. For 700 this leaves 266 before padding.
         s->profile = p;
         s->disc_table = d;
         s->disc_count = 2;
       },
       700, 700 - 372 - 62},
      {"bios note",
       [](LauncherState *s, auto, auto) {
         // A needed BIOS that is not there yet reserves 110 for its note: 500 - 198 - 110 = 192.
         s->bios_needed = 1;
         s->bios_label = "BIOS";
       },
       500, 500 - 198 - 110},
      {"bios satisfied",
       [](LauncherState *s, auto, auto) {
         // Once bios_ok is set the note is not drawn, so its 110 are free again and the result
         // equals that of the plain ROM page.
         s->bios_needed = 1;
         s->bios_ok = 1;
         s->bios_label = "BIOS";
       },
       500, 500 - 198},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto st = lptest::zero_state();
    // One case sets this global, so it is cleared before each case to keep the following ones
    // independent.
    picker_native_failed = false;
    c.set(st.get(), psx, discs);
    float got = 0, pad = 0;
    // The height is asked for inside a frame, together with the style padding that the expected
    // value needs.
    h.run(1, [&] {
      got = launcher_game_cover_height(st.get(), c.window, 400);
      pad = ImGui::GetStyle().WindowPadding.y;
    });
    // The padding counts twice, at the top and at the bottom. The cap of 368 is compared as it
    // stands: 1200 - 198 is far above it, so taking off the padding changes nothing.
    const float expected = c.expected == 368 ? 368 : c.expected - 2 * pad;
    EXPECT_FLOAT_EQ(got, expected);
  }
  picker_native_failed = false;
}

TEST_F(GameSection, ShortWindowDrawsNoPictureAndNoGap) {
  // Uses the y position of the verdict line to see how much room is taken above it. A missing line
  // returns -1, which the two ASSERT checks reject.
  auto status_y = [&](float window) {
    launcher_window_height = window;
    draw();
    const qmtest::DrawnText *t = h.find_text("No ROM loaded");
    return t ? t->y : -1.0f;
  };
  const float tall = status_y(800);
  const float short_ = status_y(250);
  ASSERT_GT(tall, 0);
  ASSERT_GT(short_, 0);
  // In the tall window the verdict must sit more than 105 pixels lower, the least that a picture
  // and its gap take up.
  EXPECT_GT(tall - short_, 96 + 10 - 1);
  // The verdict has to be close to the top, so a picture that is left out may not leave its
  // spacing behind.
  EXPECT_LT(short_, 40);
}

TEST_F(GameSection, SecondDiscBrowsesThroughTheOwnBrowserWithoutADesktop) {
  // Kept alive until the end of the test, so each browse click in it runs without a desktop
  // picker.
  NoDesktop no_desktop;
  const LauncherDiscRow discs[2] = {{1, nullptr, ""}, {2, nullptr, ""}};
  s->profile = console_profile_find("psx");
  s->media_noun = "Disc";
  s->disc_table = discs;
  s->disc_count = 2;
  // The index counts from 0, so 1 selects the second row, whose number 2 appears on the button and
  // in the browser title.
  s->current_disc = 1;
  draw();
  EXPECT_TRUE(h.has_text("Browse For Disc 2")) << h.all_text();
  EXPECT_TRUE(h.has_text("Disc Selection")) << h.all_text();
  click_text("Browse For Disc 2");
  // The failed native dialog sets this flag and the same click opens the launcher's own browser,
  // so the user does not have to click again.
  EXPECT_TRUE(picker_native_failed);
  EXPECT_TRUE(launcher_file_browser.open);
  EXPECT_STREQ(launcher_file_browser.title, "Select Disc 2");
  // The state has no patterns of its own here, so those of the console profile are used.
  EXPECT_EQ(launcher_file_browser.patterns, picker_patterns(s->profile->file_patterns, s->profile->file_pattern_count));
  h.run(2, drawer());
  EXPECT_TRUE(h.has_text("The desktop file picker could not run.")) << h.all_text();
  EXPECT_TRUE(h.has_text("Browse For Disc (built-in)")) << h.all_text();

  // The built-in button opens the own browser, whose answer selects the file.
  file_browser_state_reset(&launcher_file_browser);
  click_text("Browse For Disc (built-in)");
  ASSERT_TRUE(launcher_file_browser.open);
  EXPECT_STREQ(launcher_file_browser.title, "Select Disc");
  ASSERT_TRUE(launcher_file_browser.on_done);
  // A null path is the answer for a cancelled browser. It must leave the selection as it was.
  launcher_file_browser.on_done(nullptr);
  EXPECT_FALSE(s->rom_selected);
}

TEST_F(GameSection, SbiResolverAndHostPatterns) {
  NoDesktop no_desktop;
  // The empty entry in the middle must be dropped and the later one kept, so three entries give
  // two patterns.
  const char *patterns[] = {"*.cue", "", "*.sbi"};
  s->media_noun = "Disc";
  // The mere presence of a resolver changes the button and the title to "Disc / SBI". Its result
  // does not matter here, because no file is chosen.
  s->sbi_resolve = [](const char *, const char *, char *, int, char *, int) { return 0; };
  // No profile is set, so the patterns and the filter text can come only from these fields of the
  // state.
  s->file_patterns = patterns;
  s->file_pattern_count = 3;
  s->file_filter = "Disc images";
  draw();
  click_text("Browse For Disc / SBI");
  EXPECT_STREQ(launcher_file_browser.title, "Select Disc / SBI");
  EXPECT_EQ(launcher_file_browser.patterns, (std::vector<std::string>{"*.cue", "*.sbi"}));
  EXPECT_EQ(launcher_file_browser.filter_description, "Disc images");
}

TEST_F(GameSection, LockedDiscExplainsAndKeepsTheChecklist) {
  const LauncherDiscRow discs[2] = {{1, nullptr, ""}, {2, nullptr, ""}};
  s->profile = console_profile_find("psx");
  s->media_noun = "Disc";
  s->disc_table = discs;
  s->disc_count = 2;
  // The lock takes away the browse buttons and the disc selection, though there are two discs. The
  // checklist stays so that the user can still see which disc is in use.
  s->disc_locked = 1;
  draw();
  EXPECT_TRUE(h.has_text("This disc was chosen before the game started. To change it, quit and start again."))
      << h.all_text();
  EXPECT_FALSE(h.has_text_part("Browse For"));
  EXPECT_FALSE(h.has_text("Disc Selection"));
  for (const char *t : {"Serial", "Region", "ISO header", "SBI File"}) EXPECT_TRUE(h.has_text(t)) << t;
  // The track row depends on track_row_supported, which is 0 here, so it is missing whether or not
  // the disc is locked.
  EXPECT_FALSE(h.has_text("Tracks"));
}

TEST_F(GameSection, DiscVerdicts) {
  // The first row has a good status but no selection, so the missing selection has to win. Status
  // 0 and the unknown 9 share one text, which means that an unexpected value is still reported as
  // not recognized.
  struct Case {
    bool selected;
    int status;
    const char *text;
    ImVec4 colour;
  } cases[] = {
      {false, 1, "No disc selected", theme.muted},
      {true, 1, "Disc verified", theme.good},
      {true, 2, "Disc verified (warnings)", theme.warning},
      {true, 3, "Disc verification failed", ImVec4(0.945f, 0.322f, 0.322f, 1.0f)},
      {true, 0, "Disc not recognized", theme.warning},
      {true, 9, "Disc not recognized", theme.warning},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    s->profile = console_profile_find("psx");
    s->rom_selected = c.selected;
    s->disc_status = c.status;
    draw(2);
    const qmtest::DrawnText *t = h.find_text(c.text);
    ASSERT_NE(t, nullptr) << h.all_text();
    EXPECT_EQ(t->colour, ImGui::ColorConvertFloat4ToU32(c.colour));
  }
}

TEST_F(GameSection, DiscChecklistValues) {
  s->profile = console_profile_find("psx");
  draw();
  // Without a file every value is a dash.
  std::string all = h.all_text();
  size_t dashes = 0;
  for (const qmtest::DrawnText &t : h.texts()) dashes += t.text == kDash;
  // One dash each for serial, region, ISO header and SBI file. The track row is not supported at
  // this point and adds none.
  EXPECT_EQ(dashes, 4u) << all;

  s->rom_selected = 1;
  strcpy(s->disc_serial, "SLUS-01234");
  strcpy(s->disc_region, "NTSC-U");
  s->disc_header_ok = 1;
  s->disc_sbi_state = 1;
  s->track_row_supported = 1;
  // A track count of 0 together with a note shows a dash for the count and the note as the
  // explanation.
  s->disc_track_count = 0;
  strcpy(s->host_note_b, "Track 2 is missing");
  draw();
  for (const char *t : {"SLUS-01234", "NTSC-U", "OK", "Missing", "Tracks", "Track 2 is missing"})
    EXPECT_TRUE(h.has_text(t)) << t << "\n" << h.all_text();
  EXPECT_TRUE(h.has_text(kDash));  // the track count with only a problem text

  // With a file selected, a header flag of 0 now reads "Mismatch", where it was a dash before
  // there was a file. SBI state 0 likewise turns into "N/A".
  s->disc_header_ok = 0;
  s->disc_sbi_state = 0;
  s->disc_track_count = 3;
  // host_note_b still holds its text, but tracks that are in order hide it, and the row shows just
  // the count.
  s->disc_tracks_ok = 1;
  draw();
  for (const char *t : {"Mismatch", "N/A", "3"}) EXPECT_TRUE(h.has_text(t)) << t << "\n" << h.all_text();
  EXPECT_FALSE(h.has_text("Track 2 is missing"));
  s->track_row_supported = 0;
  draw();
  EXPECT_FALSE(h.has_text("Tracks"));
}

TEST_F(GameSection, MsuPatchWritesTheCopyAndSelectsIt) {
  const std::string dir = qmtest::make_temp_dir("msu1_patch");
  // 32 KiB of zeros, so the two patched bytes stand out and the untouched original is easy to
  // compare.
  std::string rom(0x8000, '\0');
  lptest::spit(dir + "/Game.sfc", rom);
  // One record: offset 0x10, two bytes "AB".
  lptest::spit(dir + "/msu1.ips", std::string("PATCH\x00\x00\x10\x00\x02" "ABEOF", 15));
  s->msu1_offered = 1;
  // The state only holds a const pointer, so the test makes its own copy of the path and frees it
  // at the end.
  s->msu1_patch_path = strdup((dir + "/msu1.ips").c_str());
  launcher_select_rom(s.get(), (dir + "/Game.sfc").c_str());
  // Set after the ROM is selected, so the offer is present whatever the selection decided about
  // it.
  s->msu1_patch_ready = 1;
  draw();
  click_text("Patch ROM");
  // The copy takes the name of the ROM with ".msu1" in front of the extension, and it becomes the
  // selected file.
  EXPECT_STREQ(s->rom_path, (dir + "/Game.msu1.sfc").c_str());
  EXPECT_TRUE(s->msu1_patch_done);
  const std::string patched = lptest::slurp(dir + "/Game.msu1.sfc");
  ASSERT_EQ(patched.size(), rom.size());
  // The record in the patch file writes two bytes at offset 0x10, and the size check above shows
  // that the copy did not grow.
  EXPECT_EQ(patched.substr(0x10, 2), "AB");
  // The source file must stay as it was, so that the user can still play the unpatched game.
  EXPECT_EQ(lptest::slurp(dir + "/Game.sfc"), rom);
  free((void *)s->msu1_patch_path);
}

TEST_F(GameSection, GameFileRequestDefaults) {
  const std::string dir = qmtest::make_temp_dir("game_request");
  lptest::spit(dir + "/hint.cue", "x");
  lptest::spit(dir + "/chosen.cue", "x");
  EnvKeep hint("DOVETAIL_DISC_HINT");
  // The hint is removed first, because a value from the surrounding environment would turn up as
  // the default path in the first request.
  unsetenv("DOVETAIL_DISC_HINT");
  const char *patterns[] = {"", "*.cue", nullptr, "*.bin"};
  PickerRequest r;
  // The function fills in the request it is given and returns that same pointer. Null and empty
  // patterns are skipped, and a null title falls back to "Select game file".
  EXPECT_EQ(game_file_request(&r, s.get(), nullptr, patterns, 4, nullptr), &r);
  EXPECT_EQ(r.kind, kPickerOpenFile);
  EXPECT_EQ(r.title, "Select game file");
  EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.cue", "*.bin"}));
  EXPECT_EQ(r.default_path, "");
  setenv("DOVETAIL_DISC_HINT", (dir + "/hint.cue").c_str(), 1);
  // The same request is used again without patterns, so the two from the first call have to be
  // cleared and not added to.
  game_file_request(&r, s.get(), "Select Disc", nullptr, 0, "Discs");
  EXPECT_EQ(r.title, "Select Disc");
  EXPECT_TRUE(r.patterns.empty());
  EXPECT_EQ(r.filter_description, "Discs");
  EXPECT_EQ(r.default_path, dir + "/hint.cue");
  // The file chosen earlier comes before the hint, although both exist.
  strcpy(s->rom_path, (dir + "/chosen.cue").c_str());
  game_file_request(&r, s.get(), nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(r.default_path, dir + "/chosen.cue");
  setenv("DOVETAIL_DISC_HINT", dir.c_str(), 1);  // a folder is not a file
  // Neither candidate is an existing file now: the ROM path is gone and the hint names a folder.
  // The default path is therefore empty.
  strcpy(s->rom_path, (dir + "/gone.cue").c_str());
  game_file_request(&r, s.get(), nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(r.default_path, "");
}

// ---- cover gallery ----

std::map<std::string, LauncherTexture> fake_sizes;
std::vector<std::string> fake_loaded, fake_freed;
// Starts above 0 because a texture number of 0 stands for no picture.
uint32_t fake_next = 100;

// Looks the size up by file name alone, so files of the same name in two serial folders share one
// entry. A name without an entry gives an empty texture, as a failed load would.
LauncherTexture fake_load(const char *path) {
  const std::string name = std::string(path).substr(std::string(path).find_last_of('/') + 1);
  fake_loaded.push_back(name);
  auto it = fake_sizes.find(name);
  if (it == fake_sizes.end()) return {};
  LauncherTexture t = it->second;
  // The table holds sizes with a texture number of 0. The number is handed out here, so each load
  // gets a different one.
  t.texture = fake_next++;
  return t;
}

void fake_free(LauncherTexture *t) {
  // The size is noted before the texture is cleared, otherwise each release would be recorded as
  // 0x0.
  fake_freed.push_back(std::to_string(t->width) + "x" + std::to_string(t->height));
  *t = {};
}

// Adds a temporary cover folder and replaces the texture loader, so the gallery runs without a
// graphics device or real images.
class CoverGalleryTest : public GameSection {
 protected:
  void SetUp() override {
    GameSection::SetUp();
    fake_sizes.clear();
    fake_loaded.clear();
    fake_freed.clear();
    launcher_cover_texture_load = fake_load;
    launcher_cover_texture_free = fake_free;
    // Starts each test with an empty cache, since the gallery is global and keeps its covers while
    // the serial stays the same.
    cover_gallery_reset(&launcher_cover_gallery);
    dir = qmtest::make_temp_dir("covers");
    // The state keeps a pointer into this string, so dir must not be changed after this line.
    s->cover_dir = dir.c_str();
    s->profile = console_profile_find("psx");
  }
  void TearDown() override {
    cover_gallery_reset(&launcher_cover_gallery);
    launcher_cover_texture_load = launcher_texture_load;
    launcher_cover_texture_free = launcher_texture_free;
    GameSection::TearDown();
  }
  // Writes the files, registers their sizes and makes this serial the current one. After several
  // calls the last serial is the active one.
  void covers(const char *serial, std::initializer_list<std::pair<const char *, LauncherTexture>> files) {
    mkdir((dir + "/" + serial).c_str(), 0755);
    for (auto &f : files) {
      lptest::spit(dir + "/" + serial + "/" + f.first, "img");
      fake_sizes[f.first] = f.second;
    }
    strcpy(s->disc_serial, serial);
  }
  std::function<void()> gallery() {
    return [&] {
      // Remembered in each frame so that the tests can work out click positions inside the
      // gallery, which is 200 high and 400 wide.
      start = ImGui::GetCursorScreenPos();
      launcher_draw_cover_gallery(s.get(), 200, 400);
    };
  }
  std::string dir;
  ImVec2 start;
};

TEST_F(CoverGalleryTest, OrdersByKindAndWrapsAround) {
  // The files are listed out of order and with mixed case, so the expected order can only come
  // from the gallery's own sorting: front, back, disc, then the rest.
  covers("SLUS-00001", {{"spine.png", {0, 10, 10}},
                        {"disc_label.tga", {0, 10, 10}},
                        {"back.jpg", {0, 10, 10}},
                        {"Front.PNG", {0, 10, 10}}});
  h.run(3, gallery());
  const CoverGallery &g = launcher_cover_gallery;
  ASSERT_EQ(g.files.size(), 4u);
  EXPECT_EQ(fake_loaded, (std::vector<std::string>{"Front.PNG", "back.jpg", "disc_label.tga", "spine.png"}));
  EXPECT_EQ(g.covers.size(), 4u);
  EXPECT_EQ(g.index, 0);
  EXPECT_TRUE(h.has_text("1 / 4")) << h.all_text();
  // The arrow buttons are as wide as a frame is high, so half of that from either edge hits the
  // middle of an arrow.
  const float arrow = ImGui::GetFrameHeight();
  // Previous from the first shows the last.
  h.click(start.x + arrow / 2, start.y + 100, gallery());
  EXPECT_EQ(launcher_cover_gallery.index, 3);
  h.run(1, gallery());
  EXPECT_TRUE(h.has_text("4 / 4")) << h.all_text();
  // Next from the last goes back to the first.
  h.click(start.x + 400 - arrow / 2, start.y + 100, gallery());
  EXPECT_EQ(launcher_cover_gallery.index, 0);
  // Only one load per file: the cache holds while the serial stays.
  EXPECT_EQ(fake_loaded.size(), 4u);
}

TEST_F(CoverGalleryTest, ClickEnlargesIntoThePopup) {
  covers("SLUS-00002", {{"front.png", {0, 100, 100}}});
  h.run(2, gallery());
  // A single cover has nothing to page through, so no counter is drawn.
  EXPECT_FALSE(h.has_text("1 / 1")) << h.all_text();
  // The middle of the 400 x 200 area, which lies on the picture itself.
  h.click(start.x + 200, start.y + 100, gallery());
  h.run(2, gallery());
  EXPECT_TRUE(launcher_cover_gallery.enlarge);
  EXPECT_TRUE(h.has_text("Cover gallery")) << h.all_text();
  // The gallery is passed as the draw function, because the default would draw the whole game page
  // during the click.
  click_text("Close", gallery());
  h.run(2, gallery());
  EXPECT_FALSE(launcher_cover_gallery.enlarge);
  EXPECT_FALSE(h.has_text("Cover gallery"));
}

TEST_F(CoverGalleryTest, PixelBudgetSkipsTheCoverThatWouldExceedIt) {
  // The numbers in pixels: 4096 * 4096 + 4096 * 4095 = 33550336. Another 64 * 65 = 4160 gives
  // 33554496, while 64 * 64 = 4096 gives 33554432, which is exactly two full 4096 x 4096 images.
  covers("SLUS-00003", {{"front.png", {0, 4096, 4096}},
                        {"back.png", {0, 4096, 4095}},
                        {"disc.png", {0, 64, 65}},
                        {"other.png", {0, 64, 64}},
                        {"unreadable.png", {}}});
  h.run(1, gallery());
  const CoverGallery &g = launcher_cover_gallery;
  // 64 x 65 more would pass the budget: that cover is released, and the
  // 64 x 64 one after it, which fills the budget exactly, is still kept; the
  // unreadable one is skipped.
  ASSERT_EQ(g.covers.size(), 3u);
  EXPECT_EQ(g.covers[2].width, 64);
  EXPECT_EQ(g.covers[2].height, 64);
  EXPECT_EQ(fake_freed, (std::vector<std::string>{"64x65", "0x0"}));
  EXPECT_EQ(fake_loaded.size(), 5u);
}

TEST_F(CoverGalleryTest, NoCoversFallsBackToBoxArtThenThePlaceholder) {
  // There is no folder for this serial, so the gallery finds nothing and shows its placeholder
  // text.
  strcpy(s->disc_serial, "SLUS-09999");
  h.run(2, gallery());
  EXPECT_TRUE(h.has_text("No readable cover images in this folder.")) << h.all_text();
  // Box art that is present takes the place of the text, so the order is covers first, then box
  // art, then the placeholder.
  launcher_box_art = {5, 64, 64};
  h.run(2, gallery());
  EXPECT_FALSE(h.has_text("No readable cover images in this folder."));
  launcher_box_art = {};
  // An unsafe serial lists nothing.
  strcpy(s->disc_serial, "../x");
  h.run(1, gallery());
  EXPECT_TRUE(launcher_cover_gallery.files.empty());
}

TEST_F(CoverGalleryTest, NewSerialRebuildsTheCache) {
  covers("SLUS-00010", {{"front.png", {0, 10, 10}}});
  covers("SLUS-00011", {{"front.png", {0, 10, 10}}, {"back.png", {0, 10, 10}}});
  // The second covers() call left its own serial active, so the first is put back before anything
  // is drawn.
  strcpy(s->disc_serial, "SLUS-00010");
  h.run(2, gallery());
  EXPECT_EQ(launcher_cover_gallery.covers.size(), 1u);
  strcpy(s->disc_serial, "SLUS-00011");
  h.run(2, gallery());
  // The cache belongs to one serial. A change has to drop the old covers and list the new folder,
  // which the count going from 1 to 2 confirms.
  EXPECT_EQ(launcher_cover_gallery.serial, "SLUS-00011");
  EXPECT_EQ(launcher_cover_gallery.covers.size(), 2u);
  EXPECT_TRUE(h.has_text("1 / 2")) << h.all_text();
}

TEST_F(CoverGalleryTest, DiscPageDrawsTheGalleryWhenThereIsRoom) {
  covers("SLUS-00020", {{"front.png", {0, 10, 10}}, {"back.png", {0, 10, 10}}});
  // A disc page reserves 372, so 1000 leaves ample room for the gallery, while 400 leaves 28
  // before padding and the gallery is left out.
  launcher_window_height = 1000;
  draw();
  EXPECT_TRUE(h.has_text("1 / 2")) << h.all_text();
  launcher_window_height = 400;
  draw();
  EXPECT_FALSE(h.has_text("1 / 2")) << h.all_text();
}

}  // namespace
