// The window's first values: the settings, then config.ini read as the host
// reads it; and the preset those values start on.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/input_file.h"
#include "launcher/launcher.h"
#include "platform/config_syntax.h"
#include "platform/text.h"

void launcher_window_initial_values(const LauncherSettings *settings, const char *config_path,
                                    LauncherWindowValues *out) {
  LauncherWindowValues v{};
  v.scale = (settings && settings->window_scale > 0) ? settings->window_scale : 3;
  v.aspect = (settings && settings->aspect_index >= 0) ? settings->aspect_index : 1;
  v.volume = (settings && settings->volume >= 0 && settings->volume <= 100) ? settings->volume : 100;
  v.fullscreen = 1;
  v.widescreen = 1;
  v.vsync = 1;
  v.filter = 1;
  const char *p = (config_path && config_path[0]) ? config_path : "config.ini";
  // Read as the host reads them: sections by its header rule, keys without
  // case and with blanks around them, comments from '#' dropped, the last
  // line of a key counting. The CRT filter is the crt-soft shader, whichever
  // line comes first: the last Shader line decides it, LinearFiltering the
  // other two.
  int crt_shader = 0;
  if (FILE *f = input_file_fopen(p, kInputTextCap)) {
    char line[256];
    int section = -1;
    for (bool first = true; std::fgets(line, sizeof line, f); first = false) {
      if (first) input_text_drop_bom(line);
      if (char *hash = std::strchr(line, '#')) *hash = 0;
      const int header = config_header_section(line);
      if (header != kHeaderNone) {
        section = header;
        continue;
      }
      char *value = text_split_key_value(line);
      if (!value) continue;
      char *name = line;
      while (*name == ' ' || *name == '\t') name++;
      size_t len = std::strlen(value);
      while (len && (value[len - 1] == ' ' || value[len - 1] == '\t' || value[len - 1] == '\r' ||
                     value[len - 1] == '\n'))
        value[--len] = 0;
      auto is = [&](const char *k) { return strcasecmp(name, k) == 0; };
      const int n = (int)std::clamp(std::strtol(value, nullptr, 10), -100000L, 100000L);
      uint8_t flag = 0;
      if (section == kSectionSound) {
        if (is("Volume")) v.volume = n;
        continue;
      }
      if (section != kSectionGraphics) continue;
      if (is("Shader")) crt_shader = std::strstr(value, "crt-soft") != nullptr;
      else if (is("Fullscreen")) v.fullscreen = n;
      else if (is("WindowScale")) v.scale = n;
      else if (is("Widescreen") && text_parse_bool(value, &flag)) v.widescreen = flag;
      else if (is("LinearFiltering") && text_parse_bool(value, &flag)) v.filter = flag;
      else if (is("VSync") && config_parse_vsync(value, &flag)) v.vsync = flag;
      else if (is("DisplayAspect")) {
        const char *text = value;
        if (std::strstr(text, "16:10") || std::strstr(text, "Deck") || !std::strcmp(text, "2")) v.aspect = 2;
        else if (std::strstr(text, "16:9") || !std::strcmp(text, "1")) v.aspect = 1;
        else if (std::strstr(text, "1:1") || std::strstr(text, "Stretch") || !std::strcmp(text, "3")) v.aspect = 3;
        else v.aspect = 0;
      }
    }
    std::fclose(f);
  }
  if (crt_shader) v.filter = 2;
  v.fullscreen = std::clamp(v.fullscreen, 0, 2);  // as the host reads it
  v.scale = std::clamp(v.scale, 1, 10);
  v.volume = std::clamp(v.volume, 0, 100);
  if (v.aspect < 0 || v.aspect > 3) v.aspect = 0;
  *out = v;
}

int launcher_initial_preset(const LauncherWindowValues *v) {
  if (!v->widescreen) return 2;
  if (v->aspect == 1) return v->scale >= 3 ? 0 : 3;
  if (v->aspect == 2) return 1;
  if (v->aspect == 0) return 2;
  return 3;
}
