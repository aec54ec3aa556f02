// rom.cfg, automatic ROM discovery, the ROM picker and the choice loop.
#pragma once
#include <cstddef>

#include "host/romcheck.h"

struct RomVerifyContext {
  const char *expected_sha256;  // or null
  const RomCatalogRow *rows;
  int row_count;
  const char *title_name;  // null or empty: "This game"
  const char *hint;
};

using RomVerifier = int (*)(const char *path, int from_argument, const void *ctx);

// The choice loop. It does not touch rom.cfg: the caller records the ROM
// there once it has loaded.
int rom_choose(int argc, char **argv, char *out, size_t out_size, RomVerifier verifier,
               const void *ctx);
int rom_choose_verified(int argc, char **argv, char *out, size_t out_size,
                        const RomVerifyContext *ctx);
int rom_verify_prompt(const char *path, int from_argument, const RomVerifyContext *ctx);

// rom.cfg beside the executable ("rom.cfg" in the working folder when the
// executable's folder is unknown or not writable).
void romcfg_path(char *buf, size_t size);
int romcfg_read(char *buf, size_t size);
int romcfg_write(const char *path);

// 1 when a file was chosen in the picker.
int rom_pick_file(char *buf, size_t size);
// Discovery for the title's ROM file name (none: nothing is searched).
int rom_autodiscover_named(const char *rom_file_name, char *buf, size_t size);
int rom_autodiscover(char *buf, size_t size);  // with the title descriptor's name
// The settled path: a missing file is looked for under the search prefixes;
// the result is in its full form, cut to 1,023 characters.
void rom_resolve_path(const char *path, char *out, size_t out_size);
