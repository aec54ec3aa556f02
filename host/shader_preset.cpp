// Shader presets, OpenGL side: building the passes, lookup textures and
// history, and rendering a frame through them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/config.h"
#include "host/shader_preset.h"
#include "host/text.h"
#include "platform/gl_api.h"
#include "platform/image_decode.h"

// Texture coordinates: every pass but the last, then the last (upright).
static const float kTexCoords[16] = {0, 0, 1, 0, 0, 1, 1, 1,  //
                                     0, 1, 1, 1, 0, 0, 1, 0};
// Column-major, as GL_FALSE in the upload requires: x' = 2x - 1 and y' = 2y - 1, so the 0..1 quad
// of kTexCoords fills clip space. Corner (1, 0) lands on (1, -1), for example.
static const float kMvp[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};

// The core profile has no legacy clamp mode; it behaves as clamp to edge there.
static GLint core_wrap(uint32_t mode) {
  return mode == GL_CLAMP ? GL_CLAMP_TO_EDGE : GLint(mode);
}

// Compiles one stage and attaches it to pass->program, which must already exist. The log is
// printed even when compiling succeeds, as "While compiling", so driver warnings show too; only a
// failed status returns false.
bool shader_compile(ShaderPass *pass, bool fragment, const char *source, size_t length) {
  ShaderStageText text;
  shader_stage_strings(fragment, source, length, &text);
  GLuint s = gl.CreateShader(fragment ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER);
  gl.ShaderSource(s, kShaderStageParts, text.parts, text.lengths);
  gl.CompileShader(s);
  GLint ok = 0;
  gl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
  char log[256];
  GLsizei n = 0;
  gl.GetShaderInfoLog(s, sizeof log, &n, log);
  // The terminator is written even if the driver stored nothing, so the log[0] test below reads a
  // defined byte. The clamp keeps the index within the 256 bytes.
  log[n < 0 ? 0 : (n > 255 ? 255 : n)] = 0;
  if (!ok || log[0])
    fprintf(stderr, "%s compiling %s shader in file '%s':\n%s\n", ok ? "While" : "Error",
            fragment ? "fragment" : "vertex", pass->path ? pass->path : "", log);
  if (!ok) {
    gl.DeleteShader(s);
    return false;
  }
  gl.AttachShader(pass->program, s);
  // Once attached, the shader is only marked for deletion; the GL frees it together with the
  // program, so no shader name has to be kept.
  gl.DeleteShader(s);
  return true;
}

// Looks up the four names made of prefix, optional number and suffix: "Prev" with 2 asks for
// "Prev2Texture", while a negative index asks for plain "PrevTexture". A name the linked program
// does not use yields -1, which the drawing code tests before setting anything.
void shader_pass_uniform_names(uint32_t program, const char *prefix, int index,
                               ShaderInputGroup *group) {
  // A prefix of any length (an alias is the preset's own name).
  std::string base(prefix);
  if (index >= 0) base += std::to_string(unsigned(index));
  group->texture = gl.GetUniformLocation(program, (base + "Texture").c_str());
  group->input_size = gl.GetUniformLocation(program, (base + "InputSize").c_str());
  group->texture_size = gl.GetUniformLocation(program, (base + "TextureSize").c_str());
  group->tex_coord = gl.GetAttribLocation(program, (base + "TexCoord").c_str());
}

// Needs every program linked and the parameter, texture and alias lists complete. Besides storing
// locations it works out history_depth, from which shader_preset_load decides how many history
// textures to create.
void shader_bind_uniforms(ShaderPreset *preset) {
  int n = preset->pass_count;
  for (int i = 1; i <= n; i++) {
    ShaderPass *p = &preset->passes[i];
    GLuint prog = p->program;
    gl.UseProgram(prog);
    GLint mvp = gl.GetUniformLocation(prog, "MVPMatrix");
    // Uniform values stay with the program object, so the matrix is set once here and not again
    // for each frame.
    if (mvp >= 0) gl.UniformMatrix4fv(mvp, 1, GL_FALSE, kMvp);
    shader_pass_uniform_names(prog, "", -1, &p->input);
    p->output_size = gl.GetUniformLocation(prog, "OutputSize");
    p->frame_count = gl.GetUniformLocation(prog, "FrameCount");
    p->frame_direction = gl.GetUniformLocation(prog, "FrameDirection");
    p->final_viewport_size = gl.GetUniformLocation(prog, "FinalViewportSize");
    p->lut_tex_coord = gl.GetAttribLocation(prog, "LUTTexCoord");
    p->vertex_coord = gl.GetAttribLocation(prog, "VertexCoord");
    shader_pass_uniform_names(prog, "Orig", -1, &p->orig);
    shader_pass_uniform_names(prog, "Prev", -1, &p->prev[0]);
    if (p->prev[0].texture >= 0 && preset->history_depth < 1) preset->history_depth = 1;
    for (int k = 1; k <= 6; k++) {
      shader_pass_uniform_names(prog, "Prev", k, &p->prev[k]);
      // The depth is the highest PrevN sampler used in any pass, plus one. A preset that reads
      // only Prev3 gets depth 4, because the three newer frames must be kept until they are that
      // old.
      if (p->prev[k].texture >= 0 && preset->history_depth < k + 1) preset->history_depth = k + 1;
    }
    for (int j = 0; j < n; j++) shader_pass_uniform_names(prog, "Pass", j, &p->pass[j]);
    for (int j = 0; j <= n; j++) shader_pass_uniform_names(prog, "PassPrev", j, &p->pass_prev[j]);
    // The earlier passes by their aliases.
    for (int j = 1; j < i; j++)
      if (preset->passes[j].alias) shader_pass_uniform_names(prog, preset->passes[j].alias, -1, &p->alias_input[j - 1]);
    for (int t = 0; t < preset->texture_count; t++)
      p->texture_sampler[t] = gl.GetUniformLocation(prog, preset->textures[t].name);
    // Each parameter has one location per pass, at pass number - 1, because the same name can sit
    // at a different location in every program.
    for (ShaderParameter &param : preset->parameters)
      param.uniform[i - 1] = gl.GetUniformLocation(prog, param.name);
  }
  gl.UseProgram(0);
}

// Works on a half-built preset too: names still 0 are skipped, and deleted ones are set back to 0.
// The loop starts at pass 1 because the texture in element 0 is the caller's frame, not the
// preset's.
static void delete_gl_objects(ShaderPreset *preset) {
  if (preset->passes) {
    for (int i = 1; i <= preset->pass_count; i++) {
      ShaderPass *p = &preset->passes[i];
      if (p->program) gl.DeleteProgram(p->program);
      if (p->framebuffer) gl.DeleteFramebuffers(1, &p->framebuffer);
      if (p->texture) gl.DeleteTextures(1, &p->texture);
      p->program = p->framebuffer = p->texture = 0;
    }
  }
  for (int t = 0; t < preset->texture_count; t++) {
    if (preset->textures[t].texture) gl.DeleteTextures(1, &preset->textures[t].texture);
    preset->textures[t].texture = 0;
  }
  // The ring owns whatever textures it holds now, including frames taken from the caller by the
  // exchange at the end of shader_preset_render.
  for (ShaderTextureRecord &h : preset->history) {
    if (h.texture) gl.DeleteTextures(1, &h.texture);
    h = ShaderTextureRecord{};
  }
  if (preset->vertex_buffer) gl.DeleteBuffers(1, &preset->vertex_buffer);
  if (preset->vertex_array) gl.DeleteVertexArrays(1, &preset->vertex_array);
  preset->vertex_buffer = preset->vertex_array = 0;
}

// The GL objects go first, since finding them means walking the pass list that
// shader_preset_free_text releases. Needs the GL context current; null is accepted.
void shader_preset_free(ShaderPreset *preset) {
  if (!preset) return;
  delete_gl_objects(preset);
  shader_preset_free_text(preset);
  delete preset;
}

// An unreadable image does not fail the preset: a message is printed and loading goes on with the
// texture name already created.
static void load_lookup_texture(LookupTexture *t, const char *preset_path) {
  gl.GenTextures(1, &t->texture);
  gl.BindTexture(GL_TEXTURE_2D, t->texture);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, core_wrap(t->wrap_mode));
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, core_wrap(t->wrap_mode));
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(t->filter));
  GLint min = GLint(t->filter);
  // Only the minifying filter has mipmap variants, so the magnifying filter above keeps the plain
  // value.
  if (t->mipmap) min = t->filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
  if (t->path) {
    char *full = shader_resolve_path(preset_path, t->path);
    // Read as every outside file is (a regular file, never blocking, capped)
    // and decoded from memory. Grey images are widened to RGBA: the core
    // profile has no luminance upload.
    ImageDecoded image;
    if (!image_read_file(full, kImageRgbOrRgba, &image)) {
      fprintf(stderr, "Unable to read PNG '%s': %s\n", full, image_error_reason());
    } else {
      GLenum format = image.channels == 3 ? GL_RGB : GL_RGBA;
      // Decoded rows are uploaded without padding. An RGB row of 5 pixels is 15 bytes, and the
      // default alignment of 4 would make the GL step 16. The default is put back afterwards for
      // other uploads.
      gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
      gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, format, GL_UNSIGNED_BYTE,
                    image.pixels);
      gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
      image_free(&image);
    }
    free(full);
  }
  if (t->mipmap) gl.GenerateMipmap(GL_TEXTURE_2D);
}

// Reads, compiles and links pass i, then creates its framebuffer and texture names. On failure,
// whatever was made stays in the pass, and shader_preset_load frees it with the whole preset.
// Texture storage is left to shader_preset_render, because the sizes depend on the frame and
// viewport.
static bool build_pass(ShaderPreset *preset, int i, const char *preset_path) {
  ShaderPass *p = &preset->passes[i];
  if (!p->path) {
    fprintf(stderr, "shader%d attribute missing\n", i - 1);
    return false;
  }
  // A single ".glsl" file is its own pass, so its path is used as it stands; passes of a preset
  // are looked up relative to the preset file. Both branches give heap text, so one free serves
  // both.
  char *src_path = preset->single_file ? strdup(p->path) : shader_resolve_path(preset_path, p->path);
  TextBuf buf;
  shader_read_source(preset, src_path, &buf);
  if (buf.size == 0 || preset->read_failed) {
    fprintf(stderr, "Couldn't read shader in file '%s'\n", src_path);
    free(buf.data);
    free(src_path);
    return false;
  }
  free(src_path);
  p->program = gl.CreateProgram();
  // Both stages come from the same text; a failed vertex stage skips the fragment stage.
  bool ok = shader_compile(p, false, buf.data, buf.size) && shader_compile(p, true, buf.data, buf.size);
  free(buf.data);
  if (!ok) return false;
  gl.LinkProgram(p->program);
  GLint linked = 0;
  gl.GetProgramiv(p->program, GL_LINK_STATUS, &linked);
  char log[256];
  GLsizei n = 0;
  gl.GetProgramInfoLog(p->program, sizeof log, &n, log);
  log[n < 0 ? 0 : (n > 255 ? 255 : n)] = 0;
  if (!linked || log[0])
    fprintf(stderr, "%s linking shader in file '%s':\n%s\n", linked ? "While" : "Error", p->path,
            log);
  if (!linked) return false;
  gl.GenFramebuffers(1, &p->framebuffer);
  gl.GenTextures(1, &p->texture);
  return true;
}

ShaderPreset *shader_preset_load(const char *path) {
  char *resolved = nullptr;
  ShaderPreset *preset = shader_preset_open(path, &resolved);
  if (!preset) return nullptr;
  for (int i = 1; i <= preset->pass_count; i++) {
    // A quit signal during a long load ends it: the program is leaving.
    if (input_file_quit_requested() || !build_pass(preset, i, resolved)) {
      shader_preset_free(preset);
      free(resolved);
      return nullptr;
    }
  }
  // Every pass's parameter pragmas are known now: the preset's values go to them.
  shader_preset_finish_keys(preset, resolved);
  GLint max_size = 0;
  gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  preset->max_texture_size = max_size;
  for (int t = 0; t < preset->texture_count && !input_file_quit_requested(); t++)
    load_lookup_texture(&preset->textures[t], resolved);
  shader_params_clamp(preset);
  shader_bind_uniforms(preset);
  for (int k = 0; k < preset->history_depth; k++) {
    // Slots are filled backwards from 7 because frame 0 looks for its predecessors there: (0 - 1 -
    // k) % 8 is 7 - k in unsigned arithmetic. With depth 2, slots 7 and 6 get textures. Width 0
    // marks them as holding no picture yet.
    ShaderTextureRecord &h = preset->history[7 - k];
    gl.GenTextures(1, &h.texture);
    gl.BindTexture(GL_TEXTURE_2D, h.texture);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    h.width = h.height = 0;
  }
  gl.BindTexture(GL_TEXTURE_2D, 0);
  gl.GenBuffers(1, &preset->vertex_buffer);
  gl.BindBuffer(GL_ARRAY_BUFFER, preset->vertex_buffer);
  gl.BufferData(GL_ARRAY_BUFFER, sizeof kTexCoords, kTexCoords, GL_STATIC_DRAW);
  gl.BindBuffer(GL_ARRAY_BUFFER, 0);
  // The core profile draws only with a vertex array object bound, so the preset brings its own.
  gl.GenVertexArrays(1, &preset->vertex_array);
  free(resolved);
  return preset;
}

// ---------------------------------------------------------------------------
// Rendering.

struct BindState {
  // The next free texture unit. It starts at 0 for each pass and advances only when a sampler is
  // really used, so unused inputs cost no unit.
  int unit = 0;
  float viewport_w = 0, viewport_h = 0;  // the final viewport
  size_t coord_offset = 0;  // bytes into the coordinate buffer
  // Attribute locations switched on for this pass, kept so that shader_preset_render can switch
  // them off after the draw.
  GLint enabled[64];
  int enabled_count = 0;
};

// The offset counts bytes into the buffer bound to GL_ARRAY_BUFFER, which must be the preset's
// vertex buffer at this point.
static void enable_attrib(BindState *st, GLint loc, size_t offset) {
  if (loc < 0) return;
  gl.VertexAttribPointer(GLuint(loc), 2, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<void *>(offset));
  gl.EnableVertexAttribArray(GLuint(loc));
  if (st->enabled_count < 64) st->enabled[st->enabled_count++] = loc;
}

// Sampler, sizes and coordinate are tested one by one, since a shader may use any of them alone.
// Input and texture size are equal because the picture fills its whole texture.
static void shader_bind_input(BindState *st, const ShaderInputGroup *g, int w, int h,
                              GLuint texture) {
  if (g->texture >= 0) {
    gl.ActiveTexture(GL_TEXTURE0 + st->unit);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.Uniform1i(g->texture, st->unit);
    st->unit++;
  }
  if (g->input_size >= 0) gl.Uniform2f(g->input_size, float(w), float(h));
  if (g->texture_size >= 0) gl.Uniform2f(g->texture_size, float(w), float(h));
  enable_attrib(st, g->tex_coord, st->coord_offset);
}

// Sets all inputs of pass i on the program in use, so UseProgram must come first. Passes 0 to i -
// 1 must already have their sizes and textures for this frame.
static void shader_pass_draw(ShaderPreset *preset, BindState *st, int i) {
  ShaderPass *p = &preset->passes[i];
  const ShaderPass *in = &preset->passes[i - 1];
  shader_bind_input(st, &p->input, in->width, in->height, in->texture);
  if (p->output_size >= 0) gl.Uniform2f(p->output_size, float(p->width), float(p->height));
  if (p->frame_count >= 0) {
    // With a modulus of 60, frame 125 is passed as 5; a modulus of 0 passes the running count.
    uint32_t fc = p->frame_count_mod ? preset->frame_count % p->frame_count_mod : preset->frame_count;
    gl.Uniform1i(p->frame_count, GLint(fc));
  }
  if (p->frame_direction >= 0) gl.Uniform1i(p->frame_direction, 1);
  if (p->final_viewport_size >= 0) gl.Uniform2f(p->final_viewport_size, st->viewport_w, st->viewport_h);
  enable_attrib(st, p->lut_tex_coord, st->coord_offset);
  enable_attrib(st, p->vertex_coord, 0);
  // The unprocessed frame is Orig, Pass0 and, at the distance of this
  // pass's own number, PassPrev<i>.
  const ShaderPass *orig = &preset->passes[0];
  shader_bind_input(st, &p->orig, orig->width, orig->height, orig->texture);
  shader_bind_input(st, &p->pass[0], orig->width, orig->height, orig->texture);
  shader_bind_input(st, &p->pass_prev[i], orig->width, orig->height, orig->texture);
  for (int k = 0; k < preset->history_depth; k++) {
    // k = 0 is the previous frame: at frame 10 it reads slot 9 % 8 = 1, where frame 9 was stored.
    // Slots not yet filled have width 0 and are skipped.
    const ShaderTextureRecord &h = preset->history[(preset->frame_count - 1 - uint32_t(k)) % 8];
    if (h.width != 0) shader_bind_input(st, &p->prev[k], h.width, h.height, h.texture);
  }
  for (int t = 0; t < preset->texture_count; t++) {
    if (p->texture_sampler[t] < 0) continue;
    gl.ActiveTexture(GL_TEXTURE0 + st->unit);
    gl.BindTexture(GL_TEXTURE_2D, preset->textures[t].texture);
    gl.Uniform1i(p->texture_sampler[t], st->unit);
    st->unit++;
  }
  for (int j = 1; j < i; j++) {
    const ShaderPass *pj = &preset->passes[j];
    shader_bind_input(st, &p->pass[j], pj->width, pj->height, pj->texture);
    // PassPrev counts backwards from the current pass: in pass 4, pass 3 is PassPrev1 and pass 1
    // is PassPrev3.
    shader_bind_input(st, &p->pass_prev[i - j], pj->width, pj->height, pj->texture);
    if (pj->alias) shader_bind_input(st, &p->alias_input[j - 1], pj->width, pj->height, pj->texture);
  }
  for (ShaderParameter &param : preset->parameters)
    if (param.uniform[i - 1] >= 0) gl.Uniform1f(param.uniform[i - 1], param.value);
  // The next pass binds its output texture before choosing a unit, so unit 0 has to be active
  // again here.
  gl.ActiveTexture(GL_TEXTURE0);
}

// The output size of every pass for this frame; false (after a message
// naming the pass) when a pass that renders into a texture would need one
// larger than the GL allows.
static bool pass_sizes(ShaderPreset *preset, const ShaderTextureRecord *frame, int vw, int vh,
                       int *widths, int *heights) {
  const int n = preset->pass_count;
  // Sizes are kept in 16 bits; the GL's own limit is usually far lower.
  const int limit = preset->max_texture_size > 0 && preset->max_texture_size < 65535
                        ? preset->max_texture_size
                        : 65535;
  widths[0] = frame->width;
  heights[0] = frame->height;
  for (int i = 1; i <= n; i++) {
    const ShaderPass *p = &preset->passes[i];
    const bool last = i == n;
    // Scales are clamped before the conversion, which would overflow otherwise.
    auto size = [&](uint8_t type, float scale, int in, int view) {
      // Without a scale type the last pass fills the viewport and the others scale their input. A
      // 256 wide frame with source scale 2 gives 512, and the next pass then starts from 512.
      double v = type == kScaleSource     ? double(in) * scale
                 : type == kScaleViewport ? double(view) * scale
                 : type == kScaleAbsolute ? double(scale)
                 : last                   ? double(view)
                                          : double(in) * scale;
      // Written as a negated test so that NaN gives 0 as well as zero and negative sizes.
      if (!(v > 0.0)) return 0;
      return v > 1e9 ? 1000000000 : int(v);
    };
    int ow = size(p->scale_type_x, p->scale_x, widths[i - 1], vw);
    int oh = size(p->scale_type_y, p->scale_y, heights[i - 1], vh);
    // The last pass is exempt because it draws into the caller's framebuffer; its computed size
    // only reaches the shader as OutputSize.
    if (!last && (ow > limit || oh > limit)) {
      fprintf(stderr,
              "shader%d: the pass output of %dx%d is larger than the largest texture (%d); "
              "shader preset switched off\n",
              i - 1, ow, oh, limit);
      return false;
    }
    if (ow > 65535) ow = 65535;
    if (oh > 65535) oh = 65535;
    widths[i] = ow;
    heights[i] = oh;
  }
  return true;
}

// Sizes are checked before any GL state changes, so a false return leaves both state and frame as
// they were. With history in use, *frame comes back holding a different texture, which may have
// another size or none, and the caller must go on with that one.
bool shader_preset_render(ShaderPreset *preset, ShaderTextureRecord *frame, int x, int y, int vw,
                          int vh) {
  int n = preset->pass_count;
  int widths[kShaderMaxPasses + 1], heights[kShaderMaxPasses + 1];
  if (!pass_sizes(preset, frame, vw, vh, widths, heights)) return false;
  ShaderPass *p0 = &preset->passes[0];
  p0->texture = frame->texture;
  p0->width = frame->width;
  p0->height = frame->height;
  GLint prev_fb = 0, prev_vao = 0;
  // The framebuffer bound on entry is the target of the last pass, so it has to be remembered
  // before the loop binds others.
  gl.GetIntegerv(GL_FRAMEBUFFER_BINDING, &prev_fb);
  gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &prev_vao);
  gl.BindVertexArray(preset->vertex_array);
  gl.BindBuffer(GL_ARRAY_BUFFER, preset->vertex_buffer);
  for (int i = 1; i <= n; i++) {
    ShaderPass *p = &preset->passes[i];
    const ShaderPass *in = &preset->passes[i - 1];
    bool last = i == n;
    const int ow = widths[i], oh = heights[i];
    p->width = uint16_t(ow);
    p->height = uint16_t(oh);
    bool srgb = false;
    if (!last) {
      gl.BindTexture(GL_TEXTURE_2D, p->texture);
      if (p->srgb_framebuffer) {
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, ow, oh, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                      nullptr);
        // Makes the GL encode the shader's linear output as sRGB on writing. It is switched off
        // after this pass's draw so that it cannot affect the caller's framebuffer.
        gl.Enable(GL_FRAMEBUFFER_SRGB);
        srgb = true;
      } else if (p->float_framebuffer) {
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, ow, oh, 0, GL_RGBA, GL_FLOAT, nullptr);
      } else {
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, ow, oh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      }
      gl.Viewport(0, 0, ow, oh);
      gl.BindFramebuffer(GL_FRAMEBUFFER, p->framebuffer);
      gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p->texture, 0);
    } else {
      gl.BindFramebuffer(GL_FRAMEBUFFER, GLuint(prev_fb));
      gl.Viewport(x, y, vw, vh);
    }
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, in->texture);
    // A filter named by the preset wins; otherwise only the last pass follows the user's linear
    // filtering setting. Filter and wrap belong to the texture object, so a later pass that
    // samples this same texture again sees the values set here.
    GLint filter = p->filter ? GLint(p->filter)
                             : (last && g_config.linear_filtering ? GL_LINEAR : GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    GLint min = filter;
    if (p->mipmap_input)
      min = filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, core_wrap(p->wrap_mode));
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, core_wrap(p->wrap_mode));
    // The input's base level is new each frame, so its smaller levels must be rebuilt before every
    // draw that samples them.
    if (p->mipmap_input) gl.GenerateMipmap(GL_TEXTURE_2D);

    gl.UseProgram(p->program);
    BindState st;
    // The last pass takes the second half of kTexCoords, 8 floats or 32 bytes in, where the
    // vertical coordinate is flipped.
    st.coord_offset = last ? 8 * sizeof(float) : 0;
    st.viewport_w = float(vw);
    st.viewport_h = float(vh);
    shader_pass_draw(preset, &st, i);
    gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // All passes share one vertex array and their programs may use different locations, so none is
    // left enabled for the next pass.
    for (int e = 0; e < st.enabled_count; e++) gl.DisableVertexAttribArray(GLuint(st.enabled[e]));
    if (srgb) gl.Disable(GL_FRAMEBUFFER_SRGB);
  }
  gl.BindFramebuffer(GL_FRAMEBUFFER, GLuint(prev_fb));
  gl.UseProgram(0);
  gl.BindTexture(GL_TEXTURE_2D, 0);
  gl.BindBuffer(GL_ARRAY_BUFFER, 0);
  gl.BindVertexArray(GLuint(prev_vao));
  if (preset->history_depth != 0) {
    preset->history[preset->frame_count % 8] = *frame;
    // Stores the new frame and hands the oldest one back for reuse. At frame 5 with depth 2, slot
    // 5 takes the frame and slot 3 is given away, leaving 5 and 4 as Prev and Prev1 of frame 6.
    ShaderTextureRecord &give = preset->history[(preset->frame_count - uint32_t(preset->history_depth)) % 8];
    *frame = give;
    // Ownership of that texture has passed to the caller; clearing the slot keeps
    // delete_gl_objects from deleting it as well.
    give = ShaderTextureRecord{};
  }
  // Advanced only after the exchange, which still uses this frame's number. Wrapping past 32 bits
  // does no harm to the ring, as 8 divides the range evenly.
  preset->frame_count++;
  return true;
}
