/*
 * Fills the shared table of OpenGL function pointers by name through SDL, stopping at the first
 * one not found, and reads the current context's version through that table.
 */
#include "platform/gl_api.h"

#include <SDL.h>

GlApi gl;

bool gl_api_load(const char **missing) {
#define QM_GL_LOAD(type, name)                                                  \
  gl.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));          \
  if (!gl.name) {                                                               \
    if (missing) *missing = "gl" #name;                                         \
    return false;                                                               \
  }
  QM_GL_FUNCTIONS(QM_GL_LOAD)
#undef QM_GL_LOAD
  return true;
}

// A 3.3 context gives 33; a query that writes nothing leaves its zero.
int gl_api_version() {
  if (!gl.GetIntegerv) return 0;
  GLint major = 0, minor = 0;
  gl.GetIntegerv(GL_MAJOR_VERSION, &major);
  gl.GetIntegerv(GL_MINOR_VERSION, &minor);
  if (gl.GetError) gl.GetError();  // a context older than 3.0 reports these as errors
  return major * 10 + minor;
}
