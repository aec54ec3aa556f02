// The PlayStation key file read from arbitrary text (first load, every key
// asked for, a write back), and the key-name reader on the same text. The
// table written back reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/launcher_scratch.h"
#include "launcher_pages/bindings/psx_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  LauncherScratch scratch("ps1");
  const std::string path = scratch.put("keybinds.ini", data, size);
  psx_keys_forget();
  static int32_t first[kPsxKeyPlayers][kPsxActions][2];
  for (int p = 0; p < kPsxKeyPlayers; p++)
    for (int a = 0; a < kPsxActions; a++)
      for (int s = 0; s < 2; s++) {
        const int32_t k = psx_keys_get(path.c_str(), p, a, s);
        if (k < 0 || (k > 517) || (k > 511 && k < 513)) __builtin_trap();
        first[p][a][s] = k;
      }
  psx_keys_save(path.c_str());
  psx_keys_forget();
  for (int p = 0; p < kPsxKeyPlayers; p++)
    for (int a = 0; a < kPsxActions; a++)
      for (int s = 0; s < 2; s++)
        if (psx_keys_get(path.c_str(), p, a, s) != first[p][a][s]) __builtin_trap();
  psx_keys_forget();
  const std::string text(reinterpret_cast<const char *>(data), size);
  psx_key_from_name(text.c_str());
  return 0;
}
