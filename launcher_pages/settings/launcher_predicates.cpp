#include "launcher_pages/settings/launcher_predicates.h"

#include <cstdio>
#include <cstring>

#include "launcher_pages/settings/launcher_bios.h"
#include "launcher_pages/settings/launcher_options.h"

bool launcher_display_extended(const LauncherState *s) {
  if (!s) return false;
  return s->window_size_mode || launcher_renderer_offered(s) || s->internal_res_supported ||
         s->antialias_supported || s->texture_filter_supported || s->screen_model_supported ||
         s->scanlines_supported || s->fmv_filter_supported || s->frame_interp_supported || s->skip_fmv_supported ||
         s->rewind_supported;
}

bool psx_player1_pad_connected(const LauncherState *s) {
  if (!s) return true;
  if (!s->profile || !s->profile->id || strcmp(s->profile->id, "psx") != 0) return true;
  if (s->settings.source[0] != 2) return false;
  const int32_t id = s->pad_instance_id[0];
  const char *guid = s->settings.pad_guid[0];
  for (int i = 0; s->gamepads && i < s->gamepad_count; ++i) {
    const LauncherGamepadRow &row = s->gamepads[i];
    if (id != 0 && row.instance_id == id) return true;
    if (guid[0] && strncmp(row.guid, guid, sizeof s->settings.pad_guid[0]) == 0) return true;
  }
  return false;
}

bool quick_mod_listed(const ProviderOps *provider, const ProviderFeatureInfo *feature) {
  if (!feature) return false;
  if (feature->locked == 0) return true;
  return provider && provider->strict_locks == 0 && feature->enabled;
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
