// The sound CPU: an instruction-stepped SPC700 interpreter. All memory goes
// through the owning Apu's bus (apu_spc_read / apu_spc_write).
#pragma once
#include <cstdint>

struct Apu;
struct StateStream;

struct Spc {
  Apu *apu;  // the bus
  uint8_t a, x, y, sp;
  uint16_t pc;
  // Flags, each 0 or 1, but N and Z: both are kept as the result that set
  // them, `nz` (see spc_flag_n / spc_flag_z), as most instructions set them
  // and few look.
  uint16_t nz;
  // P as the direct page's base: 0 ($00xx) or $100 ($01xx).
  uint16_t page;
  uint8_t c, v, i, h, b;
  uint8_t stopped;  // set by SLEEP / STOP
  uint8_t cycles;   // cycles of the current instruction
};

constexpr uint32_t SPC_STATE_SIZE = 15;

// A zeroed processor bound to `apu`.
Spc spc_create(Apu *apu);
void spc_reset(Spc *spc);
// Runs one instruction; returns the APU cycles it took (1 while stopped).
uint32_t spc_step(Spc *spc);
// The instruction trace (off at start): the last instructions are kept and
// printed when the SPC700 halts. The machine hands its switch over.
void spc_set_trace(bool on);
// The instruction switch (the opcode has been fetched; PC is past it).
void spc_run_opcode(Spc *spc, uint8_t opcode);
// 15 bytes: A X Y SP PCL PCH C Z V N I H P B stopped.
void spc_serialize(Spc *spc, StateStream *s);

// N and Z from `nz`: Z while its low byte is 0, N while bit 7 or bit 8 is
// set (bit 8 stands for N with Z, which no result gives but the PSW can).
inline uint8_t spc_flag_n(const Spc *spc) { return (spc->nz & 0x180) != 0; }
inline uint8_t spc_flag_z(const Spc *spc) { return (uint8_t)spc->nz == 0; }
inline uint16_t spc_nz_of(uint8_t n, uint8_t z) { return (uint16_t)((n ? 0x100 : 0) | (z ? 0 : 1)); }

uint8_t spc_get_psw(const Spc *spc);
void spc_set_psw(Spc *spc, uint8_t psw);
