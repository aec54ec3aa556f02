// Rollback snapshots: capture and apply of the timing block, and the
// snapshot buffer of state payload, title extra, extra length and block.
#include "snapshots/rollback.h"

#include <cstring>

#include "core/apu_clock.h"
#include "core/bus.h"
#include "core/dma.h"
#include "core/frame.h"
#include "core/snes.h"
#include "chips/apu/audio_lock.h"
#include "snapshots/state_file.h"
#include "title/title.h"

// Packs the running machine into one buffer and puts it back: state payload, title extra, extra
// length, then the timing block. Saving writes these front to back; loading finds them from the
// end, since the payload's length is not stored. Both directions go through one shared block, so a
// save and a load must not overlap. The timing block is applied last, over whatever the state
// loader and the title's reader have set.
bool snapshot_loading = false;

namespace {

// Lowest byte first whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
void put_le32(uint8_t *p, uint32_t v) {
  for (int k = 0; k < 4; k++) p[k] = (uint8_t)(v >> (8 * k));
}
uint32_t le32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// The block a save or load works on: 18 KiB kept off the stack.
RollbackBlock g_block;

}  // namespace

// Copies the live counters into the block. It takes no lock itself; snes_snapshot_save holds the
// audio lock around it. Settling comes first, so the counters read below already include its
// effect.
void snes_rollback_capture(RollbackBlock *b) {
  if (!b) return;
  apu_owed_settle();
  // Clears everything after magic and version, so padding, the unused end of the bridge area and
  // the fields skipped without a machine hold zero and not the previous capture's bytes.
  std::memset(reinterpret_cast<uint8_t *>(b) + 8, 0, sizeof *b - 8);
  b->magic = kRollbackMagic;
  b->version = kRollbackVersion;
  b->cpu = g_cpu;
  Snes *s = g_snes;
  if (s) apu_save_port_queue(&s->apu, &b->apu_queue);
  b->machine_clock = s ? s->clock : 0;
  b->touch_count = apu_touch_count;
  b->touch_credited = apu_touch_credited;
  b->credit_master = apu_reference_master;
  b->frame_start = frame_start_master;
  b->main_cycles = io_touch_count;
  b->frame = frame_counter;
  b->in_frame = apu_frame_clock_started_flag ? 1 : 0;
  SrbiChunk chunk;
  srbi_save(&chunk);
  std::memcpy(b->bridge, &chunk, sizeof chunk);
  b->fastrom = fastrom_enabled ? 1 : 0;
  b->hdmaen = hdmaen_last;
  b->bridge_running = bridge_interp_depth > 0 ? 1 : 0;
  dram_refresh_get(&b->refresh_accumulator, &b->refresh_reference);
  if (s) {
    b->hdma_init_mask = dma_get_hdma_init_mask(&s->dma);
    ppu_save_sprite_tracking(&s->ppu, &b->sprite_track);
    b->anchor_master = s->apu.anchor_guest;
    b->anchor_apu = s->apu.anchor_apu;
  }
  b->frame_clock_start = apu_target_at_frame_start;
  b->frame_clock_end = apu_target_at_frame_end;
}

// Leaves the machine untouched unless both magic and version match, as the fields are only
// meaningful in this exact layout.
void snes_rollback_apply(const RollbackBlock *b) {
  if (!b || b->magic != kRollbackMagic || b->version != kRollbackVersion) return;
  apu_owed_settle();
  Snes *s = g_snes;
  // The saved CPU state carries the pointer that was current at capture; the live one is put back
  // after the whole-struct copy.
  uint8_t *ram = g_cpu.ram;
  g_cpu = b->cpu;
  g_cpu.ram = ram;
  if (s) {
    apu_restore_port_queue(&s->apu, &b->apu_queue);
    s->clock = b->machine_clock;
  }
  apu_touch_count = b->touch_count;
  apu_touch_credited = b->touch_credited;
  apu_reference_master = b->credit_master;
  frame_start_master = b->frame_start;
  io_touch_count = b->main_cycles;
  frame_counter = b->frame;
  apu_frame_clock_started_flag = b->in_frame != 0;
  fastrom_enabled = b->fastrom != 0;
  hdmaen_last = b->hdmaen;
  hdma_enable_latch = b->hdmaen;
  dram_refresh_set(b->refresh_accumulator, b->refresh_reference);
  SrbiChunk chunk;
  std::memcpy(&chunk, b->bridge, sizeof chunk);
  srbi_load(&chunk);
  if (s) {
    dma_set_hdma_init_mask(&s->dma, b->hdma_init_mask);
    ppu_restore_sprite_tracking(&s->ppu, &b->sprite_track);
    s->apu.anchor_guest = b->anchor_master;
    s->apu.anchor_apu = b->anchor_apu;
  }
  apu_target_at_frame_start = b->frame_clock_start;
  apu_target_at_frame_end = b->frame_clock_end;
}

size_t snes_snapshot_size_bound() {
  size_t bound = SNAPSHOT_BOUND;
  if (g_game_info && g_game_info->snapshot_extra_size) bound += g_game_info->snapshot_extra_size();
  return bound;
}

// Returns 0 on any failure, possibly after part of the buffer has been written, so the contents
// count only with a nonzero result.
size_t snes_snapshot_save(uint8_t *buffer, size_t capacity) {
  if (!buffer || !g_snes) return 0;
  const size_t n = snes_state_save_snapshot_mem(buffer, capacity);
  // Also keeps the unsigned subtraction in the extra's size check from wrapping.
  if (n == 0 || capacity < n + SNAPSHOT_BLOCK_TAIL) return 0;
  size_t extra = 0;
  if (g_game_info && g_game_info->snapshot_extra_write) {
    // A title that writes an extra must also report a nonzero size, or the whole save fails.
    if (!g_game_info->snapshot_extra_size) return 0;
    extra = g_game_info->snapshot_extra_size();
    if (extra == 0 || extra > capacity - n - SNAPSHOT_BLOCK_TAIL) return 0;
    g_game_info->snapshot_extra_write(buffer + n, extra);
  }
  put_le32(buffer + n + extra, (uint32_t)extra);
  audio_lock();
  snes_rollback_capture(&g_block);
  audio_unlock();
  std::memcpy(buffer + n + extra + 4, &g_block, sizeof g_block);
  return n + extra + SNAPSHOT_BLOCK_TAIL;
}

bool snes_snapshot_load(const uint8_t *buffer, size_t length) {
  if (!buffer || !g_snes || length <= SNAPSHOT_BLOCK_TAIL) return false;
  // Copied out because the block can start at any byte offset, where reading it in place could be
  // misaligned.
  std::memcpy(&g_block, buffer + length - sizeof g_block, sizeof g_block);
  if (g_block.magic != kRollbackMagic || g_block.version != kRollbackVersion) return false;
  // For a length of 300,000 and an extra of 100, the 18,572-byte tail leaves a state payload of
  // 281,328 bytes.
  const uint32_t extra = le32(buffer + length - SNAPSHOT_BLOCK_TAIL);
  if (extra > length - SNAPSHOT_BLOCK_TAIL) return false;
  const size_t state_length = length - SNAPSHOT_BLOCK_TAIL - extra;
  // Raised only around the loader call and lowered whether or not it succeeds, so later ordinary
  // state loads are unaffected.
  snapshot_loading = true;
  const bool ok = snes_state_load_mem(buffer, state_length);
  snapshot_loading = false;
  if (ok && extra > 0) {
    if (!g_game_info || !g_game_info->snapshot_extra_read) return false;
    g_game_info->snapshot_extra_read(buffer + state_length, extra);
  }
  if (ok) {
    audio_lock();
    // Has to follow the state load, which would otherwise be free to overwrite the restored clocks
    // and anchors.
    snes_rollback_apply(&g_block);
    audio_unlock();
  }
  return ok;
}
