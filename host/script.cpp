// Input scripts (see script.h).
#include "host/script.h"

#include "host/host_switches.h"
#include "host/script_buttons.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "base/input_file.h"
#include "snapshots/dumps.h"
#include "snapshots/state_slots.h"

namespace {

// Plays a text file of timed commands into the running console, frame by frame. script_load turns
// command lines into ScriptEntry records carrying the waits before them, and script_step, meant to
// be called once a frame, walks those entries, does their work and returns the buttons held for
// that frame. Both share g_script, which also holds the forced memory writes and the reasons for
// ending, while g_ops holds the host's callbacks. A hard load error empties the script, whereas a
// malformed turbo or renderer line leaves it already finished.
struct ForcePoke {
  uint32_t address;
  uint8_t *data;
  int length;
};

// The member initialisers are the empty state, and script_reset assigns a fresh ScriptState to get
// back to it, so a new field needs an initialiser here.
struct ScriptState {
  ScriptEntry *entries = nullptr;
  int count = 0;
  int capacity = 0;
  // Entry being played; it equals count once the last entry has ended, and finished is not set by
  // that alone.
  int index = 0;
  int phase = 0;      // 1 counting the delay down, 0 running
  int remaining = 0;  // of the phase
  bool finished = false;
  bool timed_out = false;
  uint32_t connection = 0;
  int bad_line = 0;  // first malformed Turbo or renderer line, 0 when none
  bool failed = false;  // a state load did not happen: the run ends with status 1
  char fail_reason[96] = "";
  ForcePoke *pokes = nullptr;
  int poke_count = 0;
  int poke_capacity = 0;
};

ScriptState g_script;
ScriptHostOps g_ops;

// Tells the entries that use up a frame from those script_step runs in passing (until, dump,
// turbo, renderer, quit). A press has no command flag, only button bits in the low 24.
bool is_frame_taking(uint32_t kind) {
  if (kind & (kScriptLoadState | kScriptPoke | kScriptForcePoke | kScriptReset)) return true;
  return (kind & 0x0F000000u) == 0;  // a press
}

bool add_entry(const ScriptEntry &e) {
  if (g_script.count == g_script.capacity) {
    int cap = g_script.capacity ? g_script.capacity * 2 : 64;
    // The result goes to a temporary because a failed realloc leaves the old array alive, and
    // script_reset must still be able to free it. Growth may move the array, so pointers to
    // entries do not survive an add.
    void *p = std::realloc(g_script.entries, sizeof(ScriptEntry) * (size_t)cap);
    if (!p) return false;
    g_script.entries = (ScriptEntry *)p;
    g_script.capacity = cap;
  }
  g_script.entries[g_script.count++] = e;
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An even, non-zero number of hex digits into a new buffer; null otherwise.
uint8_t *parse_hex_bytes(const char *hex, int *length) {
  // Digits are all checked before the allocation, so no failure path has a buffer to free. "0aFF"
  // gives the bytes 0A FF and length 2, and the caller owns the buffer.
  size_t n = std::strlen(hex);
  if (n == 0 || (n & 1)) return nullptr;
  for (size_t i = 0; i < n; i++)
    if (hex_digit(hex[i]) < 0) return nullptr;
  uint8_t *out = (uint8_t *)std::malloc(n / 2);
  if (!out) return nullptr;
  for (size_t i = 0; i < n / 2; i++)
    out[i] = (uint8_t)(hex_digit(hex[2 * i]) << 4 | hex_digit(hex[2 * i + 1]));
  *length = (int)(n / 2);
  return out;
}

// The sum is made in 64 bits so that a large address cannot wrap back into range. Two bytes at
// 1FFFF end at 20001 and are refused, one byte there fits.
bool fits_wram(uint32_t address, int length) {
  return length > 0 && address < kWramSize && (uint64_t)address + (uint64_t)length <= kWramSize;
}

// Steps to the following entry and arms its delay. Past the last entry there is none to read, so
// remaining becomes 0.
void next_entry() {
  g_script.index++;
  g_script.phase = 1;
  g_script.remaining = g_script.index < g_script.count ? g_script.entries[g_script.index].delay : 0;
}

void add_forcepoke(const ScriptEntry &e) {
  if (g_script.poke_count == g_script.poke_capacity) {
    int cap = g_script.poke_capacity ? g_script.poke_capacity * 2 : 8;
    void *p = std::realloc(g_script.pokes, sizeof(ForcePoke) * (size_t)cap);
    if (!p) return;
    g_script.pokes = (ForcePoke *)p;
    g_script.poke_capacity = cap;
  }
  // The list shares the entry's bytes; entries live as long as the script.
  g_script.pokes[g_script.poke_count++] = ForcePoke{e.address, e.data, e.length};
}

}  // namespace

// The callbacks are copied, so the caller's struct need not outlive the call. Null clears them,
// and script_step tests each pointer before using it.
void script_set_host_ops(const ScriptHostOps *ops) {
  if (ops)
    g_ops = *ops;
  else
    g_ops = ScriptHostOps{};
}

namespace {

constexpr int kScriptLineMax = 255;  // characters of one line, its line end not counted
constexpr int kScriptMaxWords = 8;

// Fails the load with "script: line N: ..." on standard error.
__attribute__((format(printf, 2, 3))) void load_error(int line_no, const char *format, ...) {
  // Only prints the message; the load fails because the caller then clears ok. Turbo and renderer
  // errors print here too but let the load go on.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "script: line %d: %s\n", line_no, text);
}

// A whole decimal number (an optional sign, then digits only) within
// [lo, hi]; false for anything else, never wrapping.
bool parse_decimal(const char *text, int64_t lo, int64_t hi, int64_t *out) {
  const char *p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // A sign with no digit after it is refused here.
  if (!*p) return false;
  int64_t v = 0;
  for (; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Tested after each digit, so v stays small enough that the next multiplication by ten cannot
    // overflow 64 bits.
    if (v > (int64_t)1 << 40) return false;  // far beyond every range asked for
  }
  if (negative) v = -v;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// A whole hexadecimal number (an optional "0x") at most max; false for
// anything else.
bool parse_hex_number(const char *text, uint32_t max, uint32_t *out) {
  const char *p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  // Refuses an empty text and a bare "0x" alike.
  if (!*p) return false;
  uint64_t v = 0;
  for (; *p; p++) {
    int d = hex_digit(*p);
    if (d < 0) return false;
    v = v * 16 + (uint64_t)d;
    // Stopping at the first excess keeps v within 64 bits however long the text is. With max FF,
    // "1FF" passes 1 and 1F and fails at 1FF, while "00FF" is accepted.
    if (v > max) return false;
  }
  *out = (uint32_t)v;
  return true;
}

// Splits the line into blank-separated words (the line is cut in place).
int split_words(char *line, char **words) {
  int n = 0;
  char *p = line;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\v' || *p == '\f') p++;
    if (!*p) break;
    // Only the first eight pointers are stored; the count of nine tells the caller that there were
    // more, and must not be used to index words.
    if (n == kScriptMaxWords) return n + 1;  // more than any command takes
    words[n++] = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\v' && *p != '\f') p++;
    if (*p) *p++ = 0;
  }
  return n;
}

// A dump name lands inside the dump folder: no path separators, no "..",
// not empty, at most 63 characters.
bool dump_name_ok(const char *name) {
  if (!name[0] || std::strlen(name) > 63) return false;
  // The colon is refused along with both slashes, which also rules out drive prefixes on Windows.
  if (std::strpbrk(name, "/\\:")) return false;
  return std::strstr(name, "..") == nullptr;
}

// Reads one line of at most kScriptLineMax characters into line (without its
// line end). 0 at the end of the file, -1 for a longer line (the rest of it
// is consumed), 1 otherwise.
int read_line(FILE *f, char *line, size_t size) {
  if (!std::fgets(line, (int)size, f)) return 0;
  size_t n = std::strlen(line);
  // A line end in the buffer proves the whole line was read. Both "\n" and "\r\n" are taken off
  // before the length is judged, so 255 characters pass with either.
  if (n > 0 && line[n - 1] == '\n') {
    line[--n] = 0;
    if (n > 0 && line[n - 1] == '\r') line[--n] = 0;
    return n > (size_t)kScriptLineMax ? -1 : 1;
  }
  // The last line of a file may lack its line end and still counts as a line.
  if (std::feof(f)) {
    if (n > 0 && line[n - 1] == '\r') line[--n] = 0;
    return n > (size_t)kScriptLineMax ? -1 : 1;
  }
  int c;
  // Skips what is left of the long line so that the next read starts on a new one.
  while ((c = std::fgetc(f)) != EOF && c != '\n') {
  }
  return -1;
}

// Entries own their data bytes, and the forced pokes point to the same bytes, so the poke list
// must be dropped together with the entries.
void free_entries() {
  for (int i = 0; i < g_script.count; i++) std::free(g_script.entries[i].data);
  std::free(g_script.entries);
  g_script.entries = nullptr;
  g_script.count = g_script.capacity = 0;
}

}  // namespace

// Parses the file in one pass. True means the file was read without a hard error, even if it held
// no commands, so callers learn from script_active whether there is something to play.
bool script_load(const char *path) {
  // Opened without blocking: a folder, a FIFO or a device is no script.
  FILE *f = path ? input_file_fopen(path, kInputScriptCap) : nullptr;
  if (!f) {
    // A name with nothing at it is plain; anything else says what it is
    // (a folder, a link to nothing, a FIFO...).
    const bool plain = !path || std::strcmp(input_file_reason(), "no such file") == 0;
    std::fprintf(stderr, "script: cannot open '%s'%s%s\n", path ? path : "", plain ? "" : ": ",
                 plain ? "" : input_file_reason());
    return false;
  }
  // Room for the longest accepted line, its line end and one more character
  // that shows the line is too long.
  char line[kScriptLineMax + 4];
  int64_t pending_delay = 0;
  bool saw_wait = false;  // a "wait" line, taken or not
  int line_no = 0;
  bool ok = true;
  for (;;) {
    const int got_line = read_line(f, line, sizeof line);
    if (got_line == 0) break;
    line_no++;
    // A byte order mark can only stand at the start of the file, and left there it would become
    // part of the first command's name.
    if (line_no == 1) input_text_drop_bom(line);
    if (got_line < 0) {
      load_error(line_no, "line longer than %d characters", kScriptLineMax);
      ok = false;
      break;
    }
    if (char *hash = std::strchr(line, '#')) *hash = 0;
    // split_words cuts line into pieces, so error messages need this untouched copy.
    char shown[kScriptLineMax + 4];
    std::snprintf(shown, sizeof shown, "%s", line);
    {
      size_t n = std::strlen(shown);
      while (n > 0 && (shown[n - 1] == ' ' || shown[n - 1] == '\t')) shown[--n] = 0;
    }
    char *w[kScriptMaxWords] = {};
    const int words = split_words(line, w);
    if (words == 0) continue;
    const char *cmd = w[0];

    // Argument counts: min..max words after the command.
    struct Shape {
      const char *name;
      int min, max;
      const char *usage;
    };
    // Turbo and renderer accept every word count here (split_words gives at most nine words, so
    // eight arguments) so that a wrong one reaches their own branches, which end the script
    // instead of failing the load.
    static const Shape kShapes[] = {
        {"wait", 1, 1, "wait FRAMES"},
        {"press", 1, 2, "press BUTTONS [FRAMES]"},
        {"turbo", 0, 8, "turbo on|off"},
        {"renderer", 0, 8, "renderer toggle"},
        {"loadstate", 1, 1, "loadstate SLOT"},
        {"reset", 0, 0, "reset"},
        {"forcepoke", 2, 2, "forcepoke ADDR HEX"},
        {"poke", 2, 2, "poke ADDR HEX"},
        {"pokefor", 3, 3, "pokefor ADDR HEX FRAMES"},
        {"until", 3, 4, "until ADDR ==|!= VALUE [TIMEOUT]"},
        {"until16", 3, 4, "until16 ADDR ==|!= VALUE [TIMEOUT]"},
        {"dump", 1, 1, "dump NAME"},
        {"quit", 0, 0, "quit"},
    };
    const Shape *shape = nullptr;
    for (const Shape &s : kShapes)
      if (std::strcmp(cmd, s.name) == 0) shape = &s;
    if (!shape) {
      load_error(line_no, "unknown command '%s'", cmd);
      ok = false;
      break;
    }
    const int args = words - 1;
    if (args < shape->min) {
      load_error(line_no, "missing argument (%s): %s", shape->usage, shown);
      ok = false;
      break;
    }
    if (args > shape->max) {
      load_error(line_no, "too many arguments (%s): %s", shape->usage, shown);
      ok = false;
      break;
    }

    constexpr int64_t kIntMax = 2147483647;
    int64_t number = 0;
    if (std::strcmp(cmd, "wait") == 0) {
      saw_wait = true;
      if (!parse_decimal(w[1], 0, kIntMax, &number)) {
        load_error(line_no, "bad frame count '%s' (0 to %lld)", w[1], (long long)kIntMax);
        ok = false;
        break;
      }
      // Both numbers are at most 2147483647 and are added in 64 bits, so the sum is exact. The
      // check keeps the later cast of the delay to int in range.
      if (pending_delay + number > kIntMax) {
        load_error(line_no, "waits add up to more than %lld frames", (long long)kIntMax);
        ok = false;
        break;
      }
      // Waits make no entry of their own: "wait 10", "wait 5", "press ..." gives one press with a
      // delay of 15.
      pending_delay += number;
      continue;
    }

    ScriptEntry e{};
    // One frame is the default for a press without a count and for a plain poke.
    e.frames = 1;
    e.delay = (int)pending_delay;
    bool accept = true;
    if (std::strcmp(cmd, "press") == 0) {
      uint32_t bits = 0;
      char bad[64] = {0};
      if (!script_parse_buttons_checked(w[1], &bits, bad, sizeof bad)) {
        if (bad[0])
          load_error(line_no, "unknown button '%s'", bad);
        else
          load_error(line_no, "bad button list '%s'", w[1]);
        ok = false;
        break;
      }
      // Keeps the buttons in the low 24 bits, clear of the bits that is_frame_taking tests to tell
      // a press from a command.
      e.kind = bits & 0xFFFFFFu;
      if (args >= 2) {
        if (!parse_decimal(w[2], 0, kIntMax, &number)) {
          load_error(line_no, "bad frame count '%s' (0 to %lld)", w[2], (long long)kIntMax);
          ok = false;
          break;
        }
        e.frames = (int)number;
      }
      // Collected while loading, so the answer is complete before the first step. The low twelve
      // button bits set bit 0, the upper twelve bit 1.
      if (e.kind & 0xFFFu) g_script.connection |= 1;
      if (e.kind & 0xFFF000u) g_script.connection |= 2;
    } else if (std::strcmp(cmd, "turbo") == 0) {
      if (args == 1 && (std::strcmp(w[1], "on") == 0 || std::strcmp(w[1], "off") == 0)) {
        e.kind = kScriptTurboOrRenderer | (std::strcmp(w[1], "on") == 0 ? 1u : 0u);
      } else {
        load_error(line_no, "expected 'turbo on' or 'turbo off': %s", shown);
        // Keeps the first bad line only, since finished is set right after it. Loading goes on,
        // but script_step will play no entry.
        if (!g_script.finished) g_script.bad_line = line_no;
        g_script.finished = g_script.timed_out = true;
        accept = false;
      }
    } else if (std::strcmp(cmd, "renderer") == 0) {
      if (args == 1 && std::strcmp(w[1], "toggle") == 0) {
        // Shares its kind with turbo; the command field is what tells the two apart in
        // script_step.
        e.kind = kScriptTurboOrRenderer;
        e.command = kScriptRendererCommand;
      } else {
        load_error(line_no, "expected 'renderer toggle': %s", shown);
        if (!g_script.finished) g_script.bad_line = line_no;
        g_script.finished = g_script.timed_out = true;
        accept = false;
      }
    } else if (std::strcmp(cmd, "loadstate") == 0) {
      if (!parse_decimal(w[1], 0, kScriptSlotMax, &number)) {
        load_error(line_no, "bad slot '%s' (0 to %d)", w[1], kScriptSlotMax);
        ok = false;
        break;
      }
      e.kind = kScriptLoadState | (uint32_t)number;
    } else if (std::strcmp(cmd, "reset") == 0) {
      e.kind = kScriptReset;
    } else if (std::strcmp(cmd, "forcepoke") == 0 || std::strcmp(cmd, "poke") == 0 ||
               std::strcmp(cmd, "pokefor") == 0) {
      uint32_t address = 0;
      if (!parse_hex_number(w[1], kWramSize - 1, &address)) {
        load_error(line_no, "bad address '%s' (hexadecimal, 0 to 1FFFF)", w[1]);
        ok = false;
        break;
      }
      int length = 0;
      uint8_t *bytes = std::strlen(w[2]) <= 255 ? parse_hex_bytes(w[2], &length) : nullptr;
      if (!bytes) {
        load_error(line_no, "bad bytes '%s' (an even number of hexadecimal digits)", w[2]);
        ok = false;
        break;
      }
      // The address alone was in range, but the bytes after it may not be. They belong to no entry
      // yet, so each error path from here has to free them.
      if (!fits_wram(address, length)) {
        std::free(bytes);
        load_error(line_no, "%d bytes at %05X run past the end of work RAM (1FFFF)", length,
                   (unsigned)address);
        ok = false;
        break;
      }
      e.address = address;
      e.data = bytes;
      e.length = length;
      // Of the three commands that get here, only forcepoke starts with f.
      if (cmd[0] == 'f') {
        e.kind = kScriptForcePoke;
      } else {
        e.kind = kScriptPoke;
        if (std::strcmp(cmd, "pokefor") == 0) {
          if (!parse_decimal(w[3], -kIntMax - 1, kIntMax, &number)) {
            std::free(bytes);
            load_error(line_no, "bad frame count '%s'", w[3]);
            ok = false;
            break;
          }
          // Zero and negative counts are accepted and mean one frame.
          e.frames = number >= 1 ? (int)number : 1;
        }
      }
    } else if (std::strcmp(cmd, "until") == 0 || std::strcmp(cmd, "until16") == 0) {
      // Index 5 is the '1' of "until16" and the closing zero of "until".
      const int width = cmd[5] == '1' ? 2 : 1;
      uint32_t address = 0, value = 0;
      // The width counts too: until16 at 1FFFF is refused because its second byte would lie at
      // 20000.
      if (!parse_hex_number(w[1], kWramSize - 1, &address) || !fits_wram(address, width)) {
        load_error(line_no, "bad address '%s' (hexadecimal, %d byte%s below 20000)", w[1], width,
                   width == 2 ? "s" : "");
        ok = false;
        break;
      }
      if (std::strcmp(w[2], "==") != 0 && std::strcmp(w[2], "!=") != 0) {
        load_error(line_no, "bad operator '%s' (== or !=)", w[2]);
        ok = false;
        break;
      }
      if (!parse_hex_number(w[3], width == 2 ? 0xFFFFu : 0xFFu, &value)) {
        load_error(line_no, "bad value '%s' (hexadecimal, 0 to %s)", w[3], width == 2 ? "FFFF" : "FF");
        ok = false;
        break;
      }
      int timeout = kScriptUntilDefaultTimeout;
      if (args >= 4) {
        if (!parse_decimal(w[4], 0, kIntMax, &number)) {
          load_error(line_no, "bad timeout '%s' (0 to %lld frames)", w[4], (long long)kIntMax);
          ok = false;
          break;
        }
        timeout = (int)number;
      }
      e.kind = kScriptUntil;
      e.address = address;
      e.width = (uint8_t)width;
      e.not_equal = w[2][0] == '!';
      e.value = (uint16_t)value;
      e.timeout = timeout;
    } else if (std::strcmp(cmd, "dump") == 0) {
      if (!dump_name_ok(w[1])) {
        load_error(line_no,
                   "bad dump name '%s' (1 to 63 characters, no path separator, no '..')", w[1]);
        ok = false;
        break;
      }
      e.kind = kScriptDump;
      std::snprintf(e.name, sizeof e.name, "%s", w[1]);
    } else {  // quit
      e.kind = kScriptQuit;
    }
    if (!accept) continue;
    // From here on the array owns e.data and script_reset frees it; a failed add leaves it to this
    // code.
    if (!add_entry(e)) {
      std::free(e.data);
      load_error(line_no, "out of memory");
      ok = false;
      break;
    }
    // The delay now belongs to the entry just added, so the next one starts from zero.
    pending_delay = 0;
  }
  std::fclose(f);
  if (!ok) {
    // Nothing of a script that failed to load runs.
    script_reset();
    return false;
  }
  if (g_script.count > 0) {
    // Arms the first entry as next_entry does for the later ones.
    g_script.index = 0;
    g_script.phase = 1;
    g_script.remaining = g_script.entries[0].delay;
    std::fprintf(stderr, "script: loaded %d entries from '%s'\n", g_script.count, path);
  } else if (saw_wait) {
    // A wait only delays the command after it: with none, nothing runs.
    std::fprintf(stderr,
                 "script: '%s' holds only waits, with no command after them; the run goes on without a script\n",
                 path);
  } else {
    // Blank or comments only: nothing for the run to do.
    std::fprintf(stderr, "script: '%s' holds no commands; the run goes on without a script\n", path);
  }
  return true;
}

// Writes all forced bytes again in the order they were added, so where two overlap the later one
// wins.
void script_apply_forcepokes() {
  for (int i = 0; i < g_script.poke_count; i++) {
    const ForcePoke &p = g_script.pokes[i];
    if (p.data && fits_wram(p.address, p.length)) std::memcpy(g_ram + p.address, p.data, (size_t)p.length);
  }
}

uint32_t script_step() {
  // Comes before the finished test, so forced bytes keep being written after the script has ended.
  script_apply_forcepokes();
  if (g_script.count == 0 || g_script.finished) return 0;

  // Entries that take no frame run one after another within this call, until one has to wait or a
  // frame-taking entry is reached.
  while (g_script.index < g_script.count) {
    ScriptEntry &e = g_script.entries[g_script.index];
    if (g_script.phase == 1) {
      // With a delay of 5, five calls return 0 and the sixth starts the entry.
      if (g_script.remaining > 0) {
        g_script.remaining--;
        return 0;
      }
      g_script.phase = 0;
      g_script.remaining = e.frames;
    }
    if (is_frame_taking(e.kind)) break;

    if (e.kind & kScriptUntil) {
      uint32_t v = g_ram[e.address];
      // The low byte comes first: 34 at the address and 12 after it compare as 1234.
      if (e.width == 2) v |= (uint32_t)g_ram[e.address + 1] << 8;
      bool match = e.not_equal ? v != e.value : v == e.value;
      if (!match) {
        e.waited++;
        // A timeout of 3 survives three failed checks and ends the script on the fourth; 0 ends it
        // on the first. The condition is tested before the count, so a match at once reports 0
        // frames.
        if (e.waited > e.timeout) {
          std::fprintf(stderr, "script f=%u until %05X timed out after %d frames\n", frame_counter,
                       e.address, e.timeout);
          g_script.finished = g_script.timed_out = true;
        }
        return 0;
      }
      std::fprintf(stderr, "script f=%u until %05X ok after %d frames\n", frame_counter, e.address,
                   e.waited);
    } else if (e.kind & kScriptDump) {
      const uint32_t *pixels = nullptr;
      int pitch = 0, margin = 0, height = 0;
      // Without this callback the dump is still made, with a null picture and zero sizes.
      if (g_ops.dump_frame) g_ops.dump_frame(&pixels, &pitch, &margin, &height);
      const char *dir = host_switches().dump_dir.get();
      int rc = state_dump(dir ? dir : "", e.name, pixels, pitch, margin, height, frame_counter);
      std::fprintf(stderr, "script f=%u dump %s %s\n", frame_counter, e.name, rc == 0 ? "ok" : "partial");
    } else if (e.kind & kScriptTurboOrRenderer) {
      if (e.command != 0) {
        bool now_new = g_ops.toggle_renderer ? g_ops.toggle_renderer() : false;
        std::fprintf(stderr, "script f=%u renderer=%s\n", frame_counter, now_new ? "new" : "reference");
      } else {
        bool on = (e.kind & 1u) != 0;
        if (g_ops.set_turbo) g_ops.set_turbo(on);
        std::fprintf(stderr, "script f=%u turbo %s\n", frame_counter, on ? "on" : "off");
      }
    } else if (e.kind & kScriptQuit) {
      std::fprintf(stderr, "script f=%u quit\n", frame_counter);
      g_script.finished = true;
    }
    next_entry();
    // Quit stops here, before a following entry could run in the same frame.
    if (g_script.finished) return 0;
  }
  if (g_script.index >= g_script.count) return 0;

  ScriptEntry &e = g_script.entries[g_script.index];
  // A used-up entry costs one more call with no buttons. "press ... 2" returns its buttons on two
  // calls and 0 on the third, so two equal presses in a row are seen as separate.
  if (g_script.remaining < 1) {
    next_entry();
    return 0;
  }
  g_script.remaining--;
  if (e.kind & kScriptLoadState) {
    const int slot = (int)(e.kind & kScriptSlotMask);
    // The host's loader is preferred; without one the slot is loaded directly, and only
    // kSlotLoaded counts as success.
    const bool loaded = g_ops.load_slot ? g_ops.load_slot(slot) : snes_state_slot_run(2, slot, false) == kSlotLoaded;
    if (!loaded) {
      // What follows was written for the loaded state: the run stops here.
      // The argument is the file's number; the screen calls it name.
      char name[24];
      state_slot_name(slot, name, sizeof name);
      std::snprintf(g_script.fail_reason, sizeof g_script.fail_reason, "script loadstate %d (%s) failed", slot, name);
      std::fprintf(stderr, "script f=%u loadstate %d (%s): the state was not loaded (missing or refused); stopping\n",
                   frame_counter, slot, name);
      g_script.failed = true;
      g_script.finished = true;
      return 0;
    }
  } else if (e.kind & kScriptReset) {
    if (g_ops.console_reset) g_ops.console_reset();
  } else if (e.kind & kScriptPoke) {
    // Runs on each of the entry's frames, so pokefor with 3 writes the same bytes on three calls.
    if (fits_wram(e.address, e.length)) std::memcpy(g_ram + e.address, e.data, (size_t)e.length);
  } else if (e.kind & kScriptForcePoke) {
    // Only puts the bytes on the list; the next script_apply_forcepokes is the first to write
    // them.
    add_forcepoke(e);
  } else {
    return e.kind & 0xFFFFFFu;
  }
  return 0;
}

// Stays true after the script has finished, because the entries remain until script_reset.
bool script_active() { return g_script.count > 0; }
bool script_finished() { return g_script.finished; }
bool script_timed_out() { return g_script.timed_out; }
bool script_failed() { return g_script.failed; }
uint32_t script_connection_bits() { return g_script.connection; }
int script_entry_count() { return g_script.count; }
// The pointer leads into the entry array and is good only until the script is reset or more
// entries are loaded. An index out of range gives null.
const ScriptEntry *script_entry(int index) {
  return index >= 0 && index < g_script.count ? &g_script.entries[index] : nullptr;
}

// Also stops the forced pokes and clears the ending flags, so script_end_reason has to be asked
// first. The callbacks in g_ops stay.
void script_reset() {
  free_entries();
  std::free(g_script.pokes);
  g_script = ScriptState{};
}

const char *script_end_reason() {
  static char reason[64];
  // Tested first because a malformed line also sets timed_out and would otherwise be reported as
  // an until that timed out.
  if (g_script.bad_line > 0) {
    std::snprintf(reason, sizeof reason, "script line %d malformed", g_script.bad_line);
    return reason;
  }
  if (g_script.failed) return g_script.fail_reason;
  return g_script.timed_out ? "script until timed out" : "script quit";
}
