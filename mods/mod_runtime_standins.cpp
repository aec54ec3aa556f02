#include "mods/mod_runtime.h"

static int g_catalog_generation;

void snes_mod_runtime_set_rom_catalog_c(const RomCatalogRow *, int) { g_catalog_generation++; }
int snes_mod_runtime_initialize_c(const char *, const char *, const char *) { return 0; }
const char *snes_mod_runtime_last_error_c() { return "mods are not available in this build"; }
int snes_mod_runtime_commit_c(const char *) { return 1; }
void snes_mod_runtime_activate_plugins_c() {}
void snes_mod_runtime_frame_tick_c() {}
int snes_mod_runtime_filter_apu_write_c(uint16_t, uint8_t) { return 0; }
uint32_t snes_mod_runtime_synthetic_sram_size_c() { return 0; }
void vram_watch_note_write(uint16_t, uint16_t) {}
