// S-DD1: the decompression chip and memory controller of S-DD1 cartridges.
// It maps the four 1 MiB windows of banks $C0-$FF onto any 1 MiB page of the
// ROM, folds the LoROM banks $20-$3F and $A0-$BF onto $00-$1F on request,
// and replaces the bytes of DMA transfers (and of CPU reads of a channel's
// source) from banks $C0-$FF by the decompressed stream of the data there.
// Untimed: a whole transfer is decompressed when its first byte is needed.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;

constexpr size_t kSdd1StateSize = 118;
constexpr uint32_t kSdd1MaxTransfer = 65536;

struct Sdd1Channel {
  uint8_t armed;
  uint32_t source;  // 24-bit A-bus address at DMA start
  uint32_t input;   // where the compressed data is read
  uint32_t remaining;
  uint8_t ready;
  uint8_t *buffer;  // owned, kSdd1MaxTransfer bytes once allocated
  uint32_t length;
  uint32_t position;
};

struct Sdd1CpuStream {
  uint32_t address;  // last written to $43x2-$43x4
  uint16_t size;     // last written to $43x5-$43x6 (0 counts as 65,536)
  uint8_t active;
  uint8_t *buffer;  // owned, kSdd1MaxTransfer bytes once allocated
  uint32_t length;
  uint32_t position;
};

struct Sdd1 {
  uint8_t r4800, r4801;
  uint8_t map[4];  // $4804-$4807, stored AND $8F
  const uint8_t *rom;
  uint32_t rom_size;
  Sdd1Channel channels[8];
  Sdd1CpuStream streams[8];
};

Sdd1 *sdd1_create(const uint8_t *rom, uint32_t rom_size, uint8_t *sram, uint32_t sram_size);
void sdd1_reset(Sdd1 *sdd1);
void sdd1_destroy(Sdd1 *sdd1);
uint8_t sdd1_read(const Sdd1 *sdd1, uint16_t addr);
void sdd1_write(Sdd1 *sdd1, uint16_t addr, uint8_t value);
void sdd1_dma_register_write(Sdd1 *sdd1, uint16_t addr, uint8_t value);
void sdd1_dma_arm(Sdd1 *sdd1, int channel, uint32_t addr24, uint32_t size);
bool sdd1_dma_armed(const Sdd1 *sdd1, int channel);
uint8_t sdd1_dma_read(Sdd1 *sdd1, int channel);
bool sdd1_cpu_read(Sdd1 *sdd1, uint32_t addr24, uint8_t *out);
uint32_t sdd1_mmc_translate(const Sdd1 *sdd1, uint32_t addr24);
int64_t sdd1_mmc_offset(const Sdd1 *sdd1, uint32_t addr24);
int64_t sdd1_lorom_offset(const Sdd1 *sdd1, uint8_t bank, uint16_t addr);
uint8_t sdd1_mmc_read(const Sdd1 *sdd1, uint32_t addr24);
uint8_t sdd1_rom_read(const Sdd1 *sdd1, uint32_t addr24);
void sdd1_serialize(Sdd1 *sdd1, StateStream *s);
bool sdd1_debug_enabled();

// The decompressor: `count` bytes (0 meaning 65,536) from the compressed data
// at `input` (read through the memory controller) into `out`; gives the
// input address reached.
uint32_t sdd1_decompress(const Sdd1 *sdd1, uint32_t input, uint32_t count, uint8_t *out);

// Its stages, exposed for their tests.
// Run-count table: entry 2^k + j is (2^k - 1) minus the k-bit reversal of j.
uint8_t sdd1_run_count(uint8_t index);
// Evolution table row s: code number, next state after an MPS, after an LPS.
struct Sdd1Evolution {
  uint8_t code, mps_next, lps_next;
};
const Sdd1Evolution &sdd1_evolution(int state);
// Codeword reader over a byte source: reads the codeword for code number n
// at *input / *bit_position and moves them on.
uint8_t sdd1_read_codeword(const Sdd1 *sdd1, uint32_t *input, uint32_t *bit_position, uint32_t n);

// Registers the S-DD1 roles with the cartridge and its hooks with the DMA unit.
void sdd1_register_roles();
