// Flat interface of the mod runtime as the core and the host use it. Until
// the mod system exists, mod_runtime_standins.cpp answers "no mods".
#pragma once
#include <cstdint>

struct RomCatalogRow;

void snes_mod_runtime_set_rom_catalog_c(const RomCatalogRow *rows, int count);
int snes_mod_runtime_initialize_c(const char *mods_root, const char *game_id, const char *rom_sha256);
const char *snes_mod_runtime_last_error_c();
int snes_mod_runtime_commit_c(const char *rom_path);
void snes_mod_runtime_activate_plugins_c();
void snes_mod_runtime_frame_tick_c();
int snes_mod_runtime_filter_apu_write_c(uint16_t address, uint8_t value);
uint32_t snes_mod_runtime_synthetic_sram_size_c();
void vram_watch_note_write(uint16_t word_address, uint16_t value);
