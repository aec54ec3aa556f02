/*
 * Boots a fixture ROM, steps it frame by frame and compares the drawn picture with expected
 * colours. Each helper acts on the one global machine, so boot_fixture has to come first. Expected
 * pixels usually come from rgb_of, which yields the 0x00RRGGBB form expect_picture compares after
 * masking off the top byte.
 */
#include "support/fixture_run.h"

#include <string>

#include <gtest/gtest.h>

#include "core/snes.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace qmtest {

const char *const kLineRendererNames[2] = {"per-pixel", "fast"};

void boot_fixture(const char *name) {
  std::string error;
  ASSERT_TRUE(headless_boot_file(fixture_rom(name), {}, &error)) << error;
}

uint16_t wram16(uint32_t a) { return (uint16_t)(g_ram[a] | (g_ram[a + 1] << 8)); }

namespace {
// Repeating the top bits makes full scale reach 255: 31 gives 248 | 7 = 255, and 16 gives 128 | 4
// = 132.
uint32_t channel8(uint32_t c) { return (c << 3) | (c >> 2); }
}  // namespace

uint32_t rgb_of(uint16_t bgr15) {
  return channel8(bgr15 & 31) << 16 | channel8((bgr15 >> 5) & 31) << 8 | channel8((bgr15 >> 10) & 31);
}

void run_frames_until(const std::function<bool()> &done, int limit) {
  int frames = 0;
  do {
    // The frame runs before `done` is asked, so even a limit of 0 runs one; a limit of 3 stops
    // after the third.
    headless_run(1);
  } while (!done() && ++frames < limit);
}

void expect_picture(const std::function<uint32_t(int n, int x)> &want, const PictureCheck &check) {
  for (int r = 0; r < 2; r++) {
    SCOPED_TRACE(kLineRendererNames[r]);
    headless_set_render_flags(kLineRenderers[r]);
    const uint32_t *px = headless_render();
    ASSERT_NE(px, nullptr);
    int bad = 0;
    // The bound is tested between lines only: without first_per_line, one line can report more
    // than max_bad pixels.
    for (int n = 1; n <= 224 && bad < check.max_bad; n++) {
      for (int x = 0; x < 256; x += check.x_step) {
        const uint32_t w = want(n, x);
        const uint32_t got = px[(n - 1) * 256 + x] & 0xFFFFFF;
        if (got != w) {
          ADD_FAILURE() << "line " << n << " x " << x << ": got " << std::hex << got << " want " << w;
          bad++;
          if (check.first_per_line) break;
        }
      }
    }
  }
  headless_set_render_flags(0);
}

}  // namespace qmtest
