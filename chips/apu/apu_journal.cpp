/*
 * Keeps the last 65536 port events in a ring numbered by a running count, and hands out ranges by
 * that number. The read hooks and the SPC700 write hook compare the value with what the port last
 * carried and append only what is new; CPU writes and their arrival at the port are appended
 * unconditionally. An append stamps the event with the audio frame count, guest frame and beam
 * position, and also advances the event count by which the audio statistics split drop runs.
 */
#include "chips/apu/apu_journal.h"

#include <cstring>

#include "chips/apu/audio_stats.h"
#include "chips/apu/audio_lock.h"


namespace {

struct PortTrack {
  uint8_t spc_last_read;    // last value the SPC700 read from the input port
  bool written_since_read;  // the CPU wrote the input port since
  bool nonzero_waiting;     // a nonzero value arrived and was not read yet
  uint8_t cpu_last_read;    // last value the CPU read from the output port
  bool changed_since_read;  // the SPC700 wrote the output port since
  uint8_t spc_last_write;   // last value the SPC700 wrote to the output port
};

ApuJournalEvent g_ring[APU_JOURNAL_ENTRIES];
uint64_t g_count;  // events ever appended
PortTrack g_ports[4];
ApuJournalPositionFn g_position;
const uint32_t *g_frame;

void append(uint8_t kind, uint8_t port, uint8_t value) {
  // The count itself is never wrapped, only the slot index: event 65537 goes to slot 1 and
  // replaces event 1.
  ApuJournalEvent &e = g_ring[g_count % APU_JOURNAL_ENTRIES];
  e.dsp_frames = audio_stats().produced;
  e.frame = g_frame ? *g_frame : 0;
  int16_t line = 0, h = 0;
  if (g_position) g_position(&line, &h);
  e.scanline = (uint16_t)line;
  e.hclock = (uint16_t)h;
  e.kind = kind;
  e.port = port & 3;
  e.value = value;
  std::memset(e.zero, 0, sizeof e.zero);
  g_count++;
  audio_stats_note_event();
}

}  // namespace

const char *apu_journal_kind_name(uint8_t kind) {
  switch (kind) {
    case APU_EV_CPU_WR: return "cpu_wr";
    case APU_EV_SPC_RD: return "spc_rd";
    case APU_EV_SPC_WR: return "spc_wr";
    case APU_EV_CPU_RD: return "cpu_rd";
    case APU_EV_CPU_AP: return "cpu_ap";
    default: return "?";
  }
}

void apu_journal_cpu_write(uint8_t port, uint8_t value) { append(APU_EV_CPU_WR, port, value); }

void apu_journal_port_applied(uint8_t port, uint8_t value) {
  PortTrack &p = g_ports[port & 3];
  // Set even when the same value arrives again, so the next SPC700 read is recorded. With 5
  // applied twice and two reads after each, the journal holds two reads, not one or four.
  p.written_since_read = true;
  p.nonzero_waiting = value != 0;
  append(APU_EV_CPU_AP, port, value);
}

void apu_journal_spc_read(uint8_t port, uint8_t value) {
  PortTrack &p = g_ports[port & 3];
  p.nonzero_waiting = false;
  if (p.written_since_read || value != p.spc_last_read) append(APU_EV_SPC_RD, port, value);
  p.spc_last_read = value;
  p.written_since_read = false;
}

void apu_journal_spc_write(uint8_t port, uint8_t value) {
  PortTrack &p = g_ports[port & 3];
  // A repeated value is folded out of the ring, yet it still marks the port so that the CPU's next
  // read is recorded.
  p.changed_since_read = true;
  if (value != p.spc_last_write) append(APU_EV_SPC_WR, port, value);
  p.spc_last_write = value;
}

void apu_journal_cpu_read(uint8_t port, uint8_t value) {
  PortTrack &p = g_ports[port & 3];
  if (p.changed_since_read || value != p.cpu_last_read) append(APU_EV_CPU_RD, port, value);
  p.cpu_last_read = value;
  p.changed_since_read = false;
}

void apu_journal_dsp_write(uint8_t reg, uint8_t value) {
  (void)reg;
  (void)value;
  audio_stats_note_event();
  audio_stats_end_drop_run();
}

void apu_journal_set_position_source(ApuJournalPositionFn fn) { g_position = fn; }
// The pointer is kept and read at each event, so the counter must stay alive while it is set.
void apu_journal_set_frame_source(const uint32_t *frame) { g_frame = frame; }
ApuJournalPositionFn apu_journal_position_source() { return g_position; }

uint32_t apu_journal_copy(uint64_t start, uint32_t max_count, ApuJournalEvent *dst,
                          uint64_t *out_oldest, uint64_t *out_newest) {
  audio_lock();
  uint64_t newest = g_count;
  // Kept events run from oldest up to, but not including, newest: after 65540 events that is 4 to
  // 65539. A start that was already overwritten moves up to oldest, so a caller that continues
  // must add the returned number to the raised start.
  uint64_t oldest = newest > APU_JOURNAL_ENTRIES ? newest - APU_JOURNAL_ENTRIES : 0;
  if (start < oldest) start = oldest;
  uint32_t copied = 0;
  // A null destination copies nothing but still reports the range.
  if (dst) {
    while (start < newest && copied < max_count) {
      dst[copied++] = g_ring[start % APU_JOURNAL_ENTRIES];
      start++;
    }
  }
  audio_unlock();
  if (out_oldest) *out_oldest = oldest;
  if (out_newest) *out_newest = newest;
  return copied;
}

int dma_journal_copy(uint32_t frame, void *dst, uint32_t capacity, uint32_t *out_count) {
  (void)frame;
  (void)dst;
  (void)capacity;
  if (out_count) *out_count = 0;
  return 0;
}

void apu_journal_reset_for_test() {
  audio_lock();
  // The slots keep their bytes; with a count of 0 none of them can be copied out.
  g_count = 0;
  std::memset(g_ports, 0, sizeof g_ports);
  g_position = nullptr;
  audio_unlock();
}
