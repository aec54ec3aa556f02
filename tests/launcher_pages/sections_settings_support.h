// Shared set-up of the settings-section tests: a zero-filled state on the
// heap (the one every launcher page test uses), the default theme, a
// harness and clicks on drawn texts.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher_pages/settings/launcher_state.h"
#include "launcher_pages/sections/launcher_theme.h"
#include "support/imgui_harness.h"
#include "support/test_support.h"
#include "state_support.h"

namespace sstest {

using lptest::StatePtr;
using lptest::zero_state;

template <size_t N>
void put(char (&dst)[N], const char *text) {
  std::snprintf(dst, N, "%s", text);
}

// Clicks a few pixels inside the first drawn text equal to `text` (as drawn
// on the last frame); false when the text is not on screen.
inline bool click_text(qmtest::ImguiHarness &h, const std::string &text, const std::function<void()> &draw) {
  const qmtest::DrawnText *t = h.find_text(text);
  if (!t) return false;
  h.click(t->x + 3.0f, t->y + 4.0f, draw);
  return true;
}

// Hovers the first drawn text equal to `text` for `frames` frames.
inline bool hover_text(qmtest::ImguiHarness &h, const std::string &text, const std::function<void()> &draw,
                       int frames = 40) {
  const qmtest::DrawnText *t = h.find_text(text);
  if (!t) return false;
  h.mouse_move(t->x + 3.0f, t->y + 4.0f);
  h.run(frames, draw);
  return true;
}

// The child window whose name ends in "/<id>_xxxxxxxx" (the last one opened
// with that id), or null.
inline ImGuiWindow *child_window(const char *id) {
  std::string tail = std::string("/") + id + "_";
  ImGuiContext &g = *GImGui;
  for (int i = g.Windows.Size - 1; i >= 0; --i) {
    ImGuiWindow *w = g.Windows[i];
    std::string name = w->Name;
    size_t at = name.rfind('/');
    if (at != std::string::npos && name.compare(at, tail.size(), tail) == 0 && w->WasActive) return w;
  }
  return nullptr;
}

// Alpha (0..255) of a drawn text's colour.
inline int alpha_of(const qmtest::DrawnText *t) { return t ? static_cast<int>((t->colour >> IM_COL32_A_SHIFT) & 0xFF) : -1; }

}  // namespace sstest
