/*
 * Gathers which code sites fell back to interpretation, which routines ran from work RAM and what
 * interpreted instructions cost, and writes this out as JSON. A feed call finds or adds a row in
 * the tables; a site's first counted hit also appends a line to the journal, while the frame tick
 * flushes the journal and now and then writes a complete checkpoint. One on/off switch, settled
 * from several sources, gates the feeds and the files. Paths are worked out at first need and kept
 * until the next capture begins. Checkpoints need an identity, so coverage_begin_capture must come
 * before them, and coverage_bind_machine before RAM bytes or frame numbers mean anything.
 */
#include "mods/coverage/coverage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/digest.h"
#include "base/environment.h"
#include "base/output_file.h"

// Mirrors the cost table while the switch is on and is null otherwise, so one test of this pointer
// covers both conditions.
CoverageCost *g_coverage_live_costs = nullptr;

namespace {

// ---- switch ----

struct CoverageSwitch {
  int title_default = 0;
  int mod_request = 0;
  // -1 means this source has no say; 0 and 1 force the switch off or on. The same holds for
  // launch_value.
  int config_value = -1;
  int launch_value = -1;
  int expose = 0;
  bool resolved = false;
  bool enabled = false;
  // Names the source that decided the state, for the log line and coverage_source_label().
  const char *label = "default";
};

// ---- capture ----

struct CoverageIdentity {
  char rom_sha256[65];
  char module_id[128];
  char program_digest[65];
  char generation_digest[65];
  char mapper[32];
};

struct CoverageCapture {
  bool prepared = false;
  // The paths were built while the switch was off, so no folders were made. resolve() then has
  // them prepared again once the switch goes on.
  bool prepared_while_off = false;
  // Stays set until the next capture's paths are prepared. It stops a new journal from being
  // opened and adds one to the failures reported in a checkpoint.
  bool failed = false;
  // Counts up through the process and ends the capture id, so two captures begun within the same
  // second still get different ids.
  unsigned capture_number = 0;
  char capture_id[160] = {};
  char checkpoint_path[1024] = {};
  char journal_path[1024] = {};
  // Set when the previous checkpoint could not be moved aside; the next manifest path then carries
  // the capture id so that the old file is not replaced.
  bool id_in_next_path = false;
  FILE *journal = nullptr;
  bool close_registered = false;
  char build_digest[65] = {};
  // Set even when the digest could not be made, so the executable is not read again for every
  // capture.
  bool build_digest_tried = false;
  CoverageIdentity identity = {};
  bool has_identity = false;
  CoverageReasonFn reason = nullptr;
  CoverageDisableHook disable_hook = nullptr;
  // checkpoint clock of the frame tick
  bool tick_started = false;
  time_t tick_checkpoint = 0;
  time_t tick_second = 0;
};

struct CoverageTables {
  // Grows by realloc, so a pointer to a row holds only until the next new site is added. Site
  // numbers stay valid until a reset.
  CoverageSite *sites = nullptr;
  uint32_t site_capacity = 0;
  uint32_t *index = nullptr;  // site number + 1, 0 empty
  CoverageRamRoutine routines[COVERAGE_RAM_ROUTINE_LIMIT];
  // Allocated at the first cost sample. Rows are found by probing, so used and unused slots are
  // mixed.
  CoverageCost *costs = nullptr;
  CoverageCounters counters = {};
  uint64_t total_tier_hits = 0;
};

// The running machine's work RAM, frame counter and title id, bound by the
// machine start.
struct CoverageMachine {
  const uint8_t *wram = nullptr;
  const uint32_t *frame_counter = nullptr;
  const char *(*title)() = nullptr;
};

CoverageMachine g_machine;
CoverageSwitch g_switch;
CoverageCapture g_capture;
CoverageTables g_tables;

// Must run after every change to the switch or the table pointer; otherwise the global could go on
// pointing at freed memory or stay set while capture is off.
void sync_live_costs() { g_coverage_live_costs = g_switch.enabled ? g_tables.costs : nullptr; }
uint64_t g_sequence = 0;
char g_journal_buffer[65536];

// The result is later printed inside JSON quotes without escaping, so control characters, quotes
// and backslashes become '_' one for one. A null source gives an empty text, and a long one is cut
// to cap - 1 bytes.
void sanitize_into(char *dst, size_t cap, const char *src) {
  size_t n = 0;
  if (src)
    for (; src[n] && n + 1 < cap; n++) {
      const unsigned char c = (unsigned char)src[n];
      dst[n] = (c < 0x20 || c == 0x7F || c == '"' || c == '\\') ? '_' : (char)c;
    }
  dst[n] = '\0';
}

// The title as a folder and id part: at most 79 characters of a-z, A-Z, 0-9
// and '-', everything else '_'.
void title_part(char out[80], const char *title) {
  if (!title || !*title) title = "unknown";
  size_t n = 0;
  for (; title[n] && n < 79; n++) {
    const unsigned char c = (unsigned char)title[n];
    // The c < 0x80 test keeps out high bytes that a locale may count as letters. Dots and slashes
    // become '_' too, so a title stays one folder name: "AB C.1" gives "AB_C_1".
    out[n] = (std::isalnum(c) && c < 0x80) || c == '-' ? (char)c : '_';
  }
  out[n] = '\0';
}

const char *title_or_unknown(const char *title) { return title && *title ? title : "unknown"; }

// The variable is read once and remembered, so changing it later in the run has no effect. A value
// beginning with 0 means off.
bool verbose() {
  static int v = -1;
  if (v < 0) {
    const char *s = getenv("QUILLMOOR_TIER2_VERBOSE");
    v = s && s[0] != '0' ? 1 : 0;
  }
  return v == 1;
}

// "0" means that no journal path was given, not a file of that name. On false, *out is left unset
// and must not be used.
bool journal_env_path(const char **out) {
  const char *j = environment_text("QUILLMOOR_TIER2_JOURNAL");
  if (!j || !strcmp(j, "0")) return false;
  *out = j;
  return true;
}

void close_journal_at_exit() { coverage_close_journal(); }

// Journal lines wait in a 64 KiB buffer, so a full disk may show up only here; that marks the
// capture as failed.
void flush_journal_now() {
  if (!g_capture.journal) return;
  if (fflush(g_capture.journal) != 0) {
    fprintf(stderr, "[coverage] journal flush failed\n");
    g_capture.failed = true;
  }
}

// Settles the switch; runs the disable hook when a running capture stops.
void resolve() {
  // Sources are applied from weakest to strongest: title default or mod request, config,
  // environment, launch value. With config 0 and QUILLMOOR_TIER2_CAPTURE=1 the switch is on with
  // label "environment"; a launch value of 0 on top turns it off with label "launch".
  bool on = g_switch.title_default || g_switch.mod_request;
  const char *label = g_switch.mod_request ? "mod" : "default";
  if (g_switch.config_value == 0 || g_switch.config_value == 1) {
    on = g_switch.config_value == 1;
    label = "config";
  }
  bool decided = false;
  const char *env = environment_text("QUILLMOOR_TIER2_CAPTURE");
  // The second name is looked at only when the first one yields nothing.
  if (!env) env = environment_text("QUILLMOOR_TIER2");
  if (env) {
    const size_t len = strlen(env);
    if (len < 8) {
      char low[8];
      // i <= len copies the ending zero as well. The length check above keeps this within low: at
      // most 7 characters and the zero.
      for (size_t i = 0; i <= len; i++) low[i] = (char)std::tolower((unsigned char)env[i]);
      if (!strcmp(low, "1") || !strcmp(low, "true") || !strcmp(low, "on") || !strcmp(low, "yes")) {
        on = true;
        decided = true;
      } else if (!strcmp(low, "0") || !strcmp(low, "false") || !strcmp(low, "off") || !strcmp(low, "no")) {
        on = false;
        decided = true;
      } else {
        fprintf(stderr, "[coverage] invalid boolean '%s'; override ignored\n", env);
      }
      if (decided) label = "environment";
    }
  }
  const char *journal;
  // Naming a journal file is enough to turn capture on, but an explicit yes or no in the variables
  // above takes precedence.
  if (!decided && journal_env_path(&journal)) {
    on = true;
    label = "journal environment";
  }
  if (g_switch.launch_value == 0 || g_switch.launch_value == 1) {
    on = g_switch.launch_value == 1;
    label = "launch";
  }
  const bool was_on = g_switch.resolved && g_switch.enabled;
  if (was_on && !on) {
    // The hook runs while enabled is still true, so it can still write a checkpoint; after the
    // assignment below, coverage_checkpoint() would return at once. The flush comes second to
    // include journal lines the hook caused.
    if (g_capture.disable_hook) g_capture.disable_hook();
    flush_journal_now();
  }
  // Paths prepared while off have no folders behind them. Clearing prepared makes the next user
  // build new paths, with a new capture id, and create the folders.
  if (on && g_capture.prepared && g_capture.prepared_while_off) {
    g_capture.prepared = false;
    g_capture.prepared_while_off = false;
  }
  g_switch.enabled = on;
  g_switch.label = label;
  g_switch.resolved = true;
  sync_live_costs();
}

// Hashes the running executable so that exports can be tied to one build. On any failure the
// digest stays empty and is exported that way.
void compute_build_digest() {
  g_capture.build_digest_tried = true;
  char exe[1024];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n < 1 || n > 1023) return;
  // readlink writes no ending zero, which is why one byte of exe was kept free above.
  exe[n] = '\0';
  FILE *f = fopen(exe, "rb");
  if (!f) return;
  struct stat st;
  // An empty file or one above 256 MiB is refused before memory for the whole file is requested.
  if (fstat(fileno(f), &st) != 0 || st.st_size < 1 || st.st_size > (off_t)256 * 1024 * 1024) {
    fclose(f);
    return;
  }
  uint8_t *bytes = (uint8_t *)malloc((size_t)st.st_size);
  if (!bytes) {
    fclose(f);
    return;
  }
  const size_t got = fread(bytes, 1, (size_t)st.st_size, f);
  fclose(f);
  // A short read gives no digest rather than the digest of part of the file.
  if (got == (size_t)st.st_size) {
    uint8_t sum[32];
    digest_sha256(bytes, got, sum);
    digest_hex(sum, 32, g_capture.build_digest);
  }
  free(bytes);
}

// A folder that already exists counts as success. One level is made per call, so outer folders
// must be made first.
bool make_dir(const char *path) { return mkdir(path, 0777) == 0 || errno == EEXIST; }

// Settles the capture id and both file paths once per capture. The file functions call it freely:
// it returns at once until coverage_begin_capture() or resolve() clears prepared.
void prepare_capture(const char *title) {
  if (g_capture.prepared) return;
  if (!g_switch.resolved) resolve();
  g_capture.prepared = true;
  g_capture.prepared_while_off = !g_switch.enabled;
  // Reading and hashing the whole executable is costly, so it is left out while capture is off.
  if (g_switch.enabled && !g_capture.build_digest_tried) compute_build_digest();
  g_capture.failed = false;
  char part[80];
  title_part(part, title);
  g_capture.capture_number++;
  // For the title "AB C", time 1700000000, process 42 and the third capture this gives
  // "AB_C_1700000000_p42_s3".
  snprintf(g_capture.capture_id, sizeof g_capture.capture_id, "%s_%lld_p%ld_s%u", part, (long long)time(nullptr),
           (long)getpid(), g_capture.capture_number);
  bool ok = true;
  int n;
  char *cp = g_capture.checkpoint_path;
  const size_t cap = sizeof g_capture.checkpoint_path;
  // The variable names the file itself, so no title folder is added and no folder is created for
  // it.
  if (const char *manifest = environment_text("QUILLMOOR_TIER2_MANIFEST")) {
    if (g_capture.id_in_next_path) {
      n = snprintf(cp, cap, "%s.%s.json", manifest, g_capture.capture_id);
      g_capture.id_in_next_path = false;
    } else {
      n = snprintf(cp, cap, "%s", manifest);
    }
    // snprintf returns the length the full text needs, so a result of cap or more means the path
    // was cut and must not be used. The other checks of n below work the same way.
    ok = n > 0 && (size_t)n < cap;
  } else {
    char folder[1024];
    if (const char *dir = environment_text("QUILLMOOR_COVERAGE_DIR")) {
      n = snprintf(folder, sizeof folder, "%s", dir);
    } else {
      const char *base = environment_text("LOCALAPPDATA");
      n = snprintf(folder, sizeof folder, "%s/quillmoor-coverage", base ? base : ".");
    }
    ok = n > 0 && (size_t)n < sizeof folder;
    char title_dir[1024];
    if (ok) {
      n = snprintf(title_dir, sizeof title_dir, "%s/%s", folder, part);
      ok = n > 0 && (size_t)n < sizeof title_dir;
    }
    // With capture off, the paths are worked out but nothing is created on disk.
    if (ok && g_switch.enabled) ok = make_dir(folder) && make_dir(title_dir);
    if (ok) {
      n = snprintf(cp, cap, "%s/%s.json", title_dir, g_capture.capture_id);
      ok = n > 0 && (size_t)n < cap;
    }
  }
  if (ok) {
    const char *journal;
    if (journal_env_path(&journal)) {
      n = snprintf(g_capture.journal_path, sizeof g_capture.journal_path, "%s", journal);
    } else {
      // The journal sits beside the checkpoint: "run.json" gives "run.jsonl", and a name without
      // that ending, such as "run.dat", gives "run.dat.jsonl".
      size_t len = strlen(cp);
      if (len >= 5 && !strcmp(cp + len - 5, ".json")) len -= 5;
      n = snprintf(g_capture.journal_path, sizeof g_capture.journal_path, "%.*s.jsonl", (int)len, cp);
    }
    ok = n > 0 && (size_t)n < sizeof g_capture.journal_path;
  }
  fprintf(stderr, "[coverage] %s (%s); export: %s\n", g_switch.enabled ? "enabled" : "disabled", g_switch.label,
          ok ? cp : "");
  if (!ok) {
    // Empty paths make the checkpoint writer and coverage_open_journal() return early, so a path
    // that was cut short is never opened.
    cp[0] = '\0';
    g_capture.journal_path[0] = '\0';
    g_capture.failed = true;
    fprintf(stderr, "[coverage] cannot create capture directory/path\n");
  }
}

// Bit 1 of the mode is the M digit and bit 0 the X digit. Bit 2 is emulation, which is dropped
// here and written separately: mode 6 gives "M1X0" with emulation true.
const char *mx_text(uint8_t mode) {
  static const char *const names[4] = {"M0X0", "M0X1", "M1X0", "M1X1"};
  return names[mode & 3];
}

// The position in the table is the kind number passed to coverage_record_site(), so the order must
// not change.
const char *kind_name(uint8_t kind) {
  static const char *const names[5] = {"indirect_dispatch", "indirect_goto", "bank_miss", "call_gap", "goto_gap"};
  return kind < 5 ? names[kind] : "unknown";
}

// A byte of the work-RAM view of the bus at a 24-bit address (banks $7E and
// $7F, and the low mirror a routine's last bytes can run into), read without
// touching the bus latches.
uint8_t wram_byte(uint32_t addr24) {
  addr24 &= 0xFFFFFF;
  const uint8_t bank = (uint8_t)(addr24 >> 16);
  // Before a machine is bound every byte reads as zero.
  if (!g_machine.wram) return 0;
  // The mask joins the two banks into one 128 KiB range: $7E0010 is offset 0x00010 and $7F0010 is
  // offset 0x10010.
  if ((bank & 0xFE) == 0x7E) return g_machine.wram[addr24 & 0x1FFFF];
  // A routine near the end of bank $7F runs on into $800000, which reads offset 0 of the mirrored
  // first 8 KiB.
  return g_machine.wram[addr24 & 0x1FFF];
}

// This is the 32-bit FNV-1a hash. Hashes are compared with stored ones, so both must cover the
// same number of bytes.
uint32_t fnv1a(const uint8_t *bytes, size_t n) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < n; i++) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

// Both go together because the index holds numbers into the site array. The caller must also zero
// distinct_sites, or coverage_site_at() would accept numbers with no array behind them.
void free_sites() {
  free(g_tables.sites);
  free(g_tables.index);
  g_tables.sites = nullptr;
  g_tables.index = nullptr;
  g_tables.site_capacity = 0;
}

// Adds one instruction and its cycles to the row for this processor, address, mode and emulation
// state. A sample that finds no row is counted as dropped, so the export shows that the totals are
// incomplete.
void record_cost(uint32_t processor, uint32_t pc24, int mode, int emulation, uint32_t cycles) {
  CoverageCounters &k = g_tables.counters;
  if (!g_tables.costs) {
    g_tables.costs = (CoverageCost *)calloc(COVERAGE_COST_SLOTS, sizeof(CoverageCost));
    if (!g_tables.costs) {
      k.dropped_cost_samples++;
      return;
    }
    sync_live_costs();
  }
  const uint8_t m = (uint8_t)(mode & 3), e = emulation ? 1 : 0;
  uint32_t slot = coverage_cost_home_slot(processor, pc24, m, e);
  // The limit of 32 slots bounds the work per sample even when the table is nearly full; beyond it
  // the sample is dropped.
  for (int probe = 0; probe < 32; probe++) {
    CoverageCost &c = g_tables.costs[slot];
    // A free slot is claimed first and then passes the match test below, so new and known rows
    // share the same counting code.
    if (!c.used) {
      c.pc = pc24;
      c.mode = m;
      c.emulation = e;
      c.processor = (uint8_t)processor;
      c.used = 1;
    }
    if (c.pc == pc24 && c.mode == m && c.emulation == e && c.processor == processor) {
      c.instructions++;
      c.cycles += cycles;
      return;
    }
    // The mask wraps from the last slot to the first, which requires a power of two for the table
    // size.
    slot = (slot + 1) & (COVERAGE_COST_SLOTS - 1);
  }
  k.dropped_cost_samples++;
}

// The texts go out unescaped, which relies on sanitize_into() having filtered them when they were
// stored. The output ends with a comma, so the caller must write another member after it.
void write_identity(FILE *f) {
  const CoverageIdentity &id = g_capture.identity;
  fprintf(f,
          "\"identity\":{\"rom_sha256\":\"%s\",\"module_id\":\"%s\",\"program_digest\":\"%s\",\"build_digest\":\"%s\","
          "\"generation_digest\":\"%s\",\"mapper\":\"%s\"},",
          id.rom_sha256, id.module_id, id.program_digest, g_capture.build_digest, id.generation_digest, id.mapper);
}

int32_t frame_now() { return g_machine.frame_counter ? (int32_t)*g_machine.frame_counter : 0; }

const char *bound_title_id() { return g_machine.title ? g_machine.title() : "unknown"; }

}  // namespace

// Only the pointers are kept, so the memory must outlive its use here. wram must cover 128 KiB,
// the range wram_byte() can reach.
void coverage_bind_machine(const uint8_t *wram, const uint32_t *frame_counter, const char *(*title_fn)()) {
  g_machine.wram = wram;
  g_machine.frame_counter = frame_counter;
  g_machine.title = title_fn;
}

// ---- switching ----

void coverage_configure(int expose_package, int config_value, int cli_value) {
  g_switch.expose = expose_package ? 1 : 0;
  // Any value other than 0 or 1 is stored as -1, meaning not given.
  g_switch.config_value = config_value == 0 || config_value == 1 ? config_value : -1;
  g_switch.launch_value = cli_value == 0 || cli_value == 1 ? cli_value : -1;
  resolve();
}

void coverage_set_title_default(int flag) {
  g_switch.title_default = flag ? 1 : 0;
  resolve();
}

void coverage_set_mod_enabled(int flag) {
  const int v = flag ? 1 : 0;
  // Repeating the same request is cheap: it does not read the environment again or print its
  // warning again.
  if (g_switch.resolved && g_switch.mod_request == v) return;
  g_switch.mod_request = v;
  resolve();
}

// The first question settles the switch, so callers need no set-up call beforehand.
bool coverage_enabled() {
  if (!g_switch.resolved) resolve();
  return g_switch.enabled;
}

bool coverage_capture_enabled() { return coverage_enabled(); }
bool coverage_package_exposed() { return g_switch.expose != 0; }

const char *coverage_source_label() {
  if (!g_switch.resolved) resolve();
  return g_switch.label;
}

bool coverage_failed() { return g_capture.failed; }
bool coverage_has_identity() { return g_capture.has_identity; }

// ---- set-up ----

void coverage_set_reason_callback(CoverageReasonFn fn) { g_capture.reason = fn; }
void coverage_set_disable_hook(CoverageDisableHook fn) { g_capture.disable_hook = fn; }

// Saves what was gathered under the current identity and then empties the sites and RAM routines.
// Costs stay until coverage_begin_capture(), which in turn leaves the sites alone. When changing
// games, reset first, or the old rows would be exported under the new identity.
void coverage_reset() {
  if (g_capture.has_identity) coverage_checkpoint(bound_title_id());
  free_sites();
  CoverageCounters &k = g_tables.counters;
  // The dropped count belongs to the cost table, which this reset keeps, so it must survive with
  // it.
  const uint64_t dropped = k.dropped_cost_samples;
  k = CoverageCounters{};
  k.dropped_cost_samples = dropped;
  g_tables.total_tier_hits = 0;
}

void coverage_begin_capture(const char *rom_sha256, const char *module_id, const char *program_digest,
                            const char *mapper) {
  // An open journal still writes to the old capture's path. Once it is closed, the next journal
  // line opens the new one.
  if (g_capture.journal) {
    if (fclose(g_capture.journal) != 0) {
      fprintf(stderr, "[coverage] journal close failed\n");
      g_capture.failed = true;
    }
    g_capture.journal = nullptr;
  }
  // A manifest variable gives every capture the same path, so the earlier checkpoint is moved
  // aside first: "run.json" becomes "run.json.<capture id>.previous.json". Paths built from the
  // capture id do not clash and need no move.
  if (g_capture.has_identity && g_capture.prepared && g_capture.checkpoint_path[0] &&
      environment_text("QUILLMOOR_TIER2_MANIFEST")) {
    struct stat st;
    if (stat(g_capture.checkpoint_path, &st) == 0) {
      char archived[1200];
      const int n = snprintf(archived, sizeof archived, "%s.%s.previous.json", g_capture.checkpoint_path,
                             g_capture.capture_id);
      if (n <= 0 || (size_t)n >= sizeof archived || rename(g_capture.checkpoint_path, archived) != 0) {
        fprintf(stderr, "[coverage] could not archive prior checkpoint: %s\n", g_capture.checkpoint_path);
        g_capture.id_in_next_path = true;
      }
    }
  }
  g_capture.prepared = false;
  g_capture.prepared_while_off = false;
  g_capture.checkpoint_path[0] = '\0';
  g_capture.journal_path[0] = '\0';
  free(g_tables.costs);
  g_tables.costs = nullptr;
  // Must follow the free directly, since the global may still hold the old table.
  sync_live_costs();
  g_tables.counters.dropped_cost_samples = 0;
  CoverageIdentity &id = g_capture.identity;
  sanitize_into(id.rom_sha256, sizeof id.rom_sha256, rom_sha256);
  sanitize_into(id.module_id, sizeof id.module_id, module_id ? module_id : "main");
  sanitize_into(id.program_digest, sizeof id.program_digest, program_digest);
  sanitize_into(id.mapper, sizeof id.mapper, mapper && *mapper ? mapper : "unknown");
  // Without a ROM digest there is no identity, and coverage_checkpoint() then writes nothing.
  g_capture.has_identity = id.rom_sha256[0] != '\0';
}

// coverage_begin_capture() does not touch this text, so it carries over to later captures until it
// is set again.
void coverage_set_generation_digest(const char *text) {
  sanitize_into(g_capture.identity.generation_digest, sizeof g_capture.identity.generation_digest, text);
}

// ---- feeds ----

void coverage_frame_tick() {
  if (!coverage_enabled()) return;
  const time_t now = time(nullptr);
  // The first tick only starts both clocks, so no checkpoint is written straight after the start.
  if (!g_capture.tick_started) {
    g_capture.tick_started = true;
    g_capture.tick_checkpoint = now;
    g_capture.tick_second = now;
  }
  // Flushes at most once per clock second, however many frames it has. Testing for a difference
  // rather than for a later time keeps this working when the clock is set back.
  if (now != g_capture.tick_second) {
    g_capture.tick_second = now;
    coverage_flush_journal();
  }
  if (now - g_capture.tick_checkpoint > COVERAGE_CHECKPOINT_SECONDS) {
    coverage_checkpoint(bound_title_id());
    g_capture.tick_checkpoint = now;
  }
}

void coverage_record_cpu_cost(uint32_t pc24, int mode, int emulation, uint32_t cycles) {
  // Reads the flag directly instead of calling coverage_enabled(), which keeps this frequent path
  // short. Samples that arrive before the switch is first settled are ignored.
  if (!g_switch.enabled) return;
  record_cost(0, pc24 & 0xFFFFFF, mode, emulation, cycles);
}

void coverage_record_cost(int processor, uint32_t pc24, int mode, int emulation, uint32_t cycles) {
  if (!g_switch.enabled) return;
  // The row stores the processor in one byte. Without the mask, 256 would be stored as 0 and never
  // match its own row again.
  record_cost((uint32_t)processor & 0xFF, pc24 & 0xFFFFFF, mode, emulation, cycles);
}

// Numbers start at 1, so a sequence of 0 in a row means that no hit has been numbered yet.
uint64_t coverage_next_sequence() { return ++g_sequence; }

// Counts one interpreted run of a site. Passing observe = 1 only finds or adds the row, so no
// pending hit is counted on top.
void coverage_interpreted_discovery(uint32_t site_pc24, uint32_t target_pc24, int mode, int kind) {
  const int idx = coverage_record_site(site_pc24, target_pc24, mode, kind, 1);
  if (idx < 0) return;
  // The row is looked up after recording because adding a site may have moved the array.
  CoverageSite *row = coverage_site_at(idx);
  if (!row) return;
  row->interpreted_hits++;
  row->sequence = coverage_next_sequence();
  row->last_frame = frame_now();
  coverage_record_ram_routine(target_pc24, site_pc24, mode);
  // Flag 8 marks a row already written to the journal. The counts were raised before this, so a
  // site first seen here is journaled with observed_hits 1, and later hits change only the row in
  // memory.
  if (!(row->flags & 8)) {
    row->flags |= 8;
    coverage_journal_site(row);
  }
}

void coverage_cpu_cost(uint32_t pc24, int mode, int emulation, uint32_t cycles) {
  coverage_record_cpu_cost_fast(pc24, mode, emulation, cycles);
}

const char *coverage_fallback_reason(uint32_t target_pc, int mode) {
  const char *r = g_capture.reason ? g_capture.reason(target_pc, mode) : nullptr;
  return r ? r : "exact_entry_unavailable";
}

// Returns the number of the row for this site, target, mode and kind, adding it if new, or -1 when
// capture is off, the table is full or memory runs out. A negative observe also counts a pending
// hit and journals the row the first time; other values leave the counts alone.
int coverage_record_site(uint32_t site_pc, uint32_t target_pc, int mode, int kind, int observe) {
  if (!coverage_enabled()) return -1;
  CoverageCounters &k = g_tables.counters;
  if (!g_tables.index) {
    g_tables.index = (uint32_t *)calloc(COVERAGE_INDEX_SLOTS, sizeof(uint32_t));
    if (!g_tables.index) {
      k.overflowed_tuples++;
      return -1;
    }
  }
  // The mode keeps its emulation bit here, so the same jump in native and emulation mode makes two
  // sites.
  const uint8_t m = (uint8_t)mode, kd = (uint8_t)kind;
  uint32_t slot =
      ((target_pc * (uint32_t)-34383) ^ ((uint32_t)m << 8) ^ (uint32_t)kd ^ site_pc) & (COVERAGE_INDEX_SLOTS - 1);
  // The index has twice as many slots as the site limit, so a free slot is
  // always found.
  for (;;) {
    const uint32_t v = g_tables.index[slot];
    // An empty slot proves the combination is new, since entries are never removed singly. slot is
    // kept for the store further down.
    if (v == 0) break;
    const CoverageSite &s = g_tables.sites[v - 1];
    if (s.site_pc == site_pc && s.target_pc == target_pc && s.mode == m && s.kind == kd) {
      const int number = (int)(v - 1);
      if (observe < 0) {
        CoverageSite &row = g_tables.sites[number];
        row.pending_hits++;
        row.sequence = coverage_next_sequence();
        if (!(row.flags & 8)) {
          row.flags |= 8;
          coverage_journal_site(&row);
        }
      }
      return number;
    }
    slot = (slot + 1) & (COVERAGE_INDEX_SLOTS - 1);
  }
  const uint32_t number = k.distinct_sites;
  if (number >= COVERAGE_SITE_LIMIT) {
    k.overflowed_tuples++;
    return -1;
  }
  if (number >= g_tables.site_capacity) {
    // Capacity goes 256, 512, 1024 and so on, which keeps the number of moves small.
    const uint32_t cap = g_tables.site_capacity ? g_tables.site_capacity * 2 : 256;
    CoverageSite *grown = (CoverageSite *)realloc(g_tables.sites, (size_t)cap * sizeof(CoverageSite));
    // When realloc fails the old array is still valid and still owned by g_tables.sites, so
    // earlier sites are kept and only this one is lost.
    if (!grown) {
      k.overflowed_tuples++;
      return -1;
    }
    g_tables.sites = grown;
    g_tables.site_capacity = cap;
  }
  CoverageSite &row = g_tables.sites[number];
  // Memory gained through realloc is not cleared, and the hit counts and flags must start at zero.
  memset(&row, 0, sizeof row);
  row.site_pc = site_pc;
  row.target_pc = target_pc;
  row.mode = m;
  row.kind = kd;
  // The reason is asked for once, when the site is first seen; a later change in the callback's
  // answer does not reach this row.
  const char *reason = coverage_fallback_reason(target_pc, mode);
  sanitize_into(row.fallback_reason, sizeof row.fallback_reason, reason);
  row.first_frame = row.last_frame = frame_now();
  // The index is set only after the row exists. Storing it earlier would leave an entry pointing
  // at no row if growing failed.
  g_tables.index[slot] = number + 1;
  k.distinct_sites++;
  if (observe < 0) {
    row.pending_hits++;
    row.sequence = coverage_next_sequence();
    row.flags |= 8;
    coverage_journal_site(&row);
  }
  return (int)number;
}

// The pointer is good until the next new site or reset; keep the number when it is needed for
// longer.
CoverageSite *coverage_site_at(int index) {
  if (index < 0 || (uint32_t)index >= g_tables.counters.distinct_sites) return nullptr;
  return &g_tables.sites[index];
}

// Keeps a copy of code that runs from work RAM, one row per entry address and mode, and watches
// whether that code changes. Entries outside banks $7E and $7F are ignored.
void coverage_record_ram_routine(uint32_t entry_pc, uint32_t caller_pc, int mode) {
  const uint8_t bank = (uint8_t)(entry_pc >> 16);
  if (bank != 0x7E && bank != 0x7F) return;
  CoverageCounters &k = g_tables.counters;
  const uint8_t m = (uint8_t)mode;
  for (uint32_t i = 0; i < k.ram_routines; i++) {
    CoverageRamRoutine &r = g_tables.routines[i];
    if (r.entry_pc != entry_pc || r.mode != m) continue;
    // Hashing 512 bytes on every hit would be slow, so the code is compared on calls 2 to 64 and
    // then on calls 257, 513 and so on. Once a change is found the flag stays set and the
    // comparing stops.
    if (!r.nondeterministic && (r.hits < 64 || r.hits % 256 == 0)) {
      uint8_t bytes[512];
      for (uint32_t b = 0; b < 512; b++) bytes[b] = wram_byte(entry_pc + b);
      if (fnv1a(bytes, 512) != r.hash) r.nondeterministic = 1;
    }
    r.hits++;
    return;
  }
  if (k.ram_routines >= COVERAGE_RAM_ROUTINE_LIMIT) {
    k.ram_routines_overflow++;
    return;
  }
  CoverageRamRoutine &r = g_tables.routines[k.ram_routines++];
  memset(&r, 0, sizeof r);
  r.entry_pc = entry_pc;
  r.first_caller = caller_pc;
  r.mode = m;
  r.first_frame = frame_now();
  // Always takes 512 bytes, since the routine's end is not known here; length stays 0 and the
  // checkpoint reports such a row as not terminated.
  for (uint32_t b = 0; b < 512; b++) r.bytes[b] = wram_byte(entry_pc + b);
  r.hash = fnv1a(r.bytes, 512);
  r.hits = 1;
}

// ---- files ----

const char *coverage_manifest_path(const char *title) {
  // Asking for the path may create the capture's folders. The result is empty when preparing
  // failed.
  prepare_capture(title);
  return g_capture.checkpoint_path;
}

// Unlike the manifest path this prepares nothing, so it is empty until something else has prepared
// the capture.
const char *coverage_journal_path() { return g_capture.journal_path; }

// Opens the journal at first need and then returns the same stream. After one failure, no further
// attempt is made until new paths are prepared.
FILE *coverage_open_journal(const char *title) {
  if (!coverage_enabled()) return nullptr;
  if (g_capture.journal) return g_capture.journal;
  prepare_capture(title);
  if (g_capture.failed || !g_capture.journal_path[0]) return nullptr;
  // Append mode keeps earlier lines when several captures or runs share one journal path.
  FILE *f = fopen(g_capture.journal_path, "a");
  if (!f) {
    fprintf(stderr, "[coverage] cannot open journal: %s\n", g_capture.journal_path);
    g_capture.failed = true;
    return nullptr;
  }
  // The buffer must be set before anything is written, and it is static because the stream may
  // stay open until the process exits.
  setvbuf(f, g_journal_buffer, _IOFBF, sizeof g_journal_buffer);
  g_capture.journal = f;
  // The exit handler is registered once per process; it closes whichever journal is open at that
  // time.
  if (!g_capture.close_registered) {
    g_capture.close_registered = true;
    atexit(close_journal_at_exit);
  }
  return f;
}

void coverage_flush_journal() { flush_journal_now(); }

void coverage_close_journal() {
  if (!g_capture.journal) return;
  if (fclose(g_capture.journal) != 0) {
    fprintf(stderr, "[coverage] journal close failed\n");
    g_capture.failed = true;
  }
  g_capture.journal = nullptr;
}

// Writes the opening brace and the shared members, ending with a comma, so the caller must add at
// least one member and the closing brace. Preparing comes first because the capture id is printed.
void coverage_write_header(FILE *f, const char *title, bool discovery) {
  prepare_capture(title);
  char rom_title[128];
  sanitize_into(rom_title, sizeof rom_title, title_or_unknown(title));
  fprintf(f, "{\"schema\":\"quillmoor tier2 %s v2\",\"capture_id\":\"%s\",\"rom_title\":\"%s\",\"sequence\":%llu,",
          discovery ? "discovery" : "coverage", g_capture.capture_id, rom_title, (unsigned long long)g_sequence);
  write_identity(f);
}

// Writes one complete object with no separator around it, used for both journal lines and the
// checkpoint list. interpreted_hits appears as "observed_hits".
void coverage_write_site(FILE *f, const CoverageSite *s) {
  fprintf(f,
          "{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%s,"
          "\"site_kind\":\"%s\",\"fallback_reason\":\"%s\",\"observed_hits\":%llu,\"completed_hits\":%llu,"
          "\"yielded_hits\":%llu,\"pending_hits\":%llu,\"bail_hits\":%llu,\"sequence\":%llu,"
          "\"first_frame\":%d,\"last_frame\":%d}",
          s->site_pc & 0xFFFFFF, s->target_pc & 0xFFFFFF, mx_text(s->mode), (s->mode & 4) ? "true" : "false",
          kind_name(s->kind), s->fallback_reason, (unsigned long long)s->interpreted_hits,
          (unsigned long long)s->completed_hits, (unsigned long long)s->yielded_hits,
          (unsigned long long)s->pending_hits, (unsigned long long)s->bail_hits, (unsigned long long)s->sequence,
          (int)s->first_frame, (int)s->last_frame);
}

void coverage_journal_site(const CoverageSite *site) {
  if (!site) return;
  const char *title = bound_title_id();
  FILE *f = coverage_open_journal(title);
  if (!f) {
    g_tables.counters.journal_write_failures++;
    return;
  }
  // Every line repeats the full header, so each can be read alone and a journal may mix several
  // captures.
  coverage_write_header(f, title, true);
  fputs("\"row\":", f);
  coverage_write_site(f, site);
  fputs("}\n", f);
  // The error mark stays on the stream, so after one failed write the following lines are counted
  // as failures too.
  if (ferror(f)) g_tables.counters.journal_write_failures++;
}

void coverage_write_discoveries(FILE *f, const char *indent) {
  for (uint32_t i = 0; i < g_tables.counters.distinct_sites; i++) {
    // The separator goes before each row, so the list has no comma after its last entry and an
    // empty list stays valid JSON.
    fputs(i ? ",\n" : "\n", f);
    fputs(indent, f);
    coverage_write_site(f, &g_tables.sites[i]);
  }
}

// Rows come out in slot order, not by address or cost. The closing text ends with a comma, so
// another member must follow.
void coverage_write_costs(FILE *f) {
  fprintf(f, "\"dropped_cost_samples\":%llu,\"costs\":[", (unsigned long long)g_tables.counters.dropped_cost_samples);
  bool first = true;
  if (g_tables.costs)
    for (uint32_t i = 0; i < COVERAGE_COST_SLOTS; i++) {
      const CoverageCost &c = g_tables.costs[i];
      if (!c.used) continue;
      if (!first) fputc(',', f);
      first = false;
      fprintf(f,
              "{\"record_kind\":\"instruction\",\"site_pc24\":0,\"processor\":\"%s\",\"target_pc24\":\"0x%06X\","
              "\"entry_mx\":\"%s\",\"emulation\":%s,\"interpreted_instructions\":%llu,\"guest_cycles\":%llu}",
              c.processor == 1 ? "sa1" : "snes_cpu", c.pc & 0xFFFFFF, mx_text(c.mode), c.emulation ? "true" : "false",
              (unsigned long long)c.instructions, (unsigned long long)c.cycles);
    }
  fputs("],", f);
}

void coverage_write_checkpoint(const char *path, const char *title) {
  if (!coverage_enabled() || !path || !*path) return;
  // The export goes through the output file writer and replaces the old one at the commit, so a
  // failure on the way leaves the previous export in place.
  OutputFile out;
  FILE *f = output_file_begin(out, path) ? output_file_stream(out) : nullptr;
  if (!f) {
    // A valid descriptor means the file was begun but gave no stream, so it has to be given up
    // here.
    if (out.fd >= 0) output_file_abort(out);
    fprintf(stderr, "[coverage] cannot write checkpoint: %s\n", output_file_error());
    return;
  }
  // Taking a new number gives the checkpoint a higher sequence than every row in it.
  coverage_next_sequence();
  coverage_write_header(f, title, false);
  const CoverageCounters &k = g_tables.counters;
  // A failed capture adds one to the reported journal failures, so a journal that could not be
  // opened shows even if no line was counted.
  fprintf(f,
          "\"total_tier_hits\":%llu,\"distinct_sites\":%u,\"overflowed_tuples\":%llu,\"journal_write_failures\":%llu,"
          "\"discoveries\":[",
          (unsigned long long)g_tables.total_tier_hits, k.distinct_sites, (unsigned long long)k.overflowed_tuples,
          (unsigned long long)(k.journal_write_failures + (g_capture.failed ? 1 : 0)));
  coverage_write_discoveries(f, "  ");
  fprintf(f, "],\"ram_routines_overflow\":%llu,\"ram_routines\":[", (unsigned long long)k.ram_routines_overflow);
  for (uint32_t i = 0; i < k.ram_routines; i++) {
    const CoverageRamRoutine &r = g_tables.routines[i];
    // A length of 0 means the end was not found; all 512 stored bytes are then written, with
    // "terminated" false.
    const unsigned len = r.length ? r.length : 512;
    fputs(i ? ",\n  " : "\n  ", f);
    fprintf(f,
            "{\"entry_pc24\":\"0x%06X\",\"likely_len\":%u,\"terminated\":%s,\"hash\":\"0x%08X\",\"hits\":%llu,"
            "\"first_frame\":%d,\"first_caller\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%s,"
            "\"nondeterministic\":%s,\"bytes\":\"",
            r.entry_pc & 0xFFFFFF, len, r.length ? "true" : "false", (unsigned)r.hash, (unsigned long long)r.hits,
            (int)r.first_frame, r.first_caller & 0xFFFFFF, mx_text(r.mode), (r.mode & 4) ? "true" : "false",
            r.nondeterministic ? "true" : "false");
    for (unsigned b = 0; b < len && b < 512; b++) fprintf(f, "%02X", (unsigned)r.bytes[b]);
    fputs("\"}", f);
  }
  fputs("],", f);
  coverage_write_costs(f);
  // This member comes last, so a reader that finds it knows that everything before it was written.
  fputs("\"checkpoint_complete\":true}\n", f);
  if (!output_file_commit(out))
    fprintf(stderr, "[coverage] checkpoint failed; previous export retained: %s (%s)\n", path, output_file_error());
  coverage_flush_journal();
}

void coverage_checkpoint(const char *title) {
  // Without an identity nothing is written, since the export could not be matched to a ROM.
  if (!coverage_enabled() || !g_capture.has_identity) return;
  const char *path = coverage_manifest_path(title);
  coverage_write_checkpoint(path, title);
  if (verbose()) fprintf(stderr, "[tier2] per-run coverage manifest: %s\n", path);
}

// ---- inspection ----

CoverageCounters coverage_counters() { return g_tables.counters; }

const CoverageRamRoutine *coverage_ram_routine_at(int index) {
  if (index < 0 || (uint32_t)index >= g_tables.counters.ram_routines) return nullptr;
  return &g_tables.routines[index];
}

// Null until the first sample. Otherwise it has COVERAGE_COST_SLOTS entries, of which those with
// used 0 are to be skipped, and coverage_begin_capture() frees it.
const CoverageCost *coverage_cost_table() { return g_tables.costs; }

void coverage_reset_for_tests() {
  // The journal is closed first because replacing g_capture below would lose the open stream.
  coverage_close_journal();
  free_sites();
  free(g_tables.costs);
  g_tables.costs = nullptr;
  g_tables.counters = CoverageCounters{};
  g_tables.total_tier_hits = 0;
  // These values describe the process rather than a capture: the exit handler must not be
  // registered twice, and the executable need not be hashed again. The callbacks are cleared,
  // while the bound machine is kept.
  const bool registered = g_capture.close_registered;
  const bool tried = g_capture.build_digest_tried;
  char digest[65];
  memcpy(digest, g_capture.build_digest, sizeof digest);
  g_capture = CoverageCapture{};
  g_capture.close_registered = registered;
  g_capture.build_digest_tried = tried;
  memcpy(g_capture.build_digest, digest, sizeof digest);
  // The new switch is unsettled, so the next question reads the environment again.
  g_switch = CoverageSwitch{};
  g_sequence = 0;
  sync_live_costs();
}
