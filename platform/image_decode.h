// The program's one image decoder: stb_image, compiled once
// (image_decode.cpp), for the launcher's pictures and the shader presets'
// lookup textures. No picture wider or taller than kImageDecodeMaxDimension
// is decoded: a header that claims more is refused before anything is
// decoded. This header only declares (whatever a file defined before it).
#pragma once

constexpr int kImageDecodeMaxDimension = 8192;

#undef STB_IMAGE_STATIC
#undef STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
