// Per-frame capture of PPU register writes, their line-by-line replay in the
// picture pass, the register write log and the sprite-tracking snapshot.
#include <cstring>

#include "chips/ppu.h"
#include "chips/ppu_internal.h"

namespace {

struct ReplayEntry {
  uint16_t key;
  uint16_t address;
  uint8_t value;
};

// One colour written to CGRAM (the second byte of a $2122 pair).
struct CgramEntry {
  uint16_t key;
  uint16_t colour;
  uint8_t index;
};

struct ReplayFrame {
  PpuRegs regs;
  uint8_t scroll_latch;
  uint8_t hofs_latch;
  uint8_t m7_latch;
  uint8_t hdmaen_last;
  uint32_t count;
  uint32_t overflow;
  ReplayEntry entries[kPpuReplayCapacity];
  // CGRAM as it stood at the snapshot and the colours written after it, so
  // that palette changes made in mid-frame reach the lines drawn after them.
  uint16_t cgram[256];
  uint32_t cgram_count;  // colours beyond the capacity are left out
  CgramEntry cgram_entries[kPpuReplayCgramCapacity];
};

struct ReplayState {
  bool armed = false;
  int current = 0;
  bool have_snapshot = false;
  bool in_replay = false;
  ReplayFrame *replaying = nullptr;
  uint32_t index = 0;
  uint8_t pending_hdmaen = 0;
  bool pending_hdmaen_set = false;
  uint8_t oam_addr = 0, oam_high = 0, oam_flip = 0, oam_buffer = 0;
  uint32_t cgram_index = 0;
  uint16_t cgram_live[256] = {};  // CGRAM at the end of the CPU pass
  int32_t hdma_at[256] = {};       // per colour: -1, or the replay index when HDMA wrote it
  uint16_t hdma_colour[256] = {};
};

ReplayFrame g_frames[2];
ReplayState g_rs;

PpuWriteLogEntry g_wlog[kPpuWriteLogSize];
uint32_t g_wlog_total = 0;
int64_t g_wlog_frame = -1;
int g_wlog_line = 225;

inline uint16_t line_key(uint32_t v) {
  return static_cast<uint16_t>(v < 225 ? v + 37 : v - 225);
}

bool captured_register(uint8_t reg) {
  if (reg <= 0x03) return true;
  if (reg >= 0x05 && reg <= 0x14) return true;
  if (reg >= 0x1A && reg <= 0x20) return true;
  if (reg >= 0x23 && reg <= 0x33) return true;
  return false;
}

void take_snapshot(ReplayFrame *f, const Ppu *ppu) {
  f->regs = ppu->regs;
  f->scroll_latch = ppu->scroll_latch;
  f->hofs_latch = ppu->hofs_latch;
  f->m7_latch = ppu->m7_latch;
  f->hdmaen_last = ppu_machine_hdmaen_last();
  f->count = 0;
  f->overflow = 0;
  std::memcpy(f->cgram, ppu->cgram, sizeof f->cgram);
  f->cgram_count = 0;
}

void capture(uint16_t address, uint16_t scanline, uint8_t value) {
  ReplayFrame &f = g_frames[g_rs.current];
  if (f.count < kPpuReplayCapacity) {
    f.entries[f.count++] = ReplayEntry{line_key(scanline), address, value};
  } else {
    f.overflow++;
  }
}

void replayed_write(Ppu *ppu, const ReplayEntry &e) {
  uint8_t saved = ppu_write_source;
  ppu_write_source = 3;
  ppu_write(ppu, static_cast<uint8_t>(e.address), e.value);
  ppu_write_source = saved;
}

void wlog_push(uint16_t address, uint8_t value) {
  uint32_t frame = ppu_machine_frame_counter();
  PpuWriteLogEntry &e = g_wlog[g_wlog_total % kPpuWriteLogSize];
  e.frame = frame;
  e.line = static_cast<int16_t>(int64_t(frame) == g_wlog_frame ? g_wlog_line : 0);
  e.address = address;
  e.value = value;
  e.source = ppu_write_source;
  e.reserved[0] = e.reserved[1] = 0;
  g_wlog_total++;
}

}  // namespace

// ---------------------------------------------------------------------------
// Capture.

void ppu_replay_capture_write(Ppu *ppu, uint8_t reg, uint8_t value) {
  if (ppu != g_ppu || !ppu || !g_rs.armed || g_rs.in_replay || ppu_write_source == 3) return;
  if (!captured_register(reg)) return;
  capture(static_cast<uint16_t>(0x2100 + reg), ppu_machine_vpos(), value);
}

void ppu_replay_capture_cgram(Ppu *ppu, uint8_t index, uint16_t colour) {
  if (ppu != g_ppu || !ppu || !g_rs.armed || ppu_write_source == 3) return;
  if (g_rs.in_replay) {
    // HDMA of the picture pass, with the point of the replay it came at.
    g_rs.hdma_at[index] = int32_t(g_rs.cgram_index);
    g_rs.hdma_colour[index] = colour;
    return;
  }
  ReplayFrame &f = g_frames[g_rs.current];
  if (f.cgram_count < kPpuReplayCgramCapacity)
    f.cgram_entries[f.cgram_count++] = CgramEntry{line_key(ppu_machine_vpos()), colour, index};
}

void ppu_replay_capture(uint16_t address, uint16_t scanline, uint8_t value) {
  if (!g_ppu || !g_rs.armed || g_rs.in_replay || ppu_write_source == 3) return;
  bool ok = address == 0x420C || (address >= 0x2100 && address <= 0x2133 &&
                                  captured_register(static_cast<uint8_t>(address - 0x2100)));
  if (!ok) return;
  capture(address, scanline, value);
}

void ppu_replay_arm(Ppu *ppu) {
  g_rs.in_replay = false;
  if (g_rs.armed || !ppu) return;
  g_rs.armed = true;
  g_rs.current = 0;
  g_rs.have_snapshot = false;
  take_snapshot(&g_frames[0], ppu);
}

void ppu_replay_snapshot() {
  if (!g_rs.armed || !g_ppu) return;
  g_rs.current ^= 1;
  g_rs.have_snapshot = true;
  g_rs.in_replay = false;
  take_snapshot(&g_frames[g_rs.current], g_ppu);
}

void ppu_replay_rebase(Ppu *ppu) {
  if (!g_rs.armed || !ppu || ppu != g_ppu || g_rs.in_replay) return;
  take_snapshot(&g_frames[g_rs.current], ppu);
}

void ppu_replay_begin(Ppu *ppu) {
  if (!g_rs.armed || !ppu) return;
  ReplayFrame *f = &g_frames[g_rs.have_snapshot ? (g_rs.current ^ 1) : g_rs.current];
  g_rs.replaying = f;
  g_rs.oam_addr = ppu->oam_addr;
  g_rs.oam_high = ppu->oam_high;
  g_rs.oam_flip = ppu->oam_flip;
  g_rs.oam_buffer = ppu->oam_buffer;
  ppu->regs = f->regs;
  ppu->scroll_latch = f->scroll_latch;
  ppu->hofs_latch = f->hofs_latch;
  ppu->m7_latch = f->m7_latch;
  // A pass begun again before its end keeps the CGRAM saved the first time.
  if (!g_rs.in_replay) {
    std::memcpy(g_rs.cgram_live, ppu->cgram, sizeof g_rs.cgram_live);
    for (int32_t &at : g_rs.hdma_at) at = -1;
  }
  std::memcpy(ppu->cgram, f->cgram, sizeof ppu->cgram);
  ppu->cgram_changes++;
  g_rs.cgram_index = 0;
  g_rs.index = 0;
  g_rs.pending_hdmaen_set = false;
  g_rs.in_replay = true;
}

void ppu_replay_line(Ppu *ppu, int32_t scanline) {
  if (!g_rs.armed || !g_rs.replaying || scanline < 0 || !ppu) return;
  const ReplayFrame *f = g_rs.replaying;
  uint16_t key = line_key(static_cast<uint32_t>(scanline));
  while (g_rs.index < f->count && f->entries[g_rs.index].key <= key) {
    const ReplayEntry &e = f->entries[g_rs.index];
    if (e.address == 0x420C) {
      g_rs.pending_hdmaen = e.value;
      g_rs.pending_hdmaen_set = true;
    } else {
      replayed_write(ppu, e);
    }
    g_rs.index++;
  }
  while (g_rs.cgram_index < f->cgram_count && f->cgram_entries[g_rs.cgram_index].key <= key) {
    const CgramEntry &e = f->cgram_entries[g_rs.cgram_index++];
    ppu->cgram[e.index] = e.colour;
    ppu->cgram_changes++;
  }
}

int ppu_replay_take_hdmaen(uint8_t *out) {
  if (!g_rs.pending_hdmaen_set) return 0;
  if (out) *out = g_rs.pending_hdmaen;
  g_rs.pending_hdmaen_set = false;
  return 1;
}

void ppu_replay_end(Ppu *ppu) {
  if (!g_rs.armed || !g_rs.in_replay || !ppu) return;
  g_rs.in_replay = false;
  // The rest of the replayed buffer (writes after the last drawn line, such
  // as those of line 224), then every write captured after the snapshot, so
  // that the registers end as they stood at the end of the CPU pass.
  if (const ReplayFrame *f = g_rs.replaying) {
    for (; g_rs.index < f->count; g_rs.index++)
      if (f->entries[g_rs.index].address != 0x420C) replayed_write(ppu, f->entries[g_rs.index]);
  }
  const ReplayFrame *cur = &g_frames[g_rs.current];
  if (g_rs.have_snapshot && cur != g_rs.replaying) {
    for (uint32_t i = 0; i < cur->count; i++)
      if (cur->entries[i].address != 0x420C) replayed_write(ppu, cur->entries[i]);
  }
  // CGRAM as the CPU pass left it, with the colours HDMA wrote in the
  // picture over it, except where the CPU wrote the same colour later in the
  // frame (a captured write not yet replayed when HDMA wrote).
  bool later[256] = {};
  if (const ReplayFrame *f = g_rs.replaying) {
    for (uint32_t i = 0; i < f->cgram_count; i++) {
      const uint8_t k = f->cgram_entries[i].index;
      if (g_rs.hdma_at[k] >= 0 && i >= uint32_t(g_rs.hdma_at[k])) later[k] = true;
    }
  }
  if (g_rs.have_snapshot && cur != g_rs.replaying)
    for (uint32_t i = 0; i < cur->cgram_count; i++) later[cur->cgram_entries[i].index] = true;
  std::memcpy(ppu->cgram, g_rs.cgram_live, sizeof ppu->cgram);
  ppu->cgram_changes++;
  for (int k = 0; k < 256; k++)
    if (g_rs.hdma_at[k] >= 0 && !later[k]) ppu->cgram[k] = g_rs.hdma_colour[k];
  g_rs.pending_hdmaen_set = false;
  ppu->oam_addr = g_rs.oam_addr;
  ppu->oam_high = g_rs.oam_high ? 1 : 0;
  ppu->oam_flip = g_rs.oam_flip ? 1 : 0;
  ppu->oam_buffer = g_rs.oam_buffer;
  // The frame being captured started at the end of the CPU pass, before this
  // picture. While nothing is captured in it yet it starts from the PPU as
  // the picture left it (the last values HDMA wrote included), as it does
  // after a state load (ppu_replay_rebase): a run split by a load then draws
  // its next frame as the unbroken run does.
  if (g_rs.have_snapshot && cur != g_rs.replaying && cur->count == 0 && cur->cgram_count == 0)
    take_snapshot(&g_frames[g_rs.current], ppu);
}

void ppu_replay_disable() {
  g_rs.armed = false;
  g_rs.have_snapshot = false;
  g_rs.in_replay = false;
  g_rs.pending_hdmaen_set = false;
  g_rs.replaying = nullptr;
}

uint32_t ppu_replay_captured_count() { return g_frames[g_rs.current].count; }
uint32_t ppu_replay_overflow_count() { return g_frames[g_rs.current].overflow; }
uint32_t ppu_replay_cgram_count() { return g_frames[g_rs.current].cgram_count; }

// ---------------------------------------------------------------------------
// Write log.

void ppu_wlog_note_write(uint8_t reg, uint8_t value) {
  if (reg > 0x33 || reg == 0x04 || reg == 0x18 || reg == 0x19 || reg == 0x22) return;
  wlog_push(static_cast<uint16_t>(0x2100 + reg), value);
}

void ppu_wlog_append(uint16_t address, uint8_t value) { wlog_push(address, value); }

void ppu_wlog_mark_line(uint32_t frame, int line_plus_one) {
  g_wlog_frame = frame;
  g_wlog_line = line_plus_one;
}

uint32_t ppu_wlog_total() { return g_wlog_total; }

void ppu_wlog_clear() { g_wlog_total = 0; }

int ppu_wlog_copy_frame(uint32_t frame, PpuWriteLogEntry *out, int32_t max_count, int *maybe_lost) {
  uint32_t total = g_wlog_total;
  uint32_t n = total < uint32_t(kPpuWriteLogSize) ? total : uint32_t(kPpuWriteLogSize);
  uint32_t first = total - n;
  int64_t prev = int64_t(frame) - 1;
  if (maybe_lost) {
    *maybe_lost = 0;
    if (total >= uint32_t(kPpuWriteLogSize)) {
      const PpuWriteLogEntry &o = g_wlog[first % kPpuWriteLogSize];
      if (int64_t(o.frame) > prev || (int64_t(o.frame) == prev && o.line >= 225)) *maybe_lost = 1;
    }
  }
  if (n == 0 || !out || max_count <= 0) return 0;
  int copied = 0;
  for (uint32_t i = 0; i < n && copied < max_count; i++) {
    const PpuWriteLogEntry &e = g_wlog[(first + i) % kPpuWriteLogSize];
    if (int64_t(e.frame) == prev && e.line >= 225) {
      PpuWriteLogEntry c = e;
      c.frame = frame;
      c.line = -1;
      out[copied++] = c;
    } else if (e.frame == frame && e.line < 225) {
      out[copied++] = e;
    }
  }
  return copied;
}

// ---------------------------------------------------------------------------
// Sprite-tracking snapshot.

void ppu_save_sprite_tracking(const Ppu *ppu, PpuSpriteTrackSnapshot *snap) {
  if (!ppu || !snap) return;
  snap->oam_addr = ppu->oam_addr;
  snap->oam_high = ppu->oam_high ? 1 : 0;
  snap->oam_flip = ppu->oam_flip ? 1 : 0;
  snap->oam_buffer = ppu->oam_buffer;
  snap->frame_marker = ppu->track_frame;
  std::memcpy(snap->prev_x, ppu->track_prev_x, sizeof snap->prev_x);
  std::memcpy(snap->signature, ppu->track_sig, sizeof snap->signature);
  std::memcpy(snap->seen, ppu->track_seen, sizeof snap->seen);
  std::memcpy(snap->countdown, ppu->track_countdown, sizeof snap->countdown);
}

void ppu_restore_sprite_tracking(Ppu *ppu, const PpuSpriteTrackSnapshot *snap) {
  if (!ppu || !snap) return;
  ppu->oam_addr = snap->oam_addr;
  ppu->oam_high = snap->oam_high ? 1 : 0;
  ppu->oam_flip = snap->oam_flip ? 1 : 0;
  ppu->oam_buffer = snap->oam_buffer;
  ppu->track_frame = snap->frame_marker;
  std::memcpy(ppu->track_prev_x, snap->prev_x, sizeof snap->prev_x);
  std::memcpy(ppu->track_sig, snap->signature, sizeof snap->signature);
  std::memcpy(ppu->track_seen, snap->seen, sizeof snap->seen);
  std::memcpy(ppu->track_countdown, snap->countdown, sizeof snap->countdown);
}

void ppu_reset_sprite_tracking(Ppu *ppu) {
  if (!ppu) return;
  ppu->track_enable = 1;
  ppu->track_frame = -1;
  std::memset(ppu->track_prev_x, 0, sizeof ppu->track_prev_x);
  std::memset(ppu->track_sig, 0, sizeof ppu->track_sig);
  std::memset(ppu->track_seen, 0, sizeof ppu->track_seen);
  std::memset(ppu->track_countdown, 0, sizeof ppu->track_countdown);
}
