// The user's mod selections on disk: <mods root>/state.toml, in the same
// line-based TOML subset as the manifests. The writer goes through a fresh
// "state.toml.tmp" and one rename (base/output_file.h), so the old file stays
// whole until the new one is complete; the reader never fails on content.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The largest state file read: thousands of packages' selections.
constexpr size_t kModStateMaxBytes = 4u << 20;

// Replaces the runtime's package states and shared resources with the file's
// content; a missing file gives empty selections. A folder, a FIFO, a device
// or a file over kModStateMaxBytes fails the read.
bool mod_state_read(std::string *error);
// Writes both maps whole, never a file the reader would refuse: when the
// text would pass kModStateMaxBytes the selections of packages that are not
// installed are left out (with a log line), and when it still would the
// write is refused. A failed write leaves the old file as it was; the
// message names the file that failed.
bool mod_state_write(std::string *error);
// The text between double quotes with '\\', '"', LF, CR and tab escaped.
std::string mod_state_quote(std::string_view text);
// The line up to its first '#' outside double quotes.
std::string_view mod_state_strip_comment(std::string_view line);
