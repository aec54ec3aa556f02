// The DISPLAY section of the launcher pages (sections_display.h): its rows
// of picture settings and the shader presets found for its "Shader" row.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/settings/launcher_paths.h"
#include "launcher_pages/settings/launcher_predicates.h"
#include "launcher_pages/settings/launcher_picker.h"
#include "launcher_pages/sections/launcher_theme.h"
#include "launcher_pages/sections/launcher_widgets.h"
#include "launcher_pages/sections/section_frame.h"
#include "launcher_pages/sections/section_registry.h"
#include "launcher_pages/sections/section_rows.h"
#include "launcher_pages/sections/sections_display.h"

namespace fs = std::filesystem;

// Emptied and refilled by shader_preset_scan, so an index, reference or label pointer into it is
// good only until the next scan. The list is sorted by label; the shader row and matched_preset
// both index it.
std::vector<ShaderPreset> launcher_shader_presets;
// Hook that opens a folder in the system's file browser. It may stay null: the Folder button then
// still creates the shader folder but opens nothing.
void (*launcher_shell_open)(const char *path) = nullptr;

namespace {

// ---- small row pieces ----

void muted_wrapped(const char *text, const LauncherTheme *theme) {
  // The colour push must be matched by the pop below, or the muted colour would leak into later
  // rows. The text goes through "%s" so a percent sign in it is not read as a format.
  ImGui::PushStyleColor(ImGuiCol_Text, theme->muted);
  ImGui::TextWrapped("%s", ui_text(text));
  ImGui::PopStyleColor();
}

// A cycle button row (its delayed tooltip over the button, when given).
void cycle_row(LauncherState *s, const LauncherTheme *theme, const char *label, const char *id, LauncherCycleFn cycle,
               LauncherLabelFn value, bool disabled = false, const char *tip = nullptr, bool tip_disabled = false,
               const char *shown = nullptr) {
  // A null id falls back to the label, so two rows with the same label in one ID scope need
  // explicit ids.
  section_cycle_row(s, theme, label, id ? id : label, cycle, value, disabled, shown);
  section_tooltip(tip, true, tip_disabled);
}

// A checkbox row: the label, then the box against the right edge.
bool checkbox_row(const LauncherTheme *theme, const char *label, const char *id, bool on, const char *tip = nullptr) {
  // The frame height doubles as the control width because a checkbox is a square of that size.
  ui_row_label_tip(label, theme, ImGui::GetFrameHeight());
  // ImGui flips this local copy, not the setting. The return value only reports the click; the
  // caller then runs the matching launcher_toggle function, which keeps each change in one place.
  bool v = on;
  const bool changed = ImGui::Checkbox(id, &v);
  if (tip) section_tooltip(tip, true);
  return changed;
}

// A checkbox row whose label takes a fixed 150 px (the render thread group).
bool thread_row(const LauncherTheme *theme, const char *label, const char *id, int *value, bool enabled,
                const char *tip) {
  // Unlike checkbox_row, this writes the new 0 or 1 straight into *value. A disabled row keeps its
  // stored value, so a dependent option comes back as it was when its parent is turned on again.
  // The enabled argument is taken by value, so the BeginDisabled and EndDisabled tests always
  // agree.
  ui_row_label(label, theme, 150.0f);
  if (!enabled) ImGui::BeginDisabled();
  bool v = *value != 0;
  const bool changed = ImGui::Checkbox(id, &v);
  if (changed && enabled) *value = v ? 1 : 0;
  if (!enabled) ImGui::EndDisabled();
  section_tooltip(tip, true, true);
  return changed;
}

// A combo over a host list, the current entry selected.
using ItemFn = const char *(*)(const LauncherState *s, int index);
// Returns the index clicked in this frame, or -1 when nothing was clicked. Clicking the entry that
// is already current also returns its index, so callers test for >= 0 and not for a change.
int list_combo(const LauncherState *s, const LauncherTheme *theme, const char *label, const char *id, int count,
               ItemFn item, int current, const char *preview) {
  float widest = 0.0f;
  // Every entry is measured before the row is laid out, so the width is based on the whole list
  // and not just on the entry now selected.
  for (int i = 0; i < count; i++) ui_measure_text(ui_text(item(s, i)), &widest);
  const float width = ui_control_width(label, theme, widest, true);
  ui_row_label_tip(label, theme, width);
  int chosen = -1;
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo(id, ui_text(preview))) {
    for (int i = 0; i < count; i++) {
      // The index is the ID, so two entries with the same text stay separate items.
      ImGui::PushID(i);
      const bool is_current = i == current;
      if (ImGui::Selectable(ui_text(item(s, i)), is_current)) chosen = i;
      if (is_current) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return chosen;
}

// These two wrappers give the launcher lookups the exact ItemFn signature that list_combo takes.
const char *renderer_item(const LauncherState *s, int i) { return launcher_renderer_item(s, i); }
const char *resolution_item(const LauncherState *s, int i) { return launcher_internal_res_item(s, i); }

void window_scale_row(LauncherState *s, const LauncherTheme *theme) {
  // A stored scale below 1 is shown as 1 and compared as 1. With 0 stored and the combo left
  // alone, v and current are both 1, so drawing the row does not write the setting.
  const int current = s->settings.window_scale < 1 ? 1 : s->settings.window_scale;
  const int v = ui_labeled_combo("Window scale", theme, "##window_scale", launcher_window_scales, 6, current);
  if (v != current) launcher_set_window_scale(s, v);
}

bool aspect_offered(const LauncherState *s) {
  return (s->aspect_labels && s->aspect_count >= 1) || s->aspect_count != 0;
}

// Draws at most one filter row, by priority: the scaling filter, then texture filtering if the
// caller allows it, then the linear checkbox unless hidden. The basic layout passes false, so a
// system that supports only texture filtering gets the linear checkbox there.
void filter_rows(LauncherState *s, const LauncherTheme *theme, bool texture_filters) {
  if (s->scaling_filter_supported) {
    cycle_row(s, theme, "Scaling filter", nullptr, launcher_cycle_scaling_filter, launcher_scaling_filter_label);
  } else if (texture_filters && s->texture_filter_supported) {
    cycle_row(s, theme, "Texture filtering", nullptr, launcher_cycle_texture_filter, launcher_texture_filter_label);
  } else if (!s->hide_linear_filter) {
    if (checkbox_row(theme, "Linear filtering", "##filter", s->settings.linear_filter != 0))
      launcher_toggle_linear_filter(s);
  }
}

const char kFrameBlendTip[] =
    "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
    "explosions) as a CRT would; costs a\nlittle motion ghosting.";

void frame_blend_row(LauncherState *s, const LauncherTheme *theme) {
  if (checkbox_row(theme, "Frame blending", "##frame_blend", s->settings.frame_blend != 0, kFrameBlendTip))
    launcher_toggle_frame_blend(s);
}

void affine_row(LauncherState *s, const LauncherTheme *theme) {
  if (checkbox_row(theme, "Affine background smoothing", "##affine_filter", s->settings.affine_smoothing != 0))
    launcher_toggle_affine_smoothing(s);
}

void integer_scaling_row(LauncherState *s, const LauncherTheme *theme) {
  if (checkbox_row(theme, "Integer scaling", "##intscale", s->settings.integer_scaling != 0))
    launcher_toggle_integer_scaling(s);
}

// The last component of a folder path (trailing separators ignored).
const char *last_component(const char *path, char *out, size_t size) {
  size_t n = strlen(path);
  while (n > 1 && (path[n - 1] == '/' || path[n - 1] == '\\')) n--;
  size_t start = n;
  while (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\') start--;
  snprintf(out, size, "%.*s", (int)(n - start), path + start);
  return out;
}

// ---- the shader root and the change check ----

std::string shader_root_path;
// Guards the one-time resolving of shader_root_path in shader_root().
std::once_flag shader_root_once;

// One folder visited by the last scan with the time it had then. shader_preset_refresh compares
// these to decide whether the preset list is still current.
struct FolderStamp {
  std::string path;
  long long stamp;  // modification time in ns, -1 missing
};
std::vector<FolderStamp> scanned_folders;
// False forces the next shader_preset_refresh to scan, whatever the stamps say.
bool scanned_once = false;
// Goes up with each scan and serves as the version number of the preset list; matched_preset uses
// it to notice that its remembered index is out of date.
int scan_count = 0;

// A folder's modification time changes when entries are added, removed or renamed directly inside
// it, not when a file's contents are edited or something deeper changes. That is why every listed
// subfolder gets its own stamp. A path that is missing or is not a folder gives -1, so its later
// creation also counts as a change.
long long folder_stamp(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  // Seconds and nanoseconds are joined in one 64-bit number: 2 s and 5 ns become 2000000005. The
  // cast comes first so the product is computed in 64 bits.
  return (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

bool hidden_name(const std::string &name) { return !name.empty() && (name[0] == '_' || name[0] == '.'); }

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale.
// ".GLSLP" becomes ".glslp".
std::string lower_ascii(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return text;
}

// The path stored for a chosen preset: "assets/shaders/<relative>" for the
// Super Nintendo, else relative to the working folder; the preset's own path
// when no relative path can be formed.
std::string stored_preset_path(const LauncherState *s, const ShaderPreset &preset) {
  // The error_code overloads report failure here instead of throwing, so any failure falls through
  // to the preset's own path at the end.
  std::error_code ec;
  const bool snes = s->profile && s->profile->display_name && strcmp(s->profile->display_name, "SUPER NINTENDO") == 0;
  fs::path rel;
  if (snes) {
    rel = fs::relative(fs::path(preset.path), fs::path(shader_root()), ec);
    // With the root at /x/assets/shaders, the preset /x/assets/shaders/crt/a.glsl is stored as
    // "assets/shaders/crt/a.glsl", whatever the working folder is.
    if (!ec && !rel.empty()) return (fs::path("assets/shaders") / rel).generic_string();
  } else {
    const fs::path cwd = fs::current_path(ec);
    if (!ec) rel = fs::relative(fs::path(preset.path), cwd, ec);
    // Here the result depends on the working folder: for /x/assets/shaders/a.glsl it is
    // "assets/shaders/a.glsl" from /x, but "../assets/shaders/a.glsl" from /x/bin. generic_string
    // writes forward slashes on every platform.
    if (!ec && !rel.empty()) return rel.generic_string();
  }
  return preset.path;
}

}  // namespace

// ---- shader presets ----

static std::string shader_root_override_path;

// Null or an empty path removes the override. The current list stays in place until the next
// refresh or scan, which the cleared flag forces.
void shader_root_override(const char *path) {
  shader_root_override_path = path ? path : "";
  scanned_once = false;
}

// The default root is resolved once, on the first call, even if an override is set. The result is
// a reference to one of two globals, so a caller that keeps it will see a later override change.
const std::string &shader_root() {
  std::call_once(shader_root_once, [] { shader_root_path = resolve_app_path("assets/shaders"); });
  return shader_root_override_path.empty() ? shader_root_path : shader_root_override_path;
}

// Rebuilds the list and the folder stamps from scratch. File-system errors end the walk or skip an
// entry without throwing, so the list may be empty or partial. Callers must drop any index or
// pointer they hold into the old list.
void shader_preset_scan() {
  launcher_shader_presets.clear();
  scanned_folders.clear();
  // Set before the early returns below. With a missing root the scan still counts as done, its
  // stamp is -1, and refresh stays quiet until the folder appears.
  scanned_once = true;
  scan_count++;
  const std::string &root_text = shader_root();
  // Folders are stamped before their contents are read, so a change made during the walk can show
  // up as a difference at the next refresh.
  scanned_folders.push_back({root_text, folder_stamp(root_text.c_str())});
  std::error_code ec;
  const fs::path root = fs::path(root_text);
  if (!fs::is_directory(root, ec) || ec) return;
  // Files are compared in canonical form below, so the root must be canonical too, or a link in
  // the root's own path would make every preset look as if it lay outside.
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  if (ec) return;
  // The increment with an error_code turns the iterator into the end iterator on failure; presets
  // found up to then are kept and still sorted.
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry &entry = *it;
    std::error_code e2;
    if (entry.is_directory(e2)) {
      // Hidden folders hold nothing that would be listed.
      if (hidden_name(entry.path().filename().string())) {
        // Stops the walk from entering this folder. It must be called before the iterator moves
        // on. The folder gets no stamp either, so changes inside it do not trigger a rescan.
        it.disable_recursion_pending();
      } else {
        const std::string folder = entry.path().string();
        scanned_folders.push_back({folder, folder_stamp(folder.c_str())});
      }
      continue;
    }
    if (!entry.is_regular_file(e2)) continue;
    const std::string ext = lower_ascii(entry.path().extension().string());
    if (ext != ".glsl" && ext != ".glslp") continue;
    // Resolves links, so a link inside the root that points outside it gives a relative path
    // starting with ".." and is dropped below.
    const fs::path file = fs::canonical(entry.path(), e2);
    if (e2) continue;
    const fs::path rel = file.lexically_relative(canonical_root);
    if (rel.empty() || *rel.begin() == "..") continue;
    if (path_has_hidden_part(rel.generic_string().c_str())) continue;
    // The label comes from the canonical relative path, while the stored path is the entry as
    // found under the root, links included.
    launcher_shader_presets.push_back({preset_display_name(rel.generic_string().c_str()), entry.path().string()});
  }
  // Directory order is unspecified, so sorting gives the combo a stable order. The comparison is
  // by byte, which puts capitals before small letters.
  std::sort(launcher_shader_presets.begin(), launcher_shader_presets.end(),
            [](const ShaderPreset &a, const ShaderPreset &b) { return a.label < b.label; });
}

// Cheap enough for the shader row to call on every draw: one stat per known folder, stopping at
// the first difference. Returns true when it rescanned, after which old indexes into the list no
// longer hold.
bool shader_preset_refresh() {
  bool stale = !scanned_once;
  for (size_t i = 0; !stale && i < scanned_folders.size(); i++)
    stale = folder_stamp(scanned_folders[i].path.c_str()) != scanned_folders[i].stamp;
  if (stale) shader_preset_scan();
  return stale;
}

int shader_preset_scan_count() { return scan_count; }

// ---- rows ----

void launcher_draw_fullscreen_row(LauncherState *s, const LauncherTheme *theme) {
  const int current = s->settings.fullscreen_mode;
  // The setter runs only on a real change, not on every frame the combo is drawn.
  const int v = ui_labeled_combo("Fullscreen", theme, "##fullscreen", launcher_fullscreen_modes, 3, current);
  if (v != current) launcher_set_fullscreen_mode(s, v);
}

void launcher_draw_aspect_row(LauncherState *s, const LauncherTheme *theme) {
  if (!aspect_offered(s)) return;
  const char *label = (s->aspect_row_label && s->aspect_row_label[0]) ? s->aspect_row_label : "Aspect ratio";
  float widest = 0.0f;
  // The button is sized from a measurement over the labels of the cycle, not just the one showing.
  launcher_measure_cycle(s, launcher_cycle_aspect, launcher_aspect_label, ui_measure_text, &widest);
  const float width = ui_control_width(label, theme, widest, false);
  // Space for the tag is reserved in the row: its text width plus the same 8 px gap that SameLine
  // uses below. Without it the tag would run past the right edge.
  const float tag = s->aspect_experimental ? ImGui::CalcTextSize("EXPERIMENTAL").x + 8.0f : 0.0f;
  ui_row_label_tip(label, theme, width + tag);
  ImGui::PushID("aspect_ratio");
  if (ImGui::Button(ui_text(launcher_aspect_label(s)), ImVec2(width, 30.0f))) launcher_cycle_aspect(s);
  if (s->aspect_tooltip && s->aspect_tooltip[0]) section_tooltip(s->aspect_tooltip, true);
  ImGui::PopID();
  if (s->aspect_experimental) {
    ImGui::SameLine(0.0f, 8.0f);
    ImGui::TextColored(theme->warning, "%s", "EXPERIMENTAL");
  }
}

// Draws a locked "Off" combo and a note when a mod overrides VSync, and returns true. False means
// nothing was drawn and the caller must draw its own VSync row. The stored vsync setting is not
// touched.
bool launcher_draw_vsync_override(LauncherState *s, const LauncherTheme *theme) {
  const char *mod = launcher_vsync_override_mod(s);
  if (!mod) return false;
  const float width = ui_vsync_combo_width(theme);
  ui_row_label_tip("VSync", theme, width);
  ImGui::BeginDisabled();
  ImGui::SetNextItemWidth(width);
  // EndCombo may be called only when BeginCombo returned true, even though this combo is disabled
  // and has no entries.
  if (ImGui::BeginCombo("##vsync_overridden", "Off")) ImGui::EndCombo();
  ImGui::EndDisabled();
  char note[160];
  snprintf(note, sizeof note, "%s %s", "Off while this mod is on:", mod);
  muted_wrapped(note, theme);
  return true;
}

namespace {

// The preset the current path names (-1 none), worked out again only when
// the path or the list changed: the file-system comparison is not free.
int matched_preset(const char *current) {
  // Starts at -1 while scan_count starts at 0, so the first call always does the comparison. A
  // path of 512 bytes or more never equals its cut copy, so it is compared afresh on each call.
  static char matched_path[512] = "";
  static int matched_scan = -1;
  static int matched = -1;
  if (matched_scan == scan_count && strncmp(matched_path, current, sizeof matched_path) == 0) return matched;
  matched_scan = scan_count;
  snprintf(matched_path, sizeof matched_path, "%s", current);
  matched = -1;
  // An empty path skips the loop and leaves -1. Otherwise the first entry naming the same file
  // wins, so differently written paths to one file can still match.
  for (size_t i = 0; current[0] && i < launcher_shader_presets.size(); i++)
    if (same_file_path(current, launcher_shader_presets[i].path.c_str())) {
      matched = (int)i;
      break;
    }
  return matched;
}

// The rows both layouts show in the same order: fullscreen, the screen
// layout when offered, and the aspect ratio.
void screen_rows(LauncherState *s, const LauncherTheme *theme) {
  launcher_draw_fullscreen_row(s, theme);
  if (s->screen_layout_count >= 1)
    cycle_row(s, theme, "Screen layout", "screen_layout", launcher_cycle_screen_layout, launcher_screen_layout_label);
  launcher_draw_aspect_row(s, theme);
}

}  // namespace

void launcher_draw_shader_row(LauncherState *s, const LauncherTheme *theme, float label_column) {
  ui_row_label("Shader", theme, label_column);
  // Must run before matched_preset and before the preview pointer is taken, since a rescan
  // replaces the list both refer to.
  shader_preset_refresh();
  const char *current = s->settings.custom_shader;
  const bool set = current[0] != 0;
  int matched = matched_preset(current);
  // Three outcomes: the label of a listed preset, "Custom" for a path that is set but not in the
  // list, and "None" for an empty path.
  const char *preview = matched >= 0 ? launcher_shader_presets[(size_t)matched].label.c_str() : set ? "Custom" : "None";
  // Leaves room for the Browse, Folder and Clear buttons (78, 72 and 64 px) and the three gaps
  // before them. With 600 px available and a spacing of 8, the combo gets 600 - 214 - 24 = 362 px.
  // The 120 px floor keeps it usable in a narrow window.
  float width = ImGui::GetContentRegionAvail().x - 78.0f - 72.0f - 64.0f - 3.0f * theme->spacing;
  if (width < 120.0f) width = 120.0f;
  ImGui::SetNextItemWidth(width);
  const bool custom = set && matched < 0;
  if (ImGui::BeginCombo("##shader_preset", preview)) {
    // Runs only in the frame the list opens and scans even if no folder stamp changed. The scan
    // replaces the list, so the index is looked up again; preview may now dangle and must not be
    // used past this point.
    if (ImGui::IsWindowAppearing()) {
      shader_preset_scan();
      matched = matched_preset(current);
    }
    if (ImGui::Selectable("None", !set)) launcher_clear_custom_shader(s);
    for (size_t i = 0; i < launcher_shader_presets.size(); i++) {
      const ShaderPreset &p = launcher_shader_presets[i];
      ImGui::PushID((int)i);
      if (ImGui::Selectable(p.label.c_str(), (int)i == matched)) {
        const std::string stored = stored_preset_path(s, p);
        launcher_set_custom_shader(s, stored.c_str());
      }
      section_tooltip(p.path.c_str(), true);
      ImGui::PopID();
    }
    // A greyed entry that shows the path in use is not a listed preset. It cannot be picked.
    if (custom) {
      ImGui::BeginDisabled();
      ImGui::Selectable("Custom", true);
      ImGui::EndDisabled();
    }
    ImGui::EndCombo();
  }
  if (set) section_tooltip(current, true);

  ImGui::SameLine(0.0f, theme->spacing);
  if (ImGui::Button("Browse", ImVec2(78.0f, 30.0f))) {
    // The callback holds the raw state pointer, so s must still be alive when the picker answers.
    // A null path leaves the shader unchanged. The chosen path is passed on as given, without
    // going through stored_preset_path.
    picker_open_file_request(s, "Select GLSL shader", {"*.glsl", "*.glslp"}, "GLSL shader (.glsl .glslp)",
                             [s](const char *path) {
                               if (path) launcher_set_custom_shader(s, path);
                             });
  }
  ImGui::SameLine(0.0f, theme->spacing);
  if (ImGui::Button("Folder", ImVec2(72.0f, 30.0f))) {
    std::error_code ec;
    // Creates the folder if it is missing, so there is something to open. An error is ignored and
    // does not throw.
    fs::create_directories(fs::path(shader_root()), ec);
    if (launcher_shell_open) launcher_shell_open(shader_root().c_str());
  }
  section_tooltip("Open assets/shaders to add presets.", true);
  ImGui::SameLine(0.0f, theme->spacing);
  // set was read at the top of the row and stays fixed, so clearing the shader between the two
  // tests cannot unbalance BeginDisabled and EndDisabled.
  if (!set) ImGui::BeginDisabled();
  if (ImGui::Button("Clear", ImVec2(64.0f, 30.0f)) && set) launcher_clear_custom_shader(s);
  if (!set) ImGui::EndDisabled();
}

// ---- the section ----

bool launcher_display_frame_auto(const LauncherState *s) {
  if (!s) return launcher_cards_fixed == 0;
  return launcher_display_extended(s) || aspect_offered(s) || s->run_ahead_supported || s->scaling_filter_supported ||
         s->affine_smoothing_supported || s->frame_blend_supported || s->vsync_supported ||
         s->screen_layout_count >= 1 || s->integer_scaling_supported || s->hd_textures_supported ||
         s->custom_shader_supported || launcher_cards_fixed == 0;
}

void launcher_page_video(LauncherState *s, const LauncherTheme *theme) {
  const bool grow = launcher_display_frame_auto(s);
  // section_frame_end is called whether or not the begin call returned true, so the two must stay
  // paired outside the if.
  if (section_frame_begin("disp", grow, !grow)) launcher_draw_display(s, theme);
  section_frame_end();
}

namespace {

const char kVsyncTip[] =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display "
    "latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the refresh "
    "rate.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run the game "
    "fast.";
// The same text without the Adaptive line, because the basic layout has a two-state checkbox in
// place of the mode list.
const char kVsyncBasicTip[] =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display "
    "latency, may tear.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not "
    "run the game fast.";

// Rows appear in the order of the calls, each behind its own support flag. st refers to the live
// settings, so a test made after a toggle or setter sees whatever that call stored.
void extended_layout(LauncherState *s, const LauncherTheme *theme) {
  LauncherSettings &st = s->settings;
  if (s->window_size_mode)
    cycle_row(s, theme, "Window size", nullptr, launcher_cycle_window_width, launcher_window_size_label);
  else
    window_scale_row(s, theme);
  if (s->integer_scaling_supported) integer_scaling_row(s, theme);
  if (launcher_renderer_offered(s)) {
    const int chosen = list_combo(s, theme, "Renderer", "##renderer", launcher_renderer_count(s), renderer_item,
                                  st.renderer_index, launcher_renderer_label(s));
    // The tooltip belongs to the item drawn last, so it has to come straight after the combo and
    // before the note.
    section_tooltip(ui_text(launcher_renderer_label(s)), true);
    if (chosen >= 0) launcher_select_renderer(s, chosen);
    const char *note = launcher_renderer_note(s);
    if (note && note[0]) ImGui::TextColored(theme->muted, "%s", note);
  }
  // The resolution list takes precedence; supersampling is offered only when that list is not, so
  // the two never appear together.
  if (launcher_internal_res_offered(s)) {
    const int chosen = list_combo(s, theme, "Internal resolution", "##internal_resolution",
                                  launcher_internal_res_count(s), resolution_item, launcher_internal_res_index(s),
                                  launcher_internal_res_label(s));
    section_tooltip(
        "Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch display "
        "uses your monitor's full resolution.\nApplies when the game starts.\nAuto renders at your monitor's "
        "resolution and steps down\nwhen the game would miss frames, then back up.\nNetplay: your view only; other "
        "players are unaffected.", true);
    if (chosen >= 0) launcher_select_internal_resolution(s, chosen);
    const char *note = launcher_internal_res_note(s);
    if (note && note[0]) muted_wrapped(note, theme);
  } else if (s->internal_res_supported) {
    cycle_row(s, theme, "Supersampling", "supersampling", launcher_cycle_supersampling, launcher_supersampling_label,
              false,
              "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality "
              "via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
  }
  screen_rows(s, theme);
  filter_rows(s, theme, true);
  if (s->frame_blend_supported) frame_blend_row(s, theme);
  if (s->antialias_supported)
    cycle_row(s, theme, "Antialiasing", "antialiasing", launcher_cycle_antialias, launcher_antialias_label);
  if (s->fmv_filter_supported) {
    // With antialiasing offered but set to 0, the row is disabled and shows "Nearest" with a
    // tooltip giving the reason. The stored FMV filter is left alone and shows again once
    // antialiasing is back on.
    const bool hard = s->antialias_supported && st.antialias == 0;
    cycle_row(s, theme, "FMV filtering", "fmv_filter", launcher_cycle_fmv_filter, launcher_fmv_filter_label, hard,
              hard ? "Antialiasing is off, so video is presented with hard pixels." : nullptr, true,
              hard ? "Nearest" : nullptr);
  }
  if (s->affine_smoothing_supported) affine_row(s, theme);
  if (s->custom_shader_supported) launcher_draw_shader_row(s, theme, 0.0f);
  if (s->screen_model_supported)
    cycle_row(s, theme, "Screen model", nullptr, launcher_cycle_screen_model, launcher_screen_model_label);
  if (s->scanlines_supported) {
    if (checkbox_row(theme, "Scanlines", "##scanlines", st.scanlines != 0,
                     "Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline "
                     "pitch; cleanest when the\nwindow is at least twice the console's line count tall."))
      launcher_toggle_scanlines(s);
    // The strength slider is drawn only while scanlines are on. It edits a local copy, and the
    // setter runs only when the slider moves.
    if (st.scanlines) {
      ImGui::PushID("scanline_strength");
      ui_row_label_tip("Scanline strength", theme, 150.0f);
      int v = launcher_scanline_strength(s);
      ImGui::SetNextItemWidth(150.0f);
      if (ImGui::SliderInt("##scanline_strength", &v, 1, 100, "%d%%")) launcher_set_scanline_strength(s, v);
      ImGui::PopID();
    }
  }
  // Interpolation is hidden for renderer index 0, even when supported; the setting itself is not
  // cleared.
  if (s->frame_interp_supported && st.renderer_index != 0) {
    if (checkbox_row(theme, "Frame interpolation", "##fi", st.frame_interp != 0)) launcher_toggle_frame_interp(s);
    if (st.frame_interp)
      cycle_row(s, theme, "Presentation target", nullptr, launcher_cycle_present_target,
                launcher_present_target_label);
  }
  // The override call draws its own row as a side effect, so the order of this test matters: it
  // must not run when VSync is unsupported, and the normal combo follows only when it returns
  // false.
  if (s->vsync_supported && !launcher_draw_vsync_override(s, theme)) {
    const float width = ui_vsync_combo_width(theme);
    ui_row_label_tip("VSync", theme, width);
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##vsync_mode", ui_text(launcher_vsync_label(s)))) {
      for (const LauncherChoice &m : launcher_vsync_modes) {
        const bool is_current = m.value == st.vsync_mode;
        if (ImGui::Selectable(m.label, is_current)) launcher_set_vsync_mode(s, m.value);
        if (is_current) ImGui::SetItemDefaultFocus();
      }
      ImGui::EndCombo();
    }
    section_tooltip(kVsyncTip, true);
  }
  if (s->skip_fmv_supported && checkbox_row(theme, "Skip FMVs", "##skipfmv", st.skip_fmv != 0))
    launcher_toggle_skip_fmv(s);
  if (s->rewind_supported) {
    if (checkbox_row(theme, "Rewind", "##rewind_enabled", st.rewind_enabled != 0,
                     "Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears the "
                     "stored history."))
      launcher_toggle_rewind(s);
    // Read after the checkbox. The two rows below stay visible but disabled while rewind is off,
    // so the layout does not jump.
    const bool off = st.rewind_enabled == 0;
    cycle_row(s, theme, "Rewind buffer", nullptr, launcher_cycle_rewind_buffer, launcher_rewind_buffer_label, off,
              "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more "
              "memory.\nTakes effect on the next launch.");
    cycle_row(s, theme, "Rewind interval", nullptr, launcher_cycle_rewind_interval, launcher_rewind_interval_label,
              off,
              "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nSmaller intervals give finer control when "
              "choosing a moment.\nTakes effect on the next launch.");
  }
  if (s->run_ahead_supported) ui_run_ahead_row(s, theme);
  if (s->hd_textures_supported) {
    bool on = st.hd_textures != 0;
    if (ImGui::Checkbox("HD textures", &on)) launcher_toggle_hd_textures(s);
    ImGui::SameLine(0.0f, 14.0f);
    char name[192], shown[192];
    // Only the pack's folder name is shown here, shortened to the space left; hovering over it
    // gives the full path.
    if (st.hd_pack_dir[0])
      last_component(st.hd_pack_dir, name, sizeof name);
    else
      snprintf(name, sizeof name, "%s", "(none selected)");
    ui_fit_text(name, ImGui::GetContentRegionAvail().x, shown, sizeof shown);
    ImGui::TextColored(theme->muted, "%s", shown);
    if (st.hd_pack_dir[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", st.hd_pack_dir);
  }
}

void basic_layout(LauncherState *s, const LauncherTheme *theme) {
  LauncherSettings &st = s->settings;
  window_scale_row(s, theme);
  if (launcher_render_threads_offered(s)) {
    // Read before the first checkbox is drawn, so switching Render thread changes the two
    // dependent rows from the next frame on.
    const bool threads = st.render_thread != 0;
    thread_row(theme, "Render thread", "##render_thread", &st.render_thread, true,
               "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see "
               "stutter or glitches. Applies at next launch.");
    thread_row(theme, "Present thread", "##present_thread", &st.present_thread, threads,
               "Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds "
               "Render thread. Applies at next launch.");
    thread_row(theme, "Smooth motion", "##frame_generation", &st.frame_generation, threads,
               "Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to one "
               "frame of delay. Needs Render thread. Applies at next launch.");
  }
  screen_rows(s, theme);
  if (s->integer_scaling_supported) integer_scaling_row(s, theme);
  filter_rows(s, theme, false);
  if (s->affine_smoothing_supported) affine_row(s, theme);
  if (s->frame_blend_supported) frame_blend_row(s, theme);
  if (s->run_ahead_supported) ui_run_ahead_row(s, theme);
  if (s->vsync_supported && !launcher_draw_vsync_override(s, theme)) {
    // Mode 2 shows as unticked and every other mode as ticked, so a mode chosen in the extended
    // layout still reads as on here.
    if (checkbox_row(theme, "VSync", "##vsync", st.vsync_mode != 2, kVsyncBasicTip)) launcher_toggle_vsync(s);
  }
  if (s->custom_shader_supported) launcher_draw_shader_row(s, theme, 0.0f);
  if (s->hd_textures_supported) {
    bool on = st.hd_textures != 0;
    if (ImGui::Checkbox("HD texture pack", &on)) launcher_toggle_hd_textures(s);
    ImGui::SameLine(0.0f, 14.0f);
    // Keeps space for the 78 px Browse button and one gap, with at least 50 px for the path, which
    // is fitted to that room.
    float room = ImGui::GetContentRegionAvail().x - 78.0f - theme->spacing;
    if (room < 50.0f) room = 50.0f;
    char shown[192];
    ui_fit_text(st.hd_pack_dir[0] ? st.hd_pack_dir : "(not set)", room, shown, sizeof shown);
    ImGui::TextColored(theme->muted, "%s", shown);
    ImGui::SameLine(0.0f, 0.0f);
    // Pushes the button to the right edge: with 300 px left after the path, the gap is 300 - 78 =
    // 222 px. When no space is left, the button simply follows the text.
    const float right = ImGui::GetContentRegionAvail().x - 78.0f;
    if (right > 0.0f) ImGui::SameLine(0.0f, right);
    ImGui::PushID("hd_pack");
    if (ImGui::Button("Browse", ImVec2(78.0f, 30.0f))) {
      picker_choose_folder_request(s, "Select HD pack folder (contains hires.txt)", [s](const char *path) {
        // A null path keeps the present pack folder. As with the shader picker, s must outlive the
        // request.
        if (path) launcher_set_hd_pack_dir(s, path);
      });
    }
    ImGui::PopID();
  }
}

}  // namespace

void launcher_draw_display(LauncherState *s, const LauncherTheme *theme) {
  // Without a state nothing is drawn, not even the header. A null theme is replaced here, before
  // the row helpers read from it without a check.
  if (!s) return;
  if (!theme) theme = launcher_theme_in_use();
  ui_section_header("DISPLAY");
  if (launcher_display_extended(s))
    extended_layout(s, theme);
  else
    basic_layout(s, theme);
}
