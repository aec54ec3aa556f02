#include "platform/image_decode.h"

// No cover, lookup texture or picture of ours is wider or taller than this.
#define STBI_MAX_DIMENSIONS kImageDecodeMaxDimension
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop
