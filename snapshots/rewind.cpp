// Rewind ring. Entries are the process's own save states (without the
// cartridge and check records, which only files need) written into buffers
// that are allocated once and reused; the snapshot of age k (0 = newest)
// lives in slot (head - 1 - k) modulo depth.
//
// The slots (with their thumbnails) and one block holding every slot's state
// buffer are made when the ring is configured, and every page of them is
// written then: the ring's first fill in play meets no fresh page and
// allocates nothing. Freeing the ring keeps both for the next configure
// (a reset or a state load makes the ring again at once), unless that one
// needs other sizes or leaves rewind off.
#include "snapshots/snapshot_switches.h"
#include "snapshots/rewind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "snapshots/osd.h"
#include "snapshots/saves_sram.h"
#include "snapshots/state_file.h"

namespace {

constexpr size_t kMeasureBuffer = 2097152;

struct RewindState {
  bool enabled = true;
  bool configured = false;
  int depth = 60;
  int interval = 6;
  bool host_enable = true;
  bool off_said = false;  // "rewind is off" is said once a run, not at every reconfigure
  int host_depth = 0;
  int host_interval = 0;
  RewindSlot *ring = nullptr;
  int head = 0;
  int count = 0;
  int frames_since_capture = 0;
  size_t snapshot_size = 0;
  uint32_t pending_thumb[kRewindThumbWidth * kRewindThumbHeight];
  bool pending = false;
  // The last frame noted for the thumbnail, made into pending_thumb at the
  // capture that keeps it.
  const uint32_t *frame_pixels = nullptr;
  int frame_width = 0, frame_height = 0;
  bool frame_stale = false;
  bool browsing = false;
  int selection = 0;
};

RewindState g_rw;

// The storage a freed ring leaves for the next one.
struct RewindStore {
  RewindSlot *slots = nullptr;
  int slot_count = 0;
  uint8_t *block = nullptr;
  size_t block_bytes = 0;
};
RewindStore g_spare;
// The block of the ring in use (null while the slots have none yet).
uint8_t *g_block = nullptr;
size_t g_block_bytes = 0;

void release_spare() {
  std::free(g_spare.slots);
  std::free(g_spare.block);
  g_spare = RewindStore{};
}

// Writes a byte in every page of p..p+n-1, so the pages are there before
// play needs them (a store the compiler keeps: the allocator's zero pages
// would otherwise stay unmapped until the first capture reached them).
void touch_pages(void *p, size_t n) {
  volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
  for (size_t i = 0; i < n; i += 4096) v[i] = 0;
  if (n) v[n - 1] = 0;
}

// Bytes of one snapshot, measured once per ring; 0 while no snapshot can be
// written.
size_t measure_snapshot() {
  uint8_t *probe = static_cast<uint8_t *>(std::malloc(kMeasureBuffer));
  if (!probe) return 0;
  const size_t n = snes_state_save_snapshot_mem(probe, kMeasureBuffer);
  std::free(probe);
  if (n == 0) return 0;
  std::fprintf(stderr, "[snes_rewind] snapshot is %zu bytes; ring is %.1f MB\n", n,
               g_rw.depth * (double)n / 1048576.0);
  return n;
}

// Every slot's state buffer in one block, its pages written; false when the
// snapshot cannot be measured yet or the memory is not there.
bool prepare_buffers() {
  if (g_block) return true;
  if (g_rw.snapshot_size == 0) g_rw.snapshot_size = measure_snapshot();
  if (g_rw.snapshot_size == 0) return false;
  const size_t cap = g_rw.snapshot_size + g_rw.snapshot_size / 8 + 4096;
  const size_t bytes = cap * (size_t)g_rw.depth;
  uint8_t *block = nullptr;
  if (g_spare.block && g_spare.block_bytes == bytes) {
    block = g_spare.block;
    g_spare.block = nullptr;
    g_spare.block_bytes = 0;
  } else {
    std::free(g_spare.block);
    g_spare.block = nullptr;
    g_spare.block_bytes = 0;
    block = static_cast<uint8_t *>(std::malloc(bytes));
    if (!block) return false;
    touch_pages(block, bytes);
  }
  g_block = block;
  g_block_bytes = bytes;
  for (int k = 0; k < g_rw.depth; k++) {
    g_rw.ring[k].state = block + (size_t)k * cap;
    g_rw.ring[k].capacity = cap;
  }
  return true;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void make_pending_thumb() {
  if (!g_rw.frame_stale) return;
  g_rw.frame_stale = false;
  const int width = g_rw.frame_width, height = g_rw.frame_height;
  int col[kRewindThumbWidth];  // source column of each thumbnail column
  for (int c = 0; c < kRewindThumbWidth; c++) col[c] = width * c / kRewindThumbWidth;
  for (int r = 0; r < kRewindThumbHeight; r++) {
    const uint32_t *row = g_rw.frame_pixels + (size_t)(height * r / kRewindThumbHeight) * (size_t)width;
    uint32_t *dst = g_rw.pending_thumb + r * kRewindThumbWidth;
    for (int c = 0; c < kRewindThumbWidth; c++) dst[c] = row[col[c]] | 0xFF000000u;
  }
  g_rw.pending = true;
}

int slot_index(int age) { return ((g_rw.head - 1 - age) % g_rw.depth + g_rw.depth) % g_rw.depth; }

}  // namespace

void snes_rewind_set_host_config(int enable, int depth, int interval) {
  g_rw.host_enable = enable != 0;
  if (depth > 0) g_rw.host_depth = depth;
  if (interval > 0) g_rw.host_interval = interval;
}

void snes_rewind_configure() {
  if (g_rw.configured) return;
  g_rw.configured = true;
  const char *off = snapshot_switches().rewind.get();
  if (!g_rw.host_enable || (off && off[0] == '0')) {
    g_rw.enabled = false;
    if (!g_rw.off_said) {
      if (off && off[0] == '0')
        std::fprintf(stderr, "[snes_rewind] rewind is off (QUILLMOOR_REWIND=%s)\n", off);
      else
        std::fprintf(stderr, "[snes_rewind] rewind is off ([Rewind] Enabled = 0)\n");
      g_rw.off_said = true;
    }
    release_spare();
    return;
  }
  const char *d = snapshot_switches().rewind_depth.get();
  const char *i = snapshot_switches().rewind_interval.get();
  g_rw.depth = (d && *d) ? clamp(std::atoi(d), 4, 240) : g_rw.host_depth >= 1 ? g_rw.host_depth : 60;
  g_rw.interval = (i && *i) ? clamp(std::atoi(i), 1, 60) : g_rw.host_interval >= 1 ? g_rw.host_interval : 6;
  if (g_spare.slots && g_spare.slot_count == g_rw.depth) {
    g_rw.ring = g_spare.slots;
    std::memset(g_rw.ring, 0, (size_t)g_rw.depth * sizeof(RewindSlot));
  } else {
    std::free(g_spare.slots);
    g_rw.ring = static_cast<RewindSlot *>(std::calloc((size_t)g_rw.depth, sizeof(RewindSlot)));
    if (g_rw.ring) touch_pages(g_rw.ring, (size_t)g_rw.depth * sizeof(RewindSlot));
  }
  g_spare.slots = nullptr;
  g_spare.slot_count = 0;
  if (!g_rw.ring) {
    std::fprintf(stderr, "[snes_rewind] could not allocate %d slots; disabled\n", g_rw.depth);
    g_rw.enabled = false;
    release_spare();
    return;
  }
  std::fprintf(stderr, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", g_rw.depth,
               g_rw.interval, g_rw.interval * g_rw.depth / 60.0);
  // With a machine loaded the buffers are made now; otherwise at the first
  // capture.
  prepare_buffers();
}

void snes_rewind_free() {
  if (g_rw.ring) {
    release_spare();
    g_spare.slots = g_rw.ring;
    g_spare.slot_count = g_rw.depth;
    g_spare.block = g_block;
    g_spare.block_bytes = g_block_bytes;
  }
  g_block = nullptr;
  g_block_bytes = 0;
  g_rw.ring = nullptr;
  g_rw.head = g_rw.count = g_rw.frames_since_capture = 0;
  g_rw.snapshot_size = 0;
  g_rw.pending = false;
  g_rw.frame_stale = false;
  g_rw.browsing = false;
  g_rw.selection = 0;
  g_rw.configured = false;
  g_rw.enabled = true;
}

void snes_rewind_capture() {
  if (!g_rw.enabled || !g_rw.ring || g_rw.browsing) return;
  if (++g_rw.frames_since_capture < g_rw.interval) return;
  g_rw.frames_since_capture = 0;
  if (!prepare_buffers()) return;
  RewindSlot *slot = &g_rw.ring[g_rw.head];
  const size_t n = snes_state_save_snapshot_mem(slot->state, (size_t)slot->capacity);
  if (n == 0) {
    slot->valid = 0;
    return;
  }
  slot->size = n;
  slot->valid = 1;
  make_pending_thumb();
  if (g_rw.pending) std::memcpy(slot->thumb, g_rw.pending_thumb, sizeof slot->thumb);
  slot->has_thumb = g_rw.pending ? 1 : 0;
  g_rw.head = (g_rw.head + 1) % g_rw.depth;
  if (g_rw.count < g_rw.depth) g_rw.count++;
}

void snes_rewind_store_thumb(const uint32_t *pixels, int width, int height) {
  if (!g_rw.enabled || !g_rw.ring || !pixels || width <= 0 || height <= 0 || g_rw.browsing) return;
  g_rw.frame_pixels = pixels;
  g_rw.frame_width = width;
  g_rw.frame_height = height;
  g_rw.frame_stale = true;
}

int snes_rewind_begin() {
  if (!g_rw.enabled || !g_rw.ring || g_rw.count < 2) return 0;
  g_rw.browsing = true;
  g_rw.selection = 0;
  return 1;
}

int snes_rewind_is_browsing() { return g_rw.browsing ? 1 : 0; }

void snes_rewind_step(int direction) {
  if (!g_rw.browsing) return;
  g_rw.selection += direction < 0 ? 1 : -1;
  g_rw.selection = clamp(g_rw.selection, 0, g_rw.count - 1);
}

void snes_rewind_commit() {
  if (!g_rw.browsing) return;
  g_rw.browsing = false;
  if (g_rw.selection < 0 || g_rw.selection >= g_rw.count) return;
  const RewindSlot *slot = &g_rw.ring[slot_index(g_rw.selection)];
  if (!slot->valid) return;
  // Going back past an in-game save: the battery RAM it replaces is kept,
  // and without that copy the rewind does not happen.
  const bool changes_battery = snes_state_battery_differs(slot->state, (size_t)slot->size, true) == 1;
  const char *why = "";
  if (changes_battery && !saves_keep_before_load(nullptr, &why)) {
    std::fprintf(stderr, "[snes_rewind] snapshot %d not restored: the battery RAM it replaces could not be kept (%s); "
                 "staying put\n", g_rw.selection, why);
    char text[kOsdTextMax + 1];
    std::snprintf(text, sizeof text, "Rewind not done: the battery RAM could not be kept: %s", why);
    osd_toast(text, 4000);
    return;
  }
  if (!snes_state_load_mem(slot->state, (size_t)slot->size, true)) {
    std::fprintf(stderr, "[snes_rewind] snapshot %d refused; staying put\n", g_rw.selection);
    return;
  }
  if (changes_battery) saves_note_state_loaded();
  g_rw.count -= g_rw.selection;
  g_rw.head = ((g_rw.head - g_rw.selection) % g_rw.depth + g_rw.depth) % g_rw.depth;
  g_rw.selection = 0;
  g_rw.frames_since_capture = 0;
}

void snes_rewind_cancel() {
  g_rw.browsing = false;
  g_rw.selection = 0;
}

int snes_rewind_enabled() { return g_rw.enabled ? 1 : 0; }
int snes_rewind_depth() { return g_rw.depth; }
int snes_rewind_interval() { return g_rw.interval; }
int snes_rewind_count() { return g_rw.count; }
int snes_rewind_selection() { return g_rw.selection; }
int snes_rewind_head() { return g_rw.head; }

const RewindSlot *snes_rewind_slot(int age) {
  if (!g_rw.ring || age < 0 || age >= g_rw.count) return nullptr;
  return &g_rw.ring[slot_index(age)];
}

size_t snes_rewind_memory_bytes() {
  if (!g_rw.ring) return 0;
  size_t total = (size_t)g_rw.depth * sizeof(RewindSlot);
  for (int k = 0; k < g_rw.depth; k++) total += (size_t)g_rw.ring[k].capacity;
  return total;
}
