// Reader of a package's manifest.toml: a small line-based subset of TOML
// (double-bracketed section headers, key = value lines with double-quoted
// strings, booleans and integers, '#' comments). Everything outside the
// subset is refused with its line number. The value readers also serve the
// package state file and the option value check.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mods/package_model.h"

// The text without leading and trailing blanks, tabs, line feeds, carriage
// returns, vertical tabs and form feeds.
std::string toml_trim(std::string_view text);

// Each reader trims its input first and leaves its output untouched on
// failure, except toml_parse_string, which empties `out` once it has found
// the two double quotes and may hold part of the content when an escape then
// fails.
bool toml_parse_string(std::string_view value, std::string &out);
bool toml_parse_bool(std::string_view value, bool &out);
// Decimal signed 64-bit number with an optional sign and nothing after it.
bool toml_parse_i64(std::string_view value, int64_t &out);
// Decimal, 0x/0X hexadecimal or leading-0 octal with an optional sign, up to
// 0xFFFFFFFF, nothing after it; also accepted inside a string.
bool toml_parse_u32(std::string_view value, uint32_t &out);

// "address=value" pieces separated by ','; empty pieces are skipped; at most
// 8 pokes, addresses up to 0xFFFFFF, values up to 255. `pokes` is emptied
// first.
bool toml_parse_boot_pokes(std::string_view content, std::vector<BootPoke> &pokes);
// One "address=value" with the address below 0x20000 and the value up to 255.
bool toml_parse_wram_assignment(std::string_view content, uint32_t &address, uint8_t &value);

// The largest manifest taken, at install and at the scan: far above any
// real package's (a few kilobytes), and a bound on the start-up's work.
constexpr size_t kModManifestMaxBytes = 1u << 20;
extern const char *const kModManifestTooLargeMessage;  // "manifest.toml is larger than 1 MiB"

// Reads and validates a manifest into a freshly constructed record. A leading
// UTF-8 byte-order mark is skipped. On
// failure `error` receives the message and the record is to be discarded; on
// success `error` is untouched.
bool mod_manifest_parse(const std::filesystem::path &path, PackageManifest &manifest, std::string &error);
// The same over manifest text already in memory.
bool mod_manifest_parse_text(std::string_view text, PackageManifest &manifest, std::string &error);
