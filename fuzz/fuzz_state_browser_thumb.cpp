// The save-state browser against arbitrary ".thumb" files: the bytes beside a
// slot file and the browser opened and drawn over them.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "snapshots/state_browser.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    if (chdir(fuzz::scratch_dir().c_str()) != 0) return 0;
    ::mkdir("saves", 0755);
    fuzz::write_file("saves/save0.sav", reinterpret_cast<const uint8_t *>("x"), 1);
    ready = true;
  }
  fuzz::write_file("saves/save0.sav.thumb", data, size);
  state_browser_reset();
  if (state_menu_check_gesture(kBrowserChord)) {
    const uint32_t *canvas = nullptr;
    int w = 0, h = 0;
    state_menu_image(&canvas, &w, &h);
  }
  return 0;
}
