// Taking in the game file the user picks: its size text, digests, verdict
// and explanation; the discs of a multi-disc game and their identity; and the
// small rom.cfg / disc.cfg / bios.cfg files that remember the choice.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher_pages/settings/launcher_state.h"

// Verdicts of `rom_status`.
enum LauncherRomStatus : int32_t {
  kRomNone = 0,
  kRomVerified = 1,
  kRomNotVerified = 2,
  kRomWrong = 3,
  kRomUnknown = 4,
  kRomArchive = 5,
  kRomUnreadable = 6,
};

// Largest non-disc file read whole for identification.
constexpr long kLauncherRomReadCap = 64L * 1024 * 1024;

void launcher_select_rom(LauncherState *s, const char *path);
void launcher_identify_rom(LauncherState *s, const uint8_t *data, size_t size);
// Bytes of a copier (512) or iNES (16) header in front of the payload.
size_t launcher_rom_header_skip(const uint8_t *data, size_t size);
// "ZIP", "7-Zip", "RAR", "gzip" or null.
const char *launcher_archive_kind(const uint8_t *data, size_t size);
bool launcher_dump_row_matches(const KnownDump *row, const char *sha256_hex, const char *sha1_hex,
                               const char *crc32_hex);
void launcher_describe_required_rom(const LauncherState *s, char *out, size_t size);
void launcher_rom_status_line(const LauncherState *s, char *out, size_t size);
bool launcher_rom_verified(const LauncherState *s);
int launcher_rom_report(const LauncherState *s, char *out, size_t size);
const char *launcher_media_noun(const LauncherState *s);
bool launcher_media_is_disc(const LauncherState *s);

// ---- discs ----
int launcher_disc_count(const LauncherState *s);
const char *launcher_disc_label(LauncherState *s, int i);
int launcher_disc_number(const LauncherState *s, int i);
int launcher_current_disc(const LauncherState *s);
// The user's choice for disc i: `disc_paths` [i], else the row's path, else "".
const char *launcher_disc_path(const LauncherState *s, int i);
int launcher_count_present_discs(const LauncherState *s);
void launcher_select_disc(LauncherState *s, int i);
void launcher_sync_disc_choice(LauncherState *s);
bool launcher_same_base_name(const char *a, const char *b);
void launcher_identify_disc(LauncherState *s);
// The build's own disc serial of the fixed identity.
extern const char kLauncherBuildDiscSerial[];

// ---- media files ----
// Writes the non-empty values; an empty value never deletes a file here.
void launcher_persist_media(LauncherState *s);
// The same after the user cleared the BIOS: an empty BIOS value deletes bios.cfg.
void launcher_persist_media_after_bios_clear(LauncherState *s);
void launcher_write_cfg_line(const char *dir, const char *name, const char *value);
int launcher_exe_dir(char *out, size_t size);
