#include "platform/gl_texture.h"

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/gl_api.h"
#include "platform/image_decode.h"

namespace {

LauncherTexture upload_rgba(const uint8_t *pixels, int width, int height) {
  LauncherTexture t{};
  if (!gl.GenTextures || !pixels || width <= 0 || height <= 0) return t;
  GLuint name = 0;
  gl.GenTextures(1, &name);
  if (!name) return t;
  gl.BindTexture(GL_TEXTURE_2D, name);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  t.texture = name;
  t.width = width;
  t.height = height;
  return t;
}

// A BMP that stb_image does not take (SDL reads more of its variants), from
// the bytes already read.
LauncherTexture load_bmp(const uint8_t *bytes, size_t size) {
  LauncherTexture t{};
  if (size > size_t(0x7FFFFFFF) || size < 26 || bytes[0] != 'B' || bytes[1] != 'M') return t;
  // The size its header claims, bounded as stb_image bounds its pictures,
  // before SDL makes a surface of it.
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int k = n - 1; k >= 0; k--) v = v << 8 | bytes[at + size_t(k)];
    return v;
  };
  const bool core = le(14, 4) == 12;  // the old header: 16-bit sizes
  const int64_t w = core ? int64_t(le(18, 2)) : int64_t(int32_t(le(18, 4)));
  int64_t h = core ? int64_t(le(20, 2)) : int64_t(int32_t(le(22, 4)));
  if (h < 0) h = -h;  // rows top first
  if (w <= 0 || h <= 0 || w > kImageDecodeMaxDimension || h > kImageDecodeMaxDimension) return t;
  SDL_RWops *rw = SDL_RWFromConstMem(bytes, int(size));
  if (!rw) return t;
  SDL_Surface *bmp = SDL_LoadBMP_RW(rw, 1);
  if (!bmp) return t;
  SDL_Surface *rgba = SDL_ConvertSurfaceFormat(bmp, SDL_PIXELFORMAT_ABGR8888, 0);
  SDL_FreeSurface(bmp);
  if (!rgba) return t;
  if (rgba->pitch == rgba->w * 4) t = upload_rgba((const uint8_t *)rgba->pixels, rgba->w, rgba->h);
  SDL_FreeSurface(rgba);
  return t;
}

// A picture that is there but cannot be shown says why, naming the file.
void tell_unreadable() {
  if (!image_error_missing()) std::fprintf(stderr, "[Launcher] picture not shown: %s\n", image_error());
}

// The picture's RGBA pixels, with the top-left colour keyed out when `keyed`.
LauncherTexture load(const char *path, bool keyed, int tolerance, bool bmp_fallback) {
  LauncherTexture t{};
  if (!path || !path[0]) return t;
  size_t size = 0;
  uint8_t *bytes = image_file_bytes(path, &size);
  if (!bytes) {
    tell_unreadable();
    return t;
  }
  ImageDecoded image;
  if (image_decode_memory(bytes, size, 4, path, &image)) {
    uint8_t *px = image.pixels;
    if (keyed) {
      // The top-left pixel's colour becomes transparent, within the tolerance.
      const int kr = px[0], kg = px[1], kb = px[2];
      for (long i = 0; i < (long)image.width * image.height; i++) {
        uint8_t *p = px + i * 4;
        if (std::abs(p[0] - kr) <= tolerance && std::abs(p[1] - kg) <= tolerance &&
            std::abs(p[2] - kb) <= tolerance)
          p[3] = 0;
      }
    }
    t = upload_rgba(px, image.width, image.height);
    image_free(&image);
  } else if (bmp_fallback) {
    t = load_bmp(bytes, size);
    if (!t.texture) tell_unreadable();
  } else {
    tell_unreadable();
  }
  std::free(bytes);
  return t;
}

}  // namespace

LauncherTexture launcher_texture_load(const char *path) { return load(path, false, 0, true); }

LauncherTexture launcher_texture_load_keyed(const char *path, int tolerance) {
  return load(path, true, tolerance, false);
}

void launcher_texture_free(LauncherTexture *texture) {
  if (!texture) return;
  if (texture->texture && gl.DeleteTextures) {
    GLuint name = texture->texture;
    gl.DeleteTextures(1, &name);
  }
  texture->texture = 0;
  texture->width = texture->height = 0;
}
