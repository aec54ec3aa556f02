// The gamepad binding store loaded from an arbitrary input.ini with both
// specs, every query asked and a change written back; the written file must
// load again with the same devices.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/launcher_scratch.h"
#include "launcher_pages/bindings/pad_binds.h"

static void exercise(const PadBindSpec *spec, const std::string &path) {
  char guid[40], name[64], label[64];
  const int count = pad_binds_device_count(spec, path.c_str());
  if (count < 0 || count > kPadBindMaxDevices) __builtin_trap();
  for (int n = 0; n < count; n++) {
    if (!pad_binds_device_at(spec, path.c_str(), n, guid, sizeof guid, name, sizeof name)) __builtin_trap();
    for (int a = 0; a < spec->action_count; a++) pad_binds_binding_label(spec, path.c_str(), guid, a, label, sizeof label);
    const int dz = pad_binds_deadzone(spec, path.c_str(), guid);
    if (dz < 0 || dz > 100) __builtin_trap();
    pad_binds_name(spec, path.c_str(), guid, name, sizeof name);
  }
  pad_binds_save_device(spec, path.c_str(), "fuzzguid", "Fuzz Pad", 1, 50);
  const int after = pad_binds_device_count(spec, path.c_str());
  pad_binds_forget_all();
  if (pad_binds_device_count(spec, path.c_str()) != after) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  LauncherScratch scratch("pads");
  pad_binds_forget_all();
  exercise(&psx_pad_spec, scratch.put("psx.ini", data, size));
  pad_binds_forget_all();
  exercise(&n64_pad_spec, scratch.put("n64.ini", data, size));
  pad_binds_forget_all();
  return 0;
}
