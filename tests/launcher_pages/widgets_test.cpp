// The launcher pages' shared widgets drawn through the headless harness:
// the width rule, row labels and their tooltips, the labelled combo, the
// run-ahead row, the badge and the fitted image button.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/sections/launcher_theme.h"
#include "launcher_pages/sections/launcher_widgets.h"
#include "state_support.h"
#include "support/imgui_harness.h"

using qmtest::ImguiHarness;

namespace {

// The harness font: 7 px per character, 13 px high; default style: frame
// padding 4 x 3, so a frame is 19 px high.
constexpr float kChar = 7.0f;

// Draws `body` inside a child exactly `width` wide (no padding).
void in_width(float width, const std::function<void()> &body) {
  // A child without a border gets no window padding, so the content region inside it equals
  // `width` exactly and the expected numbers need no correction. The fixed height of 400 plays no
  // part in the width rule.
  ImGui::BeginChild("area", ImVec2(width, 400), false);
  body();
  ImGui::EndChild();
}

// Must be called straight after the widget it measures, because ImGui keeps the rectangle of the
// last submitted item only.
ImVec2 centre_of_last_item() {
  ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  return ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2);
}

TEST(UiText, NullIsEmpty) {
  EXPECT_STREQ(ui_text(nullptr), "");
  EXPECT_STREQ(ui_text("abc"), "abc");
}

// The wanted width is 8 (two frame paddings of 4) plus the content, plus 19 when there is an
// arrow. It is cut to the room left beside the label, then raised to 150, so the minimum wins over
// the room: with 100 available the room is 53 and the result is still 150. A null label measures 0
// but the gap is still taken off.
TEST(UiControlWidth, WidthRuleTable) {
  LauncherTheme theme = launcher_theme_create();
  LauncherTheme no_gap = theme;
  // A gap of zero is a real setting, not a request for the default: 260 - 35 leaves 225, while the
  // null theme in the same width falls back to 12 and leaves 213.
  no_gap.label_gap = 0;
  struct Case {
    float avail;
    const char *label;
    const LauncherTheme *theme;
    float content;
    bool arrow;
    float expected;
  } cases[] = {
      // "VSync" is 35 px; the default label gap is 12: room = avail - 47.
      {600, "VSync", &theme, 50, false, 150},         // below 150: 150
      {600, "VSync", &theme, 142, false, 150},        // exactly 150
      {600, "VSync", &theme, 143, false, 151},
      {600, "VSync", &theme, 200, true, 227},         // 8 + 200 + 19
      {274, "VSync", &theme, 200, true, 227},         // room 227: fits
      {273, "VSync", &theme, 200, true, 226},         // room 226: the room
      {200, "VSync", &theme, 200, true, 153},
      {100, "VSync", &theme, 200, true, 150},         // never below 150
      {20, "VSync", &theme, 0, false, 150},
      {260, "VSync", &no_gap, 200, true, 225},        // room 260 - 35
      {260, "VSync", nullptr, 200, true, 213},        // null theme: the defaults
      {600, nullptr, &theme, 300, false, 308},
      {316, nullptr, &theme, 300, false, 304},        // room 316 - 0 - 12
  };
  ImguiHarness h;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.avail) + " " + (c.label ? c.label : "(null)") + " " + std::to_string(c.content));
    float got = -1, avail = -1;
    h.run(1, [&] {
      in_width(c.avail, [&] {
        avail = ImGui::GetContentRegionAvail().x;
        got = ui_control_width(c.label, c.theme, c.content, c.arrow);
      });
    });
    // Checks the set-up before the result. If the child were not `c.avail` wide, every expected
    // value would be meaningless, so the test stops here.
    ASSERT_FLOAT_EQ(avail, c.avail);
    EXPECT_FLOAT_EQ(got, c.expected);
  }
}

TEST(UiControlWidth, VsyncComboWidthAndMeasure) {
  ImguiHarness h;
  float wide = 0, narrow = 0;
  // Starts above zero because `ui_measure_text` only ever raises the value: "Adaptive" lifts 3 to
  // 56, then "On" at 14 and the null text leave it alone. A null target is accepted too.
  float widest = 3;
  h.run(1, [&] {
    in_width(600, [&] { wide = ui_vsync_combo_width(nullptr); });
    in_width(100, [&] { narrow = ui_vsync_combo_width(nullptr); });
    ui_measure_text("Adaptive", &widest);
    ui_measure_text("On", &widest);
    ui_measure_text(nullptr, &widest);
    ui_measure_text("x", nullptr);
  });
  EXPECT_FLOAT_EQ(wide, 150);  // 8 + 56 + 19 is below 150
  EXPECT_FLOAT_EQ(narrow, 150);
  EXPECT_FLOAT_EQ(widest, 8 * kChar);
}

TEST(UiRowLabel, MutedLabelThenTheControlColumn) {
  LauncherTheme theme = launcher_theme_create();
  struct Case {
    // A positive column is used as given, even 20, which is less than the 35 px label. Zero and
    // negative values place the control after the label and its gap, 35 + 12 = 47.
    float column;
    float expected_offset;  // from the row start
  } cases[] = {{200, 200}, {0, 5 * kChar + 12}, {-4, 5 * kChar + 12}, {20, 20}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.column);
    ImguiHarness h;
    float start = 0, control = 0;
    h.run(2, [&] {
      start = ImGui::GetCursorScreenPos().x;
      ui_row_label("Scale", &theme, c.column);
      control = ImGui::GetCursorScreenPos().x;
      ImGui::Button("ctl");
    });
    EXPECT_FLOAT_EQ(control - start, c.expected_offset);
    const qmtest::DrawnText *label = h.find_text("Scale");
    ASSERT_NE(label, nullptr) << h.all_text();
    EXPECT_EQ(label->colour, ImGui::ColorConvertFloat4ToU32(theme.muted));
    const qmtest::DrawnText *button = h.find_text("ctl");
    ASSERT_NE(button, nullptr);
    // Four pixels allow for the 3 px frame padding between plain and framed text. A control pushed
    // to the next line would sit at least one 13 px text line lower.
    EXPECT_LT(std::fabs(button->y - label->y), 4.0f);  // the same line
  }
}

TEST(UiRowLabelTip, ControlEndsAtTheRightEdge) {
  LauncherTheme theme = launcher_theme_create();
  struct Case {
    // The start is the larger of `avail - control` and label plus gap. For a 380 px control that
    // is max(20, 42 + 12) = 54, so the control runs past the right edge rather than over its
    // label.
    float avail, control;
    float expected_x;  // control start from the row start
  } cases[] = {
      {400, 150, 250},           // 400 - 150
      {400, 380, 6 * kChar + 12},  // the label gap wins
      {400, 0, 400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.control);
    ImguiHarness h;
    float start = 0, at = 0;
    h.run(1, [&] {
      in_width(c.avail, [&] {
        start = ImGui::GetCursorScreenPos().x;
        ui_row_label_tip("Volume", &theme, c.control);
        at = ImGui::GetCursorScreenPos().x;
        ImGui::Dummy(ImVec2(1, 1));
      });
    });
    EXPECT_FLOAT_EQ(at - start, c.expected_x);
  }
}

TEST(UiRowLabelTip, EveryListedLabelHasItsTooltip) {
  // `labels` and `tips` are parallel arrays: entry i of one belongs to entry i of the other. The
  // loop takes its bound from `labels` alone, so both must grow together and keep the same order.
  const char *labels[] = {"Volume",         "Sample rate",  "High-quality SPU",   "VSync",
                          "Renderer",       "Internal resolution", "Dynamic resolution", "Lowest resolution",
                          "Antialiasing",   "FMV filtering", "Language"};
  const char *tips[] = {
      "Adjust output volume without changing game speed.",
      "Choose the host audio output sample rate; game speed is unchanged.",
      "Enhanced audio processing where supported; audible differences can be subtle.",
      "Synchronize presentation with the display to reduce tearing. This does not increase game simulation speed.",
      "Choose the graphics backend. OpenGL is needed for external texture replacements.",
      "Choose the resolution used to draw the game; higher settings require more GPU work.",
      "Allow internal resolution to decrease when the GPU cannot keep up.",
      "Lowest resolution permitted by dynamic resolution.",
      "Smooth polygon edges; higher quality can require more GPU work.",
      "Choose how original video frames are scaled. This does not add video detail.",
      "Select the launcher interface language. The game's own language may be selected separately.",
  };
  for (size_t i = 0; i < sizeof labels / sizeof labels[0]; ++i) {
    SCOPED_TRACE(labels[i]);
    EXPECT_STREQ(ui_label_tooltip(labels[i]), tips[i]);
    // A new harness for each label keeps the previous mouse position from hovering the next label
    // before the no-tooltip check. The longest tip has 106 characters, 742 px, hence the wide
    // display.
    ImguiHarness h(1600, 800);
    ImVec2 at;
    auto draw = [&] {
      ui_row_label_tip(labels[i], nullptr, 150);
      // Read between the label and the button, while the label is still the last item; after the
      // button this would give the button's rectangle. Two pixels inwards puts the mouse inside
      // the label.
      at = ImVec2(ImGui::GetItemRectMin().x + 2, ImGui::GetItemRectMin().y + 2);
      ImGui::Button("##ctl", ImVec2(150, 0));
    };
    h.run(1, draw);
    EXPECT_FALSE(h.has_text(tips[i]));
    h.mouse_move(at.x, at.y);
    // Several frames are needed: the new mouse position has to be picked up, and ImGui keeps a
    // newly opened tooltip hidden while it works out its size.
    h.run(3, draw);
    EXPECT_TRUE(h.has_text(tips[i])) << h.all_text();
  }
  // The look-up is an exact match, so case and a trailing space both matter. Unknown labels give
  // null rather than an empty string, which lets the caller tell that there is no tooltip.
  for (const char *other : {"volume", "Volume ", "Scale", ""}) EXPECT_EQ(ui_label_tooltip(other), nullptr) << other;
  EXPECT_EQ(ui_label_tooltip(nullptr), nullptr);
  // A label without a tooltip shows none.
  ImguiHarness h;
  ImVec2 at;
  auto draw = [&] {
    ui_row_label_tip("Scale", nullptr, 150);
    at = ImVec2(ImGui::GetItemRectMin().x + 2, ImGui::GetItemRectMin().y + 2);
    ImGui::Dummy(ImVec2(150, 10));
  };
  h.run(1, draw);
  h.mouse_move(at.x, at.y);
  h.run(3, draw);
  // The dummy control draws no text, so a count of one means the label alone; a tooltip of any
  // wording would raise it.
  EXPECT_EQ(h.texts().size(), 1u) << h.all_text();
}

// The values differ from the positions on purpose of the checks below: "Off" is at index 0 but
// must come back as 2. The last label, 23 characters long, sets the combo width.
const LauncherChoice kModes[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive sync mode here"}};

TEST(UiLabeledCombo, PreviewWidthAndChoice) {
  struct Case {
    // 7 matches no item: the combo then shows no preview, yet still returns 7, so drawing the row
    // never changes an unknown setting. The width stays 8 + 161 + 19 = 188 whichever item is
    // current.
    int current;
    const char *preview;  // null: none
  } cases[] = {{1, "On"}, {2, "Off"}, {3, "Adaptive sync mode here"}, {7, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.current);
    ImguiHarness h;
    float width = 0;
    int result = -99;
    h.run(2, [&] {
      in_width(600, [&] {
        result = ui_labeled_combo("VSync", nullptr, "##vsync", kModes, 3, c.current);
        width = ImGui::GetItemRectSize().x;
      });
    });
    EXPECT_EQ(result, c.current);
    EXPECT_FLOAT_EQ(width, 8 + 23 * kChar + 19);  // the widest item with the arrow
    EXPECT_TRUE(h.has_text("VSync")) << h.all_text();
    if (c.preview) {
      EXPECT_TRUE(h.has_text(c.preview)) << h.all_text();
      EXPECT_EQ(h.texts().size(), 2u) << h.all_text();
    } else {
      EXPECT_EQ(h.texts().size(), 1u) << h.all_text();
    }
  }
}

TEST(UiLabeledCombo, OpeningListsEveryItemAndChoosingReturnsItsValue) {
  ImguiHarness h;
  int current = 1, result = 1;
  ImVec2 combo;
  auto draw = [&] {
    result = ui_labeled_combo("VSync", nullptr, "##vsync", kModes, 3, current);
    combo = centre_of_last_item();
  };
  h.run(1, draw);
  h.click(combo.x, combo.y, draw);
  h.run(1, draw);
  for (const LauncherChoice &m : kModes) EXPECT_TRUE(h.has_text(m.label)) << h.all_text();
  const qmtest::DrawnText *off = nullptr;
  // Keeps the last match rather than the first. The open list is drawn after the row, so the entry
  // in the list is found even if the preview shows the same text.
  for (const qmtest::DrawnText &t : h.texts())
    if (t.text == "Off") off = &t;
  ASSERT_NE(off, nullptr);
  int chosen = -1;
  // The coordinates are copied before another frame runs, since `off` points into the texts
  // recorded for the last frame.
  float x = off->x + 3, y = off->y + 3;
  h.mouse_move(x, y);
  h.run(1, draw);
  // Press and release are driven frame by frame because `current` stays 1 here: the choice is
  // returned in the frame that activates the item, and the next draw overwrites `result` with 1
  // again. The release frame therefore records it in `chosen`.
  h.mouse_button(0, true);
  h.run(1, draw);
  h.mouse_button(0, false);
  h.run(1, [&] {
    draw();
    if (result != current) chosen = result;
  });
  EXPECT_EQ(chosen, 2);
  h.run(2, draw);
  EXPECT_FALSE(h.has_text("Adaptive sync mode here")) << "the list closed";
}

TEST(UiRunAheadRow, ItemsTooltipAndSetter) {
  auto s = lptest::zero_state();
  s->run_ahead_supported = 1;
  // The depth is shown as text, so 2 must appear as the preview "2 frames" before anything is
  // clicked.
  s->settings.run_ahead = 2;
  ImguiHarness h;
  ImVec2 combo;
  auto draw = [&] {
    ui_run_ahead_row(s.get(), nullptr);
    combo = centre_of_last_item();
  };
  h.run(2, draw);
  EXPECT_TRUE(h.has_text("Run-ahead"));
  EXPECT_TRUE(h.has_text("2 frames")) << h.all_text();
  EXPECT_FALSE(h.has_text_part("Emulate ahead"));
  h.mouse_move(combo.x, combo.y);
  h.run(3, draw);
  EXPECT_TRUE(h.has_text(kUiRunAheadTip)) << h.all_text();
  // The check against the constant proves that the tooltip is shown; this one also pins its
  // wording and line breaks, so editing the constant means editing this text.
  EXPECT_TRUE(h.has_text("Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. "
                         "Each frame of depth\ncosts one extra emulated frame -- start at 1.\n\nLocal only: the "
                         "runtime turns it off during netplay,\nwhere a peer's input cannot be predicted."));
  // Open the list and choose "4 frames".
  h.click(combo.x, combo.y, draw);
  h.run(1, draw);
  for (const char *item : {"Off", "1 frame", "2 frames", "3 frames", "4 frames"})
    EXPECT_TRUE(h.has_text_part(item)) << item << "\n" << h.all_text();
  const qmtest::DrawnText *four = nullptr;
  for (const qmtest::DrawnText &t : h.texts())
    if (t.text == "4 frames") four = &t;
  ASSERT_NE(four, nullptr);
  // A plain harness click is enough here, unlike in the combo test, because the row writes the
  // choice into the state, where it remains after later frames.
  h.click(four->x + 3, four->y + 3, draw);
  EXPECT_EQ(s->settings.run_ahead, 4);
  h.run(1, [] { ui_run_ahead_row(nullptr, nullptr); });  // no state: nothing drawn
  EXPECT_TRUE(h.texts().empty()) << h.all_text();
}

// Bounding box and colours of the vertices drawn by `body`.
struct Drawn {
  // The bounds start inverted so that the first vertex replaces both. They stay inverted when
  // nothing was drawn.
  ImVec2 min{1e9f, 1e9f}, max{-1e9f, -1e9f};
  // Distinct vertex colours, in the order they were first met.
  std::vector<ImU32> colours;
  // One entry for each non-empty draw command that uses a texture other than the font atlas, so a
  // texture can appear twice.
  std::vector<ImTextureID> textures;
};
// Runs one frame and notes the window's vertex count before and after `body`; the vertices between
// the two counts are the ones it drew. The three output pointers are written without a check and
// must not be null.
Drawn drawn_by(ImguiHarness &h, const std::function<void()> &body, ImVec2 *origin, ImVec2 *item_min,
               ImVec2 *item_max) {
  unsigned before = 0, after = 0;
  h.run(1, [&] {
    ImDrawList *dl = ImGui::GetWindowDrawList();
    *origin = ImGui::GetCursorScreenPos();
    before = unsigned(dl->VtxBuffer.Size);
    body();
    after = unsigned(dl->VtxBuffer.Size);
    *item_min = ImGui::GetItemRectMin();
    *item_max = ImGui::GetItemRectMax();
  });
  Drawn d;
  ImDrawData *dd = h.draw_data();
  for (int l = 0; l < dd->CmdListsCount; ++l) {
    const ImDrawList *list = dd->CmdLists[l];
    // Lists are told apart by size alone: the first one with at least `after` vertices is taken as
    // the window's list, and the loop ends there. Callers should draw in one window.
    if (unsigned(list->VtxBuffer.Size) < after) continue;
    for (unsigned i = before; i < after; ++i) {
      const ImDrawVert &v = list->VtxBuffer[int(i)];
      d.min.x = std::min(d.min.x, v.pos.x);
      d.min.y = std::min(d.min.y, v.pos.y);
      d.max.x = std::max(d.max.x, v.pos.x);
      d.max.y = std::max(d.max.y, v.pos.y);
      if (std::find(d.colours.begin(), d.colours.end(), v.col) == d.colours.end()) d.colours.push_back(v.col);
    }
    // Looks at the whole list, not just the range of `body`. Commands without elements are
    // skipped, and the font atlas is left out because ImGui draws text and plain shapes with it.
    for (const ImDrawCmd &cmd : list->CmdBuffer)
      if (cmd.ElemCount && cmd.TextureId != ImGui::GetIO().Fonts->TexID) d.textures.push_back(cmd.TextureId);
    break;
  }
  return d;
}

TEST(UiStatusBadge, CheckMarkAndCross) {
  LauncherTheme theme = launcher_theme_create();
  struct Case {
    bool ok;
    // With a 13 px square the check mark spans x from 2.08 to 10.92 and y from 3.12 to 9.88. The
    // tolerance of 2.5 covers half the line width plus the soft edge.
    ImVec2 lo, hi;  // fractions of the square the lines span
  } cases[] = {{true, {0.16f, 0.24f}, {0.84f, 0.76f}}, {false, {0.22f, 0.26f}, {0.78f, 0.74f}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ok);
    ImguiHarness h;
    ImVec2 o, a, b;
    Drawn d = drawn_by(h, [&] { ui_status_badge(c.ok, &theme); }, &o, &a, &b);
    const float s = 13.0f;
    EXPECT_FLOAT_EQ(a.x, o.x);
    EXPECT_FLOAT_EQ(b.x - a.x, s);
    EXPECT_FLOAT_EQ(b.y - a.y, s);
    // Two-pixel lines (with their soft edge) around the given corners.
    EXPECT_NEAR(d.min.x, o.x + c.lo.x * s, 2.5f);
    EXPECT_NEAR(d.min.y, o.y + c.lo.y * s, 2.5f);
    EXPECT_NEAR(d.max.x, o.x + c.hi.x * s, 2.5f);
    EXPECT_NEAR(d.max.y, o.y + c.hi.y * s, 2.5f);
    const ImU32 want = ImGui::ColorConvertFloat4ToU32(c.ok ? theme.good : theme.warning);
    ImU32 opaque = 0;
    // The soft edge adds vertices of the same colour with zero alpha, so several colours are
    // expected and the full one is searched for.
    for (ImU32 col : d.colours)
      if (col == want) opaque = col;
    EXPECT_EQ(opaque, want);
  }
}

TEST(UiImageButtonFit, ScaledCentredAndClickable) {
  struct Case {
    // `x` is half of the width left over. The scale is the smaller of the two box ratios and may
    // enlarge or shrink: 50x100 in 300x200 gives min(6, 2) = 2, so 100x200 at x = (300 - 100) / 2
    // = 100.
    int w, h;
    float box_w, box_h;
    float x, width, height;  // drawn offset in the box and size
  } cases[] = {
      {100, 50, 300, 200, 0, 300, 150},
      {50, 100, 300, 200, 100, 100, 200},
      {200, 200, 300, 200, 50, 200, 200},
      {640, 480, 64, 64, 0, 64, 48},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    ImguiHarness h;
    LauncherTexture image{7, c.w, c.h};
    ImVec2 o, a, b;
    // Starts true so that the check below proves the call returned false.
    bool clicked = true;
    Drawn d = drawn_by(h, [&] { clicked = ui_image_button_fit(nullptr, image, c.box_w, c.box_h, "##cover"); }, &o,
                       &a, &b);
    EXPECT_FALSE(clicked);
    EXPECT_FLOAT_EQ(a.x - o.x, c.x);
    EXPECT_FLOAT_EQ(b.x - a.x, c.width);
    EXPECT_FLOAT_EQ(b.y - a.y, c.height);
    // The picture fills the item's rectangle with no frame padding around it, so the clickable
    // area is the visible image.
    EXPECT_FLOAT_EQ(d.min.x, a.x);
    EXPECT_FLOAT_EQ(d.max.y, b.y);
    ASSERT_EQ(d.textures.size(), 1u);
    EXPECT_EQ(d.textures[0], (ImTextureID)(intptr_t)7);
    // A single white colour means the image is drawn untinted and without a frame or background
    // behind it.
    ASSERT_EQ(d.colours.size(), 1u);
    EXPECT_EQ(d.colours[0], IM_COL32_WHITE);
    // A click on the picture.
    int clicks = 0;
    // Counts instead of storing the result, since a click spans frames: it must be reported in
    // exactly one of them.
    auto draw = [&] {
      if (ui_image_button_fit(nullptr, image, c.box_w, c.box_h, "##cover")) ++clicks;
    };
    h.click((a.x + b.x) / 2, (a.y + b.y) / 2, draw);
    EXPECT_EQ(clicks, 1);
  }
}

TEST(UiImageButtonFit, NothingWithoutAPositiveSize) {
  struct Case {
    int w, h;
    // NAN fails every ordered comparison, so a guard of the form `size <= 0` would let it through;
    // the size has to be tested as positive.
    float box_w, box_h;
  } cases[] = {{0, 10, 100, 100}, {10, 0, 100, 100}, {-5, 10, 100, 100}, {10, 10, 0, 100}, {10, 10, 100, -1},
               {10, 10, NAN, 100}};
  for (const Case &c : cases) {
    ImguiHarness h;
    ImVec2 before, after;
    bool clicked = true;
    h.run(1, [&] {
      before = ImGui::GetCursorScreenPos();
      clicked = ui_image_button_fit(nullptr, LauncherTexture{3, c.w, c.h}, c.box_w, c.box_h, "##x");
      after = ImGui::GetCursorScreenPos();
    });
    EXPECT_FALSE(clicked);
    // An unmoved cursor shows that no item was submitted at all, not even an empty one, which
    // would have added its spacing.
    EXPECT_EQ(before.x, after.x);
    EXPECT_EQ(before.y, after.y);
  }
}

}  // namespace
