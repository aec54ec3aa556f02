// Helpers shared by the test binaries.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qmtest {

// The folder of material made elsewhere: $QUILLMOOR_SHARED_DIR when set, else
// "../shared" beside the project root. Empty when absent.
std::string shared_dir();
// Path of a fixture ROM assembled into the build tree ("hello_lorom" ->
// ".../roms/hello_lorom.sfc").
std::string fixture_rom(const std::string &name);
// The paths of every fixture ROM of the build tree, sorted by name.
std::vector<std::string> fixture_roms();
std::vector<uint8_t> read_file(const std::string &path);
bool write_file(const std::string &path, const void *data, size_t size);
// Puts the built program `name` (from the build's bin folder) at `path`, to be
// run from there (a program writes beside itself): a hard link when the two
// lie on one file system, else a copy, executable. False when it is not
// built or cannot be put there. The program is never written through: a
// test that changes the file it runs removes it and writes its own.
bool install_program(const std::string &name, const std::string &path);
// The file's contents as text (empty when it cannot be read).
std::string text_of(const std::string &path);
// Writes `text` to the file; a failed assertion naming it when it cannot.
void put_text(const std::string &path, const std::string &text);
// A ROM image's CRC-32 as eight upper-case hex digits, as the program names
// the files it keeps for a cartridge.
std::string crc_name(const std::vector<uint8_t> &image);
// Where two byte strings (states, say) differ: "<n> bytes differ, at <the
// first eight offsets>[ ...]", over the length they share.
std::string byte_differences(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);
// Fills in the internal checksum and its complement of a LoROM image (the
// header at $7FC0), as the console's loader scores them.
void fix_lorom_checksum(std::vector<uint8_t> &image);
// The names in a folder (without "." entries), sorted; empty when it cannot
// be read.
std::vector<std::string> list_folder(const std::string &dir);
// Appends the path of every ".sfc" file under `dir`, its sub-folders too, in
// the order the folders list them (names starting with '.' left out).
void collect_roms(const std::string &dir, std::vector<std::string> *out);
// A new folder under the system temporary folder, removed when the test
// process exits (QM_KEEP_TEMP=1 keeps it); aborts when none can be made.
std::string make_temp_dir(const std::string &tag);

// How far the process's resident memory rose above its level at the start
// while `fn` ran, in KiB (the kernel's peak counter is reset first); -1 when
// the system cannot tell. `fn` runs either way.
long peak_memory_growth_kib(const std::function<void()> &fn);

struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB
};
// Reads a PNG (or any format stb_image knows); false when it cannot.
bool read_image(const std::string &path, Image *out);

struct FrameDiff {
  long differing = 0;          // pixels with any channel off by more than the tolerance
  int min_x = 0, min_y = 0, max_x = -1, max_y = -1;  // bounding box of those pixels
  std::string describe() const;
};
// Compares a 0x00RRGGBB frame (pitch in pixels) with an image, row `img_y0`
// of the image against row 0 of the frame, for `rows` rows and the image's width.
FrameDiff compare_frame(const uint32_t *frame, int pitch_pixels, const Image &img,
                        int img_y0, int rows, int tolerance = 8);

// Keeps an environment variable and puts it back (or removes it again) when
// the scope ends, also when an assertion ends the test early.
class EnvKeep {
 public:
  explicit EnvKeep(const char *name) : name_(name) {
    const char *v = getenv(name);
    had_ = v != nullptr;
    if (v) value_ = v;
  }
  ~EnvKeep() {
    if (had_)
      setenv(name_.c_str(), value_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  EnvKeep(const EnvKeep &) = delete;
  EnvKeep &operator=(const EnvKeep &) = delete;

 private:
  std::string name_, value_;
  bool had_ = false;
};

// True when QM_REQUIRE_DISPLAY is 1: a window test that cannot start its
// display fails instead of skipping (QM_NO_DISPLAY).
bool display_required();

}  // namespace qmtest

// Ends a window test whose display (an Xvfb server, an OpenGL context)
// could not be had, with the reason. On a developer's machine it is a skip;
// where the run asks for displays (QM_REQUIRE_DISPLAY=1, which
// scripts/test.sh sets, since it installs Xvfb) it is a failure, so that a
// broken X server never turns the window tests into silent skips.
#define QM_NO_DISPLAY(why)                                                                                \
  return GTEST_MESSAGE_AT_(__FILE__, __LINE__,                                                            \
                           qmtest::display_required() ? "No display for this window test (QM_REQUIRE_DISPLAY=1)" \
                                                      : "Skipped: no display for this window test",      \
                           qmtest::display_required() ? ::testing::TestPartResult::kFatalFailure          \
                                                      : ::testing::TestPartResult::kSkip)                 \
         << (why)

// Skips the current test with a clear message when ../shared is absent.
#define QM_REQUIRE_SHARED(dirvar)                                              \
  std::string dirvar = qmtest::shared_dir();                                   \
  if (dirvar.empty()) {                                                        \
    GTEST_SKIP() << "shared test material not found (../shared beside the "    \
                    "project root, or QUILLMOOR_SHARED_DIR)";                  \
  }
