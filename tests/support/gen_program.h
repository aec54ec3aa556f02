// Small cartridges built from a string of bytes, for the comparisons that
// run one program with the fast paths off and on (the generated-programs
// test and its fuzz target share them).
//
// Any bytes make a program; bytes past the end read as 0. The first ones
// choose the board (a plain LoROM, a SuperFX or an SA-1 cartridge), where
// the main program runs (ROM, the FastROM banks, work RAM above the low
// 8 KiB, or the low mirror in bank $00), the interrupt setup (NMI, the H
// and V timer IRQ at a line and dot, the automatic joypad read, the
// coprocessor's interrupts), the HDMA channels and their tables, and how
// many frames the program runs and with which pads. The rest is a string of
// blocks, each one a loop the machine's fast paths take or an event that
// cuts them: waits on RDNMI, TIMEUP and HVBJOY, beam-line waits on the
// latched counters, waits on flags the interrupt handlers set, counted
// loops, joypad reads, 16-bit reads of those registers, WAI, DMA of any
// mode, direction and size from work RAM (across the bank's end as well),
// to the work-RAM port near its own source, from ROM, the coprocessor's
// memory and the registers, changes to the timers, the HDMA channels and
// the PPU, and the coprocessor's own side (an SA-1 program of the same
// kinds of loops, or a SuperFX program that plots and stores).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qmtest {

enum class GenBoard : uint8_t { kLoRom, kSuperFx, kSa1 };
enum class GenPlace : uint8_t { kRom, kFastRom, kWorkRam, kLowMirror };

struct GenProgram {
  std::vector<uint8_t> rom;   // the cartridge image, header and checksum filled in
  GenBoard board = GenBoard::kLoRom;
  GenPlace place = GenPlace::kRom;
  int frames = 6;             // 6 to 15
  std::vector<int32_t> pads;  // the pad word of each frame
  bool coverage = false;      // run with coverage capture on
  std::string summary;        // what was built, on one line
};

// The program the bytes describe.
GenProgram gen_program(const uint8_t *data, size_t size);

// `n` bytes made from a seed by a fixed generator: the same seed gives the
// same bytes everywhere.
std::vector<uint8_t> gen_seed_bytes(uint64_t seed, size_t n = 1024);

// A fuzz input as the bytes of a program: the input, then (up to 1,024
// bytes) the fixed generator's bytes from a seed the input gives. A short
// input thus chooses the program's first choices, and its blocks, data and
// tables go on as a seeded program's do; the fuzzer's shortest inputs make
// whole programs.
std::vector<uint8_t> gen_input_bytes(const uint8_t *data, size_t size);

}  // namespace qmtest
