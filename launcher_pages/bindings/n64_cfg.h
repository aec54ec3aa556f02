// The N64 binding file "input.cfg": a keyboard device and one pad device shared
// by every gamepad, 18 inputs, two bindings each.
#pragma once
#include <cstddef>
#include <cstdint>

enum N64BindKind : int32_t {
  N64_BIND_NONE = 0,
  N64_BIND_KEY = 1,
  N64_BIND_BUTTON = 2,
  N64_BIND_AXIS_POS = 3,
  N64_BIND_AXIS_NEG = 4,
  N64_BIND_JOYBTN = 5,
  N64_BIND_JOYAXIS_POS = 6,
  N64_BIND_JOYAXIS_NEG = 7,
};

constexpr int kN64Devices = 2;
constexpr int kN64Inputs = 18;
extern const char *const kN64InputNames[kN64Inputs];

void n64_cfg_get(const char *path, int device, int input, int index, int32_t *kind, int32_t *value);
void n64_cfg_reset_device(const char *path, int device);
void n64_cfg_read(const char *path);
void n64_cfg_write(const char *path);
// "key:27" and the like; false when the kind or the number is not recognised.
bool n64_field_parse(const char *text, int32_t *kind, int32_t *value);
void n64_binding_label(int32_t kind, int32_t value, char *out, size_t size);
void n64_store_path_for(const char *path, char *out, size_t size);
// Forgets the loaded table (tests).
void n64_cfg_forget();
