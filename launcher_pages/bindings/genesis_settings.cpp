/*
 * Keeps keyboard and gamepad bindings for every player in two module-wide tables, loaded together
 * on first use. Loading sets the defaults and then lays the file's "[input.pN]" sections over
 * them; the getters answer from the tables afterwards. A reset changes one player and writes that
 * player's section back into the file, leaving the other lines in place. The tables are not tied
 * to a path, so a different path on a later get has no effect until genesis_settings_forget is
 * called.
 */
#include "launcher_pages/bindings/genesis_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/input_file.h"
#include "launcher_pages/formats/ini_lines.h"

// The position here is the action number that indexes both binding tables and their defaults, and
// the spelling is what follows "key." and "pad." in the file.
const char *const kGenesisActionNames[kGenesisActions] = {"Up", "Down", "Left", "Right", "A",    "B",
                                                          "C",  "Start", "X",   "Y",     "Z",    "Mode"};
static const int32_t kGenesisKeyDefaults[2][kGenesisActions] = {{82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42},
                                                                {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56}};
static const int32_t kGenesisPadDefaults[kGenesisActions] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

static int32_t genesis_keys[kGenesisPlayers][kGenesisActions];
// Kind 0 is unbound, 1 a button and 2 an axis. The direction counts for an axis only, as -1 or 1.
static GenesisPadBind genesis_pads[kGenesisPlayers][kGenesisActions];
static bool genesis_loaded;

char *genesis_trim(char *text) { return ini_trim(text); }

int genesis_action_index(const char *name) {
  if (!name) return -1;
  for (int a = 0; a < kGenesisActions; a++)
    if (strcmp(name, kGenesisActionNames[a]) == 0) return a;
  return -1;
}

// Only the first two players have default keys; later ones start with 0. The gamepad defaults are
// the same for everyone and are all buttons.
void genesis_player_defaults(int player) {
  if (player < 0 || player >= kGenesisPlayers) return;
  for (int a = 0; a < kGenesisActions; a++) {
    genesis_keys[player][a] = player < 2 ? kGenesisKeyDefaults[player][a] : 0;
    genesis_pads[player][a] = {1, kGenesisPadDefaults[a], 0};
  }
}

// Parsing stops at the first character that is not part of the number, which lets the axis branch
// pass "3:-" and get 3. Text without a number gives 0.
static int32_t genesis_number(const char *s) {
  long v = strtol(s, nullptr, 10);
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v);
}

void genesis_settings_read(const char *path) {
  FILE *f = path ? input_file_fopen(path, kInputTextCap) : nullptr;
  if (!f) return;
  char buf[512];
  int player = -1;
  while (fgets(buf, sizeof buf, f)) {
    char *line = genesis_trim(buf);
    if (!*line || *line == '#' || *line == ';') continue;
    if (*line == '[') {
      char *close = strchr(line, ']');
      if (!close) continue;
      *close = 0;
      player = -1;
      const char *name = line + 1;
      // The zero check at name[8] rejects longer names such as "input.p12". The digit is 1-based
      // and the index 0-based, so "input.p3" selects player 2.
      if (strncmp(name, "input.p", 7) == 0 && name[7] >= '1' && name[7] <= '4' && name[8] == 0) player = name[7] - '1';
      continue;
    }
    if (player < 0) continue;
    char *eq = strchr(line, '=');
    if (!eq) continue;
    *eq = 0;
    char *key = genesis_trim(line);
    char *value = genesis_trim(eq + 1);
    if (strncmp(key, "key.", 4) == 0) {
      const int a = genesis_action_index(key + 4);
      if (a >= 0) genesis_keys[player][a] = genesis_number(value);
    } else if (strncmp(key, "pad.", 4) == 0) {
      const int a = genesis_action_index(key + 4);
      if (a < 0) continue;
      GenesisPadBind &b = genesis_pads[player][a];
      // Cleared before the value is examined, so "none" or an unknown form unbinds the action
      // instead of keeping the default.
      b = {0, 0, 0};
      if (strncmp(value, "button:", 7) == 0) {
        b = {1, genesis_number(value + 7), 0};
      } else if (strncmp(value, "axis:", 5) == 0) {
        // The "axis:" prefix guarantees that a colon is found. "axis:3:-" gives number 3 and
        // direction -1; in "axis:3" the last colon is the one in the prefix, the character after
        // it is '3', and the direction becomes 1.
        const char *last = strrchr(value, ':');
        b = {2, genesis_number(value + 5), last[1] == '-' ? -1 : 1};
      }
    }
  }
  fclose(f);
}

static void genesis_ensure(const char *path) {
  if (genesis_loaded) return;
  for (int p = 0; p < kGenesisPlayers; p++) genesis_player_defaults(p);
  genesis_settings_read(path);
  genesis_loaded = true;
}

int32_t genesis_key_get(const char *path, int player, int action) {
  if (player < 0 || player >= kGenesisPlayers || action < 0 || action >= kGenesisActions) return 0;
  genesis_ensure(path);
  return genesis_keys[player][action];
}

// An invalid player or action yields three zeros, the same as an unbound action. Each output
// pointer may be null.
void genesis_pad_get(const char *path, int player, int action, int32_t *kind, int32_t *number, int32_t *direction) {
  GenesisPadBind b = {0, 0, 0};
  if (player >= 0 && player < kGenesisPlayers && action >= 0 && action < kGenesisActions) {
    genesis_ensure(path);
    b = genesis_pads[player][action];
  }
  if (kind) *kind = b.kind;
  if (number) *number = b.number;
  if (direction) *direction = b.direction;
}

// Lines of the file as the writer reads them: 511 characters at most, CR and
// LF cut (a longer line is read in pieces).
static void genesis_read_lines(const char *path, std::vector<std::string> *lines) {
  lines->clear();
  FILE *f = path ? input_file_fopen(path, kInputTextCap) : nullptr;
  if (!f) return;
  char buf[512];
  while (fgets(buf, sizeof buf, f)) {
    size_t n = strlen(buf);
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n')) buf[--n] = 0;
    lines->emplace_back(buf, n);
  }
  fclose(f);
}

// Returns the string's length for a blank line. That is still a valid start for
// std::string::compare, so callers need no separate check for empty lines.
static size_t skip_blanks(const std::string &s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  return i;
}

// Merges the player's bindings from the tables into the file, and expects the tables to be loaded
// already. keys and mine run in parallel: keys[k] is the name searched for and mine[k] the full
// line that takes its place.
void genesis_settings_write_player(const char *path, int player) {
  if (!path || !*path || player < 0 || player >= kGenesisPlayers) return;
  std::vector<std::string> lines;
  genesis_read_lines(path, &lines);
  std::vector<std::string> keys, mine;
  char buf[96];
  for (int a = 0; a < kGenesisActions; a++) {
    keys.push_back(std::string("key.") + kGenesisActionNames[a]);
    snprintf(buf, sizeof buf, "key.%s = %d", kGenesisActionNames[a], int(genesis_keys[player][a]));
    mine.push_back(buf);
  }
  for (int a = 0; a < kGenesisActions; a++) {
    const GenesisPadBind &b = genesis_pads[player][a];
    char value[48];
    if (b.kind == 1)
      snprintf(value, sizeof value, "button:%d", int(b.number));
    else if (b.kind == 2)
      snprintf(value, sizeof value, "axis:%d:%c", int(b.number), b.direction < 0 ? '-' : '+');
    else
      snprintf(value, sizeof value, "none");
    keys.push_back(std::string("pad.") + kGenesisActionNames[a]);
    snprintf(buf, sizeof buf, "pad.%s = %s", kGenesisActionNames[a], value);
    mine.push_back(buf);
  }
  const std::string header = "[input.p" + std::to_string(player + 1) + "]";
  // The line count stands for "section not found"; the section is then added at the end of the
  // file, after a blank line if the last line has text.
  size_t start = lines.size();
  for (size_t i = 0; i < lines.size(); i++)
    if (lines[i].compare(skip_blanks(lines[i]), header.size(), header) == 0) {
      start = i;
      break;
    }
  if (start == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back(header);
    for (auto &l : mine) lines.push_back(l);
    ini_write_lines(path, lines);
    return;
  }
  // end is the first line past the section: the next line that opens with a bracket, or the end of
  // the file.
  size_t end = start + 1;
  while (end < lines.size()) {
    size_t p = skip_blanks(lines[end]);
    if (p < lines[end].size() && lines[end][p] == '[') break;
    end++;
  }
  for (size_t k = 0; k < mine.size(); k++) {
    bool replaced = false;
    for (size_t i = start + 1; i < end && !replaced; i++) {
      const std::string &l = lines[i];
      size_t p = skip_blanks(l);
      if (l.compare(p, keys[k].size(), keys[k]) != 0) continue;
      p += keys[k].size();
      while (p < l.size() && (l[p] == ' ' || l[p] == '\t')) p++;
      if (p < l.size() && l[p] == '=') {
        lines[i] = mine[k];
        replaced = true;
      }
    }
    if (replaced) continue;
    // A new line goes after the last line with text, so blank lines before the next section stay
    // there. With the header at 0, one binding at 1, a blank at 2 and the next header at 3, the
    // insertion point is 2.
    size_t at = start + 1;
    for (size_t i = start + 1; i < end; i++)
      if (skip_blanks(lines[i]) < lines[i].size()) at = i + 1;
    lines.insert(lines.begin() + long(at), mine[k]);
    // The insertion moved the next section down by one, so the limit must follow or the last line
    // would drop out of the search.
    end++;
  }
  ini_write_lines(path, lines);
}

void genesis_reset_player(const char *path, int player) {
  if (player < 0 || player >= kGenesisPlayers) return;
  // Loads before resetting, so that a later first use does not read the file over the new defaults
  // and the other players' bindings are in memory.
  genesis_ensure(path);
  genesis_player_defaults(player);
  genesis_settings_write_player(path, player);
}

// Only the flag is cleared; the old bindings stay in the tables until the next load overwrites
// them.
void genesis_settings_forget() { genesis_loaded = false; }
