// Shader presets, text side: the preset file, pass sources with their
// includes and parameter pragmas, and the small rules around them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <SDL.h>

#include "host/shader_preset.h"
#include "host/text.h"
#include "platform/gl_api.h"

static void pass_defaults(ShaderPass *p) {
  *p = ShaderPass{};
  p->wrap_mode = GL_CLAMP_TO_BORDER;
  for (int32_t &loc : p->texture_sampler) loc = -1;
}

void shader_preset_alloc_passes(ShaderPreset *preset, int count) {
  delete[] preset->passes;
  preset->pass_count = count;
  preset->passes = new ShaderPass[size_t(count) + 1];
  for (int i = 0; i <= count; i++) pass_defaults(&preset->passes[i]);
}

ShaderParameter *shader_param_add(ShaderPreset *preset, const char *name) {
  for (ShaderParameter &p : preset->parameters)
    if (strcmp(p.name, name) == 0) return &p;
  ShaderParameter p;
  p.name = strdup(name);
  for (int32_t &loc : p.uniform) loc = -1;
  preset->parameters.push_back(p);
  return &preset->parameters.back();
}

uint32_t shader_wrap_mode(const char *text) {
  if (text_equal_nocase(text, "repeat")) return GL_REPEAT;
  if (text_equal_nocase(text, "clamp_to_edge")) return GL_CLAMP_TO_EDGE;
  if (text_equal_nocase(text, "clamp")) return GL_CLAMP;
  return GL_CLAMP_TO_BORDER;
}

void shader_params_clamp(ShaderPreset *preset) {
  for (ShaderParameter &p : preset->parameters) {
    if (p.value < p.minimum)
      p.value = p.minimum;
    else
      p.value = p.maximum < p.value ? p.maximum : p.value;
  }
}

static uint8_t parse_scale_type(const char *v) {
  if (text_equal_nocase(v, "source")) return kScaleSource;
  if (text_equal_nocase(v, "viewport")) return kScaleViewport;
  if (text_equal_nocase(v, "absolute")) return kScaleAbsolute;
  return kScaleNone;
}

static uint8_t flag_of(const char *v) { return uint8_t(text_parse_bool(v, nullptr) == 1); }

// "name<digits>" with the index below the pass count: the pass, else null.
static ShaderPass *pass_key(ShaderPreset *preset, const char *key, const char *name) {
  const char *rest = text_skip_prefix(key, name);
  if (!rest || !*rest) return nullptr;
  long index = 0;
  for (const char *c = rest; *c; c++) {
    if (*c < '0' || *c > '9') return nullptr;
    index = index * 10 + (*c - '0');
    if (index >= preset->pass_count) return nullptr;
  }
  return &preset->passes[index + 1];
}

static bool set_pass_key(ShaderPreset *preset, const char *key, const char *value) {
  ShaderPass *p;
  if ((p = pass_key(preset, key, "filter_linear"))) {
    p->filter = flag_of(value) ? GL_LINEAR : GL_NEAREST;
  } else if ((p = pass_key(preset, key, "scale_type"))) {
    p->scale_type_x = p->scale_type_y = parse_scale_type(value);
  } else if ((p = pass_key(preset, key, "scale_type_x"))) {
    p->scale_type_x = parse_scale_type(value);
  } else if ((p = pass_key(preset, key, "scale_type_y"))) {
    p->scale_type_y = parse_scale_type(value);
  } else if ((p = pass_key(preset, key, "scale"))) {
    p->scale_x = p->scale_y = strtof(value, nullptr);
  } else if ((p = pass_key(preset, key, "scale_x"))) {
    p->scale_x = strtof(value, nullptr);
  } else if ((p = pass_key(preset, key, "scale_y"))) {
    p->scale_y = strtof(value, nullptr);
  } else if ((p = pass_key(preset, key, "shader"))) {
    text_assign(&p->path, value);
  } else if ((p = pass_key(preset, key, "wrap_mode"))) {
    p->wrap_mode = shader_wrap_mode(value);
  } else if ((p = pass_key(preset, key, "mipmap_input"))) {
    p->mipmap_input = flag_of(value);
  } else if ((p = pass_key(preset, key, "float_framebuffer"))) {
    p->float_framebuffer = flag_of(value);
  } else if ((p = pass_key(preset, key, "srgb_framebuffer"))) {
    p->srgb_framebuffer = flag_of(value);
  } else if ((p = pass_key(preset, key, "frame_count_mod"))) {
    p->frame_count_mod = uint32_t(strtoul(value, nullptr, 10));
  } else if ((p = pass_key(preset, key, "alias")) ||
             (p = pass_key(preset, key, "texture_wrap_mode"))) {
    // accepted, not used
  } else {
    return false;
  }
  return true;
}

// Cuts a ';'-separated list into names (empty names are skipped).
template <typename Fn>
static void each_name(char *list, Fn fn) {
  char *cursor = list;
  while (cursor) {
    char *name = text_next_token(&cursor, ';');
    size_t n = strlen(name);
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t')) name[--n] = 0;
    if (n) fn(name);
  }
}

static bool set_texture_key(ShaderPreset *preset, const char *key, const char *value) {
  for (int i = 0; i < preset->texture_count; i++) {
    LookupTexture &t = preset->textures[i];
    const char *rest = text_skip_prefix(key, t.name);
    if (!rest) continue;
    if (!*rest) {
      text_assign(&t.path, value);
    } else if (!strcmp(rest, "_wrap_mode")) {
      t.wrap_mode = shader_wrap_mode(value);
    } else if (!strcmp(rest, "_mipmap")) {
      t.mipmap = flag_of(value);
    } else if (!strcmp(rest, "_linear")) {
      t.filter = flag_of(value) ? GL_LINEAR : GL_NEAREST;
    } else {
      continue;
    }
    return true;
  }
  return false;
}

// One preset line after the pass count, cut in place into key and value.
struct PresetLine {
  char *key;
  char *value;
  int32_t line;
  bool taken;
};

bool shader_preset_parse(ShaderPreset *preset, const char *path) {
  char *text = text_read_file(path, nullptr);
  if (!text) return false;
  free(preset->key_text);
  preset->key_text = text;  // the keys kept for later point into it
  preset->keys.clear();
  char *cursor = text + input_text_bom(text, strlen(text));  // past a byte-order mark
  int line_no = 0;
  bool have_count = preset->pass_count > 0;
  std::vector<PresetLine> table;
  while (cursor) {
    char *line = text_next_line(&cursor);
    line_no++;
    if (!line || !*line) continue;
    char *value = text_split_key_value(line);
    if (!value) {
      fprintf(stderr, "%s:%d: Expecting key=value\n", path, line_no);
      continue;
    }
    char *key = line;
    if (*value == '"') {
      value++;
      char *q = strchr(value, '"');
      if (q) *q = 0;
    }
    if (!have_count) {
      if (strcmp(key, "shaders") != 0) {
        fprintf(stderr, "%s:%d: Expecting 'shaders'\n", path, line_no);
        break;
      }
      char *end = nullptr;
      long n = strtol(value, &end, 10);
      if (end == value || n < 1 || n > kShaderMaxPasses) break;
      shader_preset_alloc_passes(preset, int(n));
      have_count = true;
      continue;
    }
    table.push_back(PresetLine{key, value, int32_t(line_no), false});
  }
  if (!have_count) {
    free(text);
    preset->key_text = nullptr;
    return false;
  }
  // The keys in any order: the passes' first, then the lists of textures and
  // parameters, then the textures' own keys (which need the list).
  for (PresetLine &e : table)
    e.taken = set_pass_key(preset, e.key, e.value) || !strcmp(e.key, "feedback_pass");
  for (PresetLine &e : table) {
    if (e.taken) continue;
    if (!strcmp(e.key, "textures") && preset->texture_count == 0) {
      each_name(e.value, [&](const char *name) {
        if (preset->texture_count >= kShaderMaxTextures) return;
        LookupTexture &t = preset->textures[preset->texture_count++];
        t = LookupTexture{};
        t.name = strdup(name);
        t.filter = GL_NEAREST;
        t.wrap_mode = GL_CLAMP_TO_BORDER;
      });
      e.taken = true;
    } else if (!strcmp(e.key, "parameters")) {
      each_name(e.value, [&](const char *name) { shader_param_add(preset, name); });
      e.taken = true;
    }
  }
  for (PresetLine &e : table) {
    if (!e.taken) e.taken = set_texture_key(preset, e.key, e.value);
    if (!e.taken) preset->keys.push_back(ShaderPresetKey{e.key, e.value, e.line});
  }
  return true;
}

void shader_preset_finish_keys(ShaderPreset *preset, const char *path) {
  for (const ShaderPresetKey &k : preset->keys) {
    ShaderParameter *param = nullptr;
    for (ShaderParameter &p : preset->parameters)
      if (strcmp(p.name, k.key) == 0) {
        param = &p;
        break;
      }
    if (param) {
      param->value = strtof(k.value, nullptr);
      param->preset_set = 1;
    } else {
      fprintf(stderr, "%s:%d: Unknown key '%s'\n", path, int(k.line), k.key);
    }
  }
  preset->keys.clear();
}

// At most this many files (the source and its includes) are read for one
// pass: includes that fan out (a file including two others, each including
// two more, ...) would otherwise read the same files millions of times.
constexpr int kShaderIncludeReads = 1024;

static void read_source(ShaderPreset *preset, const char *path, TextBuf *buf, int depth, int *reads) {
  if (depth > kShaderIncludeDepth) {
    fprintf(stderr, "Shader includes nested deeper than %d levels (an include cycle?) at file '%s'\n",
            kShaderIncludeDepth, path);
    preset->read_failed = true;
    return;
  }
  if (++*reads > kShaderIncludeReads) {
    fprintf(stderr, "Shader includes read more than %d files (includes that fan out?) at file '%s'\n",
            kShaderIncludeReads, path);
    preset->read_failed = true;
    return;
  }
  char *text = text_read_file(path, nullptr, kInputShaderCap);
  if (!text) {
    if (input_file_fault() == InputFault::kMissing) fprintf(stderr, "Unable to read file '%s'\n", path);
    return;
  }
  char *cursor = text + input_text_bom(text, strlen(text));  // past a byte-order mark
  while (cursor && !preset->read_failed) {
    char *line = cursor;
    char *lf = strchr(line, '\n');
    if (lf) {
      *lf = 0;
      cursor = lf + 1;
    } else {
      cursor = nullptr;
      if (!*line) break;
    }
    while (*line == ' ' || *line == '\t') line++;
    if (const char *rest = text_skip_prefix(line, "#include")) {
      char *words = const_cast<char *>(rest);
      char *name = text_next_word(&words);
      char *inc = text_sibling_path(path, name);
      read_source(preset, inc, buf, depth + 1, reads);
      free(inc);
      continue;
    }
    if (const char *rest = text_skip_prefix(line, "#pragma parameter")) {
      char *words = const_cast<char *>(rest);
      char *name = text_next_word(&words);
      text_next_word(&words);  // description
      float initial = strtof(text_next_word(&words), nullptr);
      float minimum = strtof(text_next_word(&words), nullptr);
      float maximum = strtof(text_next_word(&words), nullptr);
      ShaderParameter *p = shader_param_add(preset, name);
      if (!p->preset_set) p->value = initial;
      p->minimum = minimum;
      p->maximum = maximum;
      continue;
    }
    text_buf_append(buf, line, strlen(line));
    text_buf_append(buf, "\n", 1);
  }
  free(text);
}

void shader_read_source(ShaderPreset *preset, const char *path, TextBuf *buf) {
  int reads = 0;
  read_source(preset, path, buf, 0, &reads);
}

// Where the source's own "#version" line starts when only blanks and
// comments come before it; length when there is none.
static size_t version_line_start(const char *source, size_t length) {
  size_t at = 0;
  while (at < length) {
    const char c = source[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      at++;
    } else if (c == '/' && at + 1 < length && source[at + 1] == '/') {
      const char *lf = static_cast<const char *>(memchr(source + at, '\n', length - at));
      if (!lf) return length;
      at = size_t(lf - source) + 1;
    } else if (c == '/' && at + 1 < length && source[at + 1] == '*') {
      size_t end = at + 2;
      while (end + 1 < length && !(source[end] == '*' && source[end + 1] == '/')) end++;
      if (end + 1 >= length) return length;  // the comment never ends
      at = end + 2;
    } else {
      break;
    }
  }
  if (length - at >= 8 && memcmp(source + at, "#version", 8) == 0) return at;
  return length;
}

void shader_stage_strings(bool fragment, const char *source, size_t length, const char **parts,
                          int *lengths) {
  static const char kVersion[] = "#version 330\n";
  // Each with a line feed before it, for a version line that has none.
  static const char kVertex[] = "\n#define VERTEX\n#define PARAMETER_UNIFORM\n";
  static const char kFragment[] = "\n#define FRAGMENT\n#define PARAMETER_UNIFORM\n";
  const char *defines = fragment ? kFragment : kVertex;
  const int defines_length = int(fragment ? sizeof kFragment - 1 : sizeof kVertex - 1);
  const size_t at = version_line_start(source, length);
  if (at == length) {
    parts[0] = kVersion;
    lengths[0] = int(sizeof kVersion - 1);
    parts[1] = defines + 1;
    lengths[1] = defines_length - 1;
    parts[2] = source;
    lengths[2] = int(length);
    parts[3] = source + length;
    lengths[3] = 0;
    return;
  }
  const char *lf = static_cast<const char *>(memchr(source + at, '\n', length - at));
  // The version line through its line feed (when it has one).
  const size_t line_end = lf ? size_t(lf - source) + 1 : length;
  parts[0] = source + at;
  lengths[0] = int(line_end - at);
  parts[1] = lf ? defines + 1 : defines;
  lengths[1] = lf ? defines_length - 1 : defines_length;
  if (at == 0) {
    // The first line: nothing before it to keep in place.
    parts[2] = source + line_end;
    lengths[2] = int(length - line_end);
    parts[3] = source + length;
    lengths[3] = 0;
    return;
  }
  // What came before it, then the rest from the version line's own line
  // feed: an empty line where it stood.
  parts[2] = source;
  lengths[2] = int(at);
  const size_t from = lf ? line_end - 1 : length;
  parts[3] = source + from;
  lengths[3] = int(length - from);
}

static bool ends_with(const char *s, const char *suffix) {
  size_t a = strlen(s), b = strlen(suffix);
  return a >= b && strcmp(s + a - b, suffix) == 0;
}

ShaderPreset *shader_preset_open(const char *path, char **resolved) {
  *resolved = nullptr;
  char *use = nullptr;
  if (text_skip_prefix(path, "assets/shaders/")) {
    char *base = SDL_GetBasePath();
    if (base) {
      size_t n = strlen(base) + strlen(path) + 1;
      char *full = static_cast<char *>(malloc(n));
      if (full) {
        snprintf(full, n, "%s%s", base, path);
        if (file_exists(full))
          use = full;
        else
          free(full);
      }
      SDL_free(base);
    }
  }
  if (!use) use = strdup(path);
  ShaderPreset *preset = new ShaderPreset();
  if (ends_with(use, ".glsl")) {
    shader_preset_alloc_passes(preset, 1);
    preset->passes[1].path = strdup(use);
    preset->single_file = true;
  } else if (!shader_preset_parse(preset, use) || preset->pass_count < 1) {
    fprintf(stderr, "Unable to read file '%s'\n", use);
    shader_preset_free_text(preset);
    delete preset;
    free(use);
    return nullptr;
  }
  *resolved = use;
  return preset;
}

void shader_preset_free_text(ShaderPreset *preset) {
  if (!preset) return;
  if (preset->passes)
    for (int i = 0; i <= preset->pass_count; i++) free(preset->passes[i].path);
  delete[] preset->passes;
  preset->passes = nullptr;
  preset->pass_count = 0;
  for (ShaderParameter &p : preset->parameters) free(p.name);
  preset->parameters.clear();
  for (int i = 0; i < preset->texture_count; i++) {
    free(preset->textures[i].name);
    free(preset->textures[i].path);
  }
  preset->texture_count = 0;
  preset->keys.clear();
  free(preset->key_text);
  preset->key_text = nullptr;
}
