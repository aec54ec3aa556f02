// Listing of arbitrary bytes as a package archive; small archives that list
// are also extracted into a scratch folder made and removed for each input.
// An archive that lists has every file entry's local header in place with
// the central directory's name, its data inside the archive, and no two file
// entries sharing a byte; its extraction writes nothing beside the
// destination and leaves no link inside it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "mods/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::span<const uint8_t> archive(data, size);
  std::vector<ZipEntry> entries;
  std::string error;
  if (!zip_read_central_directory(archive, entries, error)) return 0;
  uint64_t total = 0;
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const ZipEntry &e : entries) {
    total += e.uncompressed_size;
    if (!zip_path_is_safe(e.is_directory ? e.name.substr(0, e.name.size() - 1) : e.name)) __builtin_trap();
    if (e.is_directory) continue;
    const uint64_t at = e.local_header_offset;
    if (at + 30 > size || std::memcmp(data + at, "PK\3\4", 4) != 0) __builtin_trap();
    const uint64_t name_length = data[at + 26] | data[at + 27] << 8, extra = data[at + 28] | data[at + 29] << 8;
    std::string local(reinterpret_cast<const char *>(data + at + 30),
                      (size_t)std::min<uint64_t>(name_length, size - at - 30));
    std::replace(local.begin(), local.end(), '\\', '/');
    if (local != e.name) __builtin_trap();
    const uint64_t end = at + 30 + name_length + extra + e.compressed_size;
    if (end > size) __builtin_trap();
    spans.emplace_back(at, end);
  }
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); i++)
    if (spans[i].first < spans[i - 1].second) __builtin_trap();
  if (entries.size() > 64 || total > (1u << 20)) return 0;

  std::string tmpl = (std::filesystem::temp_directory_path() / "qm_fuzz_zip_XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) std::abort();
  const std::filesystem::path scratch = buf.data();
  zip_extract_entries(archive, entries, scratch / "dest", error);
  // Nothing may land beside the destination.
  std::error_code ec;
  for (auto &e : std::filesystem::directory_iterator(scratch, ec))
    if (e.path().filename() != "dest") __builtin_trap();
  for (auto it = std::filesystem::recursive_directory_iterator(scratch / "dest", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_symlink()) __builtin_trap();
  std::filesystem::remove_all(scratch, ec);
  return 0;
}
