// The APU journal: a ring of time-stamped events at the four CPU/SPC700
// ports, which the state dump copies out. Repeated reads and writes of an
// unchanged value are folded so that the ring shows the handshakes.
//
// The recording functions run on the emulation thread inside APU and bus code
// that already holds the audio lock; apu_journal_copy takes the lock itself.
#pragma once
#include <cstddef>
#include <cstdint>

#include "chips/apu/audio_stats.h"

enum ApuJournalKind : uint8_t {
  APU_EV_CPU_WR = 4,  // "cpu_wr": the CPU wrote an APU port
  APU_EV_SPC_RD = 5,  // "spc_rd": the SPC700 read an input port
  APU_EV_SPC_WR = 6,  // "spc_wr": the SPC700 wrote an output port
  APU_EV_CPU_RD = 7,  // "cpu_rd": the CPU read an output port
  APU_EV_CPU_AP = 8,  // "cpu_ap": a CPU value reached an input port
};

#pragma pack(push, 1)
struct ApuJournalEvent {
  uint64_t dsp_frames;  // S-DSP frames produced so far
  uint32_t frame;       // guest frame number
  uint16_t scanline;
  uint16_t hclock;
  uint8_t kind;
  uint8_t port;
  uint8_t value;
  uint8_t zero[5];
};
#pragma pack(pop)
static_assert(sizeof(ApuJournalEvent) == 24, "ApuJournalEvent is 24 bytes");
static_assert(offsetof(ApuJournalEvent, kind) == 16, "ApuJournalEvent layout");

constexpr uint32_t APU_JOURNAL_ENTRIES = 65536;

// The word the state dump uses for a kind ("?" for an unknown one).
const char *apu_journal_kind_name(uint8_t kind);

void apu_journal_cpu_write(uint8_t port, uint8_t value);
void apu_journal_port_applied(uint8_t port, uint8_t value);
void apu_journal_spc_read(uint8_t port, uint8_t value);
void apu_journal_spc_write(uint8_t port, uint8_t value);
void apu_journal_cpu_read(uint8_t port, uint8_t value);
// An S-DSP register write (ends the current run of dropped frames).
void apu_journal_dsp_write(uint8_t reg, uint8_t value);

// The producer kind the statistics count by (apu_journal_set_producer) is
// in audio_stats.h.

// Fills an event's scanline and horizontal clock (the machine's beam).
typedef void (*ApuJournalPositionFn)(int16_t *scanline, int16_t *hpos);
void apu_journal_set_position_source(ApuJournalPositionFn fn);
ApuJournalPositionFn apu_journal_position_source();
// The machine's frame number each event carries (null: 0).
void apu_journal_set_frame_source(const uint32_t *frame);

// Copies events start, start + 1, ... (raised to the oldest kept) while below
// the newest and below max_count; gives the number copied. Out values may be
// null.
uint32_t apu_journal_copy(uint64_t start, uint32_t max_count, ApuJournalEvent *dst,
                          uint64_t *out_oldest, uint64_t *out_newest);

// No DMA journal is kept: gives 0 and a count of 0.
int dma_journal_copy(uint32_t frame, void *dst, uint32_t capacity, uint32_t *out_count);

// Test seam: empties the ring and the port tracking.
void apu_journal_reset_for_test();
