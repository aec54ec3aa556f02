// The gamepad binding store ("input.ini"): per console profile, a default
// mapping of console actions to SDL game-controller sources and a remembered
// record (name, deadzone, own mapping) of every gamepad ever used, keyed by
// its SDL joystick GUID.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kPadBindMaxActions = 24;
constexpr int kPadBindMaxDevices = 16;
constexpr int kPadBindMaxStores = 4;

struct PadBindSpec {
  const char *const *action_names;
  const char *const *default_sources;
  int action_count;
  int dpad_length;
  int dpad_start;
  int default_deadzone;
  int name_width;
  const char *header;
  const char *const *markers;  // ended by an empty entry, or null
};

struct PadBindDevice {
  char guid[40];
  char name[64];
  int32_t name_custom;
  int32_t deadzone;
  char bindings[kPadBindMaxActions][48];
  int32_t in_use;
};

struct PadBindStore {
  const PadBindSpec *spec;
  char mapping[kPadBindMaxActions][48];
  PadBindDevice devices[kPadBindMaxDevices];
  int32_t loaded;
  char path[1024];
};

extern const PadBindSpec psx_pad_spec;
extern const PadBindSpec n64_pad_spec;

PadBindStore *pad_binds_store_for(const PadBindSpec *spec);
PadBindStore *pad_binds_load(const PadBindSpec *spec, const char *path);
int pad_binds_deadzone(const PadBindSpec *spec, const char *path, const char *guid);
void pad_binds_forget(const PadBindSpec *spec, const char *path, const char *guid);
int pad_binds_device_at(const PadBindSpec *spec, const char *path, int n, char *guid, size_t guid_size, char *name,
                        size_t name_size);
int pad_binds_device_count(const PadBindSpec *spec, const char *path);
void pad_binds_binding_label(const PadBindSpec *spec, const char *path, const char *guid, int action, char *out,
                             size_t size);
void pad_binds_name(const PadBindSpec *spec, const char *path, const char *guid, char *out, size_t size);
int pad_binds_name_is_custom(const PadBindSpec *spec, const char *path, const char *guid);
void pad_binds_rename(const PadBindSpec *spec, const char *path, const char *guid, const char *name);
void pad_binds_reset_device(const PadBindSpec *spec, const char *path, const char *guid);
void pad_binds_save_device(const PadBindSpec *spec, const char *path, const char *guid, const char *name, int custom,
                           int deadzone);
PadBindDevice *pad_binds_find_or_add(PadBindStore *store, const char *guid);
void pad_binds_read(PadBindStore *store, const char *path);
void pad_binds_write(PadBindStore *store, const char *path);
// True when a binding of the d-pad group was put back to its default.
bool pad_binds_repair_dpad(const PadBindSpec *spec, char bindings[][48]);
void pad_binds_parse_action(const PadBindSpec *spec, char bindings[][48], const char *key, const char *value);
void pad_binds_copy_defaults(const PadBindSpec *spec, char bindings[][48]);
// Releases every store (tests).
void pad_binds_forget_all();
