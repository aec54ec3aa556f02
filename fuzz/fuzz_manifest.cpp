// manifest.toml reading of arbitrary text, and the value readers on it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mods/manifest.h"

// Gives the whole input to the manifest parser, then to each value reader as if it were a single
// value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  PackageManifest manifest;
  std::string error;
  // A refusal must come with a message.
  if (!mod_manifest_parse_text(text, manifest, error) && error.empty()) __builtin_trap();

  std::string s;
  bool b;
  int64_t i;
  uint32_t u;
  uint8_t byte;
  std::vector<BootPoke> pokes;
  toml_parse_string(text, s);
  toml_parse_bool(text, b);
  toml_parse_i64(text, i);
  toml_parse_u32(text, u);
  toml_parse_wram_assignment(text, u, byte);
  // The limit of 8 pokes is checked only when the reader accepts the text.
  if (toml_parse_boot_pokes(text, pokes) && pokes.size() > 8) __builtin_trap();
  return 0;
}
