// The save section (memory-card grid or SAVES frame with the password and
// battery-save rows), the SYSTEM section and the SOLAR SENSOR section, drawn
// through the headless harness. Pickers are answered by a stand-in for the
// launcher's own file browser (no desktop session in the tests), and the
// files live in a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "launcher_pages/settings/launcher_picker.h"
#include "launcher_pages/settings/launcher_saves.h"
#include "launcher_pages/sections/sections_settings.h"
#include "files_support.h"
#include "sections_settings_support.h"

using qmtest::ImguiHarness;
using sstest::click_text;
using sstest::hover_text;
using sstest::put;
using sstest::StatePtr;
using sstest::zero_state;

namespace {

// The stand-in browser: remembers the request and answers it with `answer`
// (null: cancelled).
struct BrowserStub {
  // Counts the requests since SetUp, so a test can tell that one click opened exactly one picker.
  int calls = 0;
  std::string title, description, default_path;
  std::vector<std::string> patterns;
  int kind = -1;
  // Not owned. It points into the fixture's `answer` string or is null.
  const char *answer = nullptr;
};
// The browser function gets no pointer to the fixture, so its record has to be global. SetUp
// replaces it with a new one before each test.
BrowserStub stub;

// Records the request first and then calls on_done before returning. The chosen path is therefore
// handled inside the click, and tests check the result without drawing further frames.
void stub_browser(LauncherState *, PickerRequest *request) {
  ++stub.calls;
  stub.title = request->title;
  stub.description = request->filter_description;
  stub.default_path = request->default_path;
  stub.patterns = request->patterns;
  stub.kind = request->kind;
  if (request->on_done) request->on_done(stub.answer);
}

// The memory-card tests pass save mode 2, which makes the save page draw the card grid; with mode
// 0 they get the SAVES frame. A slot count of 0 does not mean no cards, it counts as two.
ConsoleProfile profile_named(const char *id, int save_mode = 0, int slots = 0) {
  ConsoleProfile p{};
  p.id = id;
  p.save_mode = save_mode;
  p.memcard_slots = slots;
  return p;
}

// Each test gets its own state, harness and temporary folder. The two environment keepers are
// members, so they are built before SetUp removes the variables and destroyed after TearDown.
struct SaveSystemTest : ::testing::Test {
  StatePtr s = zero_state();
  LauncherTheme theme = launcher_theme_create();
  ImguiHarness h{1280, 900};
  std::string dir;
  std::string answer;
  qmtest::EnvKeep keep_display{"DISPLAY"}, keep_wayland{"WAYLAND_DISPLAY"};

  void SetUp() override {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    picker_set_browser(stub_browser);
    // Clears the calls and the answer left by the test before. With the null answer a picker
    // counts as cancelled until answer_with is called.
    stub = BrowserStub{};
    dir = qmtest::make_temp_dir("sections_save");
  }
  void TearDown() override { picker_set_browser(nullptr); }
  // The path is copied into the fixture because the stub only keeps a pointer. Callers pass
  // temporaries such as dir + "/picked.mcr", which are gone when this call returns.
  void answer_with(const std::string &path) {
    answer = path;
    stub.answer = answer.c_str();
  }
  std::function<void()> draw(void (*entry)(LauncherState *, const LauncherTheme *)) {
    return [this, entry] { entry(s.get(), &theme); };
  }
  // Draws `entry` in a child `width` wide and `height` high.
  std::function<void()> draw_in(void (*entry)(LauncherState *, const LauncherTheme *), float *width,
                                float height = 800) {
    // The width is read through the pointer in each frame, so a test can resize the column by
    // assigning its variable. That variable has to outlive the closure. The height is copied and
    // stays fixed.
    return [this, entry, width, height] {
      ImGui::BeginChild("column", ImVec2(*width, height));
      entry(s.get(), &theme);
      ImGui::EndChild();
    };
  }
};

// ---- every section with a zero-filled and a fully populated state ----

TEST_F(SaveSystemTest, EverySectionDrawsWithZeroAndPopulatedStates) {
  auto all = [this] {
    launcher_page_save(s.get(), &theme);
    launcher_page_system(s.get(), &theme);
    launcher_page_solar(s.get(), &theme);
  };
  h.run(3, all);
  // Without a profile the save page falls back to the SAVES frame; the card grid appears only in
  // the second pass.
  EXPECT_TRUE(h.has_text("SAVES")) << h.all_text();
  EXPECT_TRUE(h.has_text("SYSTEM"));
  EXPECT_TRUE(h.has_text("SOLAR SENSOR"));
  ConsoleProfile psx = profile_named("psx", 2, 2);
  s->profile = &psx;
  s->quick_mods_card = 1;
  s->settings.memcard_enabled[0] = 1;
  put(s->settings.memcard_path[0], "/cards/one.mcd");
  put(s->settings.bios_path, "/bios/scph1001.bin");
  // Used as a flag: the pointer being set is what offers the button, and the profile is simply an
  // object at hand to point to.
  s->fmv_optimize_supported = &psx;
  s->solar_supported = 1;
  s->settings.solar_full_sun = 700;
  // Set once before three frames. The save page has to reset it while drawing, which the check
  // after the run shows.
  launcher_memcards_tall = 1;
  h.run(3, all);
  EXPECT_EQ(launcher_memcards_tall, 0);
  for (const char *t : {"one.mcd", "Memory Card 2", "Use OpenBIOS", "Optimize FMV Playback", "700 W/m\xC2\xB2"})
    EXPECT_TRUE(h.has_text(t)) << t << "\n" << h.all_text();
  EXPECT_TRUE(h.errors().empty());
}

// ---- memory-card grid ----

TEST_F(SaveSystemTest, MemcardGridWidthsAndRows) {
  // Cards are 300 px wide, or as wide as the column if that is less, but at least 1. Two cards
  // need 300 + 8 + 300 = 608 px, so 607 gives one per row. At 1000 px three would fit (916 px),
  // yet with two cards the row count stays at 2.
  struct Case {
    float width, spacing;
    int cards;
    float card;
    int per_row;
  } cases[] = {
      {500, 8, 2, 300, 1}, {260, 8, 2, 260, 1}, {608, 8, 2, 300, 2}, {607, 8, 2, 300, 1},
      {1000, 8, 2, 300, 2}, {1000, 8, 3, 300, 3}, {2000, 8, 3, 300, 3}, {0, 8, 1, 1, 1},
  };
  for (const Case &c : cases) {
    LauncherCardGrid g = launcher_memcard_grid(c.width, c.spacing, c.cards);
    EXPECT_FLOAT_EQ(g.card_width, c.card) << c.width;
    EXPECT_EQ(g.per_row, c.per_row) << c.width;
  }
  ConsoleProfile p = profile_named("psx", 2, 0);
  s->profile = &p;
  EXPECT_EQ(launcher_memcard_card_count(s.get()), 2);  // slot count 0 counts as 2
  p.memcard_slots = 1;
  EXPECT_EQ(launcher_memcard_card_count(s.get()), 1);
  // The slot count is held to two, so 7 slots and the quick-mods card make three cards.
  p.memcard_slots = 7;
  s->quick_mods_card = 1;
  EXPECT_EQ(launcher_memcard_card_count(s.get()), 3);
}

TEST_F(SaveSystemTest, MemcardCardsInTheColumn) {
  ConsoleProfile p = profile_named("psx", 2, 0);
  s->profile = &p;
  // Fixed here so the widths below can be worked out: two cards side by side need 608 px, more
  // than the 500 px column has, and three need 916 px, which fit into 1000 px.
  theme.spacing = 8;
  float width = 500;
  auto d = draw_in(launcher_page_save, &width);
  h.run(3, d);
  EXPECT_TRUE(h.has_text("Memory Card 1")) << h.all_text();
  EXPECT_TRUE(h.has_text("Memory Card 2"));
  // The cards are child windows named by index. Looking them up gives their real size and
  // position, which the drawn texts alone would not show.
  ImGuiWindow *a = sstest::child_window("mcc0"), *b = sstest::child_window("mcc1");
  ASSERT_TRUE(a && b);
  EXPECT_FLOAT_EQ(a->Size.x, 300);
  EXPECT_FLOAT_EQ(b->Size.x, 300);
  EXPECT_GT(b->Pos.y, a->Pos.y);  // one per row
  EXPECT_FLOAT_EQ(b->Pos.x, a->Pos.x);
  EXPECT_EQ(sstest::child_window("mcc2"), nullptr);

  width = 260;
  h.run(3, d);
  // Narrower than the 300 px card, so the card shrinks to the column instead of running out of it.
  a = sstest::child_window("mcc0");
  ASSERT_TRUE(a);
  EXPECT_FLOAT_EQ(a->Size.x, 260);

  width = 1000;
  // The quick-mods card comes after the two slots and takes the next index, "mcc2".
  s->quick_mods_card = 1;
  h.run(3, d);
  a = sstest::child_window("mcc0");
  b = sstest::child_window("mcc1");
  ImGuiWindow *c = sstest::child_window("mcc2");
  ASSERT_TRUE(a && b && c);
  EXPECT_FLOAT_EQ(a->Pos.y, c->Pos.y);  // three in a row
  EXPECT_FLOAT_EQ(c->Size.y, 250);
  EXPECT_GT(c->Pos.x, b->Pos.x);
}

// Blocks the fake memory-card reader reports as used (the first n).
int reader_used_blocks = 0;
// Ignores the path, so no card image has to exist on disk. It marks blocks from 0 upwards, stops
// at 15 whatever the count says, and leaves the other entries as the caller passed them.
int fake_reader(const char *, MemcardInfo *out) {
  out->formatted = 1;
  for (int b = 0; b < reader_used_blocks && b < 15; ++b) out->block_used[b] = 1;
  return 1;
}

TEST_F(SaveSystemTest, MemcardBlocksTitleAndOpacity) {
  ConsoleProfile p = profile_named("psx", 2, 2);
  s->profile = &p;
  auto d = draw(launcher_page_save);
  // Without a memory-card reader the fixed preview masks show.
  h.run(3, d);
  EXPECT_TRUE(h.has_text("3 / 15")) << h.all_text();  // slot 0: blocks 1, 3, 6
  EXPECT_TRUE(h.has_text("2 / 15"));                  // slot 1: blocks 1, 4

  // A host reader: the number of highlighted squares follows the used blocks.
  s->memcard_info = fake_reader;
  put(s->settings.memcard_path[0], (dir + "/full.mcd").c_str());
  s->settings.memcard_enabled[0] = 1;
  // The colour as it is stored in the vertices, so it can be compared with them directly.
  ImU32 lit = ImGui::ColorConvertFloat4ToU32(theme.highlight);
  // Reads the card again with the given number of used blocks, draws it, and counts the vertices
  // in the highlight colour. launcher_read_memcard_usage has to come before the frames, because it
  // is what fetches the new count through the reader.
  auto lit_vertices = [&](int used) {
    reader_used_blocks = used;
    launcher_read_memcard_usage(s.get(), 0);
    h.run(3, d);
    ImGuiWindow *card = sstest::child_window("mcp0");
    int n = 0;
    if (card)
      for (const ImDrawVert &v : card->DrawList->VtxBuffer) n += v.col == lit;
    return n;
  };
  // The calls run from left to right, so the state is left with 15 used blocks, which the next
  // check relies on.
  int none = lit_vertices(0), one = lit_vertices(1), all = lit_vertices(15);
  EXPECT_TRUE(h.has_text("15 / 15")) << h.all_text();
  EXPECT_TRUE(h.has_text("full.mcd"));
  EXPECT_GT(one, none);
  // The title is drawn in the highlight colour too, so the count with no used block is subtracted
  // first. If one block adds k vertices, fifteen have to add 15 times k.
  EXPECT_EQ(all - none, 15 * (one - none));

  // The enabled card's buttons are opaque; the disabled card's at 0.4.
  std::vector<const qmtest::DrawnText *> browse;
  for (const auto &t : h.texts())
    if (t.text == "Browse") browse.push_back(&t);
  ASSERT_EQ(browse.size(), 2u);
  EXPECT_EQ(sstest::alpha_of(browse[0]), 255);
  // An opacity of 0.4 is 0.4 * 255 = 102 in the vertex colour; the tolerance of 2 allows for
  // rounding.
  EXPECT_NEAR(sstest::alpha_of(browse[1]), 102, 2);
  // The titles: highlighted when enabled, muted when not.
  const qmtest::DrawnText *second = h.find_text("Memory Card 2");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->colour, ImGui::ColorConvertFloat4ToU32(theme.muted));
  EXPECT_EQ(h.find_text("full.mcd")->colour, lit);
  // Toggling "Enabled" of the second card.
  const qmtest::DrawnText *enabled = nullptr;
  for (const auto &t : h.texts())
    if (t.text == "Enabled") enabled = &t;
  ASSERT_NE(enabled, nullptr);
  h.click(enabled->x + 3, enabled->y + 4, d);
  EXPECT_EQ(s->settings.memcard_enabled[1], 1);
}

TEST_F(SaveSystemTest, TallCardsFillTheColumnAndTheByteIsCleared) {
  ConsoleProfile p = profile_named("psx", 2, 2);
  s->profile = &p;
  float width = 300;
  auto tall = [&] {
    // Set again in every frame, as the page clears it each time it draws. With a single assignment
    // only the first of the three frames would have tall cards.
    launcher_memcards_tall = 1;
    ImGui::BeginChild("column", ImVec2(width, 600));
    launcher_page_save(s.get(), &theme);
    ImGui::EndChild();
  };
  h.run(3, tall);
  EXPECT_EQ(launcher_memcards_tall, 0);
  ImGuiWindow *a = sstest::child_window("mcc0");
  ASSERT_NE(a, nullptr);
  EXPECT_FLOAT_EQ(a->Size.y, 600);  // the column's content height
  // The buttons sit at the bottom of the card.
  const qmtest::DrawnText *browse = h.find_text("Browse");
  ASSERT_NE(browse, nullptr);
  // The text lies in the last 60 px of the 600 px card. In a card that merely grew, without moving
  // its buttons down, it would be much higher up.
  EXPECT_GT(browse->y, a->Pos.y + 600 - 60);
  // Not tall in a column of 180 px or less.
  auto low = [&] {
    launcher_memcards_tall = 1;
    ImGui::BeginChild("column", ImVec2(width, 170));
    launcher_page_save(s.get(), &theme);
    ImGui::EndChild();
  };
  h.run(3, low);
  EXPECT_EQ(launcher_memcards_tall, 0);
  a = sstest::child_window("mcc0");
  ASSERT_NE(a, nullptr);
  // The card comes out taller than its 170 px column, so it was not fitted to the column's height.
  EXPECT_GT(a->Size.y, 170);  // sized to its content instead
}

TEST_F(SaveSystemTest, MemcardBrowseAndNewGoThroughThePickers) {
  // One slot, so "Browse" and "New" each appear once and the clicks cannot hit another card.
  ConsoleProfile p = profile_named("psx", 2, 1);
  s->profile = &p;
  auto d = draw(launcher_page_save);
  h.run(3, d);
  answer_with(dir + "/picked.mcr");
  ASSERT_TRUE(click_text(h, "Browse", d)) << h.all_text();
  EXPECT_EQ(stub.calls, 1);
  EXPECT_EQ(stub.title, "Select memory card image");
  EXPECT_EQ(stub.patterns, (std::vector<std::string>{"*.mcd", "*.mcr", "*.mc"}));
  EXPECT_EQ(stub.description, "PS1 memory card (.mcd .mcr .mc)");
  EXPECT_EQ(std::string(s->settings.memcard_path[0]), dir + "/picked.mcr");

  // "New" asks for a save path, writes the file itself and then selects it. Only the folder exists
  // beforehand.
  std::string fresh = dir + "/fresh.mcd";
  answer_with(fresh);
  ASSERT_TRUE(click_text(h, "New", d));
  EXPECT_EQ(stub.kind, kPickerSaveFile);
  EXPECT_EQ(stub.title, "Create new memory card");
  EXPECT_EQ(stub.patterns, (std::vector<std::string>{"*.mcd"}));
  EXPECT_EQ(stub.description, "PS1 memory card (.mcd)");
  // 128 * 1024 bytes, the full size of a card image, so the file is usable at once and not just an
  // empty placeholder.
  EXPECT_EQ(lptest::slurp(fresh).size(), 131072u);
  EXPECT_EQ(std::string(s->settings.memcard_path[0]), fresh);
  EXPECT_EQ(s->memcard_blank[0], 1);
  h.run(2, d);
  EXPECT_TRUE(h.has_text("fresh.mcd"));
  // No reader is set in this test, where slot 0 would otherwise show its preview of 3 used blocks.
  // The blank mark set by "New" makes it 0.
  EXPECT_TRUE(h.has_text("0 / 15"));  // a blank card

  // A cancelled pick changes nothing.
  stub.answer = nullptr;
  ASSERT_TRUE(click_text(h, "Browse", d));
  EXPECT_EQ(std::string(s->settings.memcard_path[0]), fresh);
}

// ---- SAVES: password and battery save ----

TEST_F(SaveSystemTest, SavesFrameRowsFollowTheHeadFlags) {
  auto d = draw(launcher_page_save);
  h.run(3, d);
  EXPECT_TRUE(h.has_text("SAVES"));
  for (const char *t : {"Password", "Save", "Import", "Clear", "no save yet"}) EXPECT_FALSE(h.has_text(t)) << t;
  s->password_supported = 1;
  h.run(2, d);
  EXPECT_TRUE(h.has_text("Password"));
  EXPECT_TRUE(h.has_text("(Not set)"));
  EXPECT_TRUE(h.has_text("Edit"));
  EXPECT_FALSE(h.has_text("Import"));
  // Three names compete for the row: password_label comes first, then password_label_alt, then the
  // built-in "Password". The checks go from the weakest to the strongest.
  s->password_label_alt = "Code";
  h.run(2, d);
  EXPECT_TRUE(h.has_text("Code"));
  s->password_label = "Passcode";
  h.run(2, d);
  EXPECT_TRUE(h.has_text("Passcode"));
  EXPECT_FALSE(h.has_text("Code"));
  s->battery_save_supported = 1;
  std::string save = dir + "/game.srm";
  // Only the pointer is stored, so the string has to stay alive and unchanged while frames are
  // drawn. The file itself does not exist yet.
  s->save_file_path = save.c_str();
  h.run(2, d);
  EXPECT_TRUE(h.has_text("no save yet")) << h.all_text();
  EXPECT_TRUE(h.has_text("Import"));
  // "Clear" is disabled without a save file: pressing it does nothing.
  lptest::spit(dir + "/game.srm.bak", "old backup");
  // click_text succeeds because the label is drawn even when the button is disabled. The untouched
  // backup is the evidence that nothing ran, as a real clear replaces the .bak file.
  ASSERT_TRUE(click_text(h, "Clear", d));
  EXPECT_EQ(lptest::slurp(dir + "/game.srm.bak"), "old backup");
}

TEST_F(SaveSystemTest, ImportAndClearCallTheSaveFunctions) {
  s->battery_save_supported = 1;
  std::string save = dir + "/game.srm", other = dir + "/other.sav";
  s->save_file_path = save.c_str();
  lptest::spit(save, "current save");
  lptest::spit(other, "imported save");
  auto d = draw(launcher_page_save);
  h.run(3, d);
  EXPECT_TRUE(h.has_text("game.srm")) << h.all_text();

  answer_with(other);
  ASSERT_TRUE(click_text(h, "Import", d));
  EXPECT_EQ(stub.title, "Import SRAM save");
  EXPECT_EQ(stub.patterns, (std::vector<std::string>{"*.srm", "*.sav"}));
  EXPECT_EQ(stub.description, "Battery save (.srm .sav)");
  // The import overwrites the save and keeps the previous one beside it as .bak. If the backup
  // were made after the copy, both files would hold "imported save".
  EXPECT_EQ(lptest::slurp(save), "imported save");
  EXPECT_EQ(lptest::slurp(save + ".bak"), "current save");

  // A cancelled import leaves the save alone.
  stub.answer = nullptr;
  ASSERT_TRUE(click_text(h, "Import", d));
  EXPECT_EQ(lptest::slurp(save), "imported save");

  h.run(1, d);
  ASSERT_TRUE(click_text(h, "Clear", d));
  EXPECT_FALSE(lptest::exists(save));
  // Clearing moves the save to .bak and replaces the older backup, so "current save" from the
  // import is gone. Only one step back is kept.
  EXPECT_EQ(lptest::slurp(save + ".bak"), "imported save");
  h.run(2, d);
  EXPECT_TRUE(h.has_text("no save yet"));
}

TEST_F(SaveSystemTest, LongSaveNameEndsInAnEllipsis) {
  s->battery_save_supported = 1;
  // 166 bytes long, far wider than the 400 px column but within the usual limit of 255 bytes for a
  // file name. The two-byte character in the middle gives a cut by bytes something to split.
  std::string save = dir + "/" + std::string(120, 'a') + "\xC3\xA9" + std::string(40, 'b') + ".srm";
  s->save_file_path = save.c_str();
  lptest::spit(save, "x");
  float width = 400;
  auto d = draw_in(launcher_page_save, &width);
  h.run(3, d);
  const qmtest::DrawnText *shown = nullptr;
  // Finds the shortened name by its ending: the ellipsis is one character of three UTF-8 bytes, so
  // the last three bytes are compared.
  for (const auto &t : h.texts())
    if (t.text.size() > 3 && t.text.compare(t.text.size() - 3, 3, "\xE2\x80\xA6") == 0) shown = &t;
  ASSERT_NE(shown, nullptr) << h.all_text();
  EXPECT_EQ(shown->text.compare(0, 10, std::string(10, 'a')), 0);
  EXPECT_EQ(shown->text.find("\xEF\xBF\xBD"), std::string::npos);  // no split character
  // Measured with the ImGui context of the fixture's harness, with the ellipsis included.
  EXPECT_LT(ImGui::CalcTextSize(shown->text.c_str()).x, width);
}

TEST_F(SaveSystemTest, PasswordEditSaveAndCancel) {
  s->password_supported = 1;
  std::string file = dir + "/game.sav";
  s->password_save_path = file.c_str();
  auto d = draw(launcher_page_save);
  h.run(3, d);
  ASSERT_TRUE(click_text(h, "Edit", d));
  h.run(1, d);
  EXPECT_TRUE(h.has_text("Cancel")) << h.all_text();
  // Leaving the editor by "Cancel" must bring back the row as it was, still without a password.
  ASSERT_TRUE(click_text(h, "Cancel", d));
  h.run(1, d);
  EXPECT_TRUE(h.has_text("(Not set)"));

  ASSERT_TRUE(click_text(h, "Edit", d));
  h.run(1, d);
  // Click into the field and type the password.
  const qmtest::DrawnText *save = h.find_text("Save");
  ASSERT_NE(save, nullptr);
  // The input field has no text to search for. It lies to the left of "Save", so the click goes 60
  // px left of that button.
  h.click(save->x - 60, save->y + 4, d);
  h.type("1234-5678-1234");
  // Lets the field take in the typed characters before "Save" is pressed.
  h.run(2, d);
  ASSERT_TRUE(click_text(h, "Save", d));
  EXPECT_STREQ(s->password_text, "1234-5678-1234");
  h.run(2, d);
  EXPECT_TRUE(h.has_text("1234-5678-1234")) << h.all_text();
  EXPECT_TRUE(h.has_text("Edit"));
}

// ---- SYSTEM ----

TEST_F(SaveSystemTest, PlayStationOpenBiosRow) {
  ConsoleProfile psx = profile_named("psx");
  s->profile = &psx;
  s->bios_needed = 1;
  auto d = draw(launcher_draw_system);
  h.run(3, d);
  EXPECT_TRUE(h.has_text("SYSTEM"));
  EXPECT_TRUE(h.has_text("BIOS"));
  EXPECT_TRUE(h.has_text("OpenBIOS")) << h.all_text();
  EXPECT_TRUE(h.has_text("Browse"));
  // An empty BIOS path stands for OpenBIOS, so with the zero-filled path the button has nothing to
  // switch and its tooltip says so.
  ASSERT_TRUE(hover_text(h, "Use OpenBIOS", d, 3));
  EXPECT_TRUE(h.has_text("OpenBIOS is already selected.")) << h.all_text();
  EXPECT_FALSE(h.has_text_part("Optimize FMV"));  // no host job

  std::string bios = dir + "/scph1001.bin";
  lptest::spit(bios, "bios");
  answer_with(bios);
  ASSERT_TRUE(click_text(h, "Browse", d));
  EXPECT_EQ(stub.title, "Select BIOS file");
  EXPECT_EQ(stub.patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
  EXPECT_EQ(stub.description, "BIOS image (.bin .rom)");
  EXPECT_EQ(std::string(s->settings.bios_path), bios);
  // Takes the mouse off the button, so the next hover starts anew and the tooltip is drawn for the
  // changed path.
  h.mouse_move(0, 0);
  h.run(2, d);
  ASSERT_TRUE(hover_text(h, "Use OpenBIOS", d, 3));
  EXPECT_TRUE(h.has_text("Switch to bundled OpenBIOS (no rebuild).")) << h.all_text();
  ASSERT_TRUE(click_text(h, "Use OpenBIOS", d));
  EXPECT_STREQ(s->settings.bios_path, "");

  // The picker starts from the current BIOS and takes the host's patterns.
  const char *const host_patterns[] = {"*.bin", "", "*.BIOS"};
  s->bios_patterns = host_patterns;
  s->bios_pattern_count = 3;
  put(s->settings.bios_path, bios.c_str());
  stub.answer = nullptr;
  pick_bios_file(s.get(), nullptr, 0);
  EXPECT_EQ(stub.patterns, (std::vector<std::string>{"*.bin", "*.BIOS"}));
  EXPECT_EQ(stub.description, "BIOS image");
  EXPECT_EQ(stub.default_path, bios);
  EXPECT_EQ(std::string(s->settings.bios_path), bios);  // cancelled: unchanged
  s->bios_filter = "PlayStation BIOS";
  pick_bios_file(s.get(), "Pick one", 0);
  EXPECT_EQ(stub.title, "Pick one");
  EXPECT_EQ(stub.description, "PlayStation BIOS");
}

TEST_F(SaveSystemTest, FmvOptimizeButtonStates) {
  ConsoleProfile psx = profile_named("psx");
  s->profile = &psx;
  s->fmv_optimize_supported = &psx;
  auto d = draw(launcher_draw_system);
  h.run(3, d);
  EXPECT_TRUE(h.has_text_part("Train this PC on the intro FMV")) << h.all_text();
  // The button is drawn even when it cannot be used, and its tooltip gives the reason. Pressing it
  // then must leave the request flag at 0.
  ASSERT_TRUE(hover_text(h, "Optimize FMV Playback", d, 3));
  EXPECT_TRUE(h.has_text("Select a disc image first.")) << h.all_text();
  ASSERT_TRUE(click_text(h, "Optimize FMV Playback", d));
  EXPECT_EQ(s->fmv_optimize_requested, 0);

  s->rom_selected = 1;
  // A selected disc image is not enough: while its size text is still "--" the button stays
  // without effect.
  put(s->size_text, "--");
  h.run(3, d);
  ASSERT_TRUE(click_text(h, "Optimize FMV Playback", d));
  EXPECT_EQ(s->fmv_optimize_requested, 0);

  put(s->size_text, "540.00 MB (4320 Mbit)");
  // Both other conditions are now met, so the tooltip shows that a running build job blocks the
  // button by itself.
  s->build_job_running = 1;
  ASSERT_TRUE(hover_text(h, "Optimize FMV Playback", d, 3));
  EXPECT_TRUE(h.has_text("A build job is already running.")) << h.all_text();
  s->build_job_running = 0;
  h.run(3, d);
  EXPECT_TRUE(h.has_text_part("Instrument \xE2\x86\x92 play intro (~3 min)")) << h.all_text();
  ASSERT_TRUE(click_text(h, "Optimize FMV Playback", d));
  // The section only raises the flag. The test checks the request, and no job is started here.
  EXPECT_EQ(s->fmv_optimize_requested, 1);
}

TEST_F(SaveSystemTest, GameBoyAdvanceAndRequiredBiosRows) {
  ConsoleProfile gba = profile_named("gba");
  s->profile = &gba;
  auto d = draw(launcher_draw_system);
  h.run(3, d);
  EXPECT_TRUE(h.has_text("Retail GBA BIOS required")) << h.all_text();
  // "Clear" is offered only when a path is stored; it appears further down once one has been set.
  EXPECT_FALSE(h.has_text("Clear"));
  EXPECT_FALSE(h.has_text("Use OpenBIOS"));
  // The file is never written, as only the picker's title is of interest. The path is set by hand
  // afterwards.
  answer_with(dir + "/none.bin");
  ASSERT_TRUE(click_text(h, "Browse", d));
  EXPECT_EQ(stub.title, "Select Game Boy Advance BIOS (gba_bios.bin)");
  put(s->settings.bios_path, "/bios/gba_bios.bin");
  h.run(2, d);
  ASSERT_TRUE(hover_text(h, "Clear", d, 3));
  EXPECT_TRUE(h.has_text("Remove this selection. A retail GBA BIOS is required before the game can launch."));

  // A host that names its BIOS: the required-BIOS row.
  s->profile = nullptr;
  s->bios_label = "SCPH-1001";
  s->settings.bios_path[0] = 0;
  s->bios_ok = 0;
  h.mouse_move(0, 0);
  h.run(2, d);
  EXPECT_TRUE(h.has_text("Not selected")) << h.all_text();
  EXPECT_TRUE(h.has_text("Select BIOS..."));
  const qmtest::DrawnText *status = h.find_text("SCPH-1001 required");
  ASSERT_NE(status, nullptr) << h.all_text();
  EXPECT_EQ(status->colour, ImGui::ColorConvertFloat4ToU32(theme.warning));
  // The path is still empty, so an accepted BIOS can only have been found by the host: "Found
  // automatically" instead of "Not selected".
  s->bios_ok = 1;
  h.run(2, d);
  EXPECT_TRUE(h.has_text("Found automatically"));
  status = h.find_text("SCPH-1001 OK");
  ASSERT_NE(status, nullptr) << h.all_text();
  EXPECT_EQ(status->colour, ImGui::ColorConvertFloat4ToU32(theme.good));
  put(s->bios_message, "Checksum mismatch.");
  // The rejection wins over bios_ok, which is still 1: the message replaces "SCPH-1001 OK" and the
  // colour goes back to the warning one.
  s->bios_rejected = 1;
  h.run(2, d);
  status = h.find_text("Checksum mismatch.");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->colour, ImGui::ColorConvertFloat4ToU32(theme.warning));
  ASSERT_TRUE(click_text(h, "Select BIOS...", d));
  EXPECT_EQ(stub.title, "Select SCPH-1001");
  put(s->settings.bios_path, "/bios/scph1001.bin");
  h.run(2, d);
  ASSERT_TRUE(hover_text(h, "Clear", d, 3));
  EXPECT_TRUE(h.has_text(
      "Forget this file and look for SCPH-1001 automatically (beside the game, then in bios/)."))
      << h.all_text();
}

// ---- SOLAR SENSOR ----

TEST_F(SaveSystemTest, SolarFixedModeShowsOnlyTheLevel) {
  s->solar_supported = 1;
  // Fixed mode uses only the level from 0 to 8, so the rows for the location and the full-sun
  // value are left out.
  s->settings.solar_fixed = 1;
  s->settings.solar_level = 5;
  auto d = draw(launcher_draw_solar);
  h.run(3, d);
  EXPECT_TRUE(h.has_text("SOLAR SENSOR"));
  EXPECT_TRUE(h.has_text("Light source"));
  EXPECT_TRUE(h.has_text("Live"));
  // The active choice carries a check mark in its label. The plain texts "Live" and "Fixed"
  // therefore each match only the button that is not active, which is the one the clicks below
  // need.
  EXPECT_TRUE(h.has_text("Fixed \xE2\x9C\x93")) << h.all_text();
  EXPECT_TRUE(h.has_text("Level"));
  EXPECT_TRUE(h.has_text("5 / 8"));
  for (const char *t : {"Postal code", "Country", "Full sun"}) EXPECT_FALSE(h.has_text(t)) << t;
  ASSERT_TRUE(click_text(h, "Live", d));
  EXPECT_EQ(s->settings.solar_fixed, 0);
  h.run(2, d);
  EXPECT_TRUE(h.has_text("Live \xE2\x9C\x93"));
  EXPECT_TRUE(h.has_text("Fixed"));
  ASSERT_TRUE(click_text(h, "Fixed", d));
  EXPECT_EQ(s->settings.solar_fixed, 1);
}

TEST_F(SaveSystemTest, SolarLiveRowsAndTrimmedPostalCode) {
  s->solar_supported = 1;
  auto d = draw(launcher_draw_solar);
  h.run(3, d);
  // A zero-filled state shows defaults that are not stored: the country is empty but reads "us",
  // and a full-sun value of 0 reads as 900.
  for (const char *t : {"Postal code", "(not set \xE2\x80\x94 sensor stays dark)", "Country", "us", "Full sun",
                        "900 W/m\xC2\xB2"})
    EXPECT_TRUE(h.has_text(t)) << t << "\n" << h.all_text();
  EXPECT_FALSE(h.has_text("Level"));

  // Edit the postal code, type it with blanks around it, press Enter.
  std::vector<const qmtest::DrawnText *> edits;
  for (const auto &t : h.texts())
    if (t.text == "Edit") edits.push_back(&t);
  // Two rows can be edited. The texts are in drawing order, so index 0 is the postal code and
  // index 1 the country.
  ASSERT_EQ(edits.size(), 2u);
  h.click(edits[0]->x + 3, edits[0]->y + 4, d);
  h.run(1, d);
  const qmtest::DrawnText *save = h.find_text("Save");
  ASSERT_NE(save, nullptr) << h.all_text();
  h.click(save->x - 60, save->y + 4, d);
  // The blanks must not reach the setting. Enter stores the text just as the "Save" button would.
  h.type("  80331  ");
  h.run(1, d);
  h.key(ImGuiKey_Enter, true);
  h.run(1, d);
  h.key(ImGuiKey_Enter, false);
  h.run(2, d);
  EXPECT_STREQ(s->settings.solar_postal_code, "80331");
  EXPECT_TRUE(h.has_text("80331")) << h.all_text();

  // The country with its own buttons; Cancel keeps the stored text.
  edits.clear();
  for (const auto &t : h.texts())
    if (t.text == "Edit") edits.push_back(&t);
  ASSERT_EQ(edits.size(), 2u);
  h.click(edits[1]->x + 3, edits[1]->y + 4, d);
  h.run(1, d);
  ASSERT_TRUE(click_text(h, "Cancel", d)) << h.all_text();
  // The stored country is still empty: the "us" on screen is only the default and must not be
  // written into the settings by opening and cancelling the editor.
  EXPECT_STREQ(s->settings.solar_country, "");
  h.run(1, d);
  EXPECT_TRUE(h.has_text("us"));

  // A stored irradiance shows as it is.
  s->settings.solar_full_sun = 1100;
  h.run(2, d);
  EXPECT_TRUE(h.has_text("1100 W/m\xC2\xB2"));
}

}  // namespace
