// The N64 input.cfg read from arbitrary text, every binding asked for and
// labelled, written back and read again (the same bindings), a device reset
// written back; and the field reader on the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/launcher_scratch.h"
#include "launcher_pages/bindings/n64_cfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  LauncherScratch scratch("n64");
  const std::string path = scratch.put("input.cfg", data, size);
  n64_cfg_forget();
  char label[64];
  static int32_t first[kN64Devices][kN64Inputs][2][2];
  for (int d = 0; d < kN64Devices; d++)
    for (int i = 0; i < kN64Inputs; i++)
      for (int x = 0; x < 2; x++) {
        int32_t kind = -1, value = 0;
        n64_cfg_get(path.c_str(), d, i, x, &kind, &value);
        if (kind < 0 || kind > 7) __builtin_trap();
        n64_binding_label(kind, value, label, sizeof label);
        first[d][i][x][0] = kind;
        first[d][i][x][1] = value;
      }
  n64_cfg_write(path.c_str());
  n64_cfg_forget();
  for (int d = 0; d < kN64Devices; d++)
    for (int i = 0; i < kN64Inputs; i++)
      for (int x = 0; x < 2; x++) {
        int32_t kind = -1, value = 0;
        n64_cfg_get(path.c_str(), d, i, x, &kind, &value);
        if (kind != first[d][i][x][0] || value != first[d][i][x][1]) __builtin_trap();
      }
  n64_cfg_reset_device(path.c_str(), 1);
  n64_cfg_forget();
  const std::string text(reinterpret_cast<const char *>(data), size);
  int32_t kind, value;
  n64_field_parse(text.c_str(), &kind, &value);
  return 0;
}
