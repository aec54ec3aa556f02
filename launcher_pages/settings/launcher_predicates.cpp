/*
 * Answers yes-or-no questions for the pages from the state and the provider's data, keeping
 * nothing of its own.
 */
#include "launcher_pages/settings/launcher_predicates.h"

#include <cstdio>
#include <cstring>

#include "launcher_pages/settings/launcher_options.h"

bool launcher_display_extended(const LauncherState *s) {
  if (!s) return false;
  return s->window_size_mode || launcher_renderer_offered(s) || s->internal_res_supported ||
         s->antialias_supported || s->texture_filter_supported || s->screen_model_supported ||
         s->scanlines_supported || s->fmv_filter_supported || s->frame_interp_supported || s->skip_fmv_supported ||
         s->rewind_supported;
}

bool psx_player1_pad_connected(const LauncherState *s) {
  // A missing state or profile counts as connected, since only the "psx" profile has a condition
  // to fail.
  if (!s) return true;
  if (!s->profile || !s->profile->id || strcmp(s->profile->id, "psx") != 0) return true;
  if (s->settings.source[0] != 2) return false;
  const int32_t id = s->pad_instance_id[0];
  const char *guid = s->settings.pad_guid[0];
  for (int i = 0; s->gamepads && i < s->gamepad_count; ++i) {
    const LauncherGamepadRow &row = s->gamepads[i];
    // Either match is enough. An instance id of 0 is never compared, which leaves the GUID to
    // decide, and an empty stored GUID matches no row.
    if (id != 0 && row.instance_id == id) return true;
    if (guid[0] && strncmp(row.guid, guid, sizeof s->settings.pad_guid[0]) == 0) return true;
  }
  return false;
}

bool quick_mod_listed(const ProviderOps *provider, const ProviderFeatureInfo *feature) {
  if (!feature) return false;
  if (feature->locked == 0) return true;
  // A locked feature disappears from the list once it is disabled.
  return provider && provider->strict_locks == 0 && feature->enabled;
}

