// Texts from outside (file and folder names, mod and disc names) through the
// section drawing steps that cut and walk them byte by byte: the shortening
// from the front, the letter-spaced headers, and the shader preset names of
// a folder whose file names come from the input.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <imgui.h>

#include "fuzz/fuzz_support.h"
#include "launcher_pages/sections/section_frame.h"
#include "launcher_pages/sections/sections_display.h"

namespace {

void begin_frame() {
  static bool ready = false;
  if (!ready) {
    ready = true;
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  ImGui::Begin("fuzz");
}

void end_frame() {
  ImGui::End();
  ImGui::Render();
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool valid_utf8(const std::string &text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = (unsigned char)text[i];
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!len || i + len > text.size()) return false;
    for (size_t k = 1; k < len; k++)
      if (!continuation((unsigned char)text[i + k])) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size < 2) return 0;
  const float width = (float)data[0] * 2.0f;
  const size_t out_size = 1 + data[1] % 64;
  std::string text((const char *)data + 2, size - 2);
  text = text.c_str();  // up to the first NUL, as the pages hand texts over

  begin_frame();
  char out[64];
  ui_fit_text(text.c_str(), width, out, out_size);
  const size_t n = strnlen(out, sizeof out);
  if (n >= out_size) abort();
  // A cut never leaves half a character of a valid text.
  if (valid_utf8(text) && !valid_utf8(std::string(out, n))) abort();
  ui_section_header(text.c_str());
  ui_player_header((int)data[1] - 128, text.c_str());
  end_frame();

  // The same text as shader file names under a scratch root.
  static const std::string root = fuzz::scratch_path("shaders");
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  mkdir(root.c_str(), 0755);
  std::string name;
  for (char c : text) name += (c == '/') ? '_' : c;
  if (!name.empty() && name.size() < 200 && name != "." && name != "..") {
    fuzz::write_file(root + "/" + name + ".glsl", "x", 1);
    mkdir((root + "/" + name).c_str(), 0755);
    fuzz::write_file(root + "/" + name + "/" + name + ".GLSLP", "x", 1);
  }
  shader_root_override(root.c_str());
  shader_preset_scan();
  for (const ShaderPreset &p : launcher_shader_presets)
    if (p.path.empty()) abort();
  return 0;
}
