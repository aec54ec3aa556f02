// The DSP-1 math coprocessor (a uPD77C25 running the user's firmware) of the
// "dsp1" and "dsp1_hirom" cartridges: an instruction-level interpreter with
// its program and data ROMs, data RAM, stack and registers, the DR/SR ports
// the CPU sees, the clock and the firmware loader.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;

// One logged host access of the high-level mode (never switched on).
struct Dsp1HostTrace {
  uint64_t master;
  uint8_t value;
  uint8_t write;
  uint8_t sr;
  uint8_t phase;
  uint8_t command;
  uint8_t input_byte;
  uint8_t output_byte;
  uint8_t reserved;
};
static_assert(sizeof(Dsp1HostTrace) == 16, "a host-trace entry is 16 bytes");

// Status flag bytes (0 or 1), in save-state order.
struct Dsp1Flags {
  uint8_t p0, p1, ei, sic, soc, drc, dma, drs, usf0, usf1, rqm, siack, soack;
  uint8_t reserved;
};
static_assert(sizeof(Dsp1Flags) == 14);

// Flags of one accumulator, in save-state order.
struct Dsp1AluFlags {
  uint8_t ov0, ov1, z, c, s0, s1;
};
static_assert(sizeof(Dsp1AluFlags) == 6);

// Where the timing trace stands in the current command.
struct Dsp1TimingTrace {
  uint64_t stamp;
  uint8_t command;
  uint16_t stage;
  uint16_t inputs[7];
  uint8_t input_count;
};

constexpr size_t kDsp1ProgramWords = 2048;
constexpr size_t kDsp1DataRomWords = 1024;
constexpr size_t kDsp1DataRamWords = 256;
constexpr size_t kDsp1FirmwareSize = 8192;
constexpr size_t kDsp1HleStateSize = 104;
constexpr size_t kDsp1StateSize = 716;
constexpr uint32_t kDsp1Clock = 7600000;
constexpr uint32_t kDsp1MasterClock = 21477272;

struct Dsp1 {
  uint32_t program_rom[kDsp1ProgramWords];
  uint16_t data_rom[kDsp1DataRomWords];
  uint16_t data_ram[kDsp1DataRamWords];
  uint16_t stack[16];
  // Registers, in save-state order.
  uint16_t pc, rp, dp, sp, si, so;
  int16_t k, l, m, n;
  uint16_t a, b, tr, trb, dr;
  Dsp1Flags flags;
  Dsp1AluFlags flag_a, flag_b;
  uint32_t firmware_loaded;
  uint32_t hle_enabled;  // always 0
  uint32_t firmware_missing_count;
  uint32_t running;
  uint64_t clock_stamp;
  uint32_t clock_remainder;  // in 1/21,477,272 of a DSP cycle
  int64_t pending_cycles;
  uint64_t instruction_count;
  Dsp1TimingTrace trace;
  Dsp1HostTrace host_trace[32];
  uint64_t host_trace_writes;
  uint8_t hle_state[kDsp1HleStateSize];
  // The master clock the chip is re-based to at reset and state load; null
  // for a chip on its own.
  const uint64_t *clock_source;
};

Dsp1 *dsp1_create();
void dsp1_destroy(Dsp1 *dsp);
// Searches for and installs a firmware image; 1 when one was installed.
// `chosen` (the QUILLMOOR_DSP1_ROM setting, null or empty: none) is tried
// first, then the usual names in the working folder, then beside `path`.
int dsp1_load_firmware(Dsp1 *dsp, const char *chosen, const char *path);
// One file: 1 when it held a good image and was installed.
int dsp1_load_firmware_file(Dsp1 *dsp, const char *path);
// Installs an 8,192-byte image: 1 for the big-endian layout, 0 for the
// little-endian one. Resets the chip.
int dsp1_convert_firmware(Dsp1 *dsp, const uint8_t *image);
void dsp1_reset(Dsp1 *dsp);
uint8_t dsp1_read(Dsp1 *dsp, int select);
void dsp1_write(Dsp1 *dsp, int select, uint8_t value);
void dsp1_run_until(Dsp1 *dsp, uint64_t master_time);
void dsp1_serialize(Dsp1 *dsp, StateStream *s);

uint16_t dsp1_status_register(const Dsp1Flags *flags);
bool dsp1_timing_trace_enabled();
void dsp1_timing_trace_stage(Dsp1 *dsp);
// Executes one firmware instruction (no firmware check, no clock).
void dsp1_step(Dsp1 *dsp);
