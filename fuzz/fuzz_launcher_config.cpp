// The launcher's readers of config.ini: the window's starting values and the
// template writer that updates an existing file in place. The values written
// read back the same (the widescreen flag is written from the aspect).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "launcher/launcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string tpl = fuzz::scratch_path("launcher_XXXXXX");
  char *dir = mkdtemp(tpl.data());
  if (!dir) return 0;
  const std::string path = std::string(dir) + "/config.ini";
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    LauncherWindowValues v;
    launcher_window_initial_values(nullptr, path.c_str(), &v);
    const int vsync = size ? data[0] % 3 : 1;
    launcher_write_config(path.c_str(), v.fullscreen, v.scale, v.aspect, v.widescreen, v.filter, vsync, v.volume,
                          nullptr, 0, 1);
    LauncherWindowValues again;
    launcher_window_initial_values(nullptr, path.c_str(), &again);
    if (again.fullscreen != v.fullscreen || again.scale != v.scale || again.aspect != v.aspect ||
        again.widescreen != (v.aspect == 1 || v.aspect == 2) || again.filter != v.filter || again.vsync != vsync ||
        again.volume != v.volume)
      __builtin_trap();
  }
  std::remove(path.c_str());
  std::remove((path + ".tmp").c_str());
  rmdir(dir);
  return 0;
}
