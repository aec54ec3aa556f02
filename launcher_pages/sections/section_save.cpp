// The save section: a grid of memory-card cards (with the Quick Mods card)
// for consoles that save on memory cards, else the SAVES frame with the
// password row and the battery-save row (also drawn by the game section).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <imgui.h>

#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/settings/launcher_picker.h"
#include "launcher_pages/settings/launcher_saves.h"
#include "launcher_pages/sections/launcher_theme.h"
#include "launcher_pages/sections/launcher_widgets.h"
#include "launcher_pages/sections/section_frame.h"
#include "launcher_pages/sections/section_rows.h"
#include "launcher_pages/sections/sections_settings.h"

// The Quick Mods list drawn in the last card (the mod list section).
void launcher_draw_quick_mods(LauncherState *s, const LauncherTheme *theme);

// Asks for tall cards on the next memory-card page. launcher_page_save clears it when the grid is
// done, so it has to be set again for each frame.
uint8_t launcher_memcards_tall = 0;
LauncherTexture launcher_memcard_picture = {0, 0, 0};

namespace {

// Password edit view state, kept between frames until Save or Cancel.
bool password_editing = false;
char password_buffer[128];

// Accepts both separators, so "a\b/c.srm" gives "c.srm"; a path ending in a separator gives an
// empty name.
const char *path_base_name(const char *path) {
  const char *base = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

// True when the path names a regular file that opens for reading.
bool save_file_readable(const char *path) {
  if (!path || !path[0]) return false;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // A directory can also be opened read-only, so the file type is checked on the open descriptor.
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

// The longest "<first n bytes>…" of `text` that fits `width` (n never ends
// inside a UTF-8 character), or "…" alone.
void fit_text_end(const char *text, float width, char *out, size_t size) {
  static const char kEllipsis[] = "\xE2\x80\xA6";
  size_t len = std::strlen(text);
  // Tries the longest prefix first, so the first fit is the best one. At n = len the byte is the
  // terminator, which passes the character test.
  for (size_t n = len; n > 0; --n) {
    if ((static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) continue;  // inside a character
    std::snprintf(out, size, "%.*s%s", static_cast<int>(n), text, kEllipsis);
    if (ImGui::CalcTextSize(out).x <= width) return;
  }
  std::snprintf(out, size, "%s", kEllipsis);
}

// Counts bits 0 to 14 and ignores higher ones: mask 0x8005 gives 2.
int count_used_blocks(uint32_t mask) {
  int n = 0;
  for (int b = 0; b < 15; ++b) n += (mask >> b) & 1u;
  return n;
}

}  // namespace

// Cards are 300 px wide and shrink just when the content is narrower than one. Spacing is added to
// the width because n cards have n - 1 gaps: 940 px with 12 px spacing gives 952 / 312, so 3 per
// row, while 250 px gives one card of 250. The row length is never more than the number of cards,
// nor below 1.
LauncherCardGrid launcher_memcard_grid(float content_width, float spacing, int cards) {
  LauncherCardGrid grid{300.0f, 1};
  int fit = static_cast<int>(std::floor((content_width + spacing) / (300.0f + spacing)));
  if (fit <= 1 && content_width < 300.0f) grid.card_width = std::max(content_width, 1.0f);
  int per_row = static_cast<int>(std::floor((content_width + spacing) / (grid.card_width + spacing)));
  grid.per_row = std::clamp(per_row, 1, std::max(cards, 1));
  return grid;
}

// A slot count other than 1 is taken as 2, which keeps slot indices within the 0 and 1 that
// launcher_draw_memory_card accepts.
int launcher_memcard_card_count(const LauncherState *s) {
  int slots = s->profile ? s->profile->memcard_slots : 2;
  if (slots != 1) slots = 2;
  return slots + (s->quick_mods_card ? 1 : 0);
}

void launcher_draw_memory_card(LauncherState *s, const LauncherTheme *theme, int slot) {
  if (slot < 0 || slot > 1) return;
  ImGui::PushID(slot);
  const bool tall = launcher_memcards_tall != 0;
  ImVec2 avail = ImGui::GetContentRegionAvail();
  float pic_h = 108.0f;
  // A tall picture aims at half the card's width: at 300 by 400 px the first term is 166.2 high,
  // and the fallback ratio below turns that into 150 wide. The second term, 290 here, keeps 110 px
  // of height free, and the clamp holds the result between 92 and 200.
  if (tall) pic_h = std::clamp(std::min(0.5f * avail.x * 1.1081082f, avail.y - 110.0f), 92.0f, 200.0f);
  ImVec2 top = ImGui::GetCursorScreenPos();
  float pic_w = pic_h * 0.902439f;
  const LauncherTexture &pic = launcher_memcard_picture;
  if (pic.texture && pic.width > 0 && pic.height > 0) {
    pic_w = pic_h * static_cast<float>(pic.width) / static_cast<float>(pic.height);
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(pic.texture)), ImVec2(pic_w, pic_h));
  } else {
    ImGui::Dummy(ImVec2(pic_w, pic_h));
  }

  const bool enabled = s->settings.memcard_enabled[slot] != 0;
  const float side_x = top.x + pic_w + 14.0f;
  ImGui::SetCursorScreenPos(ImVec2(side_x, top.y));
  bool on = enabled;
  // enabled was read before the toggle, so the rest of the card keeps its old look until the next
  // frame.
  if (ImGui::Checkbox("Enabled", &on)) launcher_toggle_memcard(s, slot);

  char title[64];
  const char *path = s->settings.memcard_path[slot];
  const char *name = path[0] ? path_base_name(path) : "";
  if (name[0])
    std::snprintf(title, sizeof title, "%.39s", name);
  else
    std::snprintf(title, sizeof title, "%s %d", "Memory Card", slot + 1);
  float title_y = top.y + ImGui::GetFrameHeight() + 10.0f;
  ImGui::SetCursorScreenPos(ImVec2(side_x, title_y));
  ImGui::TextColored(enabled ? theme->highlight : theme->muted, "%s", title);
  uint32_t mask = launcher_memcard_usage(s, slot);
  ImGui::SetCursorScreenPos(ImVec2(side_x, title_y + ImGui::GetFontSize() + 6.0f));
  ImGui::TextColored(theme->muted, "%d / 15", count_used_blocks(mask));

  // The block strip and the buttons fade with a disabled card.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
  // Placed from the card's top rather than the cursor, which the column beside the picture has
  // moved.
  ImVec2 strip(top.x, top.y + pic_h + 14.0f);
  ImGui::SetCursorScreenPos(strip);
  // The 56 px are 14 gaps of 4 px between 15 blocks. A width of 300 gives (300 - 56) / 15, about
  // 16.3 px a block; from 326 px on the blocks stay at 18.
  float block = std::max(1.0f, std::min(18.0f, (avail.x - 56.0f) / 15.0f));
  ImDrawList *draw = ImGui::GetWindowDrawList();
  for (int b = 0; b < 15; ++b) {
    ImVec2 a(strip.x + b * (block + 4.0f), strip.y);
    ImVec2 z(a.x + block, a.y + block);
    bool used = (mask >> b) & 1u;
    draw->AddRectFilled(a, z, ImGui::GetColorU32(used ? theme->highlight : theme->button), 3.0f);
    draw->AddRect(a, z, ImGui::GetColorU32(theme->border), 3.0f, 0, 1.0f);
  }
  ImGui::Dummy(ImVec2(15.0f * block + 56.0f, block));
  float gap = 16.0f;
  // Pushes the buttons to the bottom of a tall card by leaving just their 32 px.
  if (tall) gap = std::max(16.0f, ImGui::GetContentRegionAvail().y - 32.0f);
  ImGui::Dummy(ImVec2(0.0f, gap));
  const float spacing = theme->spacing;
  float button_w = std::max(1.0f, (avail.x - spacing) / 2.0f);
  // The fade is visual: both buttons still work on a disabled card. A null choice leaves the slot
  // as it was.
  if (ImGui::Button("Browse", ImVec2(button_w, 32.0f))) {
    picker_open_file_request(s, "Select memory card image", {"*.mcd", "*.mcr", "*.mc"}, "PS1 memory card (.mcd .mcr .mc)",
                             [s, slot](const char *chosen) {
                               if (chosen) launcher_set_memory_card(s, slot, chosen);
                             });
  }
  ImGui::SameLine(0.0f, spacing);
  if (ImGui::Button("New", ImVec2(button_w, 32.0f))) {
    picker_save_file_request(s, "Create new memory card", {"*.mcd"}, "PS1 memory card (.mcd)",
                             [s, slot](const char *chosen) {
                               if (chosen) launcher_create_memory_card(s, slot, chosen);
                             });
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
}

// Either row can be absent. The editing flag and buffer are shared between callers, so an edit
// begun in one section continues wherever this is drawn next.
void launcher_draw_password_and_save(LauncherState *s, const LauncherTheme *theme) {
  const float spacing = theme->spacing;
  bool password_row = s->password_supported != 0;
  if (password_row) {
    const char *label = "Password";
    if (s->password_label && s->password_label[0])
      label = s->password_label;
    else if (s->password_label_alt && s->password_label_alt[0])
      label = s->password_label_alt;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme->muted, "%s", label);
    ImGui::SameLine(0.0f, theme->field_gap);
    if (password_editing) {
      // The field takes what the label and the two buttons leave.
      ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 168.0f - 2.0f * spacing));
      ImGui::InputText("##pwedit", password_buffer, sizeof password_buffer);
      ImGui::SameLine(0.0f, spacing);
      if (ImGui::Button("Save", ImVec2(84, 30))) {
        launcher_password_save(s, password_buffer);
        password_editing = false;
      }
      ImGui::SameLine(0.0f, spacing);
      if (ImGui::Button("Cancel", ImVec2(84, 30))) password_editing = false;
    } else {
      if (s->password_text[0])
        ImGui::Text("%.127s", s->password_text);
      else
        ImGui::TextColored(theme->muted, "%s", "(Not set)");
      section_right_edge(84.0f);
      if (ImGui::Button("Edit", ImVec2(84, 30))) {
        // The stored text is copied in at each Edit, so Cancel needs to do no more than close the
        // field, and the abandoned edits are overwritten next time.
        std::snprintf(password_buffer, sizeof password_buffer, "%.127s", s->password_text);
        password_editing = true;
      }
    }
  }
  if (!s->battery_save_supported) return;
  if (password_row) ImGui::Dummy(ImVec2(0.0f, 4.0f));

  float row_w = ImGui::GetContentRegionAvail().x;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(theme->muted, "%s", "Save");
  ImGui::SameLine(76.0f);
  // Checked on every draw, so the row follows a file that appears or vanishes; it also decides
  // whether Clear can be pressed.
  const bool present = save_file_readable(s->save_file_path);
  if (!present) {
    ImGui::TextColored(theme->muted, "%s", "no save yet");
  } else {
    const char *name = path_base_name(s->save_file_path);
    float room = row_w - (spacing + 168.0f) - theme->label_gap;
    char shown[512];
    if (ImGui::CalcTextSize(name).x > room)
      fit_text_end(name, room, shown, sizeof shown);
    else
      std::snprintf(shown, sizeof shown, "%s", name);
    ImGui::TextUnformatted(shown);
  }
  section_right_edge(168.0f + spacing);
  if (ImGui::Button("Import", ImVec2(84, 30))) {
    picker_open_file_request(s, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)", [s](const char *chosen) {
      if (chosen) launcher_import_save(s, chosen);
    });
  }
  ImGui::SameLine(0.0f, spacing);
  ImGui::BeginDisabled(!present);
  if (ImGui::Button("Clear", ImVec2(84, 30))) launcher_reset_save(s);
  ImGui::EndDisabled();
}

// Save mode 2 draws the card grid; anything else, a missing profile included, draws the SAVES
// frame.
void launcher_page_save(LauncherState *s, const LauncherTheme *theme) {
  if (!(s->profile && s->profile->save_mode == 2)) {
    if (section_frame_begin("save", true)) {
      ui_section_header("SAVES");
      launcher_draw_password_and_save(s, theme);
    }
    section_frame_end();
    return;
  }
  const int cards = launcher_memcard_card_count(s);
  // Quick Mods takes the last index: with two slots and the extra card, 0 and 1 are memory cards
  // and 2 is the list.
  const int slots = cards - (s->quick_mods_card ? 1 : 0);
  const float spacing = theme->spacing;
  ImVec2 avail = ImGui::GetContentRegionAvail();
  LauncherCardGrid grid = launcher_memcard_grid(avail.x, spacing, cards);
  const bool tall = launcher_memcards_tall && avail.y > 180.0f;
  // Written back because launcher_draw_memory_card reads the global; with 180 px of height or less
  // the request is dropped.
  launcher_memcards_tall = tall ? 1 : 0;
  for (int i = 0; i < cards; ++i) {
    if (i > 0) {
      // With two cards a row, card 1 joins card 0 and card 2 starts a new row.
      if (i % grid.per_row != 0)
        ImGui::SameLine(0.0f, spacing);
      else
        ImGui::Dummy(ImVec2(0.0f, spacing));
    }
    const bool memcard = i < slots;
    char outer[16], inner[16];
    std::snprintf(outer, sizeof outer, "mcc%d", i);
    std::snprintf(inner, sizeof inner, "mcp%d", i);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    if (memcard && !tall) {
      if (section_frame_begin(outer, true, false, 0.0f, grid.card_width, false)) {
        if (section_frame_begin(inner, true)) launcher_draw_memory_card(s, theme, i);
        section_frame_end();
      }
      section_frame_end();
    } else {
      // A tall memory card takes the full height and does not scroll; the list has a fixed 250 px
      // and scrolls when it is longer.
      float height = memcard ? avail.y : 250.0f;
      if (ImGui::BeginChild(outer, ImVec2(grid.card_width, height), false)) {
        if (ImGui::BeginChild(inner, ImVec2(0, 0), true, memcard ? fixed : 0)) {
          if (memcard)
            launcher_draw_memory_card(s, theme, i);
          else
            launcher_draw_quick_mods(s, theme);
        }
        // ImGui wants EndChild after BeginChild even when that returned false, so it stands
        // outside the if.
        ImGui::EndChild();
      }
      ImGui::EndChild();
    }
    ImGui::PopStyleColor();
  }
  launcher_memcards_tall = 0;
}
