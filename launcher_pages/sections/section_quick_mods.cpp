// The Quick Mods card: the mod features a package marks for quick access,
// switched on and off through the provider, and the pickers that ask for a
// switched-on feature's required resources one after another.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <imgui.h>

#include "launcher_pages/sections/section_frame.h"
#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/settings/launcher_bios.h"
#include "launcher_pages/settings/launcher_picker.h"
#include "launcher_pages/settings/launcher_predicates.h"
#include "launcher_pages/sections/launcher_widgets.h"
#include "launcher_pages/sections/sections_controllers.h"
#include "mods/provider.h"

namespace {

// Capacity of the two frame arrays; once 64 features have been accepted, later ones are neither
// fetched nor drawn.
constexpr int kQuickModRows = 64;
constexpr int kResourcePatterns = 16;

void default_picker(LauncherState *s, const SectionPickRequest &r, const std::function<void(const char *)> &done) {
  if (r.kind == kPickerFolder)
    picker_choose_folder_request(s, r.title, done);
  else
    picker_open_file_request(s, r.title, picker_patterns(r.patterns, r.pattern_count), r.description, done);
}

// Prefers the provider's own text; a missing provider, a missing error hook or an empty message
// falls back to the general one, so a failure never leaves the line blank.
void set_status_error(LauncherState *s) {
  const ProviderOps *ops = s->provider;
  const char *error = (ops && ops->error) ? ops->error(ops->context) : nullptr;
  std::snprintf(s->status_line, sizeof s->status_line, "%s",
                (error && *error) ? error : "The mod operation failed.");
}

// The rows of the current frame (fetched anew every frame).
ProviderFeatureInfo g_features[kQuickModRows];
// Each row points into g_features, so sorting moves the small rows while the infos stay put and
// the pointers hold until the next frame refills them.
QuickModRow g_rows[kQuickModRows];

}  // namespace

SectionPickerFn launcher_section_picker = default_picker;

// Package and feature ids break ties between equal names, because std::sort does not keep equal
// elements in order and rows could otherwise swap places. Identical keys give false, as std::sort
// requires.
bool quick_mod_order(const QuickModRow &a, const QuickModRow &b) {
  int c = std::strcmp(a.info->group, b.info->group);
  if (c == 0) c = std::strcmp(a.info->name, b.info->name);
  if (c == 0) c = std::strcmp(a.info->package_id, b.info->package_id);
  if (c == 0) c = std::strcmp(a.info->feature_id, b.info->feature_id);
  return c < 0;
}

bool resource_is_folder(const ProviderResourceInfo *resource) {
  if (!resource) return false;
  return std::strcmp(resource->format, "directory") == 0 || std::strcmp(resource->format, "folder") == 0;
}

// Asks for one resource and hands the answer to the provider. If a precondition fails it returns
// silently and the continuation is not run; once a picker answers, the continuation runs for a
// cancel (null path, false), a rejected path (path, false) and a stored one (path, true).
void pick_mod_resource(LauncherState *s, const char *package_id, const char *feature_id,
                       const ProviderResourceInfo *resource, ModResourceContinuation continuation) {
  if (!s || !resource) return;
  const ProviderOps *ops = s->provider;
  if (!ops || !ops->feature_resource_set_path || !launcher_section_picker) return;

  char pattern_text[sizeof resource->file_patterns];
  std::snprintf(pattern_text, sizeof pattern_text, "%s", resource->file_patterns);
  const char *patterns[kResourcePatterns];
  int count = 0;
  // Splits in place, which is why it works on a copy. "*.bin,,*.iso" yields "*.bin" and "*.iso":
  // the empty piece is skipped, and spaces around commas would stay part of a pattern.
  for (char *piece = pattern_text; piece && count < kResourcePatterns;) {
    char *comma = std::strchr(piece, ',');
    if (comma) *comma = 0;
    if (*piece) patterns[count++] = piece;
    piece = comma ? comma + 1 : nullptr;
  }

  // The callback owns string copies because it may run after this call, when the caller's
  // resource, a local in pick_next_missing_resource, is gone.
  std::string package = ui_text(package_id);
  std::string feature = ui_text(feature_id);
  std::string id = resource->id;
  std::string label = resource->label;
  auto done = [s, package, feature, id, label, continuation](const char *path) {
    bool stored = false;
    if (path) {
      const ProviderOps *p = s->provider;
      stored = p && p->feature_resource_set_path &&
               p->feature_resource_set_path(p->context, package.c_str(), feature.c_str(), id.c_str(), path);
      if (stored)
        std::snprintf(s->status_line, sizeof s->status_line, "%s verified. Changes apply on PLAY.", label.c_str());
      else
        set_status_error(s);
    }
    if (continuation) continuation(path, stored);
  };

  // The title, patterns and description point into this call's buffers and the caller's resource,
  // so a picker that answers later has to copy them before it returns.
  SectionPickRequest request{};
  request.title = resource->label;
  if (resource_is_folder(resource)) {
    request.kind = kPickerFolder;
  } else {
    request.kind = kPickerOpenFile;
    request.patterns = patterns;
    request.pattern_count = count;
    request.description = resource->file_description[0] ? resource->file_description : nullptr;
  }
  launcher_section_picker(s, request, done);
}

// Finds the first required resource without a path, from index first on, and asks for it alone;
// the callback resumes the search, so requests follow one another rather than pile up.
void pick_next_missing_resource(LauncherState *s, const char *package_id, const char *feature_id, int first) {
  if (!s) return;
  const ProviderOps *ops = s->provider;
  if (!ops || !ops->feature_resource_count || !ops->feature_resource_get || !ops->feature_resource_set_path) return;
  int count = ops->feature_resource_count(ops->context, package_id, feature_id);
  for (int i = first < 0 ? 0 : first; i < count; ++i) {
    ProviderResourceInfo r;
    std::memset(&r, 0, sizeof r);
    if (!ops->feature_resource_get(ops->context, package_id, feature_id, i, &r)) continue;
    if (!r.required || r.path[0]) continue;
    std::string package = ui_text(package_id);
    std::string feature = ui_text(feature_id);
    std::string label = r.label;
    // With resources 0 and 2 missing, storing 0 resumes at index 1 and then asks for 2. A cancel
    // stops the chain with a hint, and a rejected path stops it too, leaving the provider's error
    // in the status line.
    pick_mod_resource(s, package_id, feature_id, &r, [s, package, feature, label, i](const char *path, bool stored) {
      if (stored)
        pick_next_missing_resource(s, package.c_str(), feature.c_str(), i + 1);
      else if (!path)
        std::snprintf(s->status_line, sizeof s->status_line, "%s not selected. Select it under Files before PLAY.",
                      label.c_str());
    });
    return;
  }
}

void launcher_toggle_quick_mod(LauncherState *s, const ProviderFeatureInfo *feature, bool on) {
  if (!s || !feature) return;
  const ProviderOps *p = s->provider;
  if (!p || !p->feature_enable || !launcher_mods_changeable(s) || !quick_mod_listed(p, feature)) return;
  if (!p->feature_enable(p->context, feature->package_id, feature->feature_id, on ? 1 : 0)) {
    const char *error = p->error ? p->error(p->context) : nullptr;
    snprintf(s->status_line, sizeof s->status_line, "%s", error && *error ? error : "The mod operation failed.");
  } else if (on) {
    pick_next_missing_resource(s, feature->package_id, feature->feature_id, 0);
  }
  if (s->bios_needed && s->bios_verify_for_disc) launcher_refresh_bios_status(s);
}

void launcher_draw_quick_mods(LauncherState *s, const LauncherTheme *) {
  ui_section_header("Quick Mods");
  const ProviderOps *ops = s->provider;
  if (!ops || !ops->feature_count || !ops->feature_get || !ops->feature_enable) return;

  int total = ops->feature_count(ops->context);
  int n = 0;
  for (int i = 0; i < total && n < kQuickModRows; ++i) {
    ProviderFeatureInfo &info = g_features[n];
    // The slot may hold last frame's feature or a rejected one, as n advances on accepted features
    // alone.
    std::memset(&info, 0, sizeof info);
    if (!ops->feature_get(ops->context, i, &info)) continue;
    if (!info.quick_toggle || !quick_mod_listed(ops, &info)) continue;
    g_rows[n] = QuickModRow{i, &info};
    ++n;
  }
  std::sort(g_rows, g_rows + n, quick_mod_order);

  const bool changeable = launcher_mods_changeable(s);
  if (!changeable) ImGui::BeginDisabled();
  section_frame_begin("##quick_mod_list", true, false, 0.0f, 0.0f, false);
  for (int r = 0; r < n; ++r) {
    const ProviderFeatureInfo &info = *g_rows[r].info;
    // Every checkbox is named ##enabled, so the two ids together keep the rows apart; two packages
    // may use the same feature id.
    ImGui::PushID(info.package_id);
    ImGui::PushID(info.feature_id);
    bool on = info.enabled != 0;
    bool clicked = ImGui::Checkbox("##enabled", &on);
    bool hovered = ImGui::IsItemHovered();
    ImGui::SameLine();
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(info.name);
    ImGui::PopTextWrapPos();
    if (ImGui::IsItemClicked()) clicked = true;
    hovered = hovered || ImGui::IsItemHovered();
    if (hovered) {
      if (info.needs_attention)
        ImGui::SetTooltip("%s", info.status);
      else if (s->status_line[0])
        ImGui::SetTooltip("%s", s->status_line);
    }
    // Uses the fetched state rather than on, which a click on the name leaves unchanged. The row
    // shows the new state when the next frame fetches it.
    if (clicked && changeable) launcher_toggle_quick_mod(s, &info, !info.enabled);
    ImGui::PopID();
    ImGui::PopID();
  }
  section_frame_end();
  if (!changeable) ImGui::EndDisabled();
}
