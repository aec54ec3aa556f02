// Installing arbitrary bytes as a toolchain pack whose digest is trusted:
// whatever the archive holds, nothing lands outside the pack folder, no link
// is created and no staging folder is left behind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/digest.h"
#include "launcher/rebuild/rebuild.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Inputs over 1 MiB are dropped before any hashing or disk work.
  if (size > (1u << 20)) return 0;
  uint8_t digest[32];
  digest_sha256(data, size, digest);
  static char hex[65];
  digest_hex(digest, 32, hex);
  // Static because the settings still point at this table after the call returns.
  static const ToolchainKnownPack known[] = {{"1.0", hex}};
  toolchain_settings()->known_packs = known;
  toolchain_settings()->known_pack_count = 1;

  std::string tmpl = (fs::temp_directory_path() / "qm_fuzz_pack_XXXXXX").string();
  // mkdtemp overwrites the trailing X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) std::abort();
  const fs::path scratch = buf.data();
  const fs::path cache = scratch / "cache";
  fs::create_directories(cache);
  {
    // The temporary stream closes at the end of this statement, so the archive is fully written
    // before unpacking opens it.
    std::ofstream(scratch / "pack.zip", std::ios::binary).write(reinterpret_cast<const char *>(data), (std::streamsize)size);
  }
  char error[512];
  // The result is ignored: the checks below must hold whether the pack is installed or refused.
  toolchain_unpack((scratch / "pack.zip").c_str(), (cache / "latest").c_str(), error, sizeof error);
  std::error_code ec;
  for (auto &e : fs::directory_iterator(scratch, ec))
    if (e.path().filename() != "cache" && e.path().filename() != "pack.zip") __builtin_trap();
  // A staging folder left beside "latest" traps here; a missing "latest" passes.
  for (auto &e : fs::directory_iterator(cache, ec))
    if (e.path().filename() != "latest") __builtin_trap();
  // Directory links are not followed by default, so a link is visited as an entry itself.
  for (auto it = fs::recursive_directory_iterator(cache, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_symlink()) __builtin_trap();
  fs::remove_all(scratch, ec);
  return 0;
}
