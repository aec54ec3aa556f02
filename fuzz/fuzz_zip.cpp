// Listing of arbitrary bytes as a package archive; small archives that list
// are also extracted into a scratch folder made and removed for each input.
// A refusal always says why; a listing leaves the message alone. An archive
// that lists is in one part, its central records fill the directory its end
// record declares, exactly as many as it counts, before the end record; it
// has every file entry's local header in place with the central directory's
// name, method, flags (bar bit 3), CRC-32 and sizes (0 with bit 3, or the
// ZIP64 escape), its data inside the archive and before the end record, and
// no two file entries sharing a byte; its extraction writes nothing beside
// the destination and leaves no link inside it.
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

namespace {

uint32_t le16(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
uint32_t le32(const uint8_t *p) { return le16(p) | le16(p + 2) << 16; }

// The end record a listing reads: the last signature in the 65,557 bytes
// before the end that leaves room for the record's 22 bytes.
size_t last_end_record(const uint8_t *data, size_t size) {
  for (size_t back = 22; back <= size && back <= 65557; back++)
    if (le32(data + size - back) == 0x06054B50) return size - back;
  __builtin_trap();
}

// The directory as the end record at `end` declares it, against what was
// listed: one part, the records filling the declared size, as many as
// counted, each file entry's local header agreeing with its record.
void check_directory(const uint8_t *data, size_t size, size_t end, const std::vector<ZipEntry> &entries) {
  const uint8_t *e = data + end;
  if (le16(e + 4) != 0 || le16(e + 6) != 0 || le16(e + 8) != entries.size() || le16(e + 10) != entries.size())
    __builtin_trap();
  const uint64_t offset = le32(e + 16), directory_end = offset + le32(e + 12);
  if (directory_end > end) __builtin_trap();
  uint64_t pos = offset;
  for (const ZipEntry &entry : entries) {
    if (pos + 46 > directory_end || le32(data + pos) != 0x02014B50) __builtin_trap();
    const uint8_t *r = data + pos;
    if (le16(r + 34) != 0) __builtin_trap();
    pos += 46 + (uint64_t)le16(r + 28) + le16(r + 30) + le16(r + 32);
    if (pos > directory_end) __builtin_trap();
    if (entry.is_directory) continue;
    const uint8_t *l = data + entry.local_header_offset;
    const uint32_t flags = le16(l + 6);
    const bool descriptor = flags & 8;
    if (le16(l + 8) != entry.method || (flags & ~8u) != (le16(r + 8) & ~8u)) __builtin_trap();
    auto agrees = [descriptor](uint32_t local, uint32_t central, bool zip64) {
      return local == central || (descriptor && local == 0) || (zip64 && local == 0xFFFFFFFFu);
    };
    if (!agrees(le32(l + 14), entry.crc32, false) || !agrees(le32(l + 18), entry.compressed_size, true) ||
        !agrees(le32(l + 22), entry.uncompressed_size, true))
      __builtin_trap();
    const uint64_t data_end = entry.local_header_offset + 30ull + le16(l + 26) + le16(l + 28) + entry.compressed_size;
    if (data_end > end) __builtin_trap();
  }
  if (pos != directory_end) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::span<const uint8_t> archive(data, size);
  std::vector<ZipEntry> entries;
  const std::string untouched = "\x01untouched";
  std::string error = untouched;
  if (!zip_read_central_directory(archive, entries, error)) {
    if (error.empty() || error == untouched) __builtin_trap();
    return 0;
  }
  if (error != untouched) __builtin_trap();
  check_directory(data, size, last_end_record(data, size), entries);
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
