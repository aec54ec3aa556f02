// The BIOS status, the BIOS choice and the switch pending a rebuild.
#include "launcher_pages/settings/launcher_bios.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/input_file.h"
#include "launcher_pages/settings/launcher_media.h"
#include "platform/text.h"

namespace {

// The full form of a path when the system gives one within 259 characters,
// else the path as given; cut to 511 characters.
void full_path(const char *path, char out[512]) {
  char resolved[PATH_MAX];
  if (path && path[0] && realpath(path, resolved) && strlen(resolved) <= 259)
    launcher_text_copy(out, 512, resolved);
  else
    launcher_text_copy(out, 512, path);
}

// Calls the host's verifier; false when there is none. `*answered` is its result.
bool verify(const LauncherState *s, const char *bios, BiosCheck *check, int *answered) {
  memset(check, 0, sizeof *check);
  if (s->bios_verify_for_disc) {
    *answered = s->bios_verify_for_disc(s->bios_verify_context, bios, s->rom_selected ? s->rom_path : "", check);
    return true;
  }
  if (s->bios_verify) {
    *answered = s->bios_verify(bios, check);
    return true;
  }
  return false;
}

void set_message(LauncherState *s, const char *text) { launcher_text_copy(s->bios_message, sizeof s->bios_message, text); }

void set_check_message(LauncherState *s, const BiosCheck &c) {
  launcher_text_copy_bounded(s->bios_message, sizeof s->bios_message, c.check_message, sizeof c.check_message);
}

}  // namespace

void launcher_refresh_bios_status(LauncherState *s) {
  if (!s) return;
  s->bios_ok = 0;
  s->bios_retail = 0;
  s->bios_needs_rebuild = 0;
  s->bios_built_in = 0;
  s->bios_rejected = 0;
  s->bios_message[0] = 0;
  if (!s->bios_needed) {
    s->bios_ok = 1;
    return;
  }
  BiosCheck c;
  int answered = 0;
  bool have = verify(s, s->settings.bios_path, &c, &answered);
  if (s->settings.bios_path[0]) {
    if (!have) {
      FILE *f = input_file_fopen(s->settings.bios_path, UINT64_MAX);
      if (f) {
        s->bios_ok = 1;
        fclose(f);
      } else {
        set_message(s, "BIOS file not found.");
      }
    } else if (answered) {
      s->bios_built_in = c.built_in != 0;
      s->bios_ok = c.built_in || c.usable;
      s->bios_retail = c.retail != 0;
      s->bios_needs_rebuild = c.needs_rebuild != 0;
      set_check_message(s, c);
    } else {
      set_message(s, "BIOS verification failed.");
    }
    return;
  }
  if (!have) {
    s->bios_ok = 1;
    set_message(s, "Using OpenBIOS.");
  } else if (answered) {
    s->bios_built_in = c.built_in != 0;
    s->bios_ok = c.built_in || c.usable;
    s->bios_retail = c.retail != 0;
    set_check_message(s, c);
    if (!s->bios_message[0] && s->bios_ok && (!s->bios_label || !s->bios_label[0])) set_message(s, "Using OpenBIOS.");
  } else {
    set_message(s, "BIOS verification failed.");
  }
}

void launcher_set_bios_path(LauncherState *s, const char *path) {
  if (!s) return;
  bool cleared = !path || !path[0];
  if (cleared) s->settings.bios_path[0] = 0;
  else full_path(path, s->settings.bios_path);
  s->bios_rebuild_pending = 0;
  s->bios_previous_path[0] = 0;
  s->bios_pending_path[0] = 0;
  launcher_refresh_bios_status(s);
  if (cleared) launcher_persist_media_after_bios_clear(s);
  else launcher_persist_media(s);
}

void launcher_select_bios(LauncherState *s, const char *path) {
  if (!s) return;
  char chosen[512];
  if (path && path[0]) full_path(path, chosen);
  else chosen[0] = 0;
  const char *current = s->settings.bios_path;
  if (!current[0] && !chosen[0]) return;
  if (current[0] && chosen[0] && text_equal_nocase(current, chosen)) return;

  BiosCheck c;
  int answered = 0;
  if (!verify(s, chosen, &c, &answered)) {
    launcher_set_bios_path(s, chosen);
    return;
  }
  if (!answered) {
    memset(&c, 0, sizeof c);
    c.needs_rebuild = chosen[0] != 0;
    snprintf(c.check_message, sizeof c.check_message, "%s", "BIOS verification failed.");
  }
  if (!chosen[0]) {
    launcher_set_bios_path(s, chosen);
    return;
  }
  if (c.usable && !c.needs_rebuild) {
    launcher_set_bios_path(s, chosen);
    return;
  }
  char message[256];
  launcher_text_copy_bounded(message, sizeof message, c.check_message, sizeof c.check_message);
  if (!c.needs_rebuild) {
    set_message(s, message[0] ? message : "That file is not a usable BIOS.");
    s->bios_rejected = 1;
    return;
  }
  if (!message[0])
    launcher_text_copy(message, sizeof message,
                       "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or "
                       "Use OpenBIOS).");
  launcher_text_copy(s->bios_pending_path, sizeof s->bios_pending_path, chosen);
  set_message(s, message);
  if (!s->rebuild_supported) {
    s->bios_rebuild_blocked = 1;
    return;
  }
  if (!s->bios_rebuild_pending)
    launcher_text_copy(s->bios_previous_path, sizeof s->bios_previous_path, s->settings.bios_path);
  launcher_text_copy(s->settings.bios_path, sizeof s->settings.bios_path, chosen);
  s->bios_rebuild_pending = 1;
  launcher_refresh_bios_status(s);
  if (!s->bios_message[0]) set_message(s, message);
}

bool launcher_system_page_visible(const LauncherState *s) {
  if (!s) return false;
  return s->bios_needed && !s->bios_built_in;
}

bool launcher_bios_warning_visible(const LauncherState *s) {
  if (!s) return false;
  return launcher_system_page_visible(s) && !s->bios_ok;
}

void launcher_request_fmv_optimize(LauncherState *s) {
  if (!s) return;
  if (!s->build_job_running && s->fmv_optimize_supported) s->fmv_optimize_requested = 1;
}
