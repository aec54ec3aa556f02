// The services the machine calls outside itself: the run-ahead and state
// bookkeeping of the snapshots, the battery save, the mod runtime's hooks,
// the VRAM write watch and coverage capture. The host installs one record
// of them before boot (host_install_machine_services); a null entry, and a
// null record, mean "no service": the machine then goes on as if the
// service had nothing to say (run-ahead off, no filter, no synthetic SRAM,
// no coverage).
//
// The calls go through the record as it stood when it was installed;
// machine_set_services copies it. The hot paths (the APU port writes, the
// VRAM data port) test one pointer, as they tested one flag before.
#pragma once
#include <cstdint>

struct MachineServices {
  // Snapshots.
  bool (*runahead_active)();  // a run-ahead frame pass is configured
  void (*state_changed)();    // a machine reset or state load happened
  int (*store_battery_ram)(); // writes the battery RAM now; 1 when stored
  // The mod runtime.
  int (*filter_apu_write)(uint32_t address, uint32_t value);  // 1: the write is taken
  uint32_t (*synthetic_sram_size)();                           // 0: none
  void (*mod_frame_tick)();
  // VRAM data-port writes (word address, new word).
  void (*vram_write)(uint16_t word_address, uint16_t value);
  // Coverage capture, in the order the machine start calls them.
  void (*coverage_set_title_default)(int flag);
  void (*coverage_bind_machine)(const uint8_t *wram, const uint32_t *frame_counter, const char *(*title_fn)());
  void (*coverage_set_reason_callback)(const char *(*fn)(uint32_t pc24, int mode));
  void (*coverage_set_disable_hook)(void (*fn)());
  void (*coverage_reset)();
  void (*coverage_begin_capture)(const char *rom_sha256, const char *module_id, const char *program_digest,
                                 const char *mapper);
  void (*coverage_set_generation_digest)(const char *text);
  void (*coverage_frame_tick)();
  void (*coverage_checkpoint)(const char *title_id);
  bool (*coverage_enabled)();
  void (*coverage_record_cost)(int processor, uint32_t pc24, int mode, int emulation, uint32_t cycles);
  // The interpreter's own feed: a call (kind 3) or an indirect jump (kind 4)
  // to code without a generated body, the cost of each main-CPU
  // instruction, and the journal's flush.
  void (*coverage_interpreted_discovery)(uint32_t site_pc24, uint32_t target_pc24, int mode, int kind);
  void (*coverage_cpu_cost)(uint32_t pc24, int mode, int emulation, uint32_t cycles);
  void (*coverage_flush_journal)();
};

// Installs the record (copied); null removes every service.
void machine_set_services(const MachineServices *services);
const MachineServices &machine_services();

extern MachineServices g_machine_services;

// ---- the calls, each with its "no service" answer ----
inline bool machine_runahead_active() {
  return g_machine_services.runahead_active && g_machine_services.runahead_active();
}
inline void machine_state_changed() {
  if (g_machine_services.state_changed) g_machine_services.state_changed();
}
inline void machine_store_battery_ram() {
  if (g_machine_services.store_battery_ram) g_machine_services.store_battery_ram();
}
inline bool machine_filter_apu_write(uint32_t address, uint32_t value) {
  return g_machine_services.filter_apu_write && g_machine_services.filter_apu_write(address, value) != 0;
}
inline uint32_t machine_synthetic_sram_size() {
  return g_machine_services.synthetic_sram_size ? g_machine_services.synthetic_sram_size() : 0;
}
inline void machine_mod_frame_tick() {
  if (g_machine_services.mod_frame_tick) g_machine_services.mod_frame_tick();
}
inline bool machine_coverage_enabled() {
  return g_machine_services.coverage_enabled && g_machine_services.coverage_enabled();
}
