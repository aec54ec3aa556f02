// Headless machine for tests, benchmarks and the qm_headless command: boots a
// ROM through the real boot and frame driver (title_bind, SnesInit,
// snes_run_frame) without a window, runs frames, draws the picture pass into
// a 256 x 224 buffer and writes the picture and work RAM to files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct GameInfo;
struct Snes;

namespace qmtest {

struct HeadlessOptions {
  // Execution hooks to bind; null: a plain binding whose run-frame and
  // render-frame hooks are the frame scheduler's two passes.
  const GameInfo *game_info = nullptr;
  // Keep generated code out of the way (every call interpreted), for ROMs
  // that are not the title.
  bool interpret_only = true;
  // Frame-boundary APU clock in continuous guest-clock mode, as the host runs.
  bool continuous_apu_clock = true;
};

// The plain binding described above.
const GameInfo *headless_game_info();

// Boots the machine from ROM bytes; false with a reason when it is refused.
bool headless_boot(const std::vector<uint8_t> &rom, const HeadlessOptions &options = {},
                   std::string *error = nullptr);
bool headless_boot_file(const std::string &path, const HeadlessOptions &options = {},
                        std::string *error = nullptr);
// The same from a file with the bridge's rings, cache and counts made anew
// (they outlive a boot: a run starts with them as a fresh process has
// them), the boot's notes kept off the test's output.
bool headless_boot_file_quietly(const std::string &path, std::string *error = nullptr);

// Whether the booted cartridge's coprocessor needs firmware the machine has
// not got (a DSP-1 without its file): the game runs, the chip never does.
bool headless_chip_lacks_firmware();

// Runs `frames` frames with the pad word; with `render` the picture pass runs
// after each frame (as the host's post-frame step does).
void headless_run(int frames, int32_t pad_word = 0, bool render = false);
// The picture pass of the last frame into the buffer; gives its pixels
// (0x00RRGGBB, 256 x 224, pitch 256).
const uint32_t *headless_render();
// Render flags the picture passes above hand to the PPU (ppu_set_output; bit 0
// the fast renderer). 0 at start: the per-pixel renderer.
void headless_set_render_flags(uint32_t flags);
const uint32_t *headless_pixels();
constexpr int kHeadlessWidth = 256;
constexpr int kHeadlessHeight = 224;

// 24-bit BMP of a 0x00RRGGBB picture (pitch in pixels).
bool write_bmp(const std::string &path, const uint32_t *pixels, int width, int height, int pitch);
// The 128 KiB of work RAM.
bool headless_write_wram(const std::string &path);

}  // namespace qmtest
