#include "platform/rom_picker.h"

#include <cstring>

#include "platform/process.h"

int platform_pick_rom(const char *title, char *buf, size_t size) {
  if (buf && size) buf[0] = 0;
  if (!buf || size == 0 || !platform_display_available()) return kPickUnavailable;
  char tool[1024];
  char out[4096];
  int status = -1;
  bool ran = false;
  if (platform_find_program("zenity", tool, sizeof tool)) {
    const char *argv[] = {tool,
                          "--file-selection",
                          "--title",
                          title,
                          "--file-filter=SNES ROMs (*.sfc;*.smc) | *.sfc *.smc",
                          "--file-filter=All Files (*.*) | *",
                          nullptr};
    ran = platform_run_capture(argv, out, sizeof out, &status);
  } else if (platform_find_program("kdialog", tool, sizeof tool)) {
    const char *argv[] = {tool, "--title", title, "--getopenfilename", ".",
                          "SNES ROMs (*.sfc *.smc)|All Files (*)", nullptr};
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
