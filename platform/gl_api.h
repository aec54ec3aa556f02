// OpenGL 3.3 core entry points, resolved at run time through SDL (no link
// against libGL). Call gl_api_load with a current context.
#pragma once
#include <GL/glcorearb.h>

// The single list behind both the table and its loader: GlApi expands it into members, and
// gl_api_load expands it into lookups, so an entry added here is declared and resolved with no
// other edit. Each entry pairs a pointer type with the function's name minus its "gl" prefix,
// which the loader puts back: Clear is looked up as "glClear". Every entry is required, since one
// that cannot be found makes gl_api_load return false. Lookups run in list order, which decides
// the name reported as missing.
#define QM_GL_FUNCTIONS(X)                                             \
  X(PFNGLGETSTRINGPROC, GetString)                                     \
  X(PFNGLGETINTEGERVPROC, GetIntegerv)                                 \
  X(PFNGLGETERRORPROC, GetError)                                       \
  X(PFNGLVIEWPORTPROC, Viewport)                                       \
  X(PFNGLCLEARCOLORPROC, ClearColor)                                   \
  X(PFNGLCLEARPROC, Clear)                                             \
  X(PFNGLENABLEPROC, Enable)                                           \
  X(PFNGLDISABLEPROC, Disable)                                         \
  X(PFNGLBLENDFUNCPROC, BlendFunc)                                     \
  X(PFNGLREADPIXELSPROC, ReadPixels)                                   \
  X(PFNGLPIXELSTOREIPROC, PixelStorei)                                 \
  X(PFNGLFINISHPROC, Finish)                                           \
  X(PFNGLGENTEXTURESPROC, GenTextures)                                 \
  X(PFNGLDELETETEXTURESPROC, DeleteTextures)                           \
  X(PFNGLBINDTEXTUREPROC, BindTexture)                                 \
  X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                   \
  X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                             \
  X(PFNGLTEXPARAMETERIPROC, TexParameteri)                             \
  X(PFNGLGETTEXLEVELPARAMETERIVPROC, GetTexLevelParameteriv)           \
  X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                             \
  X(PFNGLGENERATEMIPMAPPROC, GenerateMipmap)                           \
  X(PFNGLGENBUFFERSPROC, GenBuffers)                                   \
  X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                             \
  X(PFNGLBINDBUFFERPROC, BindBuffer)                                   \
  X(PFNGLBUFFERDATAPROC, BufferData)                                   \
  X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                         \
  X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                   \
  X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                         \
  X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                 \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)         \
  X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, DisableVertexAttribArray)       \
  X(PFNGLCREATESHADERPROC, CreateShader)                               \
  X(PFNGLSHADERSOURCEPROC, ShaderSource)                               \
  X(PFNGLCOMPILESHADERPROC, CompileShader)                             \
  X(PFNGLGETSHADERIVPROC, GetShaderiv)                                 \
  X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                       \
  X(PFNGLDELETESHADERPROC, DeleteShader)                               \
  X(PFNGLCREATEPROGRAMPROC, CreateProgram)                             \
  X(PFNGLATTACHSHADERPROC, AttachShader)                               \
  X(PFNGLLINKPROGRAMPROC, LinkProgram)                                 \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                               \
  X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                     \
  X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                             \
  X(PFNGLUSEPROGRAMPROC, UseProgram)                                   \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                   \
  X(PFNGLGETATTRIBLOCATIONPROC, GetAttribLocation)                     \
  X(PFNGLUNIFORM1IPROC, Uniform1i)                                     \
  X(PFNGLUNIFORM1FPROC, Uniform1f)                                     \
  X(PFNGLUNIFORM2FPROC, Uniform2f)                                     \
  X(PFNGLUNIFORM4FPROC, Uniform4f)                                     \
  X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv)                       \
  X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                         \
  X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                   \
  X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                         \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)               \
  X(PFNGLDRAWARRAYSPROC, DrawArrays)

// One pointer per listed function, called like the function itself, as in gl.Clear(mask). After a
// failed load the table is only partly filled: entries before the missing one are set, that one is
// null, and later ones keep what they held. One non-null member therefore does not prove that the
// rest can be called; the result of gl_api_load does.
struct GlApi {
// Turns X(PFNGLCLEARPROC, Clear) into the member "PFNGLCLEARPROC Clear;". The macro is undefined
// after use so that it does not leak into files including this header.
#define QM_GL_MEMBER(type, name) type name;
  QM_GL_FUNCTIONS(QM_GL_MEMBER)
#undef QM_GL_MEMBER
};

// The one table shared by the program, defined in gl_api.cpp. It has static storage, so its
// pointers are null until gl_api_load runs, which is what the null tests in gl_api_version and the
// texture code rely on. Calls made through it act on the context current in the calling thread.
extern GlApi gl;

// Resolves every entry point; false (naming the first missing one in
// *missing) when one cannot be found.
bool gl_api_load(const char **missing);
// The context's version as major * 10 + minor (0 when it cannot be read).
int gl_api_version();

#ifndef GL_CLAMP
// Defined only when no earlier header has done so. A core profile context rejects this value as a
// texture wrap mode, so it has to be replaced by a mode such as GL_CLAMP_TO_EDGE before it reaches
// TexParameteri there.
#define GL_CLAMP 0x2900  // the legacy clamp mode, not part of the core profile
#endif
