// The headless ImGui harness: texts drawn by widgets and straight on draw
// lists come back exactly, clicks and keys reach the widgets, and a frame
// left unbalanced is a test failure.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/imgui_harness.h"

using qmtest::ImguiHarness;

namespace {

TEST(ImguiHarness, CapturesWidgetTextsExactly) {
  ImguiHarness h;
  h.run(2, [] {
    ImGui::TextUnformatted("Select memory card image");
    ImGui::TextColored(ImVec4(1, 0, 0, 1), "Red %d", 7);
    // ImGui uses the part after ## only for the widget's id and does not draw it, so "card0" must
    // not turn up among the texts.
    ImGui::Button("Browse##card0");
    ImGui::SameLine();
    ImGui::TextUnformatted("after");
    ImGui::TextUnformatted("first line\nsecond line\n\nfourth");
    ImGui::TextUnformatted("\xE2\x80\xA6" "end");  // "…end"
    ImGui::TextUnformatted("\xE2\x82\xAC");         // a character the font lacks
    ImGui::TextUnformatted("  padded  ");
  });
  EXPECT_TRUE(h.has_text("Select memory card image")) << h.all_text();
  EXPECT_TRUE(h.has_text("Browse")) << h.all_text();
  EXPECT_FALSE(h.has_text_part("card0"));
  EXPECT_TRUE(h.has_text("after"));
  // The lines come back as one text, with the empty third line still in it.
  EXPECT_TRUE(h.has_text("first line\nsecond line\n\nfourth")) << h.all_text();
  EXPECT_TRUE(h.has_text("\xE2\x80\xA6" "end")) << h.all_text();
  // ImGui draws its fallback glyph for a character the font lacks, and the harness reports that as
  // U+FFFD and not as the character asked for.
  EXPECT_TRUE(h.has_text("\xEF\xBF\xBD")) << h.all_text();
  EXPECT_TRUE(h.has_text("  padded  ")) << h.all_text();
  const qmtest::DrawnText *red = h.find_text("Red 7");
  ASSERT_NE(red, nullptr) << h.all_text();
  EXPECT_EQ(red->colour, IM_COL32(255, 0, 0, 255));
  EXPECT_TRUE(h.errors().empty());
}

TEST(ImguiHarness, CapturesDrawListTextAndLetterSpacedHeaders) {
  ImguiHarness h;
  h.run(1, [] {
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddText(ImVec2(300, 300), IM_COL32_WHITE, "straight on the list");
    // A header drawn one letter at a time, 2.2 px apart.
    float x = 300;
    // Each letter is a separate AddText call, placed one letter width plus 2.2 pixels after the
    // one before. The harness has to join the seven pieces back into one word for has_text to find
    // it.
    for (const char *c = "DISPLAY"; *c; ++c) {
      char one[2] = {*c, 0};
      dl->AddText(ImVec2(x, 400), IM_COL32_WHITE, one);
      x += ImGui::CalcTextSize(one).x + 2.2f;
    }
  });
  EXPECT_TRUE(h.has_text("straight on the list")) << h.all_text();
  EXPECT_TRUE(h.has_text("DISPLAY")) << h.all_text();
  const qmtest::DrawnText *t = h.find_text("straight on the list");
  ASSERT_NE(t, nullptr);
  // The reported place is the same top left position that was passed to AddText.
  EXPECT_FLOAT_EQ(t->x, 300);
  EXPECT_FLOAT_EQ(t->y, 300);
}

TEST(ImguiHarness, TooltipsAndComboPreviewsAreCaptured) {
  ImguiHarness h;
  ImVec2 centre;
  auto draw = [&] {
    ImGui::Button("Hover me");
    // The button's rectangle is known only once it has been drawn, so every frame stores its
    // centre for the mouse move further down.
    centre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                    (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("A tip\nof two lines");
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##c", "Adaptive")) ImGui::EndCombo();
  };
  h.run(1, draw);
  EXPECT_FALSE(h.has_text_part("A tip"));
  EXPECT_TRUE(h.has_text("Adaptive")) << h.all_text();
  h.mouse_move(centre.x, centre.y);
  // The hover is worked out while drawing and the tooltip is a window of its own, so it gets a few
  // frames to appear.
  h.run(3, draw);
  EXPECT_TRUE(h.has_text("A tip\nof two lines")) << h.all_text();
}

TEST(ImguiHarness, ClicksReachButtons) {
  ImguiHarness h;
  int presses = 0;
  ImVec2 centre;
  auto draw = [&] {
    // The fixed position keeps the button away from (10, 10), where the first click has to miss.
    ImGui::SetCursorPos(ImVec2(100, 100));
    if (ImGui::Button("Press", ImVec2(80, 30))) ++presses;
    centre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                    (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
  };
  h.run(1, draw);
  h.click(10, 10, draw);
  EXPECT_EQ(presses, 0);
  h.click(centre.x, centre.y, draw);
  EXPECT_EQ(presses, 1);
  // Frames drawn without a new click must not count the same press again.
  h.run(2, draw);
  EXPECT_EQ(presses, 1);
}

TEST(ImguiHarness, KeysAndTypedCharactersReachFields) {
  ImguiHarness h;
  char buf[32] = "";
  bool entered = false;
  ImVec2 centre;
  auto draw = [&] {
    // With this flag InputText returns true only on Enter, so typing alone fills buf and leaves
    // entered false.
    if (ImGui::InputText("##field", buf, sizeof buf, ImGuiInputTextFlags_EnterReturnsTrue)) entered = true;
    centre = ImVec2(ImGui::GetItemRectMin().x + 10, ImGui::GetItemRectMin().y + 5);
  };
  h.run(1, draw);
  // The field takes characters only while it is active, so the click has to come before the
  // typing.
  h.click(centre.x, centre.y, draw);
  h.type("abc");
  h.run(2, draw);
  EXPECT_STREQ(buf, "abc");
  EXPECT_TRUE(h.has_text("abc")) << h.all_text();
  h.key(ImGuiKey_Enter, true);
  h.run(1, draw);
  h.key(ImGuiKey_Enter, false);
  h.run(1, draw);
  EXPECT_TRUE(entered);
}

TEST(ImguiHarness, RawKeysAndModifiersReachThePage) {
  ImguiHarness h;
  std::vector<std::string> seen;
  auto draw = [&] {
    const ImGuiIO &io = ImGui::GetIO();
    // Key 4 is passed as a raw index, the way a page that reads scancodes does, while Escape below
    // goes through ImGui's own key names. Repeat is off, so a held key counts once.
    if (ImGui::IsKeyPressed(4, false)) seen.push_back(io.KeyCtrl ? "ctrl+4" : "4");  // SDL_SCANCODE_A
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) seen.push_back("escape");
  };
  h.run(1, draw);
  h.raw_key(4, true);
  h.run(1, draw);
  h.raw_key(4, false);
  // The key goes up and Ctrl goes down before the same frame, so the next press of key 4 is a new
  // one with Ctrl already held.
  h.modifiers(true);
  h.run(1, draw);
  h.raw_key(4, true);
  h.run(1, draw);
  h.raw_key(4, false);
  h.modifiers(false);
  h.key(ImGuiKey_Escape, true);
  h.run(1, draw);
  h.key(ImGuiKey_Escape, false);
  h.run(1, draw);
  EXPECT_EQ(seen, (std::vector<std::string>{"4", "ctrl+4", "escape"}));
}

TEST(ImguiHarness, UnbalancedFramesFailTheTestAndRecover) {
  ImguiHarness h;
  // The harness reports an unbalanced frame as a non-fatal test failure. This macro catches it and
  // passes only if the message names the missing call.
  EXPECT_NONFATAL_FAILURE(h.run(1, [] { ImGui::PushID("left open"); }), "PopID");
  EXPECT_NONFATAL_FAILURE(h.run(1, [] { ImGui::BeginChild("kid", ImVec2(50, 50)); }), "EndChild");
  EXPECT_EQ(h.errors().size(), 2u);
  // The next frame runs normally.
  h.run(1, [] { ImGui::TextUnformatted("still fine"); });
  EXPECT_TRUE(h.has_text("still fine"));
  // The errors add up over the harness's life: the good frame neither adds one nor clears the two
  // recorded before it.
  EXPECT_EQ(h.errors().size(), 2u);
}

}  // namespace
