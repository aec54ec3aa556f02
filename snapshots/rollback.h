// Rollback snapshots: a save state in memory, the title's snapshot extra and
// a fixed block with the timing state that lives outside the component
// records, so that loading one puts the machine back on the same cycle.
// Run-ahead takes and loads one every frame.
#pragma once
#include <cstddef>
#include <cstdint>

#include "chips/apu/apu.h"
#include "chips/ppu.h"
#include "core/bridge.h"
#include "core/cpu_state.h"

constexpr uint32_t kRollbackMagic = 0x53524252u;  // "RBRS"
constexpr uint32_t kRollbackVersion = 7;

// Where each field comes from in the machine:
//   cpu            g_cpu (all of it; the work-RAM pointer is not applied)
//   apu_queue      Apu port queue and guest-clock anchor
//                  (apu_save_port_queue / apu_restore_port_queue)
//   machine_clock  Snes::clock
//   touch_count    apu_touch_count (core/apu_clock.h), +256 per APU port access
//   touch_credited apu_touch_credited
//   credit_master  apu_reference_master
//   frame_start    frame_start_master
//   main_cycles    io_touch_count (the crash report's "main_cycles")
//   frame          frame_counter (core/cpu_state.h)
//   in_frame       apu_frame_clock_started_flag
//   bridge         SrbiChunk (srbi_save / srbi_load), 584 bytes used
//   fastrom        fastrom_enabled (core/bus.h)
//   hdmaen         hdmaen_last (core/snes.h); applied to hdma_enable_latch too
//   bridge_running bridge_interp_depth > 0: the outside-frame APU credit is
//                  suspended while it holds; derived from the bridge's run
//                  depth, so carried but not applied
//   refresh_*      dram_refresh_get / dram_refresh_set
//   hdma_init_mask Dma::hdma_init_mask (dma_get/set_hdma_init_mask)
//   sprite_track   PpuSpriteTrackSnapshot (ppu_save/restore_sprite_tracking)
//   anchor_*       Apu::anchor_guest, Apu::anchor_apu
//   frame_clock_*  apu_target_at_frame_start, apu_target_at_frame_end
struct RollbackBlock {
  uint32_t magic;    // 0
  uint32_t version;  // 4
  CpuState cpu;      // 8
  ApuPortQueueSnapshot apu_queue;  // 64
  uint64_t machine_clock;          // 16,504
  uint64_t touch_count;            // 16,512
  uint64_t touch_credited;         // 16,520
  uint64_t credit_master;          // 16,528
  uint64_t frame_start;            // 16,536
  uint64_t main_cycles;            // 16,544
  uint32_t frame;                  // 16,552
  uint8_t in_frame;                // 16,556
  uint8_t zero0[3];
  uint8_t bridge[1024];  // 16,560
  uint8_t fastrom;       // 17,584
  uint8_t hdmaen;
  uint8_t bridge_running;
  uint8_t zero1[5];
  uint64_t refresh_accumulator;  // 17,592
  uint64_t refresh_reference;    // 17,600
  uint8_t hdma_init_mask;        // 17,608
  uint8_t zero2[7];
  PpuSpriteTrackSnapshot sprite_track;  // 17,616
  uint64_t anchor_master;               // 18,536
  uint64_t anchor_apu;
  uint64_t frame_clock_start;  // 18,552
  uint64_t frame_clock_end;
};
static_assert(sizeof(CpuState) == 56, "CpuState is carried whole");
static_assert(sizeof(SrbiChunk) <= 1024);
static_assert(offsetof(RollbackBlock, apu_queue) == 64);
static_assert(offsetof(RollbackBlock, machine_clock) == 16504);
static_assert(offsetof(RollbackBlock, frame) == 16552);
static_assert(offsetof(RollbackBlock, bridge) == 16560);
static_assert(offsetof(RollbackBlock, fastrom) == 17584);
static_assert(offsetof(RollbackBlock, refresh_accumulator) == 17592);
static_assert(offsetof(RollbackBlock, hdma_init_mask) == 17608);
static_assert(offsetof(RollbackBlock, sprite_track) == 17616);
static_assert(offsetof(RollbackBlock, anchor_master) == 18536);
static_assert(offsetof(RollbackBlock, frame_clock_start) == 18552);
static_assert(sizeof(RollbackBlock) == 18568, "RollbackBlock is 18,568 bytes");

constexpr size_t SNAPSHOT_BLOCK_TAIL = sizeof(RollbackBlock) + 4;  // u32 extra length + block
constexpr size_t SNAPSHOT_BOUND = 1067148;

void snes_rollback_capture(RollbackBlock *block);
void snes_rollback_apply(const RollbackBlock *block);
// Bytes written, 0 on failure.
size_t snes_snapshot_save(uint8_t *buffer, size_t capacity);
bool snes_snapshot_load(const uint8_t *buffer, size_t length);
size_t snes_snapshot_size_bound();
// Set while a snapshot is being loaded: the state loader then keeps the
// sound output, the voices and the resampler and counts no state change.
extern bool snapshot_loading;

constexpr int RUNAHEAD_MAX_FRAMES = 4;
constexpr int RUNAHEAD_REFUSAL_LIMIT = 120;
int runahead_frames();
// Test support: forgets the notices, the refusals and the frame count.
void runahead_reset_for_tests();
