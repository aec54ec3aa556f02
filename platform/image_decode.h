// The program's one image decoder: stb_image, compiled once
// (image_decode.cpp) for PNG, JPEG, BMP and TGA, for the launcher's pictures
// and the shader presets' lookup textures. No picture wider or taller than kImageDecodeMaxDimension
// is decoded: a header that claims more is refused before anything is
// decoded. Files are read through the reader of outside input
// (base/input_file.h: a regular file only, never blocking on a FIFO, at most
// kImageFileCap bytes) and decoded from memory. This header only declares
// stb_image's functions (whatever a file defined before it).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kImageDecodeMaxDimension = 8192;
// Far above any cover, banner or lookup texture: a compressed picture of the
// largest size allowed fits in it many times over.
constexpr uint64_t kImageFileCap = 64u << 20;

// A decoded picture: rows top first, `channels` bytes a pixel, tightly packed.
struct ImageDecoded {
  uint8_t *pixels = nullptr;  // stbi_image_free / image_free
  int width = 0, height = 0;
  int channels = 0;       // what `pixels` holds
  int file_channels = 0;  // what the file holds
};

// The channel count asked for: 1 to 4, or this one: a colour picture without
// alpha stays RGB, every other (grey, grey with alpha, RGBA) becomes RGBA.
constexpr int kImageRgbOrRgba = 0;

// The file's bytes (malloc'd, the caller frees them) through the reader of
// outside input with the image cap; null with image_error() set.
uint8_t *image_file_bytes(const char *path, size_t *size, uint64_t cap = kImageFileCap);
// The size and channel count a picture's header gives (nothing decoded);
// false with image_error() set.
bool image_info_memory(const uint8_t *data, size_t size, const char *name, int *width, int *height,
                       int *channels);
// Decodes bytes held in memory; `name` is what the message names. False with
// image_error() set ("<name>: <why>").
bool image_decode_memory(const uint8_t *data, size_t size, int channels, const char *name, ImageDecoded *out);
// The file read and decoded: both steps above.
bool image_read_file(const char *path, int channels, ImageDecoded *out, uint64_t cap = kImageFileCap);
void image_free(ImageDecoded *image);

// The last failure of this thread: "<file>: <why>", and the why alone.
const char *image_error();
const char *image_error_reason();
// Whether the last failure was that nothing is at the name (a missing file
// or a link to nothing), which most callers pass over quietly.
bool image_error_missing();

#undef STB_IMAGE_STATIC
#undef STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
