#include "platform/gl_texture.h"

#include <SDL.h>

#include <cstdint>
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

LauncherTexture load_bmp(const char *path) {
  LauncherTexture t{};
  SDL_Surface *bmp = SDL_LoadBMP(path);
  if (!bmp) return t;
  SDL_Surface *rgba = SDL_ConvertSurfaceFormat(bmp, SDL_PIXELFORMAT_ABGR8888, 0);
  SDL_FreeSurface(bmp);
  if (!rgba) return t;
  if (rgba->pitch == rgba->w * 4) t = upload_rgba((const uint8_t *)rgba->pixels, rgba->w, rgba->h);
  SDL_FreeSurface(rgba);
  return t;
}

}  // namespace

LauncherTexture launcher_texture_load(const char *path) {
  LauncherTexture t{};
  if (!path || !path[0]) return t;
  int w = 0, h = 0, n = 0;
  uint8_t *px = stbi_load(path, &w, &h, &n, 4);
  if (px) {
    t = upload_rgba(px, w, h);
    stbi_image_free(px);
    return t;
  }
  return load_bmp(path);
}

LauncherTexture launcher_texture_load_keyed(const char *path, int tolerance) {
  LauncherTexture t{};
  if (!path || !path[0]) return t;
  int w = 0, h = 0, n = 0;
  uint8_t *px = stbi_load(path, &w, &h, &n, 4);
  if (!px) return t;
  // The top-left pixel's colour becomes transparent, within the tolerance.
  const int kr = px[0], kg = px[1], kb = px[2];
  for (long i = 0; i < (long)w * h; i++) {
    uint8_t *p = px + i * 4;
    if (std::abs(p[0] - kr) <= tolerance && std::abs(p[1] - kg) <= tolerance && std::abs(p[2] - kb) <= tolerance)
      p[3] = 0;
  }
  t = upload_rgba(px, w, h);
  stbi_image_free(px);
  return t;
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
