// A file dialog's answer and the launcher's checks of the chosen path: the
// first input line is a list of patterns (blank-separated), the rest is what
// the dialog printed. The answer reader keeps one line that fits; the
// pattern check keeps or clears it; the path utilities take any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "launcher_pages/settings/cover_images.h"
#include "launcher_pages/settings/launcher_paths.h"
#include "launcher_pages/settings/launcher_picker.h"
#include "launcher_pages/bindings/pad_binding_text.h"
#include "platform/rom_picker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  unsetenv("DISPLAY");  // the rejection warning is never shown
  unsetenv("WAYLAND_DISPLAY");
  std::string all(reinterpret_cast<const char *>(data), size);
  const size_t nl = all.find('\n');
  const std::string head = nl == std::string::npos ? all : all.substr(0, nl);
  const std::string answer = nl == std::string::npos ? std::string() : all.substr(nl + 1);
  std::vector<std::string> patterns;
  size_t pos = 0;
  while (pos <= head.size()) {
    size_t sp = head.find(' ', pos);
    if (sp == std::string::npos) sp = head.size();
    patterns.push_back(head.substr(pos, sp - pos).c_str());
    pos = sp + 1;
  }
  std::vector<const char *> pointers;
  for (const std::string &p : patterns) pointers.push_back(p.c_str());

  // The capture is NUL-terminated, as the process layer hands it over.
  const std::string captured = answer.c_str();
  char buf[kPickerResultSize];
  const size_t room = captured.size() + 1 + (size & 1);
  if (platform_dialog_answer(captured.c_str(), room, buf, sizeof buf)) {
    const size_t n = strlen(buf);
    if (n == 0 || n >= sizeof buf || captured.compare(0, n, buf) != 0 || strpbrk(buf, "\r\n")) __builtin_trap();
    const std::string before = buf;
    const int r = picker_filter_check("t", pointers.data(), int(pointers.size()), buf);
    if (r == 0 && before != buf) __builtin_trap();
    if (r == 1 && buf[0] != 0) __builtin_trap();
  } else if (buf[0] != 0) {
    __builtin_trap();
  }

  const char *text = captured.c_str();
  if (is_safe_id(text) && (strlen(text) > 64 || text[0] == '.')) __builtin_trap();
  path_has_hidden_part(text);
  preset_display_name(text);
  resolve_app_path(text);
  const int kind = cover_kind(text);
  if (kind < 0 || kind > 3) __builtin_trap();
  int32_t code = 0;
  memcpy(&code, data, size < sizeof code ? size : sizeof code);
  char label[96];
  pad_binding_text(code, label, sizeof label);
  if (strlen(label) > 95) __builtin_trap();
  return 0;
}
