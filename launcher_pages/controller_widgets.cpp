#include "launcher_pages/controller_widgets.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include <SDL.h>
#include <imgui_internal.h>

#include "mods/provider.h"

namespace cw {
namespace {

constexpr int kAutoChildDepth = 16;
ImGuiID g_auto_child_keys[kAutoChildDepth];
int g_auto_child_depth = 0;

void copy_text(char *out, size_t size, const char *text) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", ui_text(text));
}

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

void ui_row_label(const char *label, const LauncherTheme *theme, float column) {
  float start = ImGui::GetCursorPosX();
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(theme->muted, "%s", ui_text(label));
  if (column > 0)
    ImGui::SameLine(start + column);
  else
    ImGui::SameLine(0, theme->label_gap);
}

void ui_section_header(const char *title, const LauncherTheme *theme) { spaced_title(title, theme); }

void ui_player_header(int index, const char *name, const LauncherTheme *theme) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %d - %s", "PLAYER", index + 1, ui_text(name));
  for (char *c = text; *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c = char(*c - 'a' + 'A');
  spaced_title(text, theme);
}

void ui_image_fit(const LauncherTexture *image, float width, float height) {
  if (image && image->texture && image->width > 0 && image->height > 0) {
    float k = width / float(image->width);
    float kh = height / float(image->height);
    if (kh < k) k = kh;
    ImGui::Image((ImTextureID)(intptr_t)image->texture, ImVec2(float(image->width) * k, float(image->height) * k));
  } else {
    ImGui::Dummy(ImVec2(width, height));
  }
}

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

static void pad_button_name(int button, char *out, size_t size) {
  const char *name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
  if (!name || !*name) name = "button";
  static const char *const kRenames[][2] = {{"back", "select"},       {"leftstick", "l3"},
                                            {"rightstick", "r3"},     {"leftshoulder", "l1"},
                                            {"rightshoulder", "r1"}};
  for (const auto &r : kRenames)
    if (std::strcmp(name, r[0]) == 0) name = r[1];
  copy_text(out, size, name);
}

void pad_binding_text(int32_t code, char *out, size_t size) {
  char text[96];
  if (code < 1) {
    copy_text(text, sizeof text, "(unbound)");
  } else if (code <= 99) {
    pad_button_name(code - 1, text, sizeof text);
  } else if (code <= 999) {
    const char *axis = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>((code - 100) / 2));
    std::snprintf(text, sizeof text, "%s%s", (axis && *axis) ? axis : "axis", (code & 1) ? "+" : "-");
  } else {
    uint32_t bits = uint32_t(code - 1000);
    text[0] = 0;
    size_t len = 0;
    for (int i = 0; i < 32; ++i) {
      if (!(bits & (1u << i))) continue;
      char name[48];
      pad_button_name(i, name, sizeof name);
      int w = std::snprintf(text + len, sizeof text - len, "%s%s", len ? " + " : "", name);
      if (w < 0) break;
      len += size_t(w);
      if (len >= sizeof text) {
        len = sizeof text - 1;
        break;
      }
    }
    if (!text[0]) copy_text(text, sizeof text, "(unbound)");
  }
  copy_text(out, size, text);
}

bool quick_mod_listed(const ProviderOps *provider, const ProviderFeatureInfo *feature) {
  if (!feature) return false;
  if (feature->locked == 0) return true;
  return provider && provider->strict_locks == 0 && feature->enabled;
}

bool begin_auto_child(const char *id, float width, bool border, ImGuiWindowFlags flags) {
  ImGuiID key = ImGui::GetID(id);
  float h = ImGui::GetStateStorage()->GetFloat(key, 0.0f);
  if (g_auto_child_depth < kAutoChildDepth) g_auto_child_keys[g_auto_child_depth] = key;
  ++g_auto_child_depth;
  return ImGui::BeginChild(id, ImVec2(width, h), border, flags | ImGuiWindowFlags_NoScrollbar);
}

void end_auto_child() {
  ImGuiWindow *w = ImGui::GetCurrentWindow();
  // A child that skipped its items (clipped away) keeps its last height.
  float h = w->SkipItems ? 0.0f : w->DC.CursorMaxPos.y - w->Pos.y + w->Scroll.y + w->WindowPadding.y;
  ImGui::EndChild();
  --g_auto_child_depth;
  if (g_auto_child_depth >= 0 && g_auto_child_depth < kAutoChildDepth && h > 0)
    ImGui::GetStateStorage()->SetFloat(g_auto_child_keys[g_auto_child_depth], h);
  if (g_auto_child_depth < 0) g_auto_child_depth = 0;
}

void gap(float px) { ImGui::Dummy(ImVec2(0.0f, px)); }

}  // namespace cw
