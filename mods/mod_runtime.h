// Flat interface of the mod runtime as the core, the host and the launcher
// use it: plain arguments and results, no exception ever leaves. A failure
// is reported as "mods: <function> failed: <message>" and recorded as the
// last error; an ordinary refusal gives the failure value with its reason in
// the last error.
#pragma once
#include <cstdint>

struct RomCatalogRow;
struct ProviderOps;

void snes_mod_runtime_set_rom_catalog_c(const RomCatalogRow *rows, int count);
int snes_mod_runtime_initialize_c(const char *mods_root, const char *game_id, const char *rom_sha256);
const char *snes_mod_runtime_last_error_c();
int snes_mod_runtime_commit_c(const char *rom_path);
void snes_mod_runtime_activate_plugins_c();
void snes_mod_runtime_frame_tick_c();
int snes_mod_runtime_filter_apu_write_c(uint32_t address, uint32_t value);
uint32_t snes_mod_runtime_synthetic_sram_size_c();
// The launcher's view of the package manager, null until the runtime is
// active.
const ProviderOps *snes_mod_runtime_launcher_provider_c();

// Called by the PPU after every VRAM data-port write; marks the VRAM watch
// changed while it is enabled.
void vram_watch_note_write(uint16_t word_address, uint16_t value);
