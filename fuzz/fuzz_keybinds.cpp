// keybinds.ini: load, save and load again (the two must agree), and the pad
// words of every player for a keyboard state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "host/keybinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size > 16384) return -1;
  const std::string path = fuzz::scratch_path("keybinds.ini");
  const std::string again = fuzz::scratch_path("keybinds2.ini");
  fuzz::write_file(path, data, size);
  memset(&keybinds, 0, sizeof keybinds);
  keybinds_load(path.c_str());
  Keybinds first = keybinds;
  keybinds_save(again.c_str());
  memset(&keybinds, 0, sizeof keybinds);
  keybinds_load(again.c_str());
  if (memcmp(first.keys, keybinds.keys, sizeof first.keys) != 0) abort();
  static uint8_t state[512];
  for (size_t i = 0; i < sizeof state; i++) state[i] = (uint8_t)((i * 7 + size) & 1);
  for (int player = 0; player <= 9; player++) keybinds_pad_mask(state, player);
  // A trimmed copy of the input as text.
  char text[256];
  size_t n = size < sizeof text - 1 ? size : sizeof text - 1;
  memcpy(text, data, n);
  text[n] = 0;
  keybinds_trim(text);
  key_name_to_scancode(text);
  return 0;
}
