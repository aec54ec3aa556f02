/*
 * Keeps gamepad mappings in static memory, one store per console profile, and mirrors them to an
 * ini file. Callers pass a profile and a path; pad_binds_load finds the store, reads the file on
 * first use or when the path changes, repairs the d-pad group and may write the file back. The
 * device functions then find a record by its GUID key, and those that change a record write the
 * file again at once. Records sit inside the shared stores, so a pointer to one sees its content
 * replaced when the store is read again.
 */
#include "launcher_pages/bindings/pad_binds.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/input_file.h"
#include "launcher_pages/formats/ini_lines.h"

// The index here is the action number used by the bindings, the mapping and the defaults, so an
// entry added or moved needs the same change in kPsxPadDefaults. The strings are also the file's
// keys and must stay lower case, because pad_binds_parse_action lowers a key before it compares.
static const char *const kPsxPadActions[24] = {
    "up", "down", "left", "right", "triangle", "circle", "cross", "square", "l1", "l2", "r1", "r2",
    "l3", "r3", "start", "select", "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
// Paired by index with kPsxPadActions: 4, "triangle", gets "y" and 16, "ls_up", gets "lefty-".
static const char *const kPsxPadDefaults[24] = {
    "dpup", "dpdown", "dpleft", "dpright", "y", "b", "a", "x", "leftshoulder", "lefttrigger", "rightshoulder",
    "righttrigger", "leftstick", "rightstick", "start", "back", "lefty-", "lefty+", "leftx-", "leftx+",
    "righty-", "righty+", "rightx-", "rightx+"};
// Line starts that pad_binds_load searches for; the empty string ends the list.
static const char *const kPsxPadMarkers[] = {"ls_", "rs_", ""};
static const char kPsxPadHeader[] =
    "; Dunmarrow input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

static const char *const kN64PadActions[18] = {
    "a", "b", "z", "start", "dpad_up", "dpad_down", "dpad_left", "dpad_right", "l",
    "r", "c_up", "c_down", "c_left", "c_right", "stick_up", "stick_down", "stick_left", "stick_right"};
// Paired by index with kN64PadActions: 2, "z", gets "lefttrigger+" and 10, "c_up", gets "righty-".
static const char *const kN64PadDefaults[18] = {
    "a", "b", "lefttrigger+", "start", "dpup", "dpdown", "dpleft", "dpright", "leftshoulder",
    "rightshoulder", "righty-", "righty+", "rightx-", "rightx+", "lefty-", "lefty+", "leftx-", "leftx+"};
static const char kN64PadHeader[] =
    "; Fernhollow N64 input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

// The numbers are 24 actions, a d-pad group of 4 starting at action 0, a default deadzone of 10
// and a key column 9 wide.
const PadBindSpec psx_pad_spec = {kPsxPadActions, kPsxPadDefaults, 24, 4, 0, 10, 9, kPsxPadHeader, kPsxPadMarkers};
// Here the d-pad group covers actions 4 to 7. Width 0 lets pad_binds_write work out the column,
// and null markers skip the marker search in pad_binds_load.
const PadBindSpec n64_pad_spec = {kN64PadActions, kN64PadDefaults, 18, 4, 4, 15, 0, kN64PadHeader, nullptr};

static PadBindStore pad_stores[kPadBindMaxStores];

// Bounds the action count to the rows a bindings array has, so the loops that use it stay inside
// the array whatever the profile says.
static int spec_count(const PadBindSpec *spec) {
  int n = spec->action_count;
  return n < 0 ? 0 : n > kPadBindMaxActions ? kPadBindMaxActions : n;
}

// Cuts to fit, always terminates, and treats a null source as empty text.
static void copy_text(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src ? src : ""); }

static void lower_in_place(char *s) {
  for (; *s; s++) *s = char(tolower(static_cast<unsigned char>(*s)));
}

static int clamp_deadzone(long v) { return v < 0 ? 0 : v > 100 ? 100 : int(v); }

// A profile is known by its address, not its content, so it must outlive the store. The first call
// claims a free slot, which stays taken until pad_binds_forget_all; with all four taken a new
// profile gets null.
PadBindStore *pad_binds_store_for(const PadBindSpec *spec) {
  if (!spec) return nullptr;
  for (auto &s : pad_stores)
    if (s.spec == spec) return &s;
  for (auto &s : pad_stores)
    if (!s.spec) {
      memset(&s, 0, sizeof s);
      s.spec = spec;
      return &s;
    }
  fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise DVT_PAD_MAX_STORES\n",
          static_cast<const void *>(spec));
  return nullptr;
}

void pad_binds_copy_defaults(const PadBindSpec *spec, char bindings[][48]) {
  const int n = spec_count(spec);
  for (int a = 0; a < n; a++) copy_text(bindings[a], 48, spec->default_sources[a]);
}

// A GUID as the file can hold it both as a [gamepads] key and inside a
// [mapping.<guid>] header: single-line, no "[" in front and no "]".
// A GUID key is written both as a "[mapping.<key>]" header and as the key of
// a "<key> = <name>" line, so it must read back the same from either: no
// "]" or "=", no leading "[" or comment mark, no space at either end (also
// after it is cut to its 39 characters).
static void pad_guid_key(const char *guid, char out[40]) {
  // Worked through, " [ab]=1" becomes " [ab)-1", then "[ab)-1", and ends as "(ab)-1".
  std::string g = ini_single_line(guid);
  for (char &c : g)
    if (c == ']') c = ')';
    else if (c == '=') c = '-';
  size_t start = 0;
  while (start < g.size() && isspace(static_cast<unsigned char>(g[start]))) start++;
  g.erase(0, start);
  // The cut comes before the trim at the end, since it can leave a space as the last character,
  // which reading the file would drop.
  if (g.size() > 39) g.resize(39);
  while (!g.empty() && isspace(static_cast<unsigned char>(g.back()))) g.pop_back();
  // Checked after the leading spaces are gone; before that a space could hide the bracket or
  // comment mark.
  if (!g.empty() && (g[0] == '[' || g[0] == '#' || g[0] == ';')) g[0] = '(';
  copy_text(out, 40, g.c_str());
}

// Compares the cleaned key, the form in which pad_binds_find_or_add stores it, so a raw GUID and
// its stored form meet.
static PadBindDevice *find_device(PadBindStore *store, const char *guid) {
  if (!store || !guid || !*guid) return nullptr;
  char key[40];
  pad_guid_key(guid, key);
  for (auto &d : store->devices)
    if (d.in_use && strcmp(d.guid, key) == 0) return &d;
  return nullptr;
}

// Returns null for an empty GUID, for one that cleans down to nothing, and when all the device
// slots are in use. A new record takes the first free slot.
PadBindDevice *pad_binds_find_or_add(PadBindStore *store, const char *guid) {
  if (!store || !guid || !*guid) return nullptr;
  if (PadBindDevice *d = find_device(store, guid)) return d;
  char key[40];
  pad_guid_key(guid, key);
  if (!key[0]) return nullptr;
  for (auto &d : store->devices) {
    if (d.in_use) continue;
    memset(&d, 0, sizeof d);
    d.in_use = 1;
    d.deadzone = store->spec->default_deadzone;
    copy_text(d.guid, sizeof d.guid, key);
    pad_binds_copy_defaults(store->spec, d.bindings);
    // The profile's defaults go in first and the store's mapping over them. An empty mapping entry
    // is skipped, so that action keeps the default. The copy is made once: later changes to the
    // mapping do not reach this record.
    const int n = spec_count(store->spec);
    for (int a = 0; a < n; a++)
      if (store->mapping[a][0]) copy_text(d.bindings[a], 48, store->mapping[a]);
    return &d;
  }
  return nullptr;
}

// Works inside the caller's buffer: it ends the text early and returns a pointer past the leading
// spaces, so the result lives only as long as the buffer.
static char *cut_space(char *s) {
  while (*s && isspace(static_cast<unsigned char>(*s))) s++;
  size_t n = strlen(s);
  while (n > 0 && isspace(static_cast<unsigned char>(s[n - 1]))) s[--n] = 0;
  return s;
}

// Keeps one source per action: " DPUP , y" is cut at the comma, trimmed and lowered to "dpup". An
// empty value, "none" and "disabled" all store empty text, which means unbound. A key that names
// no action leaves the bindings alone.
void pad_binds_parse_action(const PadBindSpec *spec, char bindings[][48], const char *key, const char *value) {
  char k[32];
  copy_text(k, sizeof k, key);
  lower_in_place(k);
  const int n = spec_count(spec);
  for (int a = 0; a < n; a++) {
    if (strcmp(k, spec->action_names[a]) != 0) continue;
    char v[48];
    copy_text(v, sizeof v, value);
    if (char *comma = strchr(v, ',')) *comma = 0;
    char *t = cut_space(v);
    lower_in_place(t);
    if (strcmp(t, "none") == 0 || strcmp(t, "disabled") == 0) t[0] = 0;
    copy_text(bindings[a], 48, t);
    return;
  }
}

// Starts from the defaults with no devices, so a file that does not open, or one that lacks some
// actions, still gives a full mapping. Records are made as their sections or [gamepads] lines turn
// up, seeded with what the mapping holds at that moment.
void pad_binds_read(PadBindStore *store, const char *path) {
  const PadBindSpec *spec = store->spec;
  pad_binds_copy_defaults(spec, store->mapping);
  // Rows past the profile's own actions are emptied, for instance 18 to 23 for the N64.
  for (int a = spec_count(spec); a < kPadBindMaxActions; a++) store->mapping[a][0] = 0;
  memset(store->devices, 0, sizeof store->devices);
  FILE *f = path ? input_file_fopen(path, kInputTextCap) : nullptr;
  if (!f) return;
  char buf[256];
  char section[96] = "";
  PadBindDevice *device = nullptr;
  while (fgets(buf, sizeof buf, f)) {
    char *line = cut_space(buf);
    if (!*line || *line == '#' || *line == ';') continue;
    if (*line == '[') {
      char *close = strchr(line, ']');
      if (close) *close = 0;
      copy_text(section, sizeof section, line + 1);
      lower_in_place(section);
      // Dropped at each header so that lines of a following section cannot land in the previous
      // gamepad's record.
      device = nullptr;
      if (strncmp(section, "mapping.", 8) == 0 && section[8]) device = pad_binds_find_or_add(store, section + 8);
      continue;
    }
    // The first "=" splits the line, which is why pad_guid_key lets none into a key.
    char *eq = strchr(line, '=');
    if (!eq) continue;
    *eq = 0;
    char *key = cut_space(line);
    char *value = eq + 1;
    while (*value && isspace(static_cast<unsigned char>(*value))) value++;
    if (strcmp(section, "mapping") == 0) {
      pad_binds_parse_action(spec, store->mapping, key, value);
    } else if (strncmp(section, "mapping.", 8) == 0 && section[8]) {
      // No record could be made for this section, for example with all slots in use; its lines are
      // passed over.
      if (!device) continue;
      char k[32];
      copy_text(k, sizeof k, key);
      lower_in_place(k);
      if (strcmp(k, "deadzone") == 0) {
        device->deadzone = clamp_deadzone(strtol(value, nullptr, 10));
      } else if (strcmp(k, "name_custom") == 0) {
        device->name_custom = strtol(value, nullptr, 10) != 0;
      } else if (strcmp(k, "name") == 0) {
        // Fills the name only while it is empty, whereas a [gamepads] line overwrites it, so the
        // [gamepads] name wins in whichever order the two sections come.
        if (!device->name[0]) copy_text(device->name, sizeof device->name, value);
      } else {
        pad_binds_parse_action(spec, device->bindings, key, value);
      }
    } else if (strcmp(section, "gamepads") == 0) {
      char g[40];
      copy_text(g, sizeof g, key);
      lower_in_place(g);
      if (PadBindDevice *d = pad_binds_find_or_add(store, g)) copy_text(d->name, sizeof d->name, value);
    }
  }
  fclose(f);
}

// Undoes doubled directions. If "up" holds "dpdown" while "down" holds it too, "up" goes back to
// "dpup". A deliberate swap, with "up" on "dpdown" and "down" on "dpup", stays, because neither
// source is then held twice.
bool pad_binds_repair_dpad(const PadBindSpec *spec, char bindings[][48]) {
  bool changed = false;
  const int n = spec_count(spec);
  int start = spec->dpad_start < 0 ? 0 : spec->dpad_start;
  int end = start + (spec->dpad_length < 0 ? 0 : spec->dpad_length);
  // Keeps the group inside the profile's actions, so both loops index only existing rows.
  if (end > n) end = n;
  for (int i = start; i < end; i++) {
    const char *mine = spec->default_sources[i];
    if (!bindings[i][0] || strcmp(bindings[i], mine) == 0) continue;
    for (int j = start; j < end; j++) {
      if (j == i) continue;
      const char *theirs = spec->default_sources[j];
      if (strcmp(bindings[i], theirs) == 0 && strcmp(bindings[j], theirs) == 0) {
        copy_text(bindings[i], 48, mine);
        changed = true;
        break;
      }
    }
  }
  return changed;
}

// Tells which sections pad_binds_write replaces. Names are lowered as in pad_binds_read, so
// "[Mapping]" counts as well. Without a closing bracket the rest of the line is the name.
static bool section_is_owned(const std::string &line, bool *is_header) {
  size_t i = 0;
  while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) i++;
  *is_header = i < line.size() && line[i] == '[';
  if (!*is_header) return false;
  size_t close = line.find(']', i + 1);
  std::string name = line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
  for (char &c : name) c = char(tolower(static_cast<unsigned char>(c)));
  return name == "mapping" || name == "gamepads" || name.rfind("mapping.", 0) == 0;
}

// Rebuilds the file from its old text and the store. Lines outside the owned sections are carried
// over in order, without the blank ones; owned sections are dropped whole, comments included, and
// written anew after the kept lines.
void pad_binds_write(PadBindStore *store, const char *path) {
  if (!store || !path || !*path) return;
  const PadBindSpec *spec = store->spec;
  const int n = spec_count(spec);
  int width = spec->name_width;
  // Takes the longest action name but at least 11, the length of "name_custom", so the "=" signs
  // line up.
  if (width < 1) {
    width = 11;
    for (int a = 0; a < n; a++)
      if (int(strlen(spec->action_names[a])) > width) width = int(strlen(spec->action_names[a]));
  }
  std::vector<std::string> old;
  ini_read_lines(path, &old);
  std::string out;
  bool owned = false, kept = false;
  for (const auto &l : old) {
    if (l.empty()) continue;
    bool header = false;
    const bool mine = section_is_owned(l, &header);
    // Ownership changes only at a header and holds for the lines below it. Lines ahead of the
    // first header count as not owned and are kept.
    if (header) owned = mine;
    if (owned) continue;
    out += l;
    out += '\n';
    kept = true;
  }
  // The profile's header text goes in only when nothing was kept; otherwise each write would add
  // another copy.
  if (!kept && spec->header) out += spec->header;

  char line[256];
  bool named = false;
  for (const auto &d : store->devices)
    if (d.in_use && d.name[0]) named = true;
  if (named) {
    out += "[gamepads]\n";
    for (const auto &d : store->devices) {
      if (!d.in_use || !d.name[0]) continue;
      snprintf(line, sizeof line, "%.39s = %s\n", d.guid, ini_single_line(d.name).c_str());
      out += line;
    }
    out += "\n";
  }
  out += "[mapping]\n";
  for (int a = 0; a < n; a++) {
    // Unbound actions are written as "none" rather than left out, because a missing line would
    // leave the default in place at the next read.
    snprintf(line, sizeof line, "%-*s = %s\n", width, spec->action_names[a],
             store->mapping[a][0] ? store->mapping[a] : "none");
    out += line;
  }
  out += "\n";
  for (const auto &d : store->devices) {
    if (!d.in_use) continue;
    snprintf(line, sizeof line, "[mapping.%.39s]\n", d.guid);
    out += line;
    snprintf(line, sizeof line, "%-*s = %d\n", width, "deadzone", clamp_deadzone(d.deadzone));
    out += line;
    snprintf(line, sizeof line, "%-*s = %d\n", width, "name_custom", d.name_custom ? 1 : 0);
    out += line;
    for (int a = 0; a < n; a++) {
      snprintf(line, sizeof line, "%-*s = %s\n", width, spec->action_names[a],
               d.bindings[a][0] ? d.bindings[a] : "none");
      out += line;
    }
    out += "\n";
  }
  launcher_file_replace(path, out.data(), out.size());
}

// Returns the store ready for use, or null when pad_binds_store_for has none. It can write the
// file even when the caller only wants to read a value.
PadBindStore *pad_binds_load(const PadBindSpec *spec, const char *path) {
  PadBindStore *store = pad_binds_store_for(spec);
  if (!store) return nullptr;
  // A null path never matches here, so such a call reads "input.ini" again each time.
  if (store->loaded && path && store->path[0] && strcmp(store->path, path) == 0) return store;
  copy_text(store->path, sizeof store->path, path ? path : "input.ini");
  pad_binds_read(store, store->path);
  // Repairs come before the check below, so one write covers the mapping and all the devices.
  bool changed = pad_binds_repair_dpad(spec, store->mapping);
  for (auto &d : store->devices)
    if (d.in_use && pad_binds_repair_dpad(spec, d.bindings)) changed = true;
  FILE *f = input_file_fopen(store->path, kInputTextCap);
  // A file that does not open is created from the store, which then holds the defaults.
  if (!f || changed) {
    if (f) fclose(f);
    pad_binds_write(store, store->path);
  } else if (spec->markers) {
    // A file without any line starting with a marker gets written once more. That write lists
    // every action, the "ls_" and "rs_" ones too, so the next load finds a marker and leaves the
    // file alone.
    bool marked = false;
    char buf[256];
    while (!marked && fgets(buf, sizeof buf, f)) {
      const char *l = buf;
      while (*l && isspace(static_cast<unsigned char>(*l))) l++;
      for (const char *const *m = spec->markers; *m && **m; m++)
        if (strncmp(l, *m, strlen(*m)) == 0) marked = true;
    }
    fclose(f);
    if (!marked) pad_binds_write(store, store->path);
  } else {
    fclose(f);
  }
  store->loaded = 1;
  return store;
}

// Looks up without adding: an unknown gamepad gives null, while *out still receives the store.
static PadBindDevice *device_of(const PadBindSpec *spec, const char *path, const char *guid, PadBindStore **out) {
  PadBindStore *store = pad_binds_load(spec, path);
  if (out) *out = store;
  return store ? find_device(store, guid) : nullptr;
}

int pad_binds_deadzone(const PadBindSpec *spec, const char *path, const char *guid) {
  PadBindDevice *d = device_of(spec, path, guid, nullptr);
  // A null profile comes through device_of as null, so this test only has to precede the use of
  // spec below.
  if (!spec) return 0;
  return d ? clamp_deadzone(d->deadzone) : spec->default_deadzone;
}

// Zeroing the record also clears in_use, which frees the slot and leaves its section out of the
// write.
void pad_binds_forget(const PadBindSpec *spec, const char *path, const char *guid) {
  PadBindStore *store = nullptr;
  PadBindDevice *d = device_of(spec, path, guid, &store);
  if (!d) return;
  memset(d, 0, sizeof *d);
  pad_binds_write(store, store->path);
}

// n counts the records in use in slot order, not the slots: with slots 0 and 2 taken, n = 1 is
// slot 2. Forgetting a gamepad shifts the later ones down. Returns 0 past the end, with both texts
// empty.
int pad_binds_device_at(const PadBindSpec *spec, const char *path, int n, char *guid, size_t guid_size, char *name,
                        size_t name_size) {
  if (guid && guid_size) guid[0] = 0;
  if (name && name_size) name[0] = 0;
  PadBindStore *store = pad_binds_load(spec, path);
  if (!store || n < 0) return 0;
  int seen = 0;
  for (auto &d : store->devices) {
    if (!d.in_use) continue;
    if (seen++ != n) continue;
    if (guid && guid_size) copy_text(guid, guid_size, d.guid);
    if (name && name_size) {
      // A missing name or plain "Gamepad" would not tell two pads apart, so the last 8 characters
      // of the GUID are shown instead.
      const size_t len = strlen(d.guid);
      if (d.name[0] && strcmp(d.name, "Gamepad") != 0)
        copy_text(name, name_size, d.name);
      else if (len < 8)
        copy_text(name, name_size, "Controller");
      else
        snprintf(name, name_size, "Controller \xE2\x80\xA6%s", d.guid + len - 8);
    }
    return 1;
  }
  return 0;
}

int pad_binds_device_count(const PadBindSpec *spec, const char *path) {
  PadBindStore *store = pad_binds_load(spec, path);
  if (!store) return 0;
  int n = 0;
  for (auto &d : store->devices)
    if (d.in_use) n++;
  return n;
}

// Falls back step by step: the gamepad's own source, the store's mapping, the profile's default.
// An unknown gamepad starts at the second step, and "(unbound)" remains when all are empty or the
// action is out of range.
void pad_binds_binding_label(const PadBindSpec *spec, const char *path, const char *guid, int action, char *out,
                             size_t size) {
  if (!out || !size) return;
  PadBindStore *store = nullptr;
  PadBindDevice *d = device_of(spec, path, guid, &store);
  if (!store || action < 0 || action >= spec_count(spec)) {
    copy_text(out, size, "(unbound)");
    return;
  }
  const char *text = nullptr;
  if (d && d->bindings[action][0]) text = d->bindings[action];
  else if (store->mapping[action][0]) text = store->mapping[action];
  else if (spec->default_sources[action] && spec->default_sources[action][0]) text = spec->default_sources[action];
  copy_text(out, size, text ? text : "(unbound)");
}

void pad_binds_name(const PadBindSpec *spec, const char *path, const char *guid, char *out, size_t size) {
  if (!out || !size) return;
  out[0] = 0;
  if (PadBindDevice *d = device_of(spec, path, guid, nullptr)) copy_text(out, size, d->name);
}

int pad_binds_name_is_custom(const PadBindSpec *spec, const char *path, const char *guid) {
  PadBindDevice *d = device_of(spec, path, guid, nullptr);
  return d && d->name_custom ? 1 : 0;
}

// Adds a record if the gamepad has none yet. The store needs no check of its own, since a null
// store also yields a null record.
void pad_binds_rename(const PadBindSpec *spec, const char *path, const char *guid, const char *name) {
  if (!guid || !*guid || !name || !*name) return;
  PadBindStore *store = pad_binds_load(spec, path);
  PadBindDevice *d = pad_binds_find_or_add(store, guid);
  if (!d) return;
  copy_text(d->name, sizeof d->name, name);
  d->name_custom = 1;
  pad_binds_write(store, store->path);
}

// Puts back the profile's defaults, not the store's mapping; name and deadzone stay as they are.
void pad_binds_reset_device(const PadBindSpec *spec, const char *path, const char *guid) {
  PadBindStore *store = pad_binds_load(spec, path);
  PadBindDevice *d = pad_binds_find_or_add(store, guid);
  if (!d) return;
  pad_binds_copy_defaults(spec, d->bindings);
  pad_binds_write(store, store->path);
}

// An empty or null name keeps the old one, and a negative deadzone selects the profile's default.
// The bindings are not touched.
void pad_binds_save_device(const PadBindSpec *spec, const char *path, const char *guid, const char *name, int custom,
                           int deadzone) {
  PadBindStore *store = pad_binds_load(spec, path);
  PadBindDevice *d = pad_binds_find_or_add(store, guid);
  if (!d) return;
  if (name && *name) copy_text(d->name, sizeof d->name, name);
  d->name_custom = custom != 0;
  d->deadzone = clamp_deadzone(deadzone < 0 ? spec->default_deadzone : deadzone);
  pad_binds_write(store, store->path);
}

// Frees every slot and leaves the files alone; the next load claims a store and reads again.
void pad_binds_forget_all() { memset(pad_stores, 0, sizeof pad_stores); }
