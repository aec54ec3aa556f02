// Pictures (the launcher's banner and covers, the presets' lookup textures)
// through the program's one image reader: the file read as outside input (a
// regular file, at most the cap) and decoded from memory by stb_image, PNG
// and the other formats it is built for (JPEG, BMP, TGA); the seeds hold
// the ones it is not built for too. The first byte chooses the channel count
// asked for (its value modulo 5; 0: RGB stays RGB, the rest RGBA) and, with
// its top bit, a cap of half the file; the rest is the file.
// fuzz-options: -max_len=65536
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/image_decode.h"

namespace {

bool names(const char *error, const std::string &name) {
  return std::strncmp(error, name.c_str(), name.size()) == 0 && std::strncmp(error + name.size(), ": ", 2) == 0;
}

// The picture in `channels` and the same in `wider` (more channels, from
// the same file): widened as RGBA widens grey and colour, no more.
bool widened(const ImageDecoded &a, const ImageDecoded &b) {
  const size_t n = size_t(a.width) * size_t(a.height);
  for (size_t i = 0; i < n; i++) {
    const uint8_t *p = a.pixels + i * size_t(a.channels), *q = b.pixels + i * size_t(b.channels);
    const bool grey = a.channels <= 2;
    const int alpha = a.channels == 2 || a.channels == 4 ? p[a.channels - 1] : 255;
    switch (b.channels) {
      case 2:
        if (q[0] != p[0] || q[1] != alpha) return false;
        break;
      case 3:
        if (grey ? (q[0] != p[0] || q[1] != p[0] || q[2] != p[0]) : memcmp(p, q, 3) != 0) return false;
        break;
      case 4:
        if (grey ? (q[0] != p[0] || q[1] != p[0] || q[2] != p[0]) : memcmp(p, q, 3) != 0) return false;
        if (q[3] != alpha) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size < 1) return -1;
  const int channels = data[0] % 5;
  const uint8_t *file = data + 1;
  const size_t length = size - 1;
  const uint64_t cap = (data[0] & 0x80) ? length / 2 : kImageFileCap;
  // A few bytes can claim a picture of the largest size (an RLE run over
  // 8192 x 8192 pixels): decoded four times here, such pictures take the
  // time of thousands of small ones, through the same code.
  int claimed_w = 0, claimed_h = 0, claimed_comp = 0;
  if (image_info_memory(file, length, "memory", &claimed_w, &claimed_h, &claimed_comp) &&
      int64_t(claimed_w) * claimed_h > (int64_t(1) << 20))
    return -1;
  const std::string path = fuzz::scratch_path("picture");
  if (!fuzz::write_file(path, file, length)) return -1;

  ImageDecoded got;
  const bool ok = image_read_file(path.c_str(), channels, &got, cap);
  if (length > cap) {
    // Over the cap: refused before decoding, naming the file, whatever it holds.
    if (ok) __builtin_trap();
    char why[64];
    std::snprintf(why, sizeof why, "larger than %llu bytes", (unsigned long long)cap);
    if (!names(image_error(), path) || std::strcmp(image_error_reason(), why) != 0) __builtin_trap();
    return 0;
  }
  // The file gives what its bytes give from memory.
  ImageDecoded direct;
  if (image_decode_memory(file, length, channels, "memory", &direct) != ok) __builtin_trap();
  if (!ok) {
    if (!names(image_error(), "memory") || image_error_reason()[0] == 0) __builtin_trap();
    // ...and from the file, the message names the file.
    image_read_file(path.c_str(), channels, &got, cap);
    if (!names(image_error(), path)) __builtin_trap();
    return 0;
  }
  if (got.width != direct.width || got.height != direct.height || got.channels != direct.channels ||
      got.file_channels != direct.file_channels)
    __builtin_trap();
  const size_t bytes = size_t(got.width) * size_t(got.height) * size_t(got.channels);
  if (memcmp(got.pixels, direct.pixels, bytes) != 0) __builtin_trap();
  image_free(&direct);

  // Within the size bound, in the channels asked for, and as large as the
  // file's header says.
  if (got.width < 1 || got.height < 1 || got.width > kImageDecodeMaxDimension || got.height > kImageDecodeMaxDimension)
    __builtin_trap();
  int w = 0, h = 0, comp = 0;
  if (!image_info_memory(file, length, "memory", &w, &h, &comp)) __builtin_trap();
  if (w != got.width || h != got.height || comp != got.file_channels) __builtin_trap();
  const int want = channels != kImageRgbOrRgba ? channels : comp == 3 ? 3 : 4;
  if (got.channels != want) __builtin_trap();

  // Asked for more channels than the file has, the file's own ones come
  // widened: grey to grey, no alpha to opaque.
  ImageDecoded own;
  if (comp < want && image_decode_memory(file, length, comp, "memory", &own)) {
    if (own.width != got.width || own.height != got.height || !widened(own, got)) __builtin_trap();
    image_free(&own);
  }
  image_free(&got);
  return 0;
}
