#include "platform/rom_picker.h"

#include <cstring>
#include <string>

#include "platform/process.h"

namespace {

// kdialog lists the patterns of a caption with blanks, and every file as "*".
std::string kdialog_caption(const char *caption) {
  std::string s = caption ? caption : "";
  for (char &ch : s)
    if (ch == ';') ch = ' ';
  const size_t at = s.find("(*.*)");
  if (at != std::string::npos) s.replace(at, 5, "(*)");
  return s;
}

}  // namespace

int platform_pick_rom(const char *title, char *buf, size_t size) {
  return platform_pick_rom_captioned(title, "SNES ROMs (*.sfc;*.smc)", "All Files (*.*)", buf, size);
}

int platform_pick_rom_captioned(const char *title, const char *rom_caption, const char *all_caption, char *buf,
                                size_t size) {
  if (buf && size) buf[0] = 0;
  if (!buf || size == 0 || !platform_display_available()) return kPickUnavailable;
  char tool[1024];
  char out[4096];
  int status = -1;
  bool ran = false;
  if (platform_find_program("zenity", tool, sizeof tool)) {
    const std::string rom_filter = std::string("--file-filter=") + (rom_caption ? rom_caption : "") + " | *.sfc *.smc";
    const std::string all_filter = std::string("--file-filter=") + (all_caption ? all_caption : "") + " | *";
    const char *argv[] = {tool, "--file-selection", "--title", title, rom_filter.c_str(), all_filter.c_str(), nullptr};
    ran = platform_run_capture(argv, out, sizeof out, &status);
  } else if (platform_find_program("kdialog", tool, sizeof tool)) {
    const std::string filters = kdialog_caption(rom_caption) + "|" + kdialog_caption(all_caption);
    const char *argv[] = {tool, "--title", title, "--getopenfilename", ".", filters.c_str(), nullptr};
    ran = platform_run_capture(argv, out, sizeof out, &status);
  } else {
    return kPickUnavailable;
  }
  if (!ran) return kPickUnavailable;
  if (status != 0) return kPickCancelled;
  size_t n = strcspn(out, "\r\n");  // one path, one line
  out[n] = 0;
  if (n == 0 || n >= size) return kPickCancelled;
  memcpy(buf, out, n + 1);
  return kPickChosen;
}
