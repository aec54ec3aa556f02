// Listing of arbitrary bytes as a package archive; small archives that list
// are also extracted into a scratch folder made and removed for each input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::span<const uint8_t> archive(data, size);
  std::vector<ZipEntry> entries;
  std::string error;
  if (!zip_read_central_directory(archive, entries, error)) return 0;
  uint64_t total = 0;
  for (const ZipEntry &e : entries) {
    total += e.uncompressed_size;
    if (!zip_path_is_safe(e.is_directory ? e.name.substr(0, e.name.size() - 1) : e.name)) __builtin_trap();
  }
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
  std::filesystem::remove_all(scratch, ec);
  return 0;
}
