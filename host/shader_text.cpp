// Shader presets, text side: the preset file, pass sources with their
// includes and parameter pragmas, and the small rules around them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>

#include "host/host_log.h"
#include "host/shader_preset.h"
#include "host/text.h"
#include "platform/gl_api.h"

// Gives a pass its starting values before the preset's keys are applied. A sampler location of -1
// stands for "no such uniform", as GL itself reports it; 0 would be a real location.
static void pass_defaults(ShaderPass *p) {
  *p = ShaderPass{};
  p->wrap_mode = GL_CLAMP_TO_BORDER;
  for (int32_t &loc : p->texture_sampler) loc = -1;
}

// Runs to pass_count inclusive, because the array holds one entry more than the count. pass_count
// must still be the count the array was allocated with, so a caller changes it after this call,
// not before.
static void free_passes(ShaderPreset *preset) {
  if (preset->passes)
    for (int i = 0; i <= preset->pass_count; i++) {
      free(preset->passes[i].path);
      free(preset->passes[i].alias);
    }
  delete[] preset->passes;
  preset->passes = nullptr;
  preset->pass_count = 0;
}

// Drops the old passes with their strings and makes count + 1 fresh ones. Entry 0 is extra: the
// preset's pass 0 lives in passes[1], so three passes fill passes[1] to passes[3].
void shader_preset_alloc_passes(ShaderPreset *preset, int count) {
  free_passes(preset);
  preset->pass_count = count;
  preset->passes = new ShaderPass[size_t(count) + 1];
  for (int i = 0; i <= count; i++) pass_defaults(&preset->passes[i]);
}

// The index maps a name to a position in the parameter list, not to a pointer, so it stays right
// when the list grows. Null when the name is unknown.
ShaderParameter *shader_param_find(ShaderPreset *preset, const char *name) {
  const auto found = preset->parameter_index.find(std::string_view(name));
  return found == preset->parameter_index.end() ? nullptr : &preset->parameters[found->second];
}

// Finds or creates: a name declared by the preset and again by several passes gives one shared
// parameter. Null means the limit is reached or the name could not be copied. Use the returned
// pointer before the next add, which may move the list's elements.
ShaderParameter *shader_param_add(ShaderPreset *preset, const char *name) {
  if (ShaderParameter *known = shader_param_find(preset, name)) return known;
  if (preset->parameters.size() >= size_t(kShaderMaxParameters)) return nullptr;
  ShaderParameter p;
  p.name = strdup(name);
  if (!p.name) return nullptr;
  for (int32_t &loc : p.uniform) loc = -1;
  preset->parameters.push_back(p);
  // The index key is a view of the parameter's own heap copy, not of the caller's `name`, which
  // may sit in a text that is freed later. The copy must therefore outlive the index entry.
  preset->parameter_index.emplace(std::string_view(p.name), uint32_t(preset->parameters.size() - 1));
  return &preset->parameters.back();
}

// Unknown words fall back to the border clamp, which is also the default that pass_defaults sets.
uint32_t shader_wrap_mode(const char *text) {
  if (text_equal_nocase(text, "repeat")) return GL_REPEAT;
  if (text_equal_nocase(text, "mirrored_repeat")) return GL_MIRRORED_REPEAT;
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

// Returns a heap string in both cases, which the caller frees. A relative name is taken from the
// folder of `from`, not from the working folder.
char *shader_resolve_path(const char *from, const char *name) {
  // Setting bit 0x20 turns an ASCII capital into its small letter, so "C:" and "c:" both count as
  // a drive. An empty name fails the letter test before name[1] is looked at.
  const bool absolute = name[0] == '/' || name[0] == '\\' ||
                        (((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == ':');
  if (!absolute) return text_sibling_path(from, name);
  char *copy = strdup(name);
  if (!copy) host_fatal("memory allocation failed");
  return copy;
}

static uint8_t parse_scale_type(const char *v) {
  if (text_equal_nocase(v, "source")) return kScaleSource;
  if (text_equal_nocase(v, "viewport")) return kScaleViewport;
  if (text_equal_nocase(v, "absolute")) return kScaleAbsolute;
  return kScaleNone;
}

// A value that does not parse as true gives 0, malformed ones included, and no message is printed.
static uint8_t flag_of(const char *v) { return uint8_t(text_parse_bool(v, nullptr) == 1); }

// A decimal number and nothing after it (the value's blanks are trimmed).
static bool number_of(const char *v, double *out) {
  char *end = nullptr;
  const double d = strtod(v, &end);
  // Refuses an empty value (nothing consumed), trailing text as in "1.5x", and the "inf" and "nan"
  // that strtod accepts.
  if (end == v || *end || !std::isfinite(d)) return false;
  *out = d;
  return true;
}

// Parses as a decimal first, so "2.0" and "1e3" count as whole and "2.5" does not. The range is
// checked before the cast, since converting a double that does not fit a long is undefined.
static bool whole_number_of(const char *v, double low, double high, long *out) {
  double d;
  if (!number_of(v, &d) || d != std::floor(d) || d < low || d > high) return false;
  *out = long(d);
  return true;
}

// Where a preset line came from, for its messages.
struct LineAt {
  const char *path;
  int32_t line;
};

// Leaves *out alone on failure, so a bad value costs a message and the earlier setting stays.
static bool expect_number(const LineAt &at, const char *key, const char *value, float *out) {
  double d;
  if (!number_of(value, &d)) {
    fprintf(stderr, "%s:%d: Expecting a number for '%s', not '%s'\n", at.path, int(at.line), key, value);
    return false;
  }
  *out = float(d);
  return true;
}

// "name<digits>" with the index below the pass count: the pass, else null.
static ShaderPass *pass_key(ShaderPreset *preset, const char *key, const char *name) {
  const char *rest = text_skip_prefix(key, name);
  if (!rest || !*rest) return nullptr;
  long index = 0;
  for (const char *c = rest; *c; c++) {
    // The rest must be digits to its end, so for "scale_x0" the name "scale" leaves "_x0" and
    // fails, while "scale_x" leaves "0" and matches. This is why the order of the tests in
    // set_pass_key does not matter.
    if (*c < '0' || *c > '9') return nullptr;
    index = index * 10 + (*c - '0');
    // Stopping inside the loop also keeps a long row of digits from overflowing the index.
    if (index >= preset->pass_count) return nullptr;
  }
  // Key "shader0" gives passes[1], past the extra entry 0.
  return &preset->passes[index + 1];
}

// True means the key belongs to a pass, even when its value was refused with a message; otherwise
// the line would be tried again as a texture or parameter key. The pass count must be final, as
// pass_key checks against it.
static bool set_pass_key(ShaderPreset *preset, const LineAt &at, const char *key, const char *value) {
  ShaderPass *p;
  float f;
  if ((p = pass_key(preset, key, "filter_linear"))) {
    p->filter = flag_of(value) ? GL_LINEAR : GL_NEAREST;
  } else if ((p = pass_key(preset, key, "scale_type"))) {
    p->scale_type_x = p->scale_type_y = parse_scale_type(value);
  } else if ((p = pass_key(preset, key, "scale_type_x"))) {
    p->scale_type_x = parse_scale_type(value);
  } else if ((p = pass_key(preset, key, "scale_type_y"))) {
    p->scale_type_y = parse_scale_type(value);
  } else if ((p = pass_key(preset, key, "scale"))) {
    if (expect_number(at, key, value, &f)) p->scale_x = p->scale_y = f;
  } else if ((p = pass_key(preset, key, "scale_x"))) {
    if (expect_number(at, key, value, &f)) p->scale_x = f;
  } else if ((p = pass_key(preset, key, "scale_y"))) {
    if (expect_number(at, key, value, &f)) p->scale_y = f;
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
    long n = 0;
    if (whole_number_of(value, 0, 4294967295.0, &n))
      p->frame_count_mod = uint32_t(n);
    else
      fprintf(stderr, "%s:%d: Expecting a whole number for '%s', not '%s'\n", at.path, int(at.line), key,
              value);
  } else if ((p = pass_key(preset, key, "alias"))) {
    // An empty alias is stored as null, so it also takes back one given earlier.
    text_assign(&p->alias, *value ? value : nullptr);
  } else if ((p = pass_key(preset, key, "texture_wrap_mode"))) {
    // accepted, not used
  } else {
    return false;
  }
  return true;
}

// Cuts a ';'-separated list into names (empty names are skipped); false as
// soon as `fn` is.
template <typename Fn>
static bool each_name(char *list, Fn fn) {
  // The list is cut in place and `fn` gets pointers into it, so a name that must outlast the
  // list's text has to be copied.
  char *cursor = list;
  while (cursor) {
    char *name = text_next_token(&cursor, ';');
    size_t n = strlen(name);
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t')) name[--n] = 0;
    if (n && !fn(name)) return false;
  }
  return true;
}

// Matches keys of the form <texture name><suffix>. For a texture "LUT", "LUT" sets the path and
// "LUT_linear" the filter.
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
      // One texture's name can begin another's: with "mask" and "mask2", the key "mask2" leaves
      // "2" after the first name, so the search has to go on to the second.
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
  // Set once some reader has claimed the line; unclaimed lines are kept in preset->keys.
  bool taken;
};

static bool quitting(const char *path) {
  if (!input_file_quit_requested()) return false;
  fprintf(stderr, "%s: not read, the program is quitting\n", path);
  return true;
}

static void too_many_parameters(const LineAt &at) {
  fprintf(stderr, "%s:%d: more than %d parameters; the preset is not loaded\n", at.path, int(at.line),
          kShaderMaxParameters);
}

// Works in two stages: the first cuts the lines into a table and settles the pass count, the
// second hands the keys out. False means nothing usable was read; `refused` then tells whether the
// reason has already been printed, which shader_preset_open relies on to avoid a second message.
bool shader_preset_parse(ShaderPreset *preset, const char *path) {
  preset->refused = false;
  char *text = text_read_file(path, nullptr);
  if (!text) return false;
  // Keys left from an earlier parse point into the old text, so the text and the list go together.
  free(preset->key_text);
  preset->key_text = text;  // the keys kept for later point into it
  preset->keys.clear();
  char *cursor = text + input_text_bom(text, strlen(text));  // past a byte-order mark
  int line_no = 0;
  long count = preset->pass_count;
  // A preset that already has passes keeps its count, and its file may then leave out "shaders".
  bool have_count = count > 0;
  bool refused = false;
  std::vector<PresetLine> table;
  while (cursor) {
    if (quitting(path)) {
      refused = true;
      break;
    }
    char *line = text_next_line(&cursor);
    line_no++;
    if (!line || !*line) continue;
    char *value = text_split_key_value(line);
    if (!value) {
      fprintf(stderr, "%s:%d: Expecting key=value\n", path, line_no);
      continue;
    }
    char *key = line;
    // A quoted value ends at the next quote and what follows it is dropped. Without a closing
    // quote the rest of the line is the value.
    if (*value == '"') {
      value++;
      char *q = strchr(value, '"');
      if (q) *q = 0;
    }
    // Without a count no pass key could be matched to a pass, so "shaders" has to be the first
    // key.
    if (!have_count && strcmp(key, "shaders") != 0) {
      fprintf(stderr, "%s:%d: Expecting 'shaders'\n", path, line_no);
      refused = true;
      break;
    }
    if (strcmp(key, "shaders") == 0) {
      // Given again later, the last one counts, as every other key.
      if (!whole_number_of(value, 1, kShaderMaxPasses, &count)) {
        fprintf(stderr, "%s:%d: Expecting a pass count from 1 to %d for 'shaders', not '%s'\n", path, line_no,
                kShaderMaxPasses, value);
        refused = true;
        break;
      }
      have_count = true;
      continue;
    }
    // Held back rather than applied now, because a later "shaders" line may still change the count
    // and with it which pass keys are valid.
    table.push_back(PresetLine{key, value, int32_t(line_no), false});
  }
  if (refused || !have_count) {
    preset->refused = refused;
    // `text` and preset->key_text are the same block here. The pointer is cleared so that
    // shader_preset_free_text does not free it again.
    free(text);
    preset->key_text = nullptr;
    return false;
  }
  // With an unchanged count the existing passes stay, and the keys below are laid over their
  // settings.
  if (!preset->passes || count != preset->pass_count) shader_preset_alloc_passes(preset, int(count));
  // The keys in any order: the passes' first, then the lists of textures and
  // parameters (the last of each), then the textures' own keys (which need
  // the list).
  const PresetLine *textures = nullptr, *parameters = nullptr;
  for (PresetLine &e : table) {
    const LineAt at{path, e.line};
    // "feedback_pass" is claimed without effect, which keeps it from being reported as an unknown
    // key.
    e.taken = set_pass_key(preset, at, e.key, e.value) || !strcmp(e.key, "feedback_pass");
    if (e.taken) continue;
    if (!strcmp(e.key, "textures")) {
      textures = &e;
      e.taken = true;
    } else if (!strcmp(e.key, "parameters")) {
      parameters = &e;
      e.taken = true;
    }
  }
  if (textures) {
    each_name(textures->value, [&](const char *name) {
      // Stops the list at the limit without failing the preset; a parameter too many, below,
      // refuses it.
      if (preset->texture_count >= kShaderMaxTextures) return false;
      LookupTexture &t = preset->textures[preset->texture_count++];
      t = LookupTexture{};
      t.name = strdup(name);
      t.filter = GL_NEAREST;
      t.wrap_mode = GL_CLAMP_TO_BORDER;
      return true;
    });
  }
  if (parameters) {
    const LineAt at{path, parameters->line};
    bool ok = each_name(parameters->value, [&](const char *name) {
      if (quitting(path)) return false;
      if (shader_param_add(preset, name)) return true;
      too_many_parameters(at);
      return false;
    });
    if (!ok) {
      preset->refused = true;
      preset->keys.clear();
      free(preset->key_text);
      preset->key_text = nullptr;
      return false;
    }
  }
  for (PresetLine &e : table) {
    // Needs the complete texture list, so it cannot join the loop above: "LUT_linear" may stand
    // before "textures" in the file.
    if (!e.taken) e.taken = set_texture_key(preset, e.key, e.value);
    // May be the value of a parameter that a shader source has yet to declare. The judgement waits
    // for shader_preset_finish_keys.
    if (!e.taken) preset->keys.push_back(ShaderPresetKey{e.key, e.value, e.line});
  }
  return true;
}

void shader_preset_finish_keys(ShaderPreset *preset, const char *path) {
  for (const ShaderPresetKey &k : preset->keys) {
    if (ShaderParameter *param = shader_param_find(preset, k.key)) {
      if (expect_number(LineAt{path, k.line}, k.key, k.value, &param->value)) param->preset_set = 1;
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

// A "#line" line the reader wrote, to be written again once the version the
// source compiles with is known.
struct LineMark {
  // Where the mark begins in the buffer and how many bytes it takes, so that shader_read_source
  // can cut it out.
  size_t offset, length;
  int line, string;
};

// Shared by the whole recursion for one pass, so the read limit and the string numbers count
// across nested includes and not per file.
struct SourceRead {
  ShaderPreset *preset = nullptr;
  TextBuf *buf = nullptr;
  // Counts attempts, so a file that turns out to be unreadable uses one up too.
  int reads = 0;
  int strings = 0;  // source string numbers given to included files so far
  std::vector<LineMark> marks;
};

static void mark_line(SourceRead *r, int line, int string) {
  // Room for two full-range ints: the longest mark is 30 characters and its terminator.
  char text[48];
  const int n = snprintf(text, sizeof text, "#line %d %d\n", line, string);
  // Recorded before the append, while the buffer's size is still the offset where the mark will
  // start.
  r->marks.push_back(LineMark{size_t(r->buf->size), size_t(n), line, string});
  text_buf_append(r->buf, text, size_t(n));
}

// Reads `path` into the buffer as source string `string`; false when it
// could not be read.
static bool read_source(SourceRead *r, const char *path, int depth, int string) {
  ShaderPreset *preset = r->preset;
  TextBuf *buf = r->buf;
  if (depth > kShaderIncludeDepth) {
    fprintf(stderr, "Shader includes nested deeper than %d levels (an include cycle?) at file '%s'\n",
            kShaderIncludeDepth, path);
    preset->read_failed = true;
    return false;
  }
  if (++r->reads > kShaderIncludeReads) {
    fprintf(stderr, "Shader includes read more than %d files (includes that fan out?) at file '%s'\n",
            kShaderIncludeReads, path);
    preset->read_failed = true;
    return false;
  }
  char *text = text_read_file(path, nullptr, kInputShaderCap);
  if (!text) {
    // text_read_file has already reported other faults and leaves a missing file to its caller.
    if (input_file_fault() == InputFault::kMissing) fprintf(stderr, "Unable to read file '%s'\n", path);
    return false;
  }
  if (depth > 0) mark_line(r, 1, string);
  char *cursor = text + input_text_bom(text, strlen(text));  // past a byte-order mark
  int line_no = 0;
  // Testing the flag here makes a failure deep in the includes end the loops of the files around
  // it as well.
  while (cursor && !preset->read_failed) {
    if (quitting(path)) {
      preset->read_failed = true;
      break;
    }
    char *line = cursor;
    char *lf = strchr(line, '\n');
    if (lf) {
      *lf = 0;
      cursor = lf + 1;
    } else {
      cursor = nullptr;
      // What follows the last line feed is not a line when it is empty: "a\nb\n" gives two lines.
      if (!*line) break;
    }
    line_no++;
    while (*line == ' ' || *line == '\t') line++;
    if (const char *rest = text_skip_prefix(line, "#include")) {
      char *words = const_cast<char *>(rest);
      char *name = text_next_word(&words);
      // Relative to the file holding the include, not to the pass's main file.
      char *inc = shader_resolve_path(path, name);
      const int inner = ++r->strings;
      // The lines after it are numbered from this file's next line again.
      if (read_source(r, inc, depth + 1, inner))
        mark_line(r, line_no + 1, string);
      else
        text_buf_append(buf, "\n", 1);  // nothing read: the line stays, empty
      free(inc);
      continue;
    }
    if (const char *rest = text_skip_prefix(line, "#pragma parameter")) {
      char *words = const_cast<char *>(rest);
      // The words are taken in order, name, description, initial, minimum and maximum, and each
      // call moves `words` on. The description has to be read though it is not kept.
      char *name = text_next_word(&words);
      text_next_word(&words);  // description
      float initial = strtof(text_next_word(&words), nullptr);
      float minimum = strtof(text_next_word(&words), nullptr);
      float maximum = strtof(text_next_word(&words), nullptr);
      ShaderParameter *p = shader_param_add(preset, name);
      if (!p) {
        fprintf(stderr, "%s:%d: more than %d parameters; the preset is not loaded\n", path, line_no,
                kShaderMaxParameters);
        preset->read_failed = true;
        break;
      }
      // When several files declare the same parameter, the last one read sets the limits, and the
      // value too unless the preset gave one.
      if (!p->preset_set) p->value = initial;
      p->minimum = minimum;
      p->maximum = maximum;
      text_buf_append(buf, "\n", 1);  // the line stays, empty, for the numbering
      continue;
    }
    text_buf_append(buf, line, strlen(line));
    text_buf_append(buf, "\n", 1);
  }
  free(text);
  // Also reached when the loop stopped early; preset->read_failed is what tells a cut-short read
  // from a full one.
  return true;
}

static size_t version_line_start(const char *source, size_t length);

// Appends to `buf`, which may already hold text; `start` marks where this source begins. Failure
// is told through preset->read_failed and the messages, as there is no result.
void shader_read_source(ShaderPreset *preset, const char *path, TextBuf *buf) {
  SourceRead r;
  r.preset = preset;
  r.buf = buf;
  const size_t start = size_t(buf->size);
  read_source(&r, path, 0, 0);
  // No include was read, so there are no marks to correct.
  if (r.marks.empty()) return;
  // Before GLSL 3.30 a "#line N" line is itself line N: the marks are
  // written again one lower.
  const char *source = buf->data + start;
  const size_t length = size_t(buf->size) - start;
  const size_t at = version_line_start(source, length);
  const char *lf = at < length ? static_cast<const char *>(memchr(source + at, '\n', length - at)) : nullptr;
  const size_t line_length = at == length ? 0 : (lf ? size_t(lf - source) - at : length - at);
  // Without a version line the offset is 0, which fits the "#version 330" that
  // shader_stage_strings then puts in front.
  const int offset = at == length ? 0 : shader_line_directive_offset(source + at, line_length);
  if (offset == 0) return;
  TextBuf out;
  size_t from = start;
  for (const LineMark &m : r.marks) {  // offsets into the whole buffer
    text_buf_append(&out, buf->data + from, m.offset - from);
    char text[48];
    const int n = snprintf(text, sizeof text, "#line %d %d\n", m.line - offset, m.string);
    text_buf_append(&out, text, size_t(n));
    from = m.offset + m.length;
  }
  text_buf_append(&out, buf->data + from, size_t(buf->size) - from);
  // Cuts the buffer back to what it held before this source, then appends the corrected copy.
  // `source` points into the buffer and must not be used past here, since the append may move the
  // data.
  buf->size = start;
  text_buf_append(buf, out.data, size_t(out.size));
  free(out.data);
}

// "#", blanks, then the word: the text after the word, or null.
static const char *directive(const char *line, size_t length, const char *word) {
  if (length == 0 || line[0] != '#') return nullptr;
  size_t at = 1;
  while (at < length && (line[at] == ' ' || line[at] == '\t')) at++;
  const size_t n = strlen(word);
  if (length - at < n || memcmp(line + at, word, n) != 0) return nullptr;
  at += n;
  // The word must end here, so "#versions" is not taken for "#version".
  if (at < length && line[at] != ' ' && line[at] != '\t' && line[at] != '\r' && line[at] != '\n') return nullptr;
  return line + at;
}

// Where the source's own "#version" line starts when only blanks, comments
// and "#line" lines come before it; length when there is none.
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
      // Leaves `at` right after the comment, still on the same line, so a "#version" following it
      // there is found.
      at = end + 2;
    } else if (directive(source + at, length - at, "line")) {
      const char *lf = static_cast<const char *>(memchr(source + at, '\n', length - at));
      if (!lf) return length;
      at = size_t(lf - source) + 1;
    } else {
      break;
    }
  }
  if (directive(source + at, length - at, "version")) return at;
  return length;
}

// Returns how much to take off the number in a "#line": 1 for "#version 120", 0 for 330 and above,
// for "300 es", for 100, and for a line with no readable number.
int shader_line_directive_offset(const char *version_line, size_t length) {
  if (!version_line) return 0;
  const char *rest = directive(version_line, length, "version");
  if (!rest) return 0;
  const char *end = version_line + length;
  while (rest < end && (*rest == ' ' || *rest == '\t')) rest++;
  long number = 0;
  // The bound on `number` ends the loop at six digits, before a long row of them could overflow.
  const char *digits = rest;
  while (rest < end && *rest >= '0' && *rest <= '9' && number < 100000) number = number * 10 + (*rest++ - '0');
  if (rest == digits) return 0;
  while (rest < end && (*rest == ' ' || *rest == '\t')) rest++;
  const bool es = end - rest >= 2 && rest[0] == 'e' && rest[1] == 's';
  // 100 is GLSL ES 1.00, which counts as 3.30 does.
  return !es && number != 100 && number < 330 ? 1 : 0;
}

// Splits one stage into four strings: the version line, the defines, and the source in two pieces.
// GLSL wants "#version" ahead of the defines, so it is moved to the front and a "#line" restores
// the numbering. The parts point into `source` and `out`, so both must stay in place until the
// strings have been used.
void shader_stage_strings(bool fragment, const char *source, size_t length, ShaderStageText *out) {
  static const char kVersion[] = "#version 330\n";
  const char *defines = fragment ? "#define FRAGMENT\n#define PARAMETER_UNIFORM\n"
                                 : "#define VERTEX\n#define PARAMETER_UNIFORM\n";
  const size_t at = version_line_start(source, length);
  const char **parts = out->parts;
  int *lengths = out->lengths;
  // The number of the source's line that comes first after the defines, and
  // whether a line feed must come before them (a version line without one).
  int first_line = 1;
  bool feed = false;
  int offset = 0;
  // No version line of its own: the default one goes first and the source follows whole, numbered
  // from 1.
  if (at == length) {
    parts[0] = kVersion;
    lengths[0] = int(sizeof kVersion - 1);
    parts[2] = source;
    lengths[2] = int(length);
    parts[3] = source + length;
    lengths[3] = 0;
  } else {
    const char *lf = static_cast<const char *>(memchr(source + at, '\n', length - at));
    // The version line through its line feed (when it has one).
    const size_t line_end = lf ? size_t(lf - source) + 1 : length;
    parts[0] = source + at;
    lengths[0] = int(line_end - at);
    // Without a line feed the first define would run on in the version line.
    feed = !lf;
    offset = shader_line_directive_offset(source + at, line_end - at);
    if (at == 0) {
      // The first line: nothing before it to keep in place.
      parts[2] = source + line_end;
      lengths[2] = int(length - line_end);
      parts[3] = source + length;
      lengths[3] = 0;
      first_line = 2;
    } else {
      // What came before it, then the rest from the version line's own line
      // feed: an empty line where it stood.
      parts[2] = source;
      lengths[2] = int(at);
      const size_t from = lf ? line_end - 1 : length;
      parts[3] = source + from;
      lengths[3] = int(length - from);
    }
  }
  const int n = snprintf(out->defines, sizeof out->defines, "%s%s#line %d\n", feed ? "\n" : "", defines,
                         first_line - offset);
  parts[1] = out->defines;
  lengths[1] = n;
}

static bool ends_with(const char *s, const char *suffix) {
  size_t a = strlen(s), b = strlen(suffix);
  return a >= b && strcmp(s + a - b, suffix) == 0;
}

// Opens a preset file, or wraps a single ".glsl" file as a preset of one pass. On success the
// caller owns both the preset and the heap string in *resolved; on failure the result and
// *resolved are null.
ShaderPreset *shader_preset_open(const char *path, char **resolved) {
  *resolved = nullptr;
  char *use = nullptr;
  // Bundled shaders are looked for beside the program first, so they are found from another
  // working folder; if not there, the path is used as given.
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
    // The one pass sits in passes[1], as a parsed preset's first pass would.
    preset->passes[1].path = strdup(use);
    preset->single_file = true;
  } else if (!shader_preset_parse(preset, use) || preset->pass_count < 1) {
    // A refused preset has said why, with its line.
    if (!preset->refused) fprintf(stderr, "Unable to read file '%s'\n", use);
    // The strings are plain heap blocks held by raw pointers, so they are freed by hand before the
    // delete.
    shader_preset_free_text(preset);
    delete preset;
    free(use);
    return nullptr;
  }
  *resolved = use;
  return preset;
}

// Frees the text and the passes but not the preset itself. Counts, lists and pointers are reset,
// so a second call finds nothing left to free.
void shader_preset_free_text(ShaderPreset *preset) {
  if (!preset) return;
  free_passes(preset);
  // Cleared before the names are freed, because its keys are views into them.
  preset->parameter_index.clear();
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
