// The mod runtime's flat interface functions (mods/mod_runtime.h): each
// hands its plain arguments to the runtime, and none lets an exception out.
#include <exception>
#include <filesystem>
#include <string>

#include "mods/mod_commit.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/vram_watch.h"

// Set back to 0 at the start of each activation, so a size from an earlier activation does not
// linger.
uint32_t mod_synthetic_sram_size = 0;

// Keeps the caller's pointer without copying, so the rows must stay alive while the catalogue
// refers to them. A null pointer or a count below 1 ends as null rows with count 0, and the
// generation rises even when the same rows are handed in again.
void snes_mod_runtime_set_rom_catalog_c(const RomCatalogRow *rows, int count) {
  ModRomCatalog &catalog = mod_rom_catalog();
  catalog.rows = count >= 1 ? rows : nullptr;
  catalog.count = (count >= 1 && rows) ? count : 0;
  catalog.generation++;
}

int snes_mod_runtime_initialize_c(const char *mods_root, const char *game_id, const char *rom_sha256) {
  return mod_guarded("snes_mod_runtime_initialize_c", 0, [&] {
    // A null root means the relative folder "mods"; a null game id or digest becomes empty text,
    // which initialization refuses.
    std::filesystem::path root(mods_root ? mods_root : "mods");
    return mod_runtime_initialize(root, game_id ? game_id : "", rom_sha256 ? rom_sha256 : "", nullptr) ? 1 : 0;
  });
}

// The pointer leads into the runtime's own string: a later failure or a reset can change or free
// that text, so copy it to keep it.
const char *snes_mod_runtime_last_error_c() {
  return mod_guarded("snes_mod_runtime_last_error_c", (const char *)nullptr,
                 [] { return mod_runtime_instance().last_error.c_str(); });
}

int snes_mod_runtime_commit_c(const char *rom_path) {
  return mod_guarded("snes_mod_runtime_commit_c", 0, [&] {
    std::filesystem::path path(rom_path ? rom_path : "");
    return mod_runtime_commit(path, nullptr) ? 1 : 0;
  });
}

void snes_mod_runtime_activate_plugins_c() {
  mod_guarded("snes_mod_runtime_activate_plugins_c", 0, [] {
    ModRuntime &rt = mod_runtime_instance();
    if (!rt.active) return 0;
    // Emptied before anything registers again, so a repeated activation does not double the
    // callbacks. Activation hooks run before the plugin entries, and an exception from one skips
    // those still to come.
    mod_frame_tick_callbacks().clear();
    mod_apu_write_filters().clear();
    mod_synthetic_sram_size = 0;
    for (ModHook hook : mod_activation_hooks())
      if (hook) hook();
    // Only the committed plan's bindings run: features the user enabled,
    // after the commit accepted them.
    for (const PluginBinding &binding : rt.active_plan.plugin_bindings)
      if (binding.entry) binding.entry();
    return 0;
  });
}

void snes_mod_runtime_frame_tick_c() {
  std::vector<ModHook> &callbacks = mod_frame_tick_callbacks();
  if (callbacks.empty()) return;
  mod_guarded("snes_mod_runtime_frame_tick_c", 0, [&] {
    // Indexed because a callback may add another one, which could invalidate iterators; the added
    // one still runs in this tick.
    for (size_t i = 0; i < callbacks.size(); i++)
      if (callbacks[i]) callbacks[i]();
    return 0;
  });
}

int snes_mod_runtime_filter_apu_write_c(uint32_t address, uint32_t value) {
  std::vector<ModApuWriteFilter> &filters = mod_apu_write_filters();
  if (filters.empty()) return 0;
  return mod_guarded("snes_mod_runtime_filter_apu_write_c", 0, [&] {
    // The first filter giving non-zero ends the search. The address is cut to 16 bits and the
    // value to 8, so 0x12140 is passed on as 0x2140.
    for (size_t i = 0; i < filters.size(); i++)
      if (filters[i] && filters[i]((uint16_t)address, (uint8_t)value)) return 1;
    return 0;
  });
}

uint32_t snes_mod_runtime_synthetic_sram_size_c() { return mod_synthetic_sram_size; }

VramWatchSettings &vram_watch_settings() {
  static VramWatchSettings settings;
  return settings;
}

void vram_watch_note_write(uint16_t, uint16_t) {
  VramWatchSettings &settings = vram_watch_settings();
  if (settings.enabled) settings.dirty = true;
}
