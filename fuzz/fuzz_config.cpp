// config.ini: the whole load (defaults, sections, keys, [KeyMap] and
// [GamepadMap] bindings, "!include" of a second file and of itself), the
// write-back into a copy of the file, the reload of what was written and
// the key and pad table rebuilds. The input is the main file, optionally
// followed by "\n%%%%\n" and the text of "inc.ini".
// fuzz-options: -max_len=4096
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "host/config.h"
#include "host/keybinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size > 4096 || !fuzz::includes_acceptable(data, size)) return -1;
  const uint8_t *main_text, *inc_text;
  size_t main_size, inc_size;
  fuzz::split(data, size, "\n%%%%\n", &main_text, &main_size, &inc_text, &inc_size);
  const std::string path = fuzz::scratch_path("config.ini");
  const std::string inc = fuzz::scratch_path("inc.ini");
  const std::string copy = fuzz::scratch_path("written.ini");
  fuzz::write_file(path, main_text, main_size);
  fuzz::write_file(inc, inc_text, inc_size);
  fuzz::write_file(copy, main_text, main_size);

  config_reset_for_tests();
  config_load(path.c_str());
  WriteConfigFile(copy.c_str());
  config_reset_for_tests();
  config_load(copy.c_str());
  config_reload_key_map(path.c_str());
  config_reload_gamepad_map(path.c_str());
  for (int bucket = 0; bucket < 136; bucket += 7) padmap_lookup(bucket, 0xFFFFFFFFu);
  keymap_lookup('a', 0);
  config_reset_for_tests();
  return 0;
}
