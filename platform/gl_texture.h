// The launcher's textures: read through the reader of outside input (a
// regular file only, never blocking, capped; platform/image_decode.h),
// decoded from memory by stb_image (PNG, JPEG, TGA, BMP, ...) or by SDL for
// the BMPs stb_image does not take, uploaded through the OpenGL table
// (platform/gl_api.h) of the current context, optionally with the top-left
// colour keyed out. A picture that is there but cannot be shown is told on
// stderr with its file and reason. The launcher window and the pages'
// pictures load and release theirs here.
#pragma once
#include <cstdint>

// A texture of the launcher window and its size (all 0: none).
struct LauncherTexture {
  uint32_t texture;
  int32_t width, height;
};

// The picture at `path` as a texture; none when it cannot be read or no
// OpenGL table is loaded.
LauncherTexture launcher_texture_load(const char *path);
// The same with every pixel within `tolerance` of the top-left one's colour
// made transparent (PNG/JPEG only).
LauncherTexture launcher_texture_load_keyed(const char *path, int tolerance);
// Deletes the texture (when it has one and the table is loaded) and clears it.
void launcher_texture_free(LauncherTexture *texture);
