// Shared by the sound unit's tests: a fresh sound unit, a program loaded at
// $0200 with the boot ROM off, and the unit's saved state block.
#pragma once
#include <cstring>
#include <memory>
#include <vector>

#include "chips/apu/apu.h"
#include "base/state_stream.h"

namespace apu_test {

using ApuPtr = std::unique_ptr<Apu, void (*)(Apu *)>;
inline ApuPtr make_apu() {
  ApuPtr a(apu_create(), apu_destroy);
  apu_reset(a.get());
  return a;
}

// Loads a program at $0200 (boot ROM off) and points the SPC700 at it.
inline void load(Apu *apu, const std::vector<uint8_t> &prog) {
  std::memcpy(apu->ram + 0x200, prog.data(), prog.size());
  apu->ipl_readable = 0;
  apu->spc.pc = 0x200;
}

inline std::vector<uint8_t> save_block(Apu *apu) {
  std::vector<uint8_t> b(APU_STATE_SIZE + 16);
  StateStream w = state_stream_mem_writer(b.data(), b.size());
  apu_serialize(apu, &w);
  b.resize(w.position);
  return b;
}

}  // namespace apu_test
