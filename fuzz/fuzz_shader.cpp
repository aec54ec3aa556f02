// Shader presets, the text part: the ".glslp" reader, each pass source read
// with its "#include" files and "#pragma parameter" lines, the parameter
// clamp and the stage strings. The input is the preset, optionally followed
// by "\n%%%%\n" and the text of "pass.glsl" (which passes can name).
// fuzz-options: -max_len=4096
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "host/shader_preset.h"
#include "host/text.h"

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
        const char *parts[3];
        int lengths[3];
        shader_stage_strings(false, buf.data, (size_t)buf.size, parts, lengths);
        shader_stage_strings(true, buf.data, (size_t)buf.size, parts, lengths);
      }
      text_buf_free(&buf.data);
      free(src);
    }
    shader_params_clamp(preset);
    for (int i = 0; i <= preset->pass_count; i++) shader_wrap_mode(preset->passes[i].path ? preset->passes[i].path : "");
    shader_preset_free_text(preset);
    delete preset;
    free(resolved);
  }
  return 0;
}
