// Registry of title variants. The mod runtime fills it from package
// manifests (each package variant names a generated module, a save
// namespace, a selector and optional boot pokes); the title's own variants
// are marked builtin.
#pragma once
#include <cstdint>

struct TitleVariantInfo {
  char id[64];
  char display_name[64];
  char module[64];
  char save_namespace[64];
  char selector_group[64];
  int32_t selector_order;
  uint32_t has_selector;  // a selector_wram assignment was given
  uint32_t selector_address;  // WRAM offset of the selector byte
  uint8_t selector_value;
  char package_id[64];
  char feature_id[64];
  char source_rom[64];
  uint8_t source_rom_sha256[32];
  uint32_t has_source_rom_sha256;
  char patch_path[1024];
  uint8_t patch_target_sha256[32];
  uint32_t has_patch_target_sha256;
  struct BootPoke {
    uint32_t address;  // 24 bits used
    uint8_t value;
  } boot_pokes[8];
  int32_t boot_poke_count;
  uint32_t boot_entry;
};

struct TitleVariant {
  TitleVariantInfo info;
  int32_t builtin;  // non-zero for the title's own variants
  char status[160];
  int32_t reserved;  // always 0
};

constexpr uint32_t kTitleVariantMax = 32;

// The entry with that id, or a new zeroed entry at the end; null when full.
TitleVariant *variant_find_or_add(const char *id);
// Adds or updates a package variant; null for a null info, an empty id or a
// collision with a builtin variant.
TitleVariant *variant_add_package(const TitleVariantInfo *info);
// Removes every non-builtin entry, keeping the order of the rest.
void variant_drop_packages();

// The variant the run boots: none until one is selected. Dropping package
// entries keeps it on its entry when that entry stays, else it moves to the
// first remaining entry (none when the registry is empty).
TitleVariant *variant_current();
// Makes the entry with that id current and gives it; a null id, or an id
// without an entry, leaves no variant current and gives null.
TitleVariant *variant_select(const char *id);

uint32_t variant_count();
TitleVariant *variant_at(uint32_t index);
