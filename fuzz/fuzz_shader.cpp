// Shader presets, the text part: the ".glslp" reader, each pass source read
// with its "#include" files and "#pragma parameter" lines, the parameter
// clamp and the stage strings. The keys the passes and textures left are
// given to the parameters once the sources are read. The input is the preset, optionally followed
// by "\n%%%%\n" and the text of "pass.glsl" (which passes can name).
// fuzz-options: -max_len=4096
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

// The stage strings: a version line first (one line), the stage defines,
// then the source less its version line (whose line feed stays when
// something came before it); nothing outside the source or the fixed texts.
void check_stage_strings(bool fragment, const char *source, size_t length) {
  const char *parts[kShaderStageParts];
  int lengths[kShaderStageParts];
  shader_stage_strings(fragment, source, length, parts, lengths);
  for (int k = 0; k < kShaderStageParts; k++)
    if (lengths[k] < 0) __builtin_trap();
  if (!starts_with(parts[0], lengths[0], "#version")) __builtin_trap();
  const char *lf = static_cast<const char *>(memchr(parts[0], '\n', size_t(lengths[0])));
  if (lf && lf != parts[0] + lengths[0] - 1) __builtin_trap();
  const std::string defines = std::string(lf ? "" : "\n") +
                              (fragment ? "#define FRAGMENT\n" : "#define VERTEX\n") +
                              "#define PARAMETER_UNIFORM\n";
  if (std::string(parts[1], size_t(lengths[1])) != defines) __builtin_trap();
  const std::string rest = std::string(parts[2], size_t(lengths[2])) + std::string(parts[3], size_t(lengths[3]));
  const bool own = parts[0] >= source && parts[0] < source + length;
  if (!own) {
    if (std::string(parts[0], size_t(lengths[0])) != "#version 330\n") __builtin_trap();
    if (rest != std::string(source, length)) __builtin_trap();
    return;
  }
  const size_t at = size_t(parts[0] - source);
  const size_t drop = at == 0 || !lf ? size_t(lengths[0]) : size_t(lengths[0]) - 1;
  std::string want(source, length);
  want.erase(at, drop);
  if (rest != want) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size > 4096 || !fuzz::includes_acceptable(data, size)) return -1;
  const uint8_t *preset_text, *pass_text;
  size_t preset_size, pass_size;
  fuzz::split(data, size, "\n%%%%\n", &preset_text, &preset_size, &pass_text, &pass_size);
  const std::string preset_path = fuzz::scratch_path("preset.glslp");
  fuzz::write_file(preset_path, preset_text, preset_size);
  fuzz::write_file(fuzz::scratch_path("pass.glsl"), pass_text, pass_size);

  for (int single = 0; single < 2; single++) {
    const std::string path = single ? fuzz::scratch_path("pass.glsl") : preset_path;
    char *resolved = nullptr;
    ShaderPreset *preset = shader_preset_open(path.c_str(), &resolved);
    if (!preset) continue;
    for (int i = 1; i <= preset->pass_count; i++) {
      ShaderPass *p = &preset->passes[i];
      if (!p->path) continue;
      char *src = preset->single_file ? strdup(p->path) : text_sibling_path(resolved, p->path);
      TextBuf buf;
      shader_read_source(preset, src, &buf);
      if (buf.data) {
        check_stage_strings(false, buf.data, (size_t)buf.size);
        check_stage_strings(true, buf.data, (size_t)buf.size);
      }
      text_buf_free(&buf.data);
      free(src);
    }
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
