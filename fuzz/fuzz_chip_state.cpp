// Each chip's save block read from arbitrary bytes: the first input byte
// picks the chip (SA-1, SuperFX, Cx4, DSP-1, S-DD1, PPU, APU), the rest fills
// its block. A block the chip takes must come back unchanged through the
// round trip: saved, loaded into a fresh chip and saved again, the bytes are
// the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "chips/apu/apu.h"
#include "chips/ppu.h"
#include "coprocessors/cx4.h"
#include "coprocessors/dsp1.h"
#include "coprocessors/gsu.h"
#include "coprocessors/sa1.h"
#include "coprocessors/sdd1.h"
#include "core/snes.h"
#include "fuzz/fuzz_support.h"
#include "base/state_stream.h"

namespace {

std::vector<uint8_t> &rom() {
  static std::vector<uint8_t> r(0x20000, 0xEA);
  return r;
}

template <typename T>
struct ChipKind {
  T *(*create)(std::vector<uint8_t> &ram);
  void (*serialize)(T *, StateStream *);
  void (*destroy)(T *);
};

template <typename T>
std::vector<uint8_t> save(const ChipKind<T> &kind, T *chip) {
  StateStream measure = state_stream_mem_writer(nullptr, 0);
  kind.serialize(chip, &measure);
  std::vector<uint8_t> out(measure.position);
  StateStream w = state_stream_mem_writer(out.data(), out.size());
  kind.serialize(chip, &w);
  if (w.failed || w.position != out.size()) __builtin_trap();
  return out;
}

template <typename T>
void round_trip(const ChipKind<T> &kind, const uint8_t *data, size_t size) {
  std::vector<uint8_t> ram_a(0x20000, 0), ram_b(0x20000, 0);
  T *a = kind.create(ram_a);
  if (!a) return;
  // The block is the input repeated up to the chip's size.
  const std::vector<uint8_t> fresh = save(kind, a);
  std::vector<uint8_t> block(fresh.size());
  for (size_t i = 0; i < block.size(); i++) block[i] = size ? data[i % size] : 0;
  StateStream r = state_stream_mem_reader(block.data(), block.size());
  kind.serialize(a, &r);
  if (r.failed) {
    kind.destroy(a);
    return;
  }
  const std::vector<uint8_t> first = save(kind, a);
  kind.destroy(a);
  T *b = kind.create(ram_b);
  if (!b) return;
  StateStream again = state_stream_mem_reader(first.data(), first.size());
  kind.serialize(b, &again);
  if (again.failed) __builtin_trap();
  if (save(kind, b) != first) __builtin_trap();
  kind.destroy(b);
}

const ChipKind<Sa1> kSa1 = {
    [](std::vector<uint8_t> &ram) { return sa1_create(rom().data(), 0x20000, ram.data(), 0x2000); },
    [](Sa1 *sa, StateStream *s) { sa1_serialize(sa, s); }, sa1_destroy};
const ChipKind<Gsu> kGsu = {
    [](std::vector<uint8_t> &ram) { return gsu_create(rom().data(), 0x20000, ram.data(), 0x10000); },
    gsu_serialize, gsu_destroy};
const ChipKind<Cx4> kCx4 = {
    [](std::vector<uint8_t> &ram) { return cx4_create(rom().data(), 0x20000, ram.data(), 0x2000); },
    cx4_serialize, cx4_destroy};
const ChipKind<Dsp1> kDsp1 = {[](std::vector<uint8_t> &) { return dsp1_create(); }, dsp1_serialize,
                              dsp1_destroy};
const ChipKind<Sdd1> kSdd1 = {
    [](std::vector<uint8_t> &ram) { return sdd1_create(rom().data(), 0x20000, ram.data(), 0x2000); },
    sdd1_serialize, sdd1_destroy};
// The PPU's block and its latch block, as a state holds them.
const ChipKind<Ppu> kPpu = {[](std::vector<uint8_t> &) { return ppu_create(); },
                            [](Ppu *p, StateStream *s) {
                              ppu_serialize(p, s);
                              ppu_serialize_latches(p, s);
                            },
                            ppu_destroy};
const ChipKind<Apu> kApu = {[](std::vector<uint8_t> &) { return apu_create(); }, apu_serialize, apu_destroy};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size < 1) return 0;
  snes_state_version_set(0);
  const uint8_t *body = data + 1;
  const size_t n = size - 1;
  switch (data[0] % 7) {
    case 0: round_trip(kSa1, body, n); break;
    case 1: round_trip(kGsu, body, n); break;
    case 2: round_trip(kCx4, body, n); break;
    case 3: round_trip(kDsp1, body, n); break;
    case 4: round_trip(kSdd1, body, n); break;
    case 5: round_trip(kPpu, body, n); break;
    case 6: round_trip(kApu, body, n); break;
  }
  return 0;
}
