#include "platform/image_decode.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/input_file.h"

// No cover, lookup texture or picture of ours is wider or taller than this.
#define STBI_MAX_DIMENSIONS kImageDecodeMaxDimension
// The formats the program's pictures come in (the launcher's names, the
// shader presets' lookup textures): the system's stb_image (2.27) reads
// past its buffers in its PNM reader and has known faults in its GIF, PSD,
// PIC and HDR ones, which no picture of ours needs.
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
// Every picture arrives in memory (image_decode_memory): stb_image opens no
// file of its own.
#define STBI_NO_STDIO
// Its buffers start zeroed: a damaged file (a JPEG whose scans leave blocks
// out) would otherwise show whatever the heap held there in its picture. No
// one of them is larger than the picture being decoded can need (see
// image_alloc_limit).
namespace {
void *image_malloc(size_t size);
void *image_realloc(void *p, size_t size);
}  // namespace
#define STBI_MALLOC(size) image_malloc(size)
#define STBI_REALLOC(p, size) image_realloc(p, size)
#define STBI_FREE(p) std::free(p)
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

// The largest buffer stb_image may take in the call under way, and whether it
// asked for more. A picture's buffers are its pixels at up to 8 bytes each
// (16-bit RGBA), some twice over (decoded, then converted; a PNG's inflated
// rows, which stb_image doubles when they run past their size), and its
// file's bytes; a damaged file (a PNG whose compressed rows inflate to far
// more than its size holds) is refused before it takes more.
thread_local size_t t_alloc_limit = SIZE_MAX;
thread_local bool t_alloc_refused = false;

void *image_malloc(size_t size) {
  if (size > t_alloc_limit) {
    t_alloc_refused = true;
    return nullptr;
  }
  return std::calloc(1, size);
}

void *image_realloc(void *p, size_t size) {
  if (size > t_alloc_limit) {
    t_alloc_refused = true;
    return nullptr;
  }
  return std::realloc(p, size);
}

// The limit for a file of `size` bytes claiming `width` x `height` pixels
// (0 x 0 while its header is read).
size_t image_alloc_limit(size_t size, int width, int height) {
  const size_t pixels = (size_t(width) + 16) * (size_t(height) + 16);
  return 32 * pixels + 2 * size + (1u << 20);
}

thread_local char t_error[1200];
thread_local const char *t_reason = "";
thread_local bool t_missing = false;

bool fail(const char *name, const char *reason, bool missing = false) {
  std::snprintf(t_error, sizeof t_error, "%s: %s", name ? name : "(no file name)", reason);
  t_reason = t_error + std::strlen(t_error) - std::strlen(reason);
  t_missing = missing;
  return false;
}

// stb_image's reason for its last failure, or ours when it gave none (it
// keeps the reason of an earlier call, or an empty one, on some paths: it is
// cleared before each call).
const char *decoder_reason() {
  if (t_alloc_refused) return "more memory than a picture of its size needs";
  const char *why = stbi_failure_reason();
  return why && why[0] ? why : "not a picture it can read";
}

// The stb_image of the system (2.27) builds a JPEG Huffman table of more
// than 256 codes past the ends of its arrays, and decodes with the table so
// spoilt. Such a file is refused before stb_image sees it. The walk goes
// through the file as the decoder does (its markers, each segment as long as
// the decoder takes it, the coded data of each scan up to the next marker),
// and looks at every table the decoder could read, a few more where the
// decoder would stop first. False when one has too many codes.
bool jpeg_tables_sound(const uint8_t *d, size_t n) {
  size_t at = 0;
  // Past the end the decoder reads zeros.
  auto get8 = [&]() -> unsigned { return at < n ? d[at++] : (at++, 0u); };
  auto get16 = [&]() -> long {
    const unsigned hi = get8();
    return long(hi << 8 | get8());
  };
  if (get8() != 0xFF) return true;
  unsigned m;
  do m = get8();
  while (m == 0xFF && at < n);
  if (m != 0xD8) return true;  // no JPEG
  bool frame = false;          // past the frame header
  for (;;) {
    if (at >= n) return true;
    if (get8() != 0xFF) continue;  // padding between segments
    do m = get8();
    while (m == 0xFF && at < n);
    if (at > n) return true;
    long length = 0;
    switch (m) {
      case 0xC4:  // Huffman tables
        length = get16() - 2;
        while (length > 0) {
          const unsigned q = get8();
          if ((q >> 4) > 1 || (q & 15) > 3) return true;  // the decoder stops
          unsigned codes = 0;
          for (int i = 0; i < 16; i++) codes += get8();
          if (codes > 256) return false;
          at += codes;
          length -= 17 + long(codes);
        }
        if (length != 0) return true;
        break;
      case 0xDB:  // quantisation tables
        length = get16() - 2;
        while (length > 0) {
          const unsigned q = get8();
          if ((q >> 4) > 1 || (q & 15) > 3) return true;
          at += (q >> 4) ? 128 : 64;
          length -= (q >> 4) ? 129 : 65;
        }
        if (length != 0) return true;
        break;
      case 0xDD:  // restart interval
        if (get16() != 4) return true;
        get16();
        break;
      case 0xC0:
      case 0xC1:
      case 0xC2:  // the frame header, once
        if (frame) return true;
        length = get16();
        if (length < 2) return true;
        at += size_t(length - 2);
        frame = true;
        break;
      case 0xDA:  // a scan: its header, then its coded data up to a marker
        if (!frame) return true;
        length = get16();
        if (length < 2) return true;
        at += size_t(length - 2);
        for (;;) {
          while (at < n && d[at] != 0xFF) at++;
          size_t r = at;
          while (r < n && d[r] == 0xFF) r++;
          if (r >= n) return true;
          if (d[r] == 0x00 || (d[r] >= 0xD0 && d[r] <= 0xD7)) {  // a stuffed byte, a restart
            at = r + 1;
            continue;
          }
          at = r - 1;  // the marker's 0xFF, read next
          break;
        }
        break;
      case 0xDC:  // the number of lines
        if (!frame) return true;
        get16();
        get16();
        break;
      case 0xD9:  // the end
        return true;
      default:
        if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {  // application data, comments
          length = get16();
          if (length < 2) return true;
          at += size_t(length - 2);
          break;
        }
        return true;  // the decoder stops at any other marker
    }
  }
}

// A PNG chunk whose data runs past the end of the file: stb_image takes
// room for all of it (two gigabytes, for a file of a hundred bytes) before it
// finds the data missing, and could never decode such a file. The walk goes
// from chunk to chunk up to the end one, as the decoder does. True when every
// chunk's data lies in the file (or the file is no PNG).
bool png_chunks_in_file(const uint8_t *d, size_t n) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n < 8 || std::memcmp(d, kSignature, 8) != 0) return true;
  size_t at = 8;
  while (n - at >= 8) {
    const uint32_t length = uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
    if (std::memcmp(d + at + 4, "IEND", 4) == 0) return true;  // the decoder reads none of its data
    if (length > n - at - 8) return false;
    at += 8 + size_t(length);
    if (n - at < 4) return true;  // no room for its check sum: the decoder reads zeros
    at += 4;
  }
  return true;  // the decoder reads zeros past the end, and stops there
}

}  // namespace

uint8_t *image_file_bytes(const char *path, size_t *size, uint64_t cap) {
  *size = 0;
  uint8_t *bytes = input_file_read(path, cap, size);
  if (!bytes) fail(path, input_file_reason(), input_file_fault() == InputFault::kMissing);
  return bytes;
}

bool image_info_memory(const uint8_t *data, size_t size, const char *name, int *width, int *height,
                       int *channels) {
  *width = *height = *channels = 0;
  // stb_image takes the length as an int.
  if (size > size_t(0x7FFFFFFF)) return fail(name, "too large");
  if (!jpeg_tables_sound(data, size)) return fail(name, "a JPEG Huffman table of more than 256 codes");
  if (!png_chunks_in_file(data, size)) return fail(name, "a PNG chunk longer than the file");
  stbi__g_failure_reason = nullptr;
  t_alloc_limit = image_alloc_limit(size, 0, 0);
  t_alloc_refused = false;
  const bool ok = stbi_info_from_memory(data, int(size), width, height, channels);
  t_alloc_limit = SIZE_MAX;
  if (!ok) return fail(name, decoder_reason());
  return true;
}

bool image_decode_memory(const uint8_t *data, size_t size, int channels, const char *name, ImageDecoded *out) {
  *out = ImageDecoded{};
  if (channels < 0 || channels > 4) return fail(name, "no such channel count");
  int w = 0, h = 0, comp = 0;
  if (!image_info_memory(data, size, name, &w, &h, &comp)) return false;
  const int length = int(size);
  const int want = channels != kImageRgbOrRgba ? channels : comp == 3 ? 3 : 4;
  stbi__g_failure_reason = nullptr;
  t_alloc_limit = image_alloc_limit(size, w, h);
  t_alloc_refused = false;
  uint8_t *pixels = stbi_load_from_memory(data, length, &w, &h, &comp, want);
  t_alloc_limit = SIZE_MAX;
  if (!pixels) return fail(name, decoder_reason());
  if (w < 1 || h < 1) {
    // A header of no width or height holds no picture.
    stbi_image_free(pixels);
    return fail(name, "no pixels");
  }
  out->pixels = pixels;
  out->width = w;
  out->height = h;
  out->channels = want;
  out->file_channels = comp;
  return true;
}

bool image_read_file(const char *path, int channels, ImageDecoded *out, uint64_t cap) {
  *out = ImageDecoded{};
  size_t size = 0;
  uint8_t *bytes = image_file_bytes(path, &size, cap);
  if (!bytes) return false;
  const bool ok = image_decode_memory(bytes, size, channels, path, out);
  std::free(bytes);
  return ok;
}

void image_free(ImageDecoded *image) {
  if (!image) return;
  if (image->pixels) stbi_image_free(image->pixels);
  *image = ImageDecoded{};
}

const char *image_error() { return t_error; }
const char *image_error_reason() { return t_reason; }
bool image_error_missing() { return t_missing; }
