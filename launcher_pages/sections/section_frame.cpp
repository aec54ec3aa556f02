/*
 * Opens and closes child windows that can grow to their content, and draws the headers, covers and
 * rows placed in them. A growing frame is measured in section_frame_end, which stores the height
 * in the parent window's state storage; section_frame_begin reads it back on the next frame. A
 * small stack of open frames carries the storage key between the two calls, so they must be paired
 * and nested in order. Titles and covers are painted through the draw list and then reserve their
 * area with a dummy item.
 */
#include "launcher_pages/sections/section_frame.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher_pages/sections/launcher_theme.h"
#include "launcher_pages/sections/launcher_widgets.h"

const LauncherTheme *launcher_current_theme = nullptr;
uint8_t launcher_cards_fixed = 1;
uint8_t launcher_game_frame_fixed = 0;

const LauncherTheme *launcher_theme_in_use() {
  static const LauncherTheme fallback = launcher_theme_create();
  return launcher_current_theme ? launcher_current_theme : &fallback;
}

namespace {

// Frames open at once (a section frame inside another one is rare; the
// cover popup and the MSU-1 block are plain children).
constexpr int kFrameDepth = 8;
struct OpenFrame {
  ImGuiID key;
  bool measure;
};
// Frames nested deeper than the array are still counted in open_depth, so begin and end stay
// paired; they are just not measured.
OpenFrame open_frames[kFrameDepth];
int open_depth = 0;

ImU32 u32(const ImVec4 &c) { return ImGui::ColorConvertFloat4ToU32(c); }

// Bytes of the UTF-8 character that starts at `p` (1 for a stray byte),
// never running past the terminating NUL.
int utf8_length(const char *p) {
  const unsigned char c = (unsigned char)*p;
  // The high bits of the lead byte give the length: 0xE2 >> 4 is 0xE, so three bytes. The loop
  // stops early at a byte that is not a continuation, and the NUL is one.
  int n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  for (int i = 1; i < n; i++)
    if (((unsigned char)p[i] & 0xC0) != 0x80) return i;
  return n;
}

bool continuation(char c) { return ((unsigned char)c & 0xC0) == 0x80; }

// Truncating copy that never ends inside a UTF-8 character.
void copy_text(char *out, size_t size, const char *text) {
  if (!out || !size) return;
  size_t n = strlen(text);
  if (n >= size) {
    // text[n] is the first byte dropped; while it is a continuation byte the cut would split a
    // character. "aé" (61 C3 A9) into 3 bytes starts at n = 2, backs up to 1 and gives "a".
    n = size - 1;
    while (n > 0 && continuation(text[n])) n--;
  }
  memcpy(out, text, n);
  out[n] = 0;
}

void spaced_title(const char *title) {
  const LauncherTheme *theme = launcher_theme_in_use();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float fs = ImGui::GetFontSize();
  const ImU32 col = u32(theme->accent);
  dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * fs), ImVec2(p.x + 3.0f, p.y + 0.9f * fs), col, 1.5f);
  float x = p.x + 10.0f;
  for (const char *c = title ? title : ""; *c;) {
    const int n = utf8_length(c);
    dl->AddText(ImVec2(x, p.y), col, c, c + n);
    x += ImGui::CalcTextSize(c, c + n).x + 2.2f;
    c += n;
  }
  ImGui::Dummy(ImVec2(x - p.x, fs));
  ImGui::Spacing();
}

ImTextureID texture_id(const LauncherTexture &image) { return (ImTextureID)(intptr_t)image.texture; }

// The fitting code divides by width and height, so both must be above zero.
bool has_image(const LauncherTexture &image) { return image.texture && image.width > 0 && image.height > 0; }

}  // namespace

bool section_frame_begin(const char *id, bool auto_height, bool fill, float height, float width, bool border) {
  ImGuiWindowFlags flags = 0;
  ImVec2 size(width, height);
  ImGuiID key = 0;
  if (auto_height) {
    ImGui::PushID(id);
    // Hashed under `id` before the child opens, so the key belongs to the parent window and
    // sibling frames keep separate heights.
    key = ImGui::GetID("##frame_height");
    ImGui::PopID();
    float h = ImGui::GetStateStorage()->GetFloat(key, 0.0f);
    // Until it has been measured the frame takes the height left, so all of
    // its content is laid out (and measured) on the first frame.
    size.y = h;
    flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  } else if (fill) {
    size.y = 0.0f;
    flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  }
  const bool drawn = ImGui::BeginChild(id, size, border, flags);
  // A child that is not drawn has no content laid out, so it is not measured and its stored height
  // stays.
  if (open_depth < kFrameDepth) open_frames[open_depth] = {key, auto_height && drawn};
  open_depth++;
  return drawn;
}

void section_frame_end() {
  OpenFrame f{0, false};
  if (open_depth > 0) {
    open_depth--;
    if (open_depth < kFrameDepth) f = open_frames[open_depth];
  }
  float h = 0.0f;
  ImGuiWindow *w = ImGui::GetCurrentWindow();
  ImGuiWindow *parent = w->ParentWindow;
  const ImVec2 pos = w->Pos;
  const ImVec2 size = w->Size;
  if (f.measure) {
    const ImGuiStyle &style = ImGui::GetStyle();
    // The cursor rests one ItemSpacing below the last item; that is taken off and the bottom
    // padding added. This has to run before EndChild, while the child is still the current window.
    h = ImGui::GetCursorPosY() - ImGui::GetScrollY() - style.ItemSpacing.y + style.WindowPadding.y;
  }
  // Saved first because EndChild extends the parent by the child's actual size, which may differ
  // from the measured height.
  const ImVec2 parent_max = parent ? parent->DC.CursorMaxPos : ImVec2(0, 0);
  ImGui::EndChild();
  if (!f.measure || h <= 0.0f) return;
  ImGui::GetStateStorage()->SetFloat(f.key, h);
  // While the frame is not yet as tall as its content (its first frames),
  // what follows is laid out as if it were, so nested frames settle at once.
  if (parent && h != size.y && ImGui::GetCurrentWindow() == parent) {
    // If the child took 500 px but its content needs 200, the parent goes on at pos.y + 200 plus
    // the spacing, and the 500 no longer counts in its extent.
    ImGuiWindowTempData &dc = parent->DC;
    dc.CursorMaxPos.y = ImMax(parent_max.y, pos.y + h);
    dc.CursorMaxPos.x = ImMax(parent_max.x, pos.x + size.x);
    dc.CursorPos.y = pos.y + h + ImGui::GetStyle().ItemSpacing.y;
    dc.PrevLineSize.y = h;
  }
}

char *ui_fit_text(const char *text, float width, char *out, size_t size) {
  if (!out || !size) return out;
  const char *t = text ? text : "";
  static const char kEllipsis[] = "\xE2\x80\xA6";  // "…"
  if (ImGui::CalcTextSize(t).x <= width) {
    copy_text(out, size, t);
    return out;
  }
  char candidate[320];
  const size_t n = strlen(t);
  // Drops one leading character at a time, so the first candidate that fits is the longest. The
  // buffer holds a tail of at most 316 bytes: for a 400-byte text the candidates start at i = 84.
  for (size_t i = 1; i < n; i++) {
    if (continuation(t[i])) continue;
    // Only a whole end of the text is a candidate: a cut tail would hide the
    // very part the shortening is meant to keep.
    if (3 + (n - i) + 1 > sizeof candidate) continue;
    memcpy(candidate, kEllipsis, 3);
    memcpy(candidate + 3, t + i, n - i + 1);
    if (ImGui::CalcTextSize(candidate).x <= width) {
      copy_text(out, size, candidate);
      return out;
    }
  }
  copy_text(out, size, kEllipsis);
  return out;
}

void ui_section_header(const char *title) { spaced_title(title); }

void ui_player_header(int index, const char *name) {
  char text[64];
  snprintf(text, sizeof text, "%s %d - %s", "PLAYER", index + 1, name ? name : "");
  // Only ASCII letters change; the bytes of longer UTF-8 characters are 0x80 or above and pass
  // untouched.
  for (char *c = text; *c; c++)
    if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 'a' + 'A');
  spaced_title(text);
}

void ui_cover_art(const LauncherTexture &image, float h, float w) {
  const LauncherTheme *theme = launcher_theme_in_use();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  if (has_image(image)) {
    float ih = h;
    float iw = h * (float)image.width / (float)image.height;
    // A 200 x 100 image in a space 400 wide and 300 high would become 600 wide, so the width
    // decides and it is drawn 400 x 200.
    if (iw > w) {
      iw = w;
      ih = w * (float)image.height / (float)image.width;
    }
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (w - iw) * 0.5f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 q(p.x + iw, p.y + ih);
    dl->AddImageRounded(texture_id(image), p, q, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
    dl->AddRect(p, q, u32(theme->border), 4.0f, 0, 1.0f);
    ImGui::Dummy(ImVec2(iw, ih));
    return;
  }
  const float d = w < 0.72f * h ? w : 0.72f * h;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (w - d) * 0.5f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImVec2 q(p.x + d, p.y + h);
  dl->AddRectFilled(p, q, u32(theme->card_bg), 6.0f);
  dl->AddRect(p, q, u32(theme->border), 6.0f, 0, 1.0f);
  const float l = 0.52f * d;
  const float m = 1.04f * l;
  const float lx = p.x + (d - l) * 0.5f;
  const float ly = p.y + (h - m) * 0.5f;
  dl->AddRectFilled(ImVec2(lx, ly), ImVec2(lx + l, ly + m), u32(theme->placeholder_label), 0.1f * l);
  for (int i = 0; i < 3; i++) {
    const float gx = lx + 0.2f * l + 0.24f * l * (float)i;
    dl->AddRectFilled(ImVec2(gx, ly - 0.05f * m), ImVec2(gx + 0.12f * l, ly + 0.1f * m), u32(theme->highlight),
                      0.03f * l);
  }
  dl->AddRectFilled(ImVec2(lx + 0.16f * l, ly + 0.3f * m), ImVec2(lx + l - 0.16f * l, ly + m - 0.16f * m),
                    u32(theme->placeholder_inner), 0.04f * l);
  ImGui::Dummy(ImVec2(d, h));
}

void ui_image_fit(const LauncherTexture &image, float width, float height) {
  if (!has_image(image)) {
    ImGui::Dummy(ImVec2(width, height));
    return;
  }
  const float sx = width / (float)image.width;
  const float sy = height / (float)image.height;
  // The smaller factor keeps the whole image inside: 200 x 100 into 100 x 100 gives 0.5, so 100 x
  // 50.
  const float s = sx < sy ? sx : sy;
  ImGui::Image(texture_id(image), ImVec2((float)image.width * s, (float)image.height * s), ImVec2(0, 0),
               ImVec2(1, 1));
}

// Needs an open table with at least two columns; the third is touched only for a badge, so
// two-column tables can use this too.
void ui_checklist_row(const char *label, const char *value, const LauncherTheme *theme, bool show_badge,
                      bool badge_ok) {
  if (!theme) theme = launcher_theme_in_use();
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::TextColored(theme->muted, "%s", label ? label : "");
  ImGui::TableSetColumnIndex(1);
  ImGui::TextUnformatted(value ? value : "");
  if (show_badge) {
    ImGui::TableSetColumnIndex(2);
    ui_status_badge(badge_ok, theme);
  }
}
