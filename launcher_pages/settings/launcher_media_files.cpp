// The small text files that remember the chosen media (rom.cfg, disc.cfg,
// bios.cfg) and the host's selection callbacks.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher_pages/formats/ini_lines.h"
#include "platform/fs.h"
#include "launcher_pages/settings/launcher_media.h"

namespace {

// Writes a non-empty value; an empty one deletes the file only when
// `may_delete` is set (the user cleared that very entry).
void put_cfg(const char *dir, const char *name, const char *value, bool may_delete) {
  if ((!value || !value[0]) && !may_delete) return;
  launcher_write_cfg_line(dir, name, value);
}

}  // namespace

// A null or empty dir gives a bare file name, which resolves against the working directory. A null
// or empty value removes the file instead of leaving an empty one behind, so callers that must
// keep an old choice go through put_cfg.
void launcher_write_cfg_line(const char *dir, const char *name, const char *value) {
  if (!name || !name[0]) return;
  char path[1100];
  const char *d = dir ? dir : "";
  size_t n = strlen(d);
  const char *sep = (n && d[n - 1] != '/' && d[n - 1] != '\\') ? "/" : "";
  int len = snprintf(path, sizeof path, "%s%s%s", d, sep, name);
  // A cut-off path would name some other file, so nothing is written or removed when the joined
  // name does not fit.
  if (len < 0 || len >= static_cast<int>(sizeof path)) return;
  if (value && value[0]) {
    const std::string line = std::string(value) + "\n";
    launcher_file_replace(path, line.data(), line.size());
  } else {
    remove(path);
  }
}

// Returns 1 with the directory, without its trailing separator, or 0 with out untouched when no
// path, no separator or not enough room is found.
int launcher_exe_dir(char *out, size_t size) {
  if (!out || size == 0) return 0;
  char buf[4096];
  if (!platform_exe_path(buf, sizeof buf)) return 0;
  char *cut = strrchr(buf, '\\');
  if (!cut) cut = strrchr(buf, '/');
  if (!cut) return 0;
  *cut = 0;
  if (strlen(buf) + 1 > size) return 0;
  memcpy(out, buf, strlen(buf) + 1);
  return 1;
}

namespace {

void persist(LauncherState *s, bool bios_cleared) {
  const char *rom = s->rom_selected ? s->rom_path : "";
  const char *bios = (s->bios_needed && s->settings.bios_path[0]) ? s->settings.bios_path : "";
  int discs = launcher_disc_count(s);

  // Static storage is shared by all calls, so persist must not be entered again before the files
  // are written.
  static char joined[4160];
  const char *disc = rom;
  if (discs >= 2) {
    size_t len = 0;
    bool complete = true;
    joined[0] = 0;
    for (int i = 0; i < discs; ++i) {
      const char *p = launcher_disc_path(s, i);
      size_t pl = strlen(p);
      // The 2 leaves room for the newline and the terminator.
      if (len + pl + 2 > sizeof joined - 1) {
        complete = false;
        break;
      }
      // A disc without a path still takes its line, so line order matches disc order: three discs
      // with the second missing give "a", an empty line, then "c".
      if (i) joined[len++] = '\n';
      memcpy(joined + len, p, pl);
      len += pl;
      joined[len] = 0;
    }
    // When the list does not fit or no disc is present, disc.cfg gets the plain ROM path instead.
    if (complete && launcher_count_present_discs(s) >= 1) disc = joined;
  }

  if (!s->host_persists_media) {
    char dirs[3][1024];
    const char *where[3] = {nullptr, nullptr, nullptr};
    int count = 0;
    where[count++] = nullptr;  // the working directory
    if (launcher_exe_dir(dirs[1], sizeof dirs[1])) where[count++] = dirs[1];
    size_t sl = strlen(s->save_dir_path);
    const char *last = nullptr;
    for (const char *p = s->save_dir_path; *p; ++p)
      if (*p == '/' || *p == '\\') last = p;
    // A save directory directly under the root, such as "/saves", has an empty parent and is left
    // out; "/home/u/saves" adds "/home/u".
    if (last && last > s->save_dir_path && sl < 1024) {
      size_t dl = static_cast<size_t>(last - s->save_dir_path);
      memcpy(dirs[2], s->save_dir_path, dl);
      dirs[2][dl] = 0;
      where[count++] = dirs[2];
    }
    for (int i = 0; i < count; ++i) {
      // A ROM or disc file never goes away because something else changed.
      put_cfg(where[i], "rom.cfg", rom, false);
      put_cfg(where[i], "disc.cfg", disc, false);
      // Only the BIOS entry can be deleted, and only after the user cleared it.
      put_cfg(where[i], "bios.cfg", bios, bios_cleared);
    }
  }

  if (discs >= 2 && s->on_discs_selected) {
    // The array lives on the stack, so the host must copy the pointers it wants to keep past the
    // callback.
    const char *paths[kLauncherDiscs];
    for (int i = 0; i < discs; ++i) paths[i] = launcher_disc_path(s, i);
    s->on_discs_selected(s->media_context, paths, discs, bios);
  } else if (s->on_rom_selected) {
    s->on_rom_selected(s->media_context, rom, bios);
  }
}

}  // namespace

void launcher_persist_media(LauncherState *s) {
  if (!s) return;
  persist(s, false);
}

void launcher_persist_media_after_bios_clear(LauncherState *s) {
  if (!s) return;
  persist(s, true);
}
