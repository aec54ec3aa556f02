// The multi-console launcher's one record: what the host offers (the head),
// the selected media, the embedded settings block and the page and binding
// state. The host zero-fills it and sets the head fields it supports; a field
// left zero means "not offered" or "none". Texts are NUL-terminated arrays
// filled with truncating copies; lists from the host are borrowed pointers
// with counts; the record owns no heap memory.
//
// Head fields read by the section pages beyond the launcher's own accessors
// (all zero = not offered):
//   pak_supported            accessory paks offered (also shows the "tpak" section)
//   shortcut_names           names of the host shortcut rows (`shortcut_count` of them)
//   shortcut_keys, shortcut_pads  keyboard code and pad code of each shortcut row
//   assist_tools_mode        the shortcuts are the global assist-tool shortcuts
//   gamepads, gamepad_count  the host's live gamepad table
//   identity_supported, identity_note, nickname  the online identity card
//   netplay_seat_supported   player 1's title shows the netplay seat
//   battery_save_supported   the game page and save section show the battery save row
//   password_supported, password_label, password_label_alt  the password row
//   cover_dir                folder of cover images (else "artwork" beside the program)
//   track_row_supported      the disc checklist shows the track row
//   file_patterns, file_pattern_count, file_filter  the game file picker's filter
//   bios_patterns, bios_pattern_count, bios_filter  the BIOS picker's filter
//   msu1_note                text of the MSU-1 patch offer and the MSU-1 row's "(?)"
//   aspect_tooltip           hover text of the aspect row
//   launcher_hotkey_supported  the "Open launcher" hotkey is offered
//   ff_scale, ff_min, ff_max, ff_value, ff_toggle  fast-forward (units of 1/ff_scale)
//   quick_mods_card          the save section shows the Quick Mods card
// `host_note_a` is the notice text the game page shows under the verdict and
// `host_note_b` the disc's track problem text; both are emptied on every new
// selection.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher_pages/settings/launcher_types.h"

struct ProviderOps;
struct _SDL_GameController;

// The 276-byte disc identity the host's disc-identify callback fills.
struct DiscIdentity {
  char serial[16];
  char region[8];
  int32_t header_ok;
  int32_t status;  // 1 verified, 2 with warnings, 3 failed, other not recognized
  int32_t track_count;
  int32_t tracks_ok;
  char name[65];
  char note[160];
  int32_t sbi_state;  // 2 OK, 1 missing, other not applicable
  int32_t build_flag;
};
static_assert(sizeof(DiscIdentity) == 276, "disc identity record");

// The 176-byte record a BIOS verify callback fills.
struct BiosCheck {
  int32_t usable;
  int32_t retail;
  char check_message[160];
  int32_t needs_rebuild;
  int32_t built_in;
};
static_assert(sizeof(BiosCheck) == 176, "BIOS check record");

// The 24-byte record the memory-card info callback fills.
struct MemcardInfo {
  uint32_t formatted;
  uint8_t unused[4];
  uint8_t block_used[15];  // block 1..15
  uint8_t spare;
};
static_assert(sizeof(MemcardInfo) == 24, "memory card info record");

// The 152-byte record the Transfer Pak info callback fills.
struct TpakInfo {
  int32_t kind;        // cartridge kind 1..4, 0 unknown
  char title[64];      // the cartridge's title
  char save_name[48];  // name held in the battery save
  char save_id[32];    // id held in the battery save
  uint8_t spare[4];
};
static_assert(sizeof(TpakInfo) == 152, "Transfer Pak info record");

// One disc of a multi-disc game.
struct LauncherDiscRow {
  int32_t number;  // 1-based; below 1 means index + 1
  const char *name;
  const char *path;
};

// One row of the host's live gamepad table.
struct LauncherGamepadRow {
  int32_t instance_id;
  char name[64];
  char guid[48];
  int32_t has_gyro;
  float gyro;  // rad/s
};

// Records of the host's netplay operations.
struct LauncherNetplaySeat {
  int32_t running;  // non-zero while a netplay game runs
  int32_t seat;     // the local seat
  uint8_t rest[240];
};
static_assert(sizeof(LauncherNetplaySeat) == 248, "netplay seat record");
struct LauncherNetplayPeer {
  int32_t seat;
  char name[420];
};
static_assert(sizeof(LauncherNetplayPeer) == 424, "netplay peer record");

struct LauncherNetplayOps {
  void *context;
  int32_t (*seat_query)(void *context, LauncherNetplaySeat *out);
  const char *(*local_nickname)(void *context);
  int32_t (*peer_count)(void *context);
  int32_t (*peer_query)(void *context, int32_t index, LauncherNetplayPeer *out);
  void (*refresh)(void *context);
};

// One capture at a time: a controller row, a camera action, a host shortcut
// or a hotkey.
struct LauncherCapture {
  uint8_t active;
  int32_t row;
  int32_t column;
  uint8_t from_pad;
  uint8_t map_all;
  uint8_t wait_release;
  int32_t map_all_pos;
  uint8_t armed;
  uint8_t camera;
  int32_t camera_action;
  uint8_t shortcut;
  uint8_t hotkey;
  int32_t hotkey_action;
};

constexpr int kLauncherPlayers = 8;
constexpr int kLauncherRows = 24;
constexpr int kLauncherDiscs = 8;
constexpr int kLauncherCameraActions = 12;
constexpr int kLauncherHotkeys = 18;

using LauncherDiscIdentifyFn = int (*)(const char *disc_path, DiscIdentity *out);
using LauncherSbiResolveFn = int (*)(const char *disc_path, const char *sbi_path, char *out_path, int out_path_size,
                                     char *message, int message_size);
using LauncherMemcardInfoFn = int (*)(const char *card_path, MemcardInfo *out);
using LauncherBiosVerifyFn = int (*)(const char *bios_path, BiosCheck *out);
using LauncherBiosVerifyForDiscFn = int (*)(void *context, const char *bios_path, const char *media_path,
                                            BiosCheck *out);
using LauncherRomSelectedFn = void (*)(void *context, const char *rom_path, const char *bios_path);
using LauncherDiscsSelectedFn = void (*)(void *context, const char *const *disc_paths, int count,
                                         const char *bios_path);
using LauncherTpakInfoFn = int (*)(const char *cart_path, const char *save_path, TpakInfo *out);

struct LauncherState {
  // ---- host head: identity, MSU-1 patch, save and password files ----
  const char *title;
  const char *region;
  uint8_t msu1_offered;
  const char *msu1_patch_path;
  uint8_t msu1_patch_ready;
  uint8_t msu1_patch_done;
  const char *save_file_path;
  uint8_t solar_supported;
  uint8_t integer_scaling_supported;
  uint8_t hd_textures_supported;
  const char *password_text_path;
  const char *password_save_path;
  int32_t password_area_size;
  int32_t password_offset;
  char password_text[128];
  uint8_t zapper_supported;
  uint8_t zapper_mouse;
  uint8_t zapper_crosshair;

  // ---- memory cards and media callbacks ----
  uint16_t memcard_usage[2];
  uint8_t memcard_blank[2];
  uint8_t memcard_formatted[2];
  uint8_t memcard_info_valid[2];
  LauncherDiscIdentifyFn disc_identify;
  LauncherSbiResolveFn sbi_resolve;
  LauncherMemcardInfoFn memcard_info;
  LauncherBiosVerifyFn bios_verify;
  LauncherBiosVerifyForDiscFn bios_verify_for_disc;
  void *bios_verify_context;
  uint8_t host_persists_media;
  LauncherRomSelectedFn on_rom_selected;
  LauncherDiscsSelectedFn on_discs_selected;
  void *media_context;
  const void *fmv_optimize_supported;  // non-null: the host can run the job
  char save_dir_path[512];
  uint8_t disc_build_flag;
  int32_t host_port_count;
  LauncherTpakInfoFn tpak_info_read;
  TpakInfo tpak_info[4];
  uint8_t tpak_info_valid[4];

  // ---- host lists and capability flags ----
  const char *const *audio_devices;
  int32_t audio_device_count;
  const char *const *renderer_labels;
  int32_t renderer_count;
  const char *const *renderer_ids;
  const char *renderer_note;
  const char *const *internal_res_labels;
  const int32_t *internal_res_values;
  int32_t internal_res_count;
  const char *internal_res_note;
  uint8_t render_threads_supported;
  uint8_t hide_linear_filter;
  uint8_t bindings_hidden;
  uint8_t keyboard_mouse_supported;
  uint8_t motion_supported;
  uint8_t scaling_filter_supported;
  uint8_t affine_smoothing_supported;
  uint8_t frame_blend_supported;
  uint8_t run_ahead_supported;
  uint8_t custom_shader_supported;
  const LauncherNetplayOps *netplay;
  const ProviderOps *provider;
  char status_line[256];
  char host_note_a[512];
  char host_note_b[48];
  const char *const *aspect_labels;
  int32_t aspect_count;
  uint8_t aspect_experimental;
  const char *aspect_row_label;
  uint8_t aspect_locked;
  const char *const *screen_layouts;
  int32_t screen_layout_count;
  uint8_t stylus_supported;
  uint8_t per_game_input;
  int32_t shortcut_count;
  int32_t player_count;
  uint32_t expected_crc32;
  int32_t has_expected_crc32;
  const uint8_t (*expected_sha256)[32];
  int32_t expected_sha256_count;
  const char *const *expected_sha1;
  int32_t expected_sha1_count;
  const KnownDump *known_dumps;
  int32_t known_dump_count;
  const char *rom_hint;
  LauncherDescribeRomFn describe_rom;
  void *describe_context;
  uint8_t pad_modes_analog;
  uint8_t pad_modes_digital;
  int32_t pad_mode_policy;
  int32_t aspect_mask;  // bit 1 allows 16:9, bit 2 allows 21:9
  uint8_t window_size_mode;
  uint8_t renderer_supported;
  uint8_t internal_res_supported;
  uint8_t antialias_supported;
  uint8_t texture_filter_supported;
  const char *const *texture_filter_labels;
  const int32_t *texture_filter_values;
  int32_t texture_filter_count;
  uint8_t fmv_filter_supported;
  uint8_t screen_model_supported;
  uint8_t scanlines_supported;
  uint8_t frame_interp_supported;
  uint8_t hq_spu_supported;
  uint8_t rewind_supported;
  uint8_t vsync_supported;
  uint8_t skip_fmv_supported;
  uint8_t bios_needed;
  const char *bios_label;
  const char *media_noun;
  const char *const *language_labels;
  int32_t language_count;
  const ConsoleProfile *profile;

  // ---- host head read by the section pages (see the list above) ----
  uint8_t pak_supported;
  const char *const *shortcut_names;
  const int32_t *shortcut_keys;
  const int32_t *shortcut_pads;
  uint8_t assist_tools_mode;
  const LauncherGamepadRow *gamepads;
  int32_t gamepad_count;
  uint8_t identity_supported;
  const char *identity_note;
  char nickname[64];
  uint8_t netplay_seat_supported;
  uint8_t battery_save_supported;
  uint8_t password_supported;
  const char *password_label;
  const char *password_label_alt;
  const char *cover_dir;
  uint8_t track_row_supported;
  const char *const *file_patterns;
  int32_t file_pattern_count;
  const char *file_filter;
  const char *const *bios_patterns;
  int32_t bios_pattern_count;
  const char *bios_filter;
  const char *msu1_note;
  const char *aspect_tooltip;
  uint8_t launcher_hotkey_supported;
  int32_t ff_scale;
  int32_t ff_min;
  int32_t ff_max;
  int32_t ff_value;
  int32_t ff_toggle;  // 0 hold, 1 toggle
  uint8_t quick_mods_card;

  // ---- selected media ----
  uint8_t rom_selected;
  char rom_path[512];
  char sha1_hex[41];
  char file_name[128];
  char size_text[48];
  uint8_t crc_matched;
  uint8_t sha256_matched;
  uint8_t sha1_matched;
  int32_t rom_status;  // 0..6
  char sha256_hex[65];
  char crc32_hex[9];
  char identified_as[128];
  char rom_message[1024];
  const LauncherDiscRow *disc_table;
  int32_t disc_count;
  int32_t current_disc;  // -1 when none
  char disc_paths[kLauncherDiscs][512];
  char disc_labels[kLauncherDiscs][32];
  char disc_serial[16];
  char disc_region[8];
  uint8_t disc_header_ok;
  int32_t disc_status;
  int32_t disc_track_count;
  int32_t disc_tracks_ok;
  char disc_name[65];
  char disc_note[160];
  int32_t disc_sbi_state;
  uint8_t disc_locked;

  // ---- embedded settings ----
  LauncherSettings settings;

  // ---- page and binding state ----
  int32_t default_bindings_primary[kLauncherPlayers][kLauncherRows];
  int32_t default_bindings_secondary[kLauncherPlayers][kLauncherRows];
  uint8_t defaults_available;
  int32_t page_request;  // 2 opens the controller configuration page
  int32_t pending_action;
  int32_t selected_player;
  uint8_t fmv_optimize_requested;
  uint8_t rebuild_supported;
  uint8_t bios_ok;
  uint8_t bios_retail;
  uint8_t bios_needs_rebuild;
  char bios_message[256];
  uint8_t bios_built_in;
  uint8_t bios_rejected;
  uint8_t bios_rebuild_blocked;
  char bios_pending_path[512];
  uint8_t bios_rebuild_pending;
  char bios_previous_path[512];
  uint8_t build_job_running;
  char sbi_message[256];
  int32_t pad_instance_id[kLauncherPlayers];
  char pad_name[kLauncherPlayers][64];
  LauncherCapture capture;
  char key_labels[kLauncherPlayers][kLauncherRows][32];
  char key2_labels[kLauncherPlayers][kLauncherRows][32];
  char pad_labels[kLauncherPlayers][kLauncherRows][32];
  char camera_labels[kLauncherCameraActions][32];
  char hotkey_labels[kLauncherHotkeys][32];
};

// Truncating copies into a text field: at most dst_size - 1 characters; the
// bounded form reads at most `src_size` bytes of the source (a fixed field of
// a host record that may lack its NUL). A null source empties the field.
void launcher_text_copy(char *dst, size_t dst_size, const char *src);
void launcher_text_copy_bounded(char *dst, size_t dst_size, const char *src, size_t src_size);

// True when the state's console profile has this id.
bool launcher_profile_is(const LauncherState *s, const char *id);

// The open gamepads the binding pages consult (filled by the host).
struct LauncherPadSlot {
  int32_t instance_id;
  _SDL_GameController *handle;  // null = free
  int32_t player;               // the player the host gave it to, -1 none
};
constexpr int kLauncherPadSlots = 8;
extern LauncherPadSlot launcher_pad_slots[kLauncherPadSlots];

// The row whose handle is set and whose id equals `instance_id`; null when none.
LauncherPadSlot *gamepad_slot_find(int32_t instance_id);
// 1 when no row has that id, or when no button is pressed and every axis lies
// within -7,999..7,999; 0 otherwise.
int gamepad_at_rest(int32_t instance_id);
