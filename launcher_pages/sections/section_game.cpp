// The game section of the launcher pages (sections_game.h): the chosen
// game's cover, verdict and facts, its file choice, and the patch, BIOS,
// password and battery-save rows that apply.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <SDL.h>
#include <imgui.h>

#include "launcher_pages/settings/cover_images.h"
#include "launcher_pages/settings/file_browser.h"
#include "launcher_pages/formats/ips_patch.h"
#include "launcher_pages/settings/launcher_bios.h"
#include "launcher_pages/settings/launcher_media.h"
#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/settings/launcher_paths.h"
#include "launcher_pages/sections/launcher_theme.h"
#include "launcher_pages/sections/launcher_widgets.h"
#include "launcher_pages/sections/section_frame.h"
#include "launcher_pages/sections/section_registry.h"
#include "launcher_pages/sections/sections_game.h"
#include "platform/gl_texture.h"  // the window's texture loader (the covers' default)

// The password and battery-save rows belong to the save section.
void launcher_draw_password_and_save(LauncherState *s, const LauncherTheme *theme);

// Shown for a cartridge game, and for a disc game whose gallery is empty. While it holds no
// texture, ui_cover_art draws the cartridge instead.
LauncherTexture launcher_box_art = {};
// Indexed by the verdict: 0 verified, 1 verified with warnings, 2 failed, 3 not recognized or
// nothing selected. An empty entry falls back to the status badge.
LauncherTexture launcher_disc_icons[4] = {};
// Zero or less means unset; the display height is then used to size the cover.
float launcher_window_height = 0.0f;
// Replaceable hooks; rebuild_gallery tests both for null, and without a loader the gallery stays
// empty.
CoverTextureLoadFn launcher_cover_texture_load = launcher_texture_load;
CoverTextureFreeFn launcher_cover_texture_free = launcher_texture_free;
// Kept between frames: the covers of one serial, the index shown and whether the enlarged view is
// open.
CoverGallery launcher_cover_gallery = cover_gallery_create();

namespace {

const char kDash[] = "\xE2\x80\x94";  // "—"

void gap(float px) { ImGui::Dummy(ImVec2(0.0f, px)); }

// The wrap position is a window coordinate, not a width, so the cursor's x is added. Both pushes
// are popped here, leaving the caller's style unchanged.
void wrapped(const char *text, const ImVec4 &colour, float width) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::TextUnformatted(ui_text(text));
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void disabled_wrapped(const char *text, float width) {
  wrapped(text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled], width);
}

bool has_image(const LauncherTexture &t) { return t.texture && t.width > 0 && t.height > 0; }

// A state without a profile counts as a cartridge game.
bool disc_mode(const LauncherState *s) { return s->profile && s->profile->media_kind == 1; }

// Accepts null and empty paths, and rejects folders, so it can be given an unset environment
// variable directly.
bool regular_file(const char *path) {
  struct stat st;
  return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The host's file patterns when it lists any, else the profile's, else none.
void game_patterns(const LauncherState *s, const char *const **patterns, int *count, const char **filter) {
  *patterns = nullptr;
  *count = 0;
  *filter = nullptr;
  // Patterns, count and description are taken from one source as a set, never mixed. The
  // description may still be null; game_file_request then keeps the request's own.
  if (s->file_patterns && s->file_pattern_count >= 1) {
    *patterns = s->file_patterns;
    *count = s->file_pattern_count;
    *filter = s->file_filter;
  } else if (s->profile && s->profile->file_patterns && s->profile->file_pattern_count >= 1) {
    *patterns = s->profile->file_patterns;
    *count = s->profile->file_pattern_count;
    *filter = s->profile->file_filter;
  }
}

// The folder "artwork" beside the program.
std::string artwork_folder() {
  // SDL returns a string the caller must free, or null on failure; with null the result is the
  // relative folder "artwork". Otherwise "C:\App\" becomes "C:/App/artwork".
  std::string base;
  if (char *p = SDL_GetBasePath()) {
    base = p;
    SDL_free(p);
  }
  for (char &c : base)
    if (c == '\\') c = '/';
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base.empty() ? std::string("artwork") : base + "/artwork";
}

// Loads the covers for the current serial, in the order the scan returns them. It reads and
// uploads images, so it must run only when the serial changes and not on each frame.
void rebuild_gallery(const LauncherState *s) {
  CoverGallery &g = launcher_cover_gallery;
  cover_gallery_reset(&g);
  // Recorded even when no cover is found, so an empty folder is not scanned again on the next
  // frame.
  g.serial = s->disc_serial;
  const std::string folder = (s->cover_dir && s->cover_dir[0]) ? std::string(s->cover_dir) : artwork_folder();
  g.files = cover_image_scan(folder.c_str(), s->disc_serial);
  long long pixels = 0;
  for (const std::string &file : g.files) {
    LauncherTexture t = launcher_cover_texture_load ? launcher_cover_texture_load(file.c_str()) : LauncherTexture{};
    if (!has_image(t)) {
      // A texture with a handle but no usable size is released here, since it never enters the
      // gallery.
      if (t.texture && launcher_cover_texture_free) launcher_cover_texture_free(&t);
      continue;
    }
    const long long size = (long long)t.width * (long long)t.height;
    // A cover that would pass the budget is released and skipped, but the loop goes on, so a
    // smaller one later may still fit. With 1,000,000 pixels left, 1200 x 1000 is skipped and 800
    // x 1000 is kept.
    if (pixels + size > kCoverPixelBudget) {
      if (launcher_cover_texture_free) launcher_cover_texture_free(&t);
      continue;
    }
    pixels += size;
    g.covers.push_back(t);
  }
}

}  // namespace

void launcher_page_game(LauncherState *s, const LauncherTheme *theme) {
  const bool fixed = launcher_game_frame_fixed != 0;
  // When fixed, neither auto_height nor fill is set and the height is 0, so the frame takes the
  // space left and can scroll. The end call is outside the condition because a child must be
  // closed even when it is not drawn.
  if (section_frame_begin("game", !fixed)) launcher_draw_game(s, theme, fixed);
  section_frame_end();
}

// Estimates what launcher_draw_game will need below the cover and gives the cover the rest, at
// most 368 px. With a 720 px window and 8 px padding, a plain disc game gets 720 - 16 - 372 = 332,
// and 236 once the battery-save row adds 96. The result can be negative; the caller drops the
// cover below 96. Rows added to or resized in launcher_draw_game need the same change here.
float launcher_game_cover_height(const LauncherState *s, float window_height, float w) {
  const ImGuiStyle &style = ImGui::GetStyle();
  const bool disc = disc_mode(s);
  float sum = disc ? 372.0f : 198.0f;
  if (launcher_disc_count(s) >= 2) sum += 62.0f;
  if (s->battery_save_supported) sum += 96.0f;
  if (s->password_supported) sum += 96.0f;
  if (s->bios_label && s->bios_label[0] && launcher_bios_warning_visible(s)) sum += 110.0f;
  if (s->msu1_patch_ready) sum += 198.0f;
  if (picker_native_failed || !picker_native_available()) sum += 84.0f;
  // Wrapped text has no fixed height, so it is measured at the width it will be drawn in.
  if (s->host_note_a[0]) sum += ImGui::CalcTextSize(s->host_note_a, nullptr, false, w).y + style.ItemSpacing.y;
  if (!disc && s->rom_message[0]) sum += ImGui::CalcTextSize(s->rom_message, nullptr, false, w).y + 40.0f;
  const float room = window_height - 2.0f * style.WindowPadding.y - sum;
  return room < 368.0f ? room : 368.0f;
}

// Draws the section from top to bottom into the frame that is already open. A null state draws
// nothing, and a null theme falls back to the one in use.
void launcher_draw_game(LauncherState *s, const LauncherTheme *theme, bool fixed_frame) {
  (void)fixed_frame;
  if (!s) return;
  if (!theme) theme = launcher_theme_in_use();
  const float w = ImGui::GetContentRegionAvail().x;
  const bool disc = disc_mode(s);
  const char *noun = launcher_media_noun(s);

  // 1. The picture, when the window leaves room for it.
  const float window_h = launcher_window_height > 0.0f ? launcher_window_height : ImGui::GetIO().DisplaySize.y;
  const float cover_h = launcher_game_cover_height(s, window_h, w);
  if (cover_h >= 96.0f) {
    if (disc)
      launcher_draw_cover_gallery(s, cover_h, w);
    else
      ui_cover_art(launcher_box_art, cover_h, w);
    gap(10.0f);
  }

  // 2. The verdict.
  if (disc) {
    launcher_draw_disc_card(s, theme, w);
  } else {
    char line[64];
    launcher_rom_status_line(s, line, sizeof line);
    const bool ok = launcher_rom_verified(s);
    // The badge is taken to be one font size wide, plus a 6 px gap and the text. With a 16 px font
    // and 100 px of text the pair is 122, so in a 300 px row it moves right by 89. A pair wider
    // than the row stays at the left edge.
    const float pair = ImGui::GetFontSize() + 6.0f + ImGui::CalcTextSize(line).x;
    if (w > pair) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (w - pair) * 0.5f);
    ui_status_badge(ok, theme);
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::TextColored(ok ? theme->good : theme->warning, "%s", line);
    if (s->rom_message[0]) {
      gap(4.0f);
      wrapped(s->rom_message, theme->muted, w);
      if (ImGui::SmallButton("Copy details")) {
        static char report[2048];
        launcher_rom_report(s, report, sizeof report);
        ImGui::SetClipboardText(report);
      }
      // Refers to the last item submitted, so it has to stay directly after the button.
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Copy this file's checksums and the required ROM");
    }
  }

  // 3. Facts.
  gap(10.0f);
  if (ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76.0f);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    // A disc game shows its region in the checklist of the disc card, so the row is left out here.
    if (!disc && s->region && s->region[0]) ui_checklist_row("Region", s->region, theme, false, false);
    ui_checklist_row("File", s->file_name, theme, false, false);
    ImGui::EndTable();
  }

  // 4. and 5. Choosing the file.
  gap(12.0f);
  const char *const *patterns = nullptr;
  int pattern_count = 0;
  const char *filter = nullptr;
  game_patterns(s, &patterns, &pattern_count, &filter);
  if (s->disc_locked) {
    disabled_wrapped("This disc was chosen before the game started. To change it, quit and start again.", w);
  } else {
    const int discs = launcher_disc_count(s);
    const int current = launcher_current_disc(s);
    // Zero stands for no number: the label carries one only when there are at least two discs, the
    // current one is known and its number is 1 or more.
    const int number = (discs >= 2 && current >= 0) ? launcher_disc_number(s, current) : 0;
    const bool numbered = discs >= 2 && number >= 1;
    char label[48];
    if (numbered)
      snprintf(label, sizeof label, "%s %s %d", "Browse For", noun, number);
    else
      snprintf(label, sizeof label, "%s %s", "Browse For", noun);
    if (s->sbi_resolve) {
      // Appends at the terminator with only the remaining space as the limit, so a long noun
      // shortens the suffix instead of overrunning the label.
      const size_t n = strlen(label);
      snprintf(label + n, sizeof label - n, "%s", " / SBI");
    }
    if (ImGui::Button(label, ImVec2(w, 34.0f))) {
      char title[96];
      if (numbered)
        snprintf(title, sizeof title, "Select %s %d", noun, number);
      else
        snprintf(title, sizeof title, "Select %s%s", noun, s->sbi_resolve ? " / SBI" : "");
      pick_game_file(s, title, patterns, pattern_count, filter);
    }
    // The main button stays in place; this adds a second one that opens the built-in browser
    // directly, for systems where the desktop picker is absent or has failed.
    const bool no_native = !picker_native_available();
    if (picker_native_failed || no_native) {
      ImGui::TextColored(theme->muted, "%s",
                         picker_native_failed ? "The desktop file picker could not run."
                                              : "No desktop file picker (zenity/kdialog) found.");
      char own[64];
      snprintf(own, sizeof own, "%s %s (built-in)", "Browse For", noun);
      if (ImGui::Button(own, ImVec2(w, 28.0f))) {
        char title[96];
        snprintf(title, sizeof title, "Select %s", noun);
        PickerRequest request = picker_request_create(kPickerOpenFile);
        game_file_request(&request, s, title, patterns, pattern_count, filter);
        // Set after game_file_request, which replaces the whole request and would wipe it. The
        // callback keeps the raw state pointer, so the state must outlive the browser; a null path
        // leaves the selection as it was.
        request.on_done = [s](const char *path) {
          if (path) launcher_select_rom(s, path);
        };
        file_browser_open(s, &request);
      }
    }
  }

  // 6. Required BIOS.
  if (s->bios_label && s->bios_label[0] && launcher_bios_warning_visible(s)) {
    gap(10.0f);
    char need[160];
    snprintf(need, sizeof need, "%s %s", s->bios_label, "required");
    wrapped(need, theme->warning, w);
    if (s->bios_message[0]) wrapped(s->bios_message, theme->muted, w);
    wrapped("Select it in Settings > System.", theme->muted, w);
  }

  // 7. The host's notice.
  if (s->host_note_a[0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme->warning);
    // The "%s" keeps percent signs in the host's text from being read as format codes.
    ImGui::TextWrapped("%s", s->host_note_a);
    ImGui::PopStyleColor();
  }

  // 8. The MSU-1 patch offer.
  if (s->msu1_patch_ready) {
    gap(10.0f);
    // ImGui paints a child's background and border when it opens, so both colours are pushed
    // before the frame begins. They are popped after it ends, whether or not the body was drawn.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, theme->card_bg);
    ImGui::PushStyleColor(ImGuiCol_Border, theme->warning);
    if (section_frame_begin("msu1_patch_block", true, false, 0.0f, w)) {
      const float inner = ImGui::GetContentRegionAvail().x;
      ImGui::TextColored(theme->warning, "%s", "MSU-1 patch available");
      const char *note = (s->msu1_note && s->msu1_note[0])
                             ? s->msu1_note
                             : "An MSU-1 patch exists for this game. Patch a copy beside your ROM (the original is "
                               "never modified)?";
      wrapped(note, theme->muted, inner);
      gap(8.0f);
      if (ImGui::Button("Patch ROM", ImVec2(inner, 32.0f))) launcher_apply_msu1_patch(s);
      gap(theme->small_gap);
      if (ImGui::Button("Skip (Play Unpatched)", ImVec2(inner, 32.0f))) launcher_skip_msu1_patch(s);
    }
    section_frame_end();
    ImGui::PopStyleColor(2);
  }

  // 9. Password and battery save.
  if (s->battery_save_supported || s->password_supported) {
    gap(8.0f);
    ImGui::PushStyleColor(ImGuiCol_Separator, theme->border);
    ImGui::Separator();
    ImGui::PopStyleColor();
    gap(6.0f);
    launcher_draw_password_and_save(s, theme);
  }
}

// Shows one cover at a time with arrows at the sides, and the enlarged view as a modal popup. It
// falls back to the box art, then to the drawn cartridge with a message.
void launcher_draw_cover_gallery(LauncherState *s, float h, float w) {
  if (!s) return;
  const LauncherTheme *theme = launcher_theme_in_use();
  CoverGallery &g = launcher_cover_gallery;
  if (g.serial != s->disc_serial) rebuild_gallery(s);

  const int count = (int)g.covers.size();
  LauncherTexture picture{};
  if (count > 0) {
    // The index may come from a longer list, so it is brought back into range before use.
    if (g.index < 0 || g.index >= count) g.index = 0;
    picture = g.covers[(size_t)g.index];
  } else if (has_image(launcher_box_art)) {
    picture = launcher_box_art;
  } else {
    ui_cover_art(LauncherTexture{}, h, w);
    ImGui::TextDisabled("%s", "No readable cover images in this folder.");
    return;
  }

  const ImVec2 start = ImGui::GetCursorPos();
  // Room for one square arrow and a 4 px gap on each side. With a frame height of 20 and a 300 px
  // row the cover gets 300 - 48 = 252.
  const float margin = count >= 2 ? ImGui::GetFrameHeight() + 4.0f : 0.0f;
  ImGui::SetCursorPosX(start.x + margin);
  const float box_w = w - 2.0f * margin > 1.0f ? w - 2.0f * margin : 1.0f;
  if (ui_image_button_fit(theme, picture, box_w, h, "##enlarge_cover")) {
    // The flag keeps the popup code running on later frames, while OpenPopup is called only on the
    // click.
    g.enlarge = true;
    ImGui::OpenPopup("Cover gallery");
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Click to enlarge");
  if (count >= 2) {
    // The arrows are placed over the row by moving the cursor, which is then put back so that the
    // counter lands below the cover.
    const ImVec2 after = ImGui::GetCursorPos();
    const float y = start.y + h * 0.5f - ImGui::GetFrameHeight() * 0.5f;
    ImGui::SetCursorPos(ImVec2(start.x, y));
    // Adding count first keeps the remainder from going negative: from index 0 of 3 this gives 2.
    // The picture was already picked above, so the new cover appears on the next frame.
    if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left)) g.index = (g.index + count - 1) % count;
    ImGui::SetCursorPos(ImVec2(start.x + w - ImGui::GetFrameHeight(), y));
    if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) g.index = (g.index + 1) % count;
    ImGui::SetCursorPos(after);
    ImGui::TextDisabled("%u / %u", (unsigned)(g.index + 1), (unsigned)count);
  }

  if (g.enlarge) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowSize(ImVec2(0.8f * display.x, 0.85f * display.y), ImGuiCond_Appearing);
    // Cleared by ImGui when the title bar's close button is used; the flag is then reset below, as
    // the Close button does itself.
    bool open = true;
    if (ImGui::BeginPopupModal("Cover gallery", &open, ImGuiWindowFlags_NoSavedSettings)) {
      const ImVec2 room = ImGui::GetContentRegionAvail();
      // Leaves two rows below the picture for the Close button, and never falls below 1 px in a
      // tiny window.
      const float big_h = room.y - 2.0f * ImGui::GetFrameHeightWithSpacing();
      ui_image_button_fit(theme, picture, room.x, big_h > 1.0f ? big_h : 1.0f, "##large_cover");
      if (ImGui::Button("Close")) {
        g.enlarge = false;
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
    if (!open) g.enlarge = false;
  }
}

void launcher_draw_disc_card(LauncherState *s, const LauncherTheme *theme, float w) {
  if (!s) return;
  if (!theme) theme = launcher_theme_in_use();
  const bool selected = s->rom_selected != 0;

  // 1. The verdict with its icon.
  const char *text = "No disc selected";
  ImVec4 colour = theme->muted;
  int icon = 3;
  bool verified = false;
  if (selected) {
    // Statuses outside 1 to 3 count as not recognized. A disc verified with warnings still gets
    // the positive badge, and only its colour and text differ.
    switch (s->disc_status) {
      case 1: text = "Disc verified", colour = theme->good, icon = 0, verified = true; break;
      case 2: text = "Disc verified (warnings)", colour = theme->warning, icon = 1, verified = true; break;
      case 3: text = "Disc verification failed", colour = ImVec4(0.945f, 0.322f, 0.322f, 1.0f), icon = 2; break;
      default: text = "Disc not recognized", colour = theme->warning, icon = 3; break;
    }
  }
  const LauncherTexture &tex = launcher_disc_icons[icon];
  const float fs = ImGui::GetFontSize();
  // An icon is 1.35 font sizes high and keeps its proportions: with a 16 px font a 2:1 texture is
  // drawn 43.2 x 21.6. The size is settled before drawing because the centring below needs the
  // width.
  float icon_h = 1.35f * fs, icon_w = icon_h;
  if (tex.texture) {
    if (tex.width > 0 && tex.height > 0) icon_w = icon_h * (float)tex.width / (float)tex.height;
  } else {
    icon_w = icon_h = fs;  // the badge or an empty square of the badge's size
  }
  const float pair = icon_w + 6.0f + ImGui::CalcTextSize(text).x;
  if (w > pair) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (w - pair) * 0.5f);
  if (tex.texture)
    ImGui::Image((ImTextureID)(intptr_t)tex.texture, ImVec2(icon_w, icon_h));
  else if (selected)
    ui_status_badge(verified, theme);
  else
    ImGui::Dummy(ImVec2(icon_w, icon_h));
  ImGui::SameLine(0.0f, 6.0f);
  ImGui::TextColored(colour, "%s", text);
  gap(8.0f);

  // 2. The disc of a multi-disc game.
  const int discs = launcher_disc_count(s);
  if (!s->disc_locked && discs >= 2) {
    ImGui::TextColored(theme->muted, "%s", "Disc Selection");
    gap(4.0f);
    const int current = launcher_current_disc(s);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##disc_selection", current >= 0 ? launcher_disc_label(s, current) : "")) {
      for (int i = 0; i < discs; i++) {
        const bool is_current = i == current;
        // Two discs may have the same label, so the index keeps their item IDs apart.
        ImGui::PushID(i);
        if (ImGui::Selectable(launcher_disc_label(s, i), is_current)) launcher_select_disc(s, i);
        if (is_current) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    gap(10.0f);
  }

  // 3. The checklist.
  const bool tracks = s->track_row_supported && selected;
  if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp)) {
    // Sized to the "ISO header" label plus 18 px, but at least 96: a 70 px label gives 88, so 96
    // is used.
    const float k = ImGui::CalcTextSize("ISO header").x + 18.0f;
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, k > 96.0f ? k : 96.0f);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28.0f);
    const bool serial = s->disc_serial[0] != 0, region = s->disc_region[0] != 0;
    // A missing value shows a dash with a negative badge once a disc is selected; without a
    // selection there is no badge at all.
    ui_checklist_row("Serial", serial ? s->disc_serial : kDash, theme, selected, serial);
    ui_checklist_row("Region", region ? s->disc_region : kDash, theme, selected, region);
    ui_checklist_row("ISO header", selected ? (s->disc_header_ok ? "OK" : "Mismatch") : kDash, theme, selected,
                     s->disc_header_ok != 0);
    const int sbi = s->disc_sbi_state;
    // State 2 is OK, 1 is missing and others read N/A without a badge, so a disc with no SBI state
    // to report does not look like a failure.
    ui_checklist_row("SBI File", !selected ? kDash : sbi == 2 ? "OK" : sbi == 1 ? "Missing" : "N/A", theme,
                     selected && (sbi == 1 || sbi == 2), sbi == 2);
    if (tracks) {
      char count[16];
      // With no tracks counted and a note present, a dash replaces the number and the note below
      // explains it. Without a note the count is printed even when it is 0.
      if (s->disc_track_count <= 0 && s->host_note_b[0])
        snprintf(count, sizeof count, "%s", kDash);
      else
        snprintf(count, sizeof count, "%d", s->disc_track_count);
      ui_checklist_row("Tracks", count, theme, true, s->disc_tracks_ok != 0);
    }
    ImGui::EndTable();
  }

  // 4. The track problem.
  if (tracks && s->host_note_b[0] && !s->disc_tracks_ok) {
    gap(4.0f);
    wrapped(s->host_note_b, theme->warning, w);
  }
}

// Fills `out` from scratch, so fields such as on_done must be set afterwards. Returns `out`, also
// when it is null.
PickerRequest *game_file_request(PickerRequest *out, const LauncherState *s, const char *title,
                                 const char *const *patterns, int pattern_count, const char *filter_description) {
  if (!out) return out;
  *out = picker_request_create(kPickerOpenFile);
  out->title = (title && title[0]) ? title : "Select game file";
  out->patterns = picker_patterns(patterns, pattern_count);
  if (filter_description) out->filter_description = filter_description;
  // The picker starts at the current file if it still exists, else at the one named by the
  // environment variable. If neither is a regular file, the request's default path is left alone.
  if (s && regular_file(s->rom_path)) {
    out->default_path = s->rom_path;
  } else if (const char *hint = getenv("DOVETAIL_DISC_HINT"); regular_file(hint)) {
    out->default_path = hint;
  }
  return out;
}

void pick_game_file(LauncherState *s, const char *title, const char *const *patterns, int pattern_count,
                    const char *filter_description) {
  if (!s) return;
  PickerRequest request;
  game_file_request(&request, s, title, patterns, pattern_count, filter_description);
  // Runs when the picker reports a result, and holds the raw state pointer, so the state must
  // still exist then.
  request.on_done = [s](const char *path) {
    if (path) launcher_select_rom(s, path);
  };
  picker_run(s, &request);
}

void launcher_apply_msu1_patch(LauncherState *s) {
  if (!s || !s->msu1_patch_ready || !s->rom_selected || !s->msu1_patch_path || !s->msu1_patch_path[0]) return;
  char patched[600];
  // On failure nothing in the state changes, so the offer stays on screen. On success `patched`
  // holds the path of the new copy.
  if (!launcher_write_msu1_copy(s->rom_path, s->msu1_patch_path, patched, sizeof patched)) return;
  // Set before the copy is selected, so the flag is already in place while launcher_select_rom
  // runs.
  s->msu1_patch_done = 1;
  launcher_select_rom(s, patched);
}
