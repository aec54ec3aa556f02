// Input scripts (see script.h).
#include "host/script.h"

#include "host/script_buttons.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "snapshots/snapshot_services.h"

namespace {

struct ForcePoke {
  uint32_t address;
  uint8_t *data;
  int length;
};

struct ScriptState {
  ScriptEntry *entries = nullptr;
  int count = 0;
  int capacity = 0;
  int index = 0;
  int phase = 0;      // 1 counting the delay down, 0 running
  int remaining = 0;  // of the phase
  bool finished = false;
  bool timed_out = false;
  uint32_t connection = 0;
  ForcePoke *pokes = nullptr;
  int poke_count = 0;
  int poke_capacity = 0;
};

ScriptState g_script;
ScriptHostOps g_ops;

bool is_frame_taking(uint32_t kind) {
  if (kind & (kScriptLoadState | kScriptPoke | kScriptForcePoke | kScriptReset)) return true;
  return (kind & 0x0F000000u) == 0;  // a press
}

bool add_entry(const ScriptEntry &e) {
  if (g_script.count == g_script.capacity) {
    int cap = g_script.capacity ? g_script.capacity * 2 : 64;
    void *p = std::realloc(g_script.entries, sizeof(ScriptEntry) * (size_t)cap);
    if (!p) return false;
    g_script.entries = (ScriptEntry *)p;
    g_script.capacity = cap;
  }
  g_script.entries[g_script.count++] = e;
  return true;
}

// The line without its line end, for messages.
void strip_line_end(char *line) {
  size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An even, non-zero number of hex digits into a new buffer; null otherwise.
uint8_t *parse_hex_bytes(const char *hex, int *length) {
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

bool fits_wram(uint32_t address, int length) {
  return length > 0 && address < kWramSize && (uint64_t)address + (uint64_t)length <= kWramSize;
}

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

void script_set_host_ops(const ScriptHostOps *ops) {
  if (ops)
    g_ops = *ops;
  else
    g_ops = ScriptHostOps{};
}

bool script_load(const char *path) {
  FILE *f = path ? std::fopen(path, "r") : nullptr;
  if (!f) {
    std::fprintf(stderr, "script: cannot open '%s'\n", path ? path : "");
    return false;
  }
  char line[256];
  int pending_delay = 0;
  while (std::fgets(line, sizeof line, f)) {
    // A line longer than the buffer continues as the next read; drop the rest.
    if (!std::strchr(line, '\n') && !std::feof(f)) {
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    }
    if (char *hash = std::strchr(line, '#')) *hash = 0;
    strip_line_end(line);
    char cmd[64] = {0}, arg[64] = {0};
    int number = 0;
    int fields = std::sscanf(line, "%63s %63s %d", cmd, arg, &number);
    if (fields < 1) continue;

    if (std::strcmp(cmd, "wait") == 0) {
      int n = 0;
      if (std::sscanf(line, "%*s %d", &n) == 1) pending_delay += n;
      continue;
    }

    ScriptEntry e{};
    e.frames = 1;
    e.delay = pending_delay;
    bool accept = true;
    if (std::strcmp(cmd, "press") == 0) {
      e.kind = script_parse_buttons(fields >= 2 ? arg : "") & 0xFFFFFFu;
      if (fields >= 3) e.frames = number;
      if (e.kind & 0xFFFu) g_script.connection |= 1;
      if (e.kind & 0xFFF000u) g_script.connection |= 2;
    } else if (std::strcmp(cmd, "turbo") == 0) {
      if (fields >= 2 && (std::strcmp(arg, "on") == 0 || std::strcmp(arg, "off") == 0)) {
        e.kind = kScriptTurboOrRenderer | (std::strcmp(arg, "on") == 0 ? 1u : 0u);
      } else {
        std::fprintf(stderr, "script: expected 'turbo on' or 'turbo off': %s\n", line);
        g_script.finished = g_script.timed_out = true;
        accept = false;
      }
    } else if (std::strcmp(cmd, "renderer") == 0) {
      if (fields >= 2 && std::strcmp(arg, "toggle") == 0) {
        e.kind = kScriptTurboOrRenderer;
        e.command = kScriptRendererCommand;
      } else {
        std::fprintf(stderr, "script: expected 'renderer toggle': %s\n", line);
        g_script.finished = g_script.timed_out = true;
        accept = false;
      }
    } else if (std::strcmp(cmd, "loadstate") == 0) {
      int slot = 0;
      std::sscanf(line, "%*s %d", &slot);
      e.kind = kScriptLoadState | (uint32_t)(slot & 15);
    } else if (std::strcmp(cmd, "reset") == 0) {
      e.kind = kScriptReset;
    } else if (std::strcmp(cmd, "forcepoke") == 0 || std::strcmp(cmd, "poke") == 0 ||
               std::strcmp(cmd, "pokefor") == 0) {
      unsigned address = 0;
      char hex[256] = {0};
      int n = 1;
      int got = std::sscanf(line, "%*s %x %255s %d", &address, hex, &n);
      int length = 0;
      uint8_t *bytes = got >= 2 ? parse_hex_bytes(hex, &length) : nullptr;
      if (!bytes || !fits_wram(address, length)) {
        std::free(bytes);
        accept = false;  // dropped without a message
      } else {
        e.address = address;
        e.data = bytes;
        e.length = length;
        if (cmd[0] == 'f') {
          e.kind = kScriptForcePoke;
        } else {
          e.kind = kScriptPoke;
          if (std::strcmp(cmd, "pokefor") == 0) e.frames = (got >= 3 && n >= 1) ? n : 1;
        }
      }
    } else if (std::strcmp(cmd, "until") == 0 || std::strcmp(cmd, "until16") == 0) {
      unsigned address = 0, value = 0;
      char op[8] = {0};
      int timeout = kScriptUntilDefaultTimeout;
      int got = std::sscanf(line, "%*s %x %7s %x %d", &address, op, &value, &timeout);
      int width = cmd[5] == '1' ? 2 : 1;
      bool ok_op = std::strcmp(op, "==") == 0 || std::strcmp(op, "!=") == 0;
      if (got < 3 || !ok_op || !fits_wram(address, width)) {
        std::fprintf(stderr, "script: bad %s line: %s\n", cmd, line);
        accept = false;
      } else {
        e.kind = kScriptUntil;
        e.address = address;
        e.width = (uint8_t)width;
        e.not_equal = op[0] == '!';
        e.value = (uint16_t)value;
        e.timeout = got >= 4 ? timeout : kScriptUntilDefaultTimeout;
      }
    } else if (std::strcmp(cmd, "dump") == 0) {
      e.kind = kScriptDump;
      if (fields >= 2) std::snprintf(e.name, sizeof e.name, "%s", arg);
    } else if (std::strcmp(cmd, "quit") == 0) {
      e.kind = kScriptQuit;
    } else {
      std::fprintf(stderr, "script: unknown command '%s'\n", cmd);
      accept = false;
    }
    if (!accept) continue;
    if (!add_entry(e)) {
      std::free(e.data);
      continue;
    }
    pending_delay = 0;
  }
  std::fclose(f);
  if (g_script.count > 0) {
    g_script.index = 0;
    g_script.phase = 1;
    g_script.remaining = g_script.entries[0].delay;
    std::fprintf(stderr, "script: loaded %d entries from '%s'\n", g_script.count, path);
  }
  return true;
}

void script_apply_forcepokes() {
  for (int i = 0; i < g_script.poke_count; i++) {
    const ForcePoke &p = g_script.pokes[i];
    if (p.data && fits_wram(p.address, p.length)) std::memcpy(g_ram + p.address, p.data, (size_t)p.length);
  }
}

uint32_t script_step() {
  script_apply_forcepokes();
  if (g_script.count == 0 || g_script.finished) return 0;

  while (g_script.index < g_script.count) {
    ScriptEntry &e = g_script.entries[g_script.index];
    if (g_script.phase == 1) {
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
      if (e.width == 2) v |= (uint32_t)g_ram[e.address + 1] << 8;
      bool match = e.not_equal ? v != e.value : v == e.value;
      if (!match) {
        e.waited++;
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
      if (g_ops.dump_frame) g_ops.dump_frame(&pixels, &pitch, &margin, &height);
      const char *dir = std::getenv("QUILLMOOR_DUMP_DIR");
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
    if (g_script.finished) return 0;
  }
  if (g_script.index >= g_script.count) return 0;

  ScriptEntry &e = g_script.entries[g_script.index];
  if (g_script.remaining < 1) {
    next_entry();
    return 0;
  }
  g_script.remaining--;
  if (e.kind & kScriptLoadState) {
    if (g_ops.load_slot)
      g_ops.load_slot((int)(e.kind & 15u));
    else
      snes_state_slot_command(2, (int)(e.kind & 15u));
  } else if (e.kind & kScriptReset) {
    if (g_ops.console_reset) g_ops.console_reset();
  } else if (e.kind & kScriptPoke) {
    if (fits_wram(e.address, e.length)) std::memcpy(g_ram + e.address, e.data, (size_t)e.length);
  } else if (e.kind & kScriptForcePoke) {
    add_forcepoke(e);
  } else {
    return e.kind & 0xFFFFFFu;
  }
  return 0;
}

bool script_active() { return g_script.count > 0; }
bool script_finished() { return g_script.finished; }
bool script_timed_out() { return g_script.timed_out; }
uint32_t script_connection_bits() { return g_script.connection; }
int script_entry_count() { return g_script.count; }
const ScriptEntry *script_entry(int index) {
  return index >= 0 && index < g_script.count ? &g_script.entries[index] : nullptr;
}

void script_reset() {
  for (int i = 0; i < g_script.count; i++) std::free(g_script.entries[i].data);
  std::free(g_script.entries);
  std::free(g_script.pokes);
  g_script = ScriptState{};
}
