// Battery-save import and reset, memory cards, Transfer Paks and passwords.
#include "launcher_pages/settings/launcher_saves.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "base/input_file.h"
#include "base/output_file.h"
#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/formats/memcard_file.h"
#include "launcher_pages/formats/password_record.h"

namespace {

bool file_exists_regular(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// Equal text matches even when no such file exists. Otherwise device and inode decide, which also
// catches links and different spellings of one path. A file that cannot be examined counts as
// different, so a copy to a new name goes ahead.
bool same_file(const char *a, const char *b) {
  if (strcmp(a, b) == 0) return true;
  struct stat x, y;
  if (stat(a, &x) != 0 || stat(b, &y) != 0) return false;
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool backup_name(const char *save, char *out, size_t size) {
  int n = snprintf(out, size, "%s.bak", save);
  // snprintf returns the length the whole name needs, so a name that would be cut is refused:
  // "game.sav.bak" has 12 characters and needs a size of at least 13.
  return n > 0 && static_cast<size_t>(n) < size;
}

void say(LauncherState *s, const char *text) { launcher_text_copy(s->status_line, sizeof s->status_line, text); }

bool empty(const char *t) { return !t || !t[0]; }

}  // namespace

// Copies in pieces and reports failures on stderr. The output object and the piece buffer are
// static, so two copies must not run at the same time.
bool launcher_copy_file(const char *from, const char *to) {
  if (empty(from) || empty(to) || same_file(from, to)) return false;
  FILE *in = input_file_fopen(from, UINT64_MAX);
  if (!in) {
    fprintf(stderr, "[launcher] %s\n", input_file_error());
    return false;
  }
  // Through the one writer: a fresh temporary file beside `to` (or the file
  // a link at its name points to), renamed over it once whole.
  static OutputFile out;  // long names kept off the stack
  if (!output_file_begin(out, to)) {
    fprintf(stderr, "[launcher] %s\n", output_file_error());
    fclose(in);
    return false;
  }
  static unsigned char piece[8192];
  bool ok = true;
  for (;;) {
    size_t got = fread(piece, 1, sizeof piece, in);
    if (got && !output_file_write(out, piece, got)) {
      ok = false;
      break;
    }
    // A short read means the end or an error, and ferror tells which. A file of exactly 8192 bytes
    // takes a second read, which returns 0 and ends the loop.
    if (got < sizeof piece) {
      if (ferror(in)) ok = false;
      break;
    }
  }
  fclose(in);
  if (!ok) {
    // No fault recorded on the output side means that the read was what failed.
    if (output_file_fault() == OutputFault::kNone) fprintf(stderr, "[launcher] cannot read %s\n", from);
    else fprintf(stderr, "[launcher] %s\n", output_file_error());
    output_file_abort(out);
    return false;
  }
  if (!output_file_commit(out)) {
    fprintf(stderr, "[launcher] %s\n", output_file_error());
    return false;
  }
  return true;
}

// The order matters: the same-file test comes first, then the backup, and the save is replaced
// only once the backup has succeeded. Each import overwrites the previous ".bak", so only one
// older save is kept. A game without a save yet skips the backup.
bool launcher_import_save(LauncherState *s, const char *path) {
  if (!s) return false;
  const char *save = s->save_file_path;
  if (empty(save) || empty(path)) return false;
  if (same_file(path, save)) {
    say(s, "That file is already the game's save.");
    return false;
  }
  if (file_exists_regular(save)) {
    char bak[4200];
    if (!backup_name(save, bak, sizeof bak) || !launcher_copy_file(save, bak)) {
      say(s, "The save could not be backed up; nothing was changed.");
      return false;
    }
  }
  if (!launcher_copy_file(path, save)) {
    say(s, "The save could not be imported; the old save is unchanged.");
    return false;
  }
  return true;
}

// Removes the save only after its backup is complete. With no save present it returns false and
// leaves the status line as it was.
bool launcher_reset_save(LauncherState *s) {
  if (!s) return false;
  const char *save = s->save_file_path;
  if (empty(save) || !file_exists_regular(save)) return false;
  char bak[4200];
  if (!backup_name(save, bak, sizeof bak) || !launcher_copy_file(save, bak)) {
    say(s, "The save could not be backed up; nothing was changed.");
    return false;
  }
  if (remove(save) != 0) {
    say(s, "The save could not be removed.");
    return false;
  }
  return true;
}

// ---- memory cards ----

void launcher_set_memory_card(LauncherState *s, int slot, const char *path) {
  if (!s) return;
  if (slot != 0 && slot != 1) return;
  launcher_text_copy(s->settings.memcard_path[slot], sizeof s->settings.memcard_path[slot], path);
  // A newly chosen card is not assumed to be blank; launcher_create_memory_card sets the mark
  // again for a card it has just made.
  s->memcard_blank[slot] = 0;
  launcher_read_memcard_usage(s, slot);
}

void launcher_create_memory_card(LauncherState *s, int slot, const char *path) {
  if (!s) return;
  if ((slot != 0 && slot != 1) || empty(path)) return;
  // A nonzero result means the file was not created, and the slot then keeps its present card.
  if (memcard_create_file(path) != 0) return;
  launcher_set_memory_card(s, slot, path);
  // This must follow launcher_set_memory_card, which clears the mark.
  s->memcard_blank[slot] = 1;
}

void launcher_read_memcard_usage(LauncherState *s, int slot) {
  if (!s) return;
  if (slot != 0 && slot != 1) return;
  // Both flags drop first, so any early return below leaves the slot without a valid reading, and
  // an old mask is not taken for this card's.
  s->memcard_info_valid[slot] = 0;
  s->memcard_formatted[slot] = 0;
  if (!s->memcard_info || !s->settings.memcard_path[slot][0]) return;
  MemcardInfo info;
  memset(&info, 0, sizeof info);
  if (!s->memcard_info(s->settings.memcard_path[slot], &info)) return;
  uint16_t mask = 0;
  for (int i = 0; i < 15; ++i)
    if (info.block_used[i]) mask = static_cast<uint16_t>(mask | (1u << i));
  s->memcard_usage[slot] = mask;
  s->memcard_formatted[slot] = info.formatted != 0;
  s->memcard_info_valid[slot] = 1;
}

// Takes the first source that applies: a valid reading from the host, then 0 for a blank card or
// when the host has a reader that gave no result, then the profile's preview, and last a fixed
// mask for each slot.
uint32_t launcher_memcard_usage(LauncherState *s, int slot) {
  if (!s) return 0;
  if (slot != 0 && slot != 1) return 0;
  if (s->memcard_info_valid[slot]) return s->memcard_usage[slot];
  if (s->memcard_blank[slot] || s->memcard_info) return 0;
  if (s->profile && s->profile->memcard_preview) {
    // The preview answers by writing a mask.
    const uint32_t none = 0xFFFFFFFFu;
    uint32_t mask = none;
    s->profile->memcard_preview(slot, &mask);
    if (mask != none) {
      // Only the 15 block bits are kept. The slot is not marked valid, so the preview is asked
      // again on the next call.
      s->memcard_usage[slot] = static_cast<uint16_t>(mask & 0x7FFF);
      return s->memcard_usage[slot];
    }
  }
  return slot == 0 ? 0x25u : 0x09u;
}

// ---- Transfer Pak ----

namespace {

// Guards the per-player arrays indexed below; a port count under four narrows the range further.
bool tpak_player_ok(const LauncherState *s, int i) { return i >= 0 && i < 4 && i < launcher_port_count(s); }

}  // namespace

void launcher_set_tpak_rom(LauncherState *s, int i, const char *path) {
  if (!s) return;
  if (!tpak_player_ok(s, i)) return;
  launcher_text_copy(s->settings.tpak_rom_path[i], sizeof s->settings.tpak_rom_path[i], path);
  // Choosing a cartridge switches the pak on, while an empty path leaves the mode alone.
  if (!empty(path)) s->settings.tpak_mode[i] = 1;
  launcher_refresh_tpak_info(s, i);
}

void launcher_set_tpak_save(LauncherState *s, int i, const char *path) {
  if (!s) return;
  if (!tpak_player_ok(s, i)) return;
  launcher_text_copy(s->settings.tpak_save_path[i], sizeof s->settings.tpak_save_path[i], path);
  launcher_refresh_tpak_info(s, i);
}

void launcher_tpak_remove(LauncherState *s, int i) {
  if (!s) return;
  if (!tpak_player_ok(s, i)) return;
  s->settings.tpak_rom_path[i][0] = 0;
  s->settings.tpak_save_path[i][0] = 0;
  s->settings.tpak_mode[i] = 0;
  launcher_refresh_tpak_info(s, i);
}

void launcher_toggle_tpak(LauncherState *s, int i) {
  if (!s) return;
  if (!tpak_player_ok(s, i)) return;
  // Switching off stores -1 rather than 0, because mode 0 with a cartridge path set would still
  // count as on.
  s->settings.tpak_mode[i] = launcher_pak_kind(s, i) == 1 ? -1 : 1;
}

int launcher_pak_kind(const LauncherState *s, int i) {
  if (!s) return 0;
  if (!tpak_player_ok(s, i)) return 0;
  int mode = s->settings.tpak_mode[i];
  // A positive mode is on and a negative one off. Mode 0 follows the cartridge path: set gives 1,
  // empty gives 0.
  return (mode > 0 || (mode == 0 && s->settings.tpak_rom_path[i][0])) ? 1 : 0;
}

void launcher_refresh_tpak_info(LauncherState *s, int i) {
  if (!s) return;
  if (!tpak_player_ok(s, i)) return;
  // The old details go first, so a missing cartridge or a failed read does not leave those of the
  // previous one on show.
  memset(&s->tpak_info[i], 0, sizeof s->tpak_info[i]);
  s->tpak_info_valid[i] = 0;
  const char *cart = s->settings.tpak_rom_path[i];
  if (!s->tpak_info_read || !cart[0]) return;
  TpakInfo info;
  memset(&info, 0, sizeof info);
  // The reader gets null, not an empty string, when no save is chosen.
  const char *save = s->settings.tpak_save_path[i][0] ? s->settings.tpak_save_path[i] : nullptr;
  if (!s->tpak_info_read(cart, save, &info)) return;
  // The reader may have filled these arrays to the last byte, so each is terminated before the
  // text is used.
  info.title[sizeof info.title - 1] = 0;
  info.save_name[sizeof info.save_name - 1] = 0;
  info.save_id[sizeof info.save_id - 1] = 0;
  s->tpak_info[i] = info;
  s->tpak_info_valid[i] = 1;
}

// ---- passwords ----

void launcher_password_save(LauncherState *s, const char *text) {
  if (!s) return;
  if (!empty(s->password_save_path)) {
    // An area size below 1 means 2048 bytes, and an offset below 1 means the start of the file.
    long area = s->password_area_size < 1 ? 2048 : s->password_area_size;
    long offset = s->password_offset < 1 ? 0 : s->password_offset;
    password_save_file_write(s->password_save_path, offset, area, text ? text : "");
  } else if (!empty(s->password_text_path)) {
    password_text_file_write(s->password_text_path, text ? text : "");
  }
  launcher_password_load(s);
}

void launcher_password_load(LauncherState *s) {
  if (!s) return;
  // Cleared first, so the text is empty when neither path is set.
  s->password_text[0] = 0;
  if (!empty(s->password_save_path)) {
    // This must be the same offset rule as in launcher_password_save, or the text would be read
    // from another place than it was written to.
    long offset = s->password_offset < 1 ? 0 : s->password_offset;
    password_save_file_read(s->password_save_path, offset, s->password_text, sizeof s->password_text);
  } else if (!empty(s->password_text_path)) {
    password_text_file_read(s->password_text_path, s->password_text, sizeof s->password_text);
  }
}
