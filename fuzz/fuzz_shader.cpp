// Shader presets, the text part: the ".glslp" reader, each pass source read
// with its "#include" files and "#pragma parameter" lines, the parameter
// clamp and the stage strings. The keys the passes and textures left are
// given to the parameters once the sources are read. The input is the preset, optionally followed
// by "\n%%%%\n" and the text of "pass.glsl" (which passes can name). Inputs
// reach past the preset reader's own cap, so long lists and files it refuses
// are tried too.
// fuzz-options: -max_len=1049000
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/shader_preset.h"
#include "host/text.h"

namespace {

bool starts_with(const char *text, int length, const char *prefix) {
  const size_t n = strlen(prefix);
  return length >= 0 && size_t(length) >= n && memcmp(text, prefix, n) == 0;
}

// "#version <n>" (blanks after '#' too): whether a "#line" there numbers its
// own line (desktop GLSL before 3.30), read here on its own.
bool numbers_own_line(const char *line, size_t length) {
  const std::string text(line, length);
  auto blanks = [&](size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) at++;
    return at;
  };
  size_t at = blanks(blanks(1) + 7);  // past "version"
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
  char *end = nullptr;
  const long number = strtol(text.c_str() + at, &end, 10);
  at = blanks(size_t(end - text.c_str()));
  const bool es = text.compare(at, 2, "es") == 0;
  return !es && number != 100 && number < 330;
}

// The stage strings: a version line first (one line), the stage defines
// with a "#line" that gives the source's next line its own number, then the
// source less its version line (whose line feed stays when something came
// before it); nothing outside the source or the fixed texts.
void check_stage_strings(bool fragment, const char *source, size_t length) {
  ShaderStageText t;
  shader_stage_strings(fragment, source, length, &t);
  const char *const *parts = t.parts;
  const int *lengths = t.lengths;
  for (int k = 0; k < kShaderStageParts; k++)
    if (lengths[k] < 0) __builtin_trap();
  if (!starts_with(parts[0], lengths[0], "#")) __builtin_trap();
  const char *lf = static_cast<const char *>(memchr(parts[0], '\n', size_t(lengths[0])));
  if (lf && lf != parts[0] + lengths[0] - 1) __builtin_trap();
  const std::string rest = std::string(parts[2], size_t(lengths[2])) + std::string(parts[3], size_t(lengths[3]));
  const bool own = parts[0] >= source && parts[0] < source + length;
  const size_t at = own ? size_t(parts[0] - source) : 0;
  // The line the source's text after the defines starts with.
  const int first = own && at == 0 ? 2 : 1;
  const bool old_rule = own && numbers_own_line(parts[0], size_t(lengths[0]) - (lf ? 1 : 0));
  const std::string defines = std::string(lf || !own ? "" : "\n") +
                              (fragment ? "#define FRAGMENT\n" : "#define VERTEX\n") + "#define PARAMETER_UNIFORM\n" +
                              "#line " + std::to_string(first - (old_rule ? 1 : 0)) + "\n";
  if (std::string(parts[1], size_t(lengths[1])) != defines) __builtin_trap();
  if (!own) {
    if (std::string(parts[0], size_t(lengths[0])) != "#version 330\n") __builtin_trap();
    if (rest != std::string(source, length)) __builtin_trap();
    return;
  }
  const size_t drop = at == 0 || !lf ? size_t(lengths[0]) : size_t(lengths[0]) - 1;
  std::string want(source, length);
  want.erase(at, drop);
  if (rest != want) __builtin_trap();
}

// Lines of a file as the source reader cuts them (at line feeds, after a
// byte-order mark; an empty last piece is no line).
size_t lines_of(const uint8_t *data, size_t size) {
  size_t from = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
  size_t lines = 0;
  for (size_t i = from; i < size; i++) {
    if (data[i] == 0) return lines + (from < i ? 1 : 0);  // the reader sees the text up to a NUL byte
    if (data[i] == '\n') lines++, from = i + 1;
  }
  return lines + (from < size ? 1 : 0);
}

size_t count_of(const char *data, size_t size, char c) {
  size_t n = 0;
  for (size_t i = 0; i < size; i++) n += data[i] == c;
  return n;
}

// Every parameter once, found by its name where it is, within the cap.
void check_parameters(ShaderPreset *preset) {
  if (preset->parameters.size() > size_t(kShaderMaxParameters)) __builtin_trap();
  if (preset->parameter_index.size() != preset->parameters.size()) __builtin_trap();
  for (size_t k = 0; k < preset->parameters.size(); k++) {
    ShaderParameter *p = &preset->parameters[k];
    if (shader_param_find(preset, p->name) != p) __builtin_trap();
    if (shader_param_add(preset, p->name) != p) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (!fuzz::includes_acceptable(data, size)) return -1;
  const uint8_t *preset_text, *pass_text;
  size_t preset_size, pass_size;
  fuzz::split(data, size, "\n%%%%\n", &preset_text, &preset_size, &pass_text, &pass_size);
  const std::string preset_path = fuzz::scratch_path("preset.glslp");
  fuzz::write_file(preset_path, preset_text, preset_size);
  fuzz::write_file(fuzz::scratch_path("pass.glsl"), pass_text, pass_size);
  const bool pass_includes = std::string(reinterpret_cast<const char *>(pass_text), pass_size).find("#include") !=
                             std::string::npos;

  for (int single = 0; single < 2; single++) {
    const std::string path = single ? fuzz::scratch_path("pass.glsl") : preset_path;
    char *resolved = nullptr;
    ShaderPreset *preset = shader_preset_open(path.c_str(), &resolved);
    if (!preset) continue;
    // A preset larger than the reader's cap is never taken.
    if (!single && preset_size > kInputTextCap) __builtin_trap();
    check_parameters(preset);
    for (int i = 1; i <= preset->pass_count; i++) {
      ShaderPass *p = &preset->passes[i];
      if (!p->path) continue;
      char *src = preset->single_file ? strdup(p->path) : shader_resolve_path(resolved, p->path);
      const bool is_pass = std::string(src) == fuzz::scratch_path("pass.glsl");
      TextBuf buf;
      preset->read_failed = false;
      shader_read_source(preset, src, &buf);
      // Without includes the source keeps the file's lines, one for one
      // (a pragma line stays as an empty one).
      if (is_pass && !pass_includes && !preset->read_failed &&
          count_of(buf.data, size_t(buf.size), '\n') != lines_of(pass_text, pass_size))
        __builtin_trap();
      if (buf.data) {
        check_stage_strings(false, buf.data, (size_t)buf.size);
        check_stage_strings(true, buf.data, (size_t)buf.size);
      }
      text_buf_free(&buf.data);
      free(src);
    }
    check_parameters(preset);
    // Kept keys come in line order, and none is left once finished.
    for (size_t k = 1; k < preset->keys.size(); k++)
      if (preset->keys[k].line <= preset->keys[k - 1].line) __builtin_trap();
    shader_preset_finish_keys(preset, resolved);
    if (!preset->keys.empty()) __builtin_trap();
    shader_params_clamp(preset);
    for (int i = 0; i <= preset->pass_count; i++) shader_wrap_mode(preset->passes[i].path ? preset->passes[i].path : "");
    shader_preset_free_text(preset);
    delete preset;
    free(resolved);
  }
  return 0;
}
