// The save-state browser against arbitrary ".thumb" files: the bytes beside a
// slot file and the browser opened and drawn over them. It always draws its
// whole canvas, and the first card's picture is the file's pixels (opaque)
// when the file is a thumbnail, else the empty picture's colour.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "snapshots/state_browser.h"
#include "fuzz/fuzz_support.h"

namespace {

uint32_t le32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// The first card's picture box, 116 by 100 from (108, 55), shows the
// thumbnail scaled down; a point in it away from the words drawn over an
// empty picture.
constexpr int kPictureX = 108, kPictureY = 55, kPictureW = 116, kPictureH = 100;
constexpr int kProbeX = 4, kProbeY = 6;  // inside the box
constexpr uint32_t kEmptyPicture = 0xFF242A35u;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    if (chdir(fuzz::scratch_dir().c_str()) != 0) return 0;
    ::mkdir("saves", 0755);
    fuzz::write_file("saves/save0.sav", reinterpret_cast<const uint8_t *>("x"), 1);
    ready = true;
  }
  if (!fuzz::write_file("saves/save0.sav.thumb", data, size)) return 0;
  state_browser_reset();
  if (!state_menu_check_gesture(kBrowserChord)) __builtin_trap();
  const uint32_t *canvas = nullptr;
  int w = 0, h = 0;
  if (!state_menu_image(&canvas, &w, &h) || !canvas || w != kBrowserCanvasW || h != kBrowserCanvasH)
    __builtin_trap();
  const bool valid = size == kThumbFileSize && le32(data) == kThumbMagic && le32(data + 4) == (uint32_t)kThumbW &&
                     le32(data + 8) == (uint32_t)kThumbH;
  const uint32_t shown = canvas[(size_t)(kPictureY + kProbeY) * (size_t)w + kPictureX + kProbeX];
  if (valid) {
    const size_t row = (size_t)(kThumbH * kProbeY / kPictureH), col = (size_t)(kThumbW * kProbeX / kPictureW);
    if (shown != (le32(data + 12 + 4 * (row * kThumbW + col)) | 0xFF000000u)) __builtin_trap();
  } else if (shown != kEmptyPicture) {
    __builtin_trap();
  }
  state_menu_close();
  return 0;
}
