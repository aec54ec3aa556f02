// The machine state load followed by one frame with its picture and sound,
// over the built-in busy-loop cartridge. The first input byte picks the form:
//   even: a raw stream: byte 1 is the state version (5 to 10), bytes 2-3 the
//         stream length in 16-byte units, and the rest of the input repeated
//         up to that length is the stream (the machine body, then the guest
//         record of the scheduler);
//   odd:  a valid state saved a few frames in, with edits: each 3 bytes
//         (a, b, value); with bit 7 of a the byte at ((a & 0x7F) << 8 | b)
//         of the small fields (every block of at most 112 bytes, such as
//         the CPU block, the scheduler's record and the single fields of
//         each chip, and the timing block, in stream order) is replaced,
//         else a byte anywhere in the stream.
// Whatever the state holds, the frame ends within its time.
// fuzz-options: -max_len=4096
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "fuzz/fuzz_support.h"
#include "base/state_stream.h"

namespace {

struct Saved {
  std::vector<uint8_t> bytes;
  std::vector<size_t> small;  // stream offsets of the small blocks' bytes
};

// Records where the small blocks sit while saving.
struct Probe {
  StateStream s;
  Saved *saved;
};
void probe_transfer(StateStream *st, void *block, size_t length) {
  Probe *p = reinterpret_cast<Probe *>(st);
  Snes *m = g_snes;
  if (block == &m->hpos || length <= 112)
    for (size_t i = 0; i < length; i++) p->saved->small.push_back(st->position + i);
  state_stream_mem_transfer(st, block, length);
}

const Saved &valid_state() {
  static Saved saved = [] {
    Saved v;
    const std::vector<uint8_t> &rom = fuzz::busy_rom();
    fuzz::boot(rom.data(), rom.size());
    for (int n = 0; n < 3; n++) fuzz::frame(0);
    snes_state_version_set(0);
    StateStream measure = state_stream_mem_writer(nullptr, 0);
    snes_serialize(g_snes, &measure);
    sched_serialize(&measure);
    v.bytes.assign(measure.position, 0);
    Probe p{state_stream_mem_writer(v.bytes.data(), v.bytes.size()), &v};
    p.s.transfer = probe_transfer;
    snes_serialize(g_snes, &p.s);
    sched_serialize(&p.s);
    if (p.s.failed) abort();
    return v;
  }();
  return saved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size < 1) return 0;
  const Saved &valid = valid_state();
  std::vector<uint8_t> stream;
  int version = 10;
  if ((data[0] & 1) == 0) {
    if (size < 5) return 0;
    version = 5 + data[1] % 6;
    const size_t length = (size_t)(data[2] | (data[3] << 8)) * 16;
    if (length > valid.bytes.size() + 4096) return -1;
    stream.resize(length);
    for (size_t i = 0; i < length; i++) stream[i] = data[4 + i % (size - 4)];
  } else {
    stream = valid.bytes;
    for (size_t i = 1; i + 2 < size; i += 3) {
      const size_t at = (size_t)((data[i] & 0x7F) << 8 | data[i + 1]);
      if (data[i] & 0x80) stream[valid.small[at % valid.small.size()]] = data[i + 2];
      else stream[(at * 131) % stream.size()] = data[i + 2];
    }
  }

  const std::vector<uint8_t> &rom = fuzz::busy_rom();
  if (!fuzz::boot(rom.data(), rom.size())) abort();
  fuzz::frame(0);
  snes_state_version_set(version);
  StateStream r = state_stream_mem_reader(stream.data(), stream.size());
  snes_serialize(g_snes, &r);
  // The loader's clock rule: the machine's clock is the CPU's unless the
  // scheduler's record gives it.
  g_snes->clock = g_cpu.master_cycles;
  if (!r.failed) sched_serialize(&r);
  snes_state_version_set(0);
  frame_counter = 2;
  fuzz::frame(0x800);
  return 0;
}
