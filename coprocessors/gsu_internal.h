// SuperFX inner pieces the chip's files share inline: the access cost, the
// clock tick with its two buffers, the GSU bus and the instruction fetch.
#pragma once
#include "coprocessors/gsu.h"

inline uint32_t gsu_speed(const Gsu *g) { return g->clsr ? 5u : 6u; }

inline uint8_t gsu_bus_read_inline(const Gsu *g, uint32_t a) {
  const uint32_t bank = (a >> 16) & 0xFF;
  if (bank < 0x40) {
    if (!g->rom_size) return 0;
    return g->rom[(((bank & 0x3F) << 15) | (a & 0x7FFF)) & g->rom_mask];
  }
  if (bank < 0x60) return g->rom_size ? g->rom[a & g->rom_mask] : 0;
  if (bank == 0x70 || bank == 0x71) return g->ram_size ? g->ram[a & g->ram_mask] : 0;
  return 0;
}

// Whether either buffer still counts down.
inline bool gsu_buffers_busy(const Gsu *g) { return (g->rom_countdown | g->ram_countdown) != 0; }

__attribute__((always_inline)) inline void gsu_tick_inline(Gsu *g, uint32_t n) {
  if (__builtin_expect(gsu_buffers_busy(g), 0)) {
    if (g->rom_countdown != 0) {
      g->rom_countdown -= n < g->rom_countdown ? n : g->rom_countdown;
      if (!g->rom_countdown) {
        g->sfr &= (uint16_t)~kGsuSfrR;
        g->rom_byte = gsu_bus_read_inline(g, ((uint32_t)g->rombr << 16) | g->r[14]);
      }
    }
    if (g->ram_countdown != 0) {
      g->ram_countdown -= n < g->ram_countdown ? n : g->ram_countdown;
      if (!g->ram_countdown && g->ram_size)
        g->ram[(((uint32_t)g->rambr << 16) | g->ram_buf_addr) & g->ram_mask] = g->ram_buf_byte;
    }
  }
  g->budget -= n;
}

inline void gsu_finish_rom(Gsu *g) {
  if (g->rom_countdown) gsu_tick_inline(g, g->rom_countdown);
}
inline void gsu_finish_ram(Gsu *g) {
  if (g->ram_countdown) gsu_tick_inline(g, g->ram_countdown);
}

// A fetch that misses a valid cache line: the line is filled, or outside the
// cache the byte comes over the bus.
uint8_t gsu_fetch_slow(Gsu *g, uint16_t p);

__attribute__((always_inline)) inline uint8_t gsu_fetch(Gsu *g, uint16_t p) {
  const uint16_t d = (uint16_t)(p - g->cbr);
  if (__builtin_expect(d < 512 && g->cache_valid[d >> 4] != 0, 1)) {
    gsu_tick_inline(g, g->clsr ? 1u : 2u);
    return g->cache[d];
  }
  return gsu_fetch_slow(g, p);
}

// The immediate byte in the pipeline; R15 (and the current PC with it) and
// the pipeline move on.
__attribute__((always_inline)) inline uint8_t gsu_fetch_immediate(Gsu *g) {
  const uint8_t v = g->pipeline;
  g->r[15]++;
  g->pc24 = ((uint32_t)g->pbr << 16) | g->r[15];
  g->pipeline = gsu_fetch(g, g->r[15]);
  return v;
}

// Runs instructions while the chip is running and the budget holds at least
// 6 master cycles, at most `max_steps`; gives the number run. Without hooks
// the steps go in one batch, counted at its end.
uint32_t gsu_run_steps(Gsu *g, uint32_t max_steps);
// The same by gsu_step_reference (gsu_reference.cpp), one step at a time:
// what the batched loop must match byte for byte.
uint32_t gsu_run_steps_reference(Gsu *g, uint32_t max_steps);
