/*
 * Small ImGui building blocks for the controller pages: headings, fitted images and text, gaps and
 * child windows that grow to their content. ImGui needs a child's height before its items exist,
 * so begin_auto_child uses the height measured last frame and end_auto_child measures and stores
 * the new one. The two share a stack of keys and must be called in pairs, innermost closed first.
 */
#include "launcher_pages/controller_widgets.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include <imgui_internal.h>

#include "launcher_pages/launcher_widgets.h"

namespace cw {
namespace {

constexpr int kAutoChildDepth = 16;
ImGuiID g_auto_child_keys[kAutoChildDepth];
int g_auto_child_depth = 0;

// A truncating copy that never ends inside a UTF-8 character.
void copy_text(char *out, size_t size, const char *text) {
  if (!out || size == 0) return;
  const char *t = ui_text(text);
  size_t n = std::strlen(t);
  if (n >= size) {
    // Steps back while the first byte left out is a continuation byte, so the whole character is
    // dropped.
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, t, n);
  out[n] = 0;
}

// Draws one character at a time, adding 2.2 pixels after each. Drawing on the list does not move
// the layout, so the Dummy at the end reserves the space.
void spaced_title(const char *title, const LauncherTheme *theme) {
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImVec2 pos = ImGui::GetCursorScreenPos();
  float fs = ImGui::GetFontSize();
  ImU32 accent = ImGui::GetColorU32(theme ? theme->accent : ImGui::GetStyleColorVec4(ImGuiCol_Text));
  dl->AddRectFilled(ImVec2(pos.x, pos.y + 0.12f * fs), ImVec2(pos.x + 3.0f, pos.y + 0.9f * fs), accent, 1.5f);
  float x = pos.x + 10.0f;
  const char *p = ui_text(title);
  while (*p) {
    const char *next = p + 1;
    while ((static_cast<unsigned char>(*next) & 0xC0) == 0x80) ++next;
    dl->AddText(ImVec2(x, pos.y), accent, p, next);
    x += ImGui::CalcTextSize(p, next).x + 2.2f;
    p = next;
  }
  ImGui::Dummy(ImVec2(x - pos.x, fs));
  ImGui::Spacing();
}

}  // namespace

void ui_section_header(const char *title, const LauncherTheme *theme) { spaced_title(title, theme); }

void ui_player_header(int index, const char *name, const LauncherTheme *theme) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %d - %s", "PLAYER", index + 1, ui_text(name));
  // Changes ASCII letters only; bytes of longer UTF-8 characters lie outside a to z.
  for (char *c = text; *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c = char(*c - 'a' + 'A');
  spaced_title(text, theme);
}

void ui_image_fit(const LauncherTexture &image, float width, float height) {
  if (image.texture && image.width > 0 && image.height > 0) {
    // The smaller scale wins: a 200x100 image in a 100x100 box gets 0.5 and shows as 100x50.
    float k = width / float(image.width);
    float kh = height / float(image.height);
    if (kh < k) k = kh;
    ImGui::Image((ImTextureID)(intptr_t)image.texture, ImVec2(float(image.width) * k, float(image.height) * k));
  } else {
    ImGui::Dummy(ImVec2(width, height));
  }
}

// Keeps the end of the text, dropping characters from the front until an ellipsis plus the rest
// fits. If nothing fits, the ellipsis alone is returned.
char *ui_fit_text(const char *text, float width, char *out, size_t size) {
  if (!out || size == 0) return out;
  const char *t = ui_text(text);
  if (ImGui::CalcTextSize(t).x <= width) {
    copy_text(out, size, t);
    return out;
  }
  char candidate[320];
  size_t n = std::strlen(t);
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) continue;  // inside a character
    std::snprintf(candidate, sizeof candidate, "\xE2\x80\xA6%s", t + i);
    if (ImGui::CalcTextSize(candidate).x <= width) {
      copy_text(out, size, candidate);
      return out;
    }
  }
  copy_text(out, size, "\xE2\x80\xA6");
  return out;
}

// The first frame has no stored height and passes 0, which ImGui takes as the remaining space. As
// with BeginChild, the end call is due even when this returns false.
bool begin_auto_child(const char *id, float width, bool border, ImGuiWindowFlags flags) {
  ImGuiID key = ImGui::GetID(id);
  float h = ImGui::GetStateStorage()->GetFloat(key, 0.0f);
  if (g_auto_child_depth < kAutoChildDepth) g_auto_child_keys[g_auto_child_depth] = key;
  // Counted past the array's end too, so deep nesting stays paired; those children just store no
  // height.
  ++g_auto_child_depth;
  return ImGui::BeginChild(id, ImVec2(width, h), border, flags | ImGuiWindowFlags_NoScrollbar);
}

void end_auto_child() {
  ImGuiWindow *w = ImGui::GetCurrentWindow();
  ImGuiWindow *parent = w->ParentWindow;
  // A child that skipped its items (clipped away) keeps its last height.
  float h = w->SkipItems ? 0.0f : w->DC.CursorMaxPos.y - w->Pos.y + w->Scroll.y + w->WindowPadding.y;
  const ImVec2 pos = w->Pos;
  const ImVec2 size = w->Size;
  // Taken before EndChild, which adds the child's old height to the parent's extent.
  const ImVec2 parent_max = parent ? parent->DC.CursorMaxPos : ImVec2(0, 0);
  ImGui::EndChild();
  --g_auto_child_depth;
  // The parent is current again here, so the height goes into the storage that begin_auto_child
  // reads.
  if (g_auto_child_depth >= 0 && g_auto_child_depth < kAutoChildDepth && h > 0)
    ImGui::GetStateStorage()->SetFloat(g_auto_child_keys[g_auto_child_depth], h);
  if (g_auto_child_depth < 0) g_auto_child_depth = 0;
  // While the child is not yet as tall as its content (its first frames),
  // what follows is laid out as if it were, so nested frames settle at once.
  if (parent && h > 0 && h != size.y && ImGui::GetCurrentWindow() == parent) {
    ImGuiWindowTempData &dc = parent->DC;
    // A child at y 100 with 120 of content ends at 220, even if it was drawn 300 tall.
    dc.CursorMaxPos.y = ImMax(parent_max.y, pos.y + h);
    dc.CursorMaxPos.x = ImMax(parent_max.x, pos.x + size.x);
    dc.CursorPos.y = pos.y + h + ImGui::GetStyle().ItemSpacing.y;
    dc.PrevLineSize.y = h;
  }
}

void gap(float px) { ImGui::Dummy(ImVec2(0.0f, px)); }

}  // namespace cw
