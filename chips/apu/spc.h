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
  // Flags, each 0 or 1.
  uint8_t c, z, v, n, i, h, p, b;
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

uint8_t spc_get_psw(const Spc *spc);
void spc_set_psw(Spc *spc, uint8_t psw);
