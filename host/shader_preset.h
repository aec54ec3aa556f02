// Shader presets: ".glslp" files listing up to 20 GLSL passes (scaling,
// filtering, wrap modes, framebuffer formats, lookup textures, parameters)
// or a single ".glsl" file used as one pass. Each pass is one program
// compiled twice from the same source (VERTEX / FRAGMENT defined). Needs a
// current OpenGL 3.3 context except for the text parts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

struct TextBuf;

constexpr int kShaderMaxPasses = 20;
constexpr int kShaderMaxTextures = 10;
constexpr int kShaderHistory = 8;
constexpr int kShaderIncludeDepth = 16;
// Parameters of one preset (its list and its passes' pragmas together): the
// largest public presets have a few hundred.
constexpr int kShaderMaxParameters = 4096;

enum : uint8_t {
  kScaleNone = 0,
  kScaleSource = 1,
  kScaleViewport = 2,
  kScaleAbsolute = 3,
};

// Locations of prefix + "Texture", "InputSize", "TextureSize", "TexCoord".
struct ShaderInputGroup {
  int32_t texture = -1, input_size = -1, texture_size = -1, tex_coord = -1;
};

struct ShaderPass {
  char *path = nullptr;
  char *alias = nullptr;  // the name later passes read this pass's output by, or none
  uint8_t scale_type_x = 0, scale_type_y = 0;
  uint8_t float_framebuffer = 0, srgb_framebuffer = 0, mipmap_input = 0;
  float scale_x = 1.0f, scale_y = 1.0f;
  uint32_t wrap_mode;  // an OpenGL wrap mode (clamp to border by default)
  uint32_t frame_count_mod = 0;
  uint32_t program = 0;
  uint32_t framebuffer = 0;
  uint32_t filter = 0;  // 0 not given, else GL_NEAREST or GL_LINEAR
  uint32_t texture = 0;
  uint16_t width = 0, height = 0;
  ShaderInputGroup input;
  int32_t output_size = -1, frame_count = -1, frame_direction = -1, final_viewport_size = -1;
  int32_t lut_tex_coord = -1, vertex_coord = -1;
  ShaderInputGroup orig;
  ShaderInputGroup prev[7];  // Prev, Prev1 .. Prev6
  ShaderInputGroup pass[kShaderMaxPasses];  // Pass0 is the unprocessed frame
  // PassPrev1 is the previous pass; PassPrev<n> of pass n is the unprocessed frame.
  ShaderInputGroup pass_prev[kShaderMaxPasses + 1];
  // <alias>Texture ... of the earlier passes with an alias (by pass number - 1).
  ShaderInputGroup alias_input[kShaderMaxPasses];
  int32_t texture_sampler[kShaderMaxTextures];
};

struct ShaderParameter {
  char *name = nullptr;
  uint8_t preset_set = 0;
  float value = 0.0f, minimum = 0.0f, maximum = 0.0f;
  int32_t uniform[kShaderMaxPasses];
};

struct LookupTexture {
  char *name = nullptr;
  char *path = nullptr;
  uint32_t filter;  // GL_NEAREST by default
  uint32_t texture = 0;
  uint32_t wrap_mode;  // clamp to border by default
  uint8_t mipmap = 0;
};

struct ShaderTextureRecord {
  uint32_t texture;
  uint16_t width, height;
};

// A preset line no pass or lookup texture took: a parameter's value, once
// the passes' "#pragma parameter" lines are read, or else an unknown key.
// Both texts point into ShaderPreset::key_text.
struct ShaderPresetKey {
  const char *key;
  const char *value;
  int32_t line;
};

struct ShaderPreset {
  int32_t pass_count = 0;
  ShaderPass *passes = nullptr;  // pass_count + 1; element 0 is the unprocessed frame
  std::vector<ShaderParameter> parameters;
  // Each parameter's place in `parameters` by its name (which it points to).
  std::unordered_map<std::string_view, uint32_t> parameter_index;
  LookupTexture textures[kShaderMaxTextures];
  int32_t texture_count = 0;
  uint32_t vertex_buffer = 0;
  uint32_t vertex_array = 0;
  uint32_t frame_count = 0;
  int32_t history_depth = 0;
  ShaderTextureRecord history[kShaderHistory] = {};
  bool read_failed = false;  // set by shader_read_source (include nesting too deep)
  bool refused = false;  // the preset text was refused, and the parse said why
  bool single_file = false;  // a ".glsl" path: the pass source is the path itself
  int32_t max_texture_size = 0;  // the GL's, read at load (0: not known)
  char *key_text = nullptr;  // the preset file's text, cut into keys and values
  std::vector<ShaderPresetKey> keys;  // left for shader_preset_finish_keys
};

// GL parts.
ShaderPreset *shader_preset_load(const char *path);
void shader_preset_free(ShaderPreset *preset);
// Draws the frame through the passes. False, drawing nothing, when a pass
// would need a texture larger than the GL allows (the message names the
// pass); the caller then drops the preset.
bool shader_preset_render(ShaderPreset *preset, ShaderTextureRecord *frame, int x, int y, int vw,
                          int vh);
bool shader_compile(ShaderPass *pass, bool fragment, const char *source, size_t length);
void shader_bind_uniforms(ShaderPreset *preset);
void shader_pass_uniform_names(uint32_t program, const char *prefix, int index,
                               ShaderInputGroup *group);

// Text parts (no GL).
// Reads the preset file into a table of keys (in any order after the
// leading "shaders"); the pass and lookup texture keys and the parameter
// lists are taken, the other keys are kept for shader_preset_finish_keys.
// A key given twice counts the last time (the pass count and the lists of
// textures and parameters too). True when it named a pass count; false when
// the file could not be read or was refused (`refused` set: the reason was
// printed with file and line).
bool shader_preset_parse(ShaderPreset *preset, const char *path);
// After the passes' sources (and their parameter pragmas) are read: the
// kept keys naming a parameter set its value, every other one is reported
// as unknown (path and line). The kept keys are dropped.
void shader_preset_finish_keys(ShaderPreset *preset, const char *path);
void shader_preset_alloc_passes(ShaderPreset *preset, int count);
// Appends the pass source (with its #include files) to buf; parameters from
// "#pragma parameter" lines go to the preset. The compiler's line numbers
// stay the files' own: a pragma line becomes an empty line, and "#line"
// lines around each included file give its lines their own numbers (source
// string 1, 2, ... in the order the includes are read; the pass file is 0).
void shader_read_source(ShaderPreset *preset, const char *path, TextBuf *buf);
// Finds the parameter or appends it; null (nothing appended) when the preset
// already has kShaderMaxParameters.
ShaderParameter *shader_param_add(ShaderPreset *preset, const char *name);
ShaderParameter *shader_param_find(ShaderPreset *preset, const char *name);
// A pass source, an included file or a lookup texture named in `from` (a
// file): a name from the root (or with a drive letter) as it is, any other
// beside `from`. Heap text.
char *shader_resolve_path(const char *from, const char *name);
uint32_t shader_wrap_mode(const char *text);
// Clamps every parameter value into its range.
void shader_params_clamp(ShaderPreset *preset);
// Load steps 1 and 2: the path actually used (beneath the base folder for
// "assets/shaders/..."), and the passes of a ".glsl" file or a preset file.
// Null after printing why when there are none. `resolved` is heap text.
ShaderPreset *shader_preset_open(const char *path, char **resolved);
// The strings a stage compiles from, kShaderStageParts of them (some may be
// empty): the version line, the stage defines with a "#line" that gives the
// source's lines their own numbers again, then the source without its
// version line. The version line is the source's own first "#version" line
// ("# version" too) when only blank, comment and "#line" lines come before it
// (blanked where it stood), otherwise "#version 330".
constexpr int kShaderStageParts = 4;
struct ShaderStageText {
  const char *parts[kShaderStageParts];
  int lengths[kShaderStageParts];
  char defines[96];  // what parts[1] points to
};
void shader_stage_strings(bool fragment, const char *source, size_t length, ShaderStageText *out);
// What a "#line N" line is written with for the next line to be line N under
// this version line: N - 1 before GLSL 3.30 (outside GLSL ES), where the
// directive numbers its own line; N from 3.30 on. Null: the built-in 330.
int shader_line_directive_offset(const char *version_line, size_t length);
// Frees the lists and texts (no GL objects).
void shader_preset_free_text(ShaderPreset *preset);
