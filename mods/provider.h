// The launcher's view of the package manager: one static table of plain
// function pointers (`ProviderOps`) and the fixed-size records its get
// operations fill. The records hold only fixed character arrays and 32- or
// 64-bit integers; the provider zeroes a record before filling it and copies
// every text with truncation (the last byte of an array is always NUL).
//
// Every operation takes the context word first and ignores it. Results are 1
// for success and 0 otherwise; counts and indexes are signed 32-bit.
#pragma once
#include <cstdint>

// Record that package_get fills for the package at one index. Its text and reserved arrays take
// 4132 bytes, a multiple of 4, so the four integers follow without padding and the record is 4148
// bytes long. The array sizes and the field order are the layout shared with the caller: resizing
// one array moves the fields behind it for a caller built against the old header.
struct ProviderPackageInfo {
  char id[96];
  char version[32];
  char name[128];
  char author[96];
  // Holds its place in the layout: it starts at byte 352, so description lies at 352 + 2564 =
  // 2916. Without it the description and what follows would move.
  uint8_t reserved_a[2564];
  char description[512];
  char license[64];
  uint8_t reserved_b[384];
  char status[256];
  int32_t enabled;
  // The table has no operation that counts a package's options, so the caller takes the limit for
  // option_get's index from here.
  int32_t option_count;
  int32_t removable;
  int32_t needs_attention;
};

// One version of a package, walked by index with version_count and version_get. The record is 40
// bytes: 32 of text and two integers.
struct ProviderVersionInfo {
  char version[32];
  int32_t selected;
  int32_t removable;
};

// feature_get takes an index but no package, so the features form one list across packages. The
// record therefore carries package_id beside feature_id: the other feature operations need both to
// find the feature again. The eight integers start at byte 4388 and the record is 4420 bytes long.
struct ProviderFeatureInfo {
  char feature_id[96];
  char package_id[96];
  char package_version[32];
  char package_name[128];
  char name[128];
  char author[96];
  uint8_t reserved_a[2564];
  char description[512];
  uint8_t reserved_b[384];
  char group[96];
  char status[256];
  int32_t enabled;
  // The limit for the index of feature_option_get, which has no counting operation of its own.
  int32_t option_count;
  int32_t needs_attention;
  int32_t camera_controls;
  int32_t locked;
  int32_t reserved_flag;
  int32_t quick_toggle;
  int32_t disables_vsync;
};

// One record serves the options of packages and of features, whatever their kind. The texts and
// kind end at byte 1092; where 64-bit integers are aligned to 8 bytes, 4 bytes of padding put min
// at 1096.
struct ProviderOptionInfo {
  char id[96];
  char label[128];
  char description[512];
  char group[96];
  // Text for each kind, as the value given to set_option and feature_set_option is: no field here
  // gives an integer option's current value as a number.
  char value[128];
  char default_value[128];
  int32_t kind;  // 0 boolean, 1 choice, 2 integer
  int64_t min;
  int64_t max;
  int64_t step;
  // The limit for the index of choice_get and feature_choice_get; the table has no operation that
  // counts choices.
  int32_t choice_count;
};

struct ProviderChoiceInfo {
  char value[128];
  char label[128];
};

// The integer comes first here, so key starts at byte 4, and the record is 900 bytes long.
struct ProviderDiagnosticInfo {
  int32_t level;  // always 2
  char key[192];
  char message[512];
  char related_package[96];
  char related_feature[96];
};

struct ProviderResourceInfo {
  char id[96];
  char label[128];
  char description[512];
  // Holds 1023 bytes and the NUL: a path of 1030 bytes arrives without its last 7 and then no
  // longer names the file.
  char path[1024];
  char status[256];
  char file_patterns[128];
  char file_description[128];
  int32_t required;
  int32_t status_ok;
  char format[64];
};

// Callers reach a member by its position, so the order and types of the members are a binary
// interface. With 8-byte pointers the 30 pointer-sized slots take 240 bytes and strict_locks lies
// at byte 240.
struct ProviderOps {
  void *context;
  int32_t (*package_count)(void *ctx);
  int32_t (*package_get)(void *ctx, int32_t index, ProviderPackageInfo *out);
  int32_t (*option_get)(void *ctx, const char *package, int32_t index, ProviderOptionInfo *out);
  int32_t (*choice_get)(void *ctx, const char *package, const char *option, int32_t index, ProviderChoiceInfo *out);
  int32_t (*version_count)(void *ctx, const char *package);
  int32_t (*version_get)(void *ctx, const char *package, int32_t index, ProviderVersionInfo *out);
  int32_t (*install)(void *ctx, const char *archive_path);
  int32_t (*remove)(void *ctx, const char *package, const char *version);
  int32_t (*enable)(void *ctx, const char *package, int32_t on);
  int32_t (*select)(void *ctx, const char *package, const char *version);
  int32_t (*set_option)(void *ctx, const char *package, const char *option, const char *value);
  int32_t (*commit)(void *ctx, const char *rom_path);
  // The other operations report failure only as a 0 result; this is the one that returns a text to
  // show for it.
  const char *(*error)(void *ctx);
  int32_t (*feature_count)(void *ctx);
  int32_t (*feature_get)(void *ctx, int32_t index, ProviderFeatureInfo *out);
  int32_t (*feature_option_get)(void *ctx, const char *package, const char *feature, int32_t index,
                                ProviderOptionInfo *out);
  int32_t (*feature_choice_get)(void *ctx, const char *package, const char *feature, const char *option,
                                int32_t index, ProviderChoiceInfo *out);
  int32_t (*feature_enable)(void *ctx, const char *package, const char *feature, int32_t on);
  int32_t (*feature_set_option)(void *ctx, const char *package, const char *feature, const char *option,
                                const char *value);
  int32_t (*diagnostic_count)(void *ctx, const char *package, const char *feature);
  int32_t (*diagnostic_get)(void *ctx, const char *package, const char *feature, int32_t index,
                            ProviderDiagnosticInfo *out);
  const char *package_extension;    // ".snesmod"
  const char *package_description;  // file-dialog description
  // Keeps the three resource operations below at their positions in the table.
  void *reserved;
  int32_t (*feature_resource_count)(void *ctx, const char *package, const char *feature);
  int32_t (*feature_resource_get)(void *ctx, const char *package, const char *feature, int32_t index,
                                  ProviderResourceInfo *out);
  int32_t (*feature_resource_set_path)(void *ctx, const char *package, const char *feature, const char *resource,
                                       const char *path);
  // Two pointer-sized places that keep strict_locks at its offset.
  void *reserved_ops[2];
  int32_t strict_locks;
};

// The one table; the flat function snes_mod_runtime_launcher_provider_c hands
// it out while the mod runtime is active.
extern const ProviderOps g_provider_ops;

// Each function from here on has the signature of the ProviderOps member named like it without the
// provider_ prefix. A parameter changed here must change in that member too, or the function no
// longer fits its slot.
int32_t provider_package_count(void *ctx);
int32_t provider_package_get(void *ctx, int32_t index, ProviderPackageInfo *out);
int32_t provider_option_get(void *ctx, const char *package, int32_t index, ProviderOptionInfo *out);
int32_t provider_choice_get(void *ctx, const char *package, const char *option, int32_t index,
                            ProviderChoiceInfo *out);
int32_t provider_version_count(void *ctx, const char *package);
int32_t provider_version_get(void *ctx, const char *package, int32_t index, ProviderVersionInfo *out);
int32_t provider_install(void *ctx, const char *archive_path);
int32_t provider_remove(void *ctx, const char *package, const char *version);
int32_t provider_enable(void *ctx, const char *package, int32_t on);
int32_t provider_select(void *ctx, const char *package, const char *version);
int32_t provider_set_option(void *ctx, const char *package, const char *option, const char *value);
int32_t provider_commit(void *ctx, const char *rom_path);
const char *provider_error(void *ctx);
int32_t provider_feature_count(void *ctx);
int32_t provider_feature_get(void *ctx, int32_t index, ProviderFeatureInfo *out);
int32_t provider_feature_option_get(void *ctx, const char *package, const char *feature, int32_t index,
                                    ProviderOptionInfo *out);
int32_t provider_feature_choice_get(void *ctx, const char *package, const char *feature, const char *option,
                                    int32_t index, ProviderChoiceInfo *out);
int32_t provider_feature_enable(void *ctx, const char *package, const char *feature, int32_t on);
int32_t provider_feature_set_option(void *ctx, const char *package, const char *feature, const char *option,
                                    const char *value);
int32_t provider_diagnostic_count(void *ctx, const char *package, const char *feature);
int32_t provider_diagnostic_get(void *ctx, const char *package, const char *feature, int32_t index,
                                ProviderDiagnosticInfo *out);
int32_t provider_feature_resource_count(void *ctx, const char *package, const char *feature);
int32_t provider_feature_resource_get(void *ctx, const char *package, const char *feature, int32_t index,
                                      ProviderResourceInfo *out);
int32_t provider_feature_resource_set_path(void *ctx, const char *package, const char *feature,
                                           const char *resource, const char *path);
