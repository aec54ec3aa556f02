/*
 * Holds the Game Boy key bindings in one module-wide table and keeps it in step with a preferences
 * file. The first get, set or reset fills the table from the defaults and then lays the file's
 * lines over them; get and set also remove duplicate keys at that load. After that the table is
 * what counts, and a path passed later is used for writing only. Writing changes the binding lines
 * and keeps the other preferences.
 */
#include "launcher_pages/bindings/gb_prefs.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/input_file.h"
#include "launcher_pages/formats/ini_lines.h"

const char *const kGbActionNames[kGbActions] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Rows follow kGbActionNames and columns are the two slots. A 0 marks an empty slot, as in the
// second slot of "start".
static const int32_t kGbDefaults[kGbActions][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7},
                                                   {29, 13}, {27, 14}, {40, 0}, {42, 229}};
static int32_t gb_keys[kGbActions][2];
static bool gb_loaded;

static void gb_defaults() { memcpy(gb_keys, kGbDefaults, sizeof gb_keys); }

// Changes only the slots the file names, so the table must hold the defaults beforehand. A value
// that is neither "none" nor "key:" followed by a digit leaves its slot as it was.
void gb_prefs_read(const char *path) {
  FILE *f = path ? input_file_fopen(path, kInputTextCap) : nullptr;
  if (!f) return;
  char buf[256];
  while (fgets(buf, sizeof buf, f)) {
    char *line = buf;
    while (*line == ' ' || *line == '\t') line++;
    if (*line == '#' || *line == ';') continue;
    char *eq = strchr(line, '=');
    if (!eq) continue;
    *eq = 0;
    size_t n = strlen(line);
    while (n > 0 && isspace(static_cast<unsigned char>(line[n - 1]))) line[--n] = 0;
    char *value = eq + 1;
    while (*value == ' ' || *value == '\t') value++;
    n = strlen(value);
    while (n > 0 && isspace(static_cast<unsigned char>(value[n - 1]))) value[--n] = 0;
    for (int a = 0; a < kGbActions; a++)
      for (int s = 0; s < 2; s++) {
        char key[48];
        snprintf(key, sizeof key, "keyboard.%s.%d", kGbActionNames[a], s);
        if (strcmp(line, key) != 0) continue;
        if (strncmp(value, "key:", 4) == 0 && value[4] >= '0' && value[4] <= '9') {
          const long v = strtol(value + 4, nullptr, 10);
          // The limit prevents wrapping where long has 64 bits: 4294967296 would otherwise turn
          // into 0 and read as unbound.
          gb_keys[a][s] = v > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(v);
        } else if (strcmp(value, "none") == 0) {
          gb_keys[a][s] = 0;
        }
      }
  }
  fclose(f);
}

void gb_prefs_clear_key_except(int32_t key, int action, int slot) {
  for (int a = 0; a < kGbActions; a++)
    for (int s = 0; s < 2; s++)
      if (!(a == action && s == slot) && gb_keys[a][s] == key) gb_keys[a][s] = 0;
}

// Leaves each key in one place, preferring a custom binding to a default one. If the file gives
// key 82 to "a" slot 1, the scan first meets it at "up" slot 0, where it is the default; "a" slot
// 1 then takes over as custom, and "up" slot 0 is cleared.
void gb_prefs_resolve_conflicts() {
  for (int a = 0; a < kGbActions; a++)
    for (int s = 0; s < 2; s++) {
      const int32_t key = gb_keys[a][s];
      if (!key) continue;
      int best_a = -1, best_s = -1;
      bool best_custom = false;
      // Slot-major order: the first place found of a kind wins.
      for (int ss = 0; ss < 2; ss++)
        for (int aa = 0; aa < kGbActions; aa++) {
          if (gb_keys[aa][ss] != key) continue;
          const bool custom = kGbDefaults[aa][ss] != key;
          if (best_a < 0 || (custom && !best_custom)) {
            best_a = aa;
            best_s = ss;
            best_custom = custom;
          }
        }
      gb_prefs_clear_key_except(key, best_a, best_s);
    }
}

// The flag is set even when the file could not be read, so the load is not tried again.
// gb_prefs_reset skips conflict solving because it replaces the table straight away.
static void gb_ensure(const char *path, bool resolve) {
  if (gb_loaded) return;
  gb_defaults();
  if (path && *path) gb_prefs_read(path);
  if (resolve) gb_prefs_resolve_conflicts();
  gb_loaded = true;
}

int32_t gb_prefs_get(const char *path, int action, int slot) {
  if (action < 0 || action >= kGbActions || slot < 0 || slot > 1) return 0;
  gb_ensure(path, true);
  return gb_keys[action][slot];
}

void gb_prefs_set(const char *path, int action, int slot, int32_t key) {
  if (action < 0 || action >= kGbActions || slot < 0 || slot > 1) return;
  if (key < 0 || key > 511) return;
  gb_ensure(path, true);
  // Binding a key takes it away from any other slot. Key 0 is left out because many slots may be
  // empty at once.
  if (key) gb_prefs_clear_key_except(key, action, slot);
  gb_keys[action][slot] = key;
  if (path && *path) gb_prefs_write(path);
}

void gb_prefs_reset(const char *path) {
  gb_ensure(path, false);
  gb_defaults();
  gb_prefs_write(path);
}

// Writes the table as it stands without loading it first, so callers must have loaded it. A
// binding line already in the file is replaced where it is, and a missing one goes at the end.
void gb_prefs_write(const char *path) {
  if (!path || !*path) return;
  std::vector<std::string> lines;
  ini_read_lines(path, &lines);
  for (int a = 0; a < kGbActions; a++)
    for (int s = 0; s < 2; s++) {
      char key[48], line[80];
      snprintf(key, sizeof key, "keyboard.%s.%d", kGbActionNames[a], s);
      if (gb_keys[a][s])
        snprintf(line, sizeof line, "%s=key:%d", key, int(gb_keys[a][s]));
      else
        snprintf(line, sizeof line, "%s=none", key);
      const size_t klen = strlen(key);
      bool replaced = false;
      for (auto &l : lines) {
        size_t p = 0;
        while (p < l.size() && (l[p] == ' ' || l[p] == '\t')) p++;
        if (l.compare(p, klen, key) != 0) continue;
        p += klen;
        while (p < l.size() && (l[p] == ' ' || l[p] == '\t')) p++;
        // Requiring the equals sign stops a longer key that merely begins with this one from being
        // overwritten.
        if (p < l.size() && l[p] == '=') {
          l = line;
          replaced = true;
          break;
        }
      }
      if (!replaced) lines.push_back(line);
    }
  ini_write_lines(path, lines);
}

void gb_prefs_forget() { gb_loaded = false; }
