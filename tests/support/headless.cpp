/*
 * Boots a ROM image with no window, steps it frame by frame and copies the picture or work RAM out
 * to files. A boot binds a set of game hooks, creates the machine and points its PPU at one static
 * pixel buffer; the run and render calls then work on the global machine, so a boot has to succeed
 * before frames are run. Rendering is separate from running, and the buffer holds the last picture
 * drawn, not necessarily the last frame run. The file writers report success only if the writes
 * and the close all succeed.
 */
#include "support/headless.h"

#include <cstdio>
#include <cstring>

#include "chips/ppu.h"
#include "core/aot.h"
#include "core/apu_clock.h"
#include "core/cpu_state.h"
#include "core/frame.h"
#include "core/sched.h"
#include "core/snes.h"
#include "coprocessors/dsp1.h"
#include "title/title.h"

namespace qmtest {
namespace {

const GameInfo kPlainGameInfo = {
    /* id */ "headless",
    /* init */ nullptr,
    /* run_frame */ lle_run_frame,
    /* render_frame */ snes_render_frame_only,
    /* save_file_prefix */ "save",
    /* state_extra_write */ nullptr,
    /* state_extra_read */ nullptr,
    /* post_load */ nullptr,
    /* reset_resume */ lle_reset_resume,
    /* reset */ nullptr,
    /* coverage_flag */ 0,
    /* min_state_version */ 0,
    /* snapshot_extra_size */ nullptr,
    /* snapshot_extra_write */ nullptr,
    /* snapshot_extra_read */ nullptr,
    /* state_identity */ nullptr,
    /* state_validator */ nullptr,
    /* save_load_gate */ nullptr,
    /* input_filter */ nullptr,
    /* post_frame */ nullptr,
};

// One buffer serves every boot and render, so a pointer handed out earlier shows the new picture
// after the next render; copy the pixels to compare two frames.
uint32_t g_pixels[kHeadlessWidth * kHeadlessHeight];
uint32_t g_render_flags = 0;

}  // namespace

const GameInfo *headless_game_info() { return &kPlainGameInfo; }

bool headless_boot(const std::vector<uint8_t> &rom, const HeadlessOptions &options,
                   std::string *error) {
  if (rom.empty()) {
    if (error) *error = "empty ROM image";
    return false;
  }
  sched_reset_for_tests();
  title_bind(options.game_info ? options.game_info : &kPlainGameInfo);
  if (options.continuous_apu_clock) apu_enable_guest_clock();
  else apu_guest_clock_continuous_flag = false;
  Snes *s = SnesInit(rom.data(), (int32_t)rom.size());
  if (!s) {
    if (error) *error = "the ROM was refused";
    return false;
  }
  if (options.interpret_only) aot_set_module(nullptr);
  memset(g_pixels, 0, sizeof(g_pixels));
  // The pitch here is in bytes, 256 * 4 = 1024, while write_bmp takes its pitch in pixels.
  ppu_set_output(&s->ppu, g_pixels, kHeadlessWidth * 4, g_render_flags);
  return true;
}

bool headless_boot_file(const std::string &path, const HeadlessOptions &options,
                        std::string *error) {
  std::vector<uint8_t> rom;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) rom.insert(rom.end(), buf, buf + n);
    fclose(f);
  } else {
    if (error) *error = "cannot read " + path;
    return false;
  }
  return headless_boot(rom, options, error);
}

bool headless_chip_lacks_firmware() {
  const Snes *s = g_snes;
  if (!s || !s->cart.coproc) return false;
  // The type check must come before the cast, since coproc is read as a Dsp1 only for these two
  // cartridge types.
  if (s->cart.type == kCartDsp1 || s->cart.type == kCartDsp1HiRom)
    return static_cast<const Dsp1 *>(s->cart.coproc)->firmware_loaded == 0;
  return false;
}

void headless_run(int frames, int32_t pad_word, bool render) {
  for (int i = 0; i < frames; i++) {
    snes_run_frame(pad_word);
    if (render) headless_render();
  }
}

const uint32_t *headless_render() {
  if (!g_snes) return g_pixels;
  // Set again on each render so that flags changed since the boot take effect on the next picture.
  ppu_set_output(&g_snes->ppu, g_pixels, kHeadlessWidth * 4, g_render_flags);
  if (g_game_info && g_game_info->render_frame) g_game_info->render_frame();
  else snes_render_frame_only();
  return g_pixels;
}

const uint32_t *headless_pixels() { return g_pixels; }

void headless_set_render_flags(uint32_t flags) { g_render_flags = flags; }

bool write_bmp(const std::string &path, const uint32_t *pixels, int width, int height, int pitch) {
  if (!pixels || width <= 0 || height <= 0) return false;
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 gives (15 + 3) & ~3 = 16, and 256
  // stays at 768.
  const uint32_t row = ((uint32_t)width * 3 + 3) & ~3u;
  const uint32_t data = row * (uint32_t)height;
  uint8_t h[54] = {'B', 'M'};
  auto put32 = [&](int at, uint32_t v) {
    for (int k = 0; k < 4; k++) h[at + k] = (uint8_t)(v >> (8 * k));
  };
  put32(2, 54 + data);
  put32(10, 54);
  put32(14, 40);
  put32(18, (uint32_t)width);
  put32(22, (uint32_t)height);
  h[26] = 1;
  h[28] = 24;
  put32(34, data);
  bool ok = fwrite(h, 1, sizeof h, f) == sizeof h;
  std::vector<uint8_t> line(row, 0);
  // A positive height in the header means the rows are stored bottom up, so the last picture row
  // is written first.
  for (int y = height - 1; ok && y >= 0; y--) {
    const uint32_t *src = pixels + (size_t)y * (size_t)pitch;
    for (int x = 0; x < width; x++) {
      line[(size_t)x * 3 + 0] = (uint8_t)src[x];
      line[(size_t)x * 3 + 1] = (uint8_t)(src[x] >> 8);
      line[(size_t)x * 3 + 2] = (uint8_t)(src[x] >> 16);
    }
    ok = fwrite(line.data(), 1, row, f) == row;
  }
  // fclose comes first in the test so the file is closed even after a failed write, and an error
  // flushing buffered data also counts.
  return fclose(f) == 0 && ok;
}

bool headless_write_wram(const std::string &path) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(g_ram, 1, kWramSize, f) == kWramSize;
  return fclose(f) == 0 && ok;
}

}  // namespace qmtest
