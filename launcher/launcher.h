// The launcher: the settings record the host fills from HostConfig, the
// description of one launcher run, the launcher window, its file helpers
// (configuration template, ROM picker, ROM locator), the console profiles and
// the in-game launcher with its restart request.
#pragma once
#include <cstddef>
#include <cstdint>

struct SDL_Window;
struct ProviderOps;

// Longest path the launcher keeps (the system's path limit).
constexpr int kLauncherPathMax = 4096;

// ---- the settings model ----

struct LauncherSettings {
  int32_t output_method;    // 0 SDL renderer, 1 SDL software, 2 OpenGL
  int32_t window_scale;
  int32_t fullscreen_mode;  // 0 off, 1 borderless, 2 exclusive
  int32_t ignore_aspect;
  int32_t linear_filter;
  int32_t widescreen;       // written by the launcher window only
  int32_t enable_audio;
  int32_t audio_rate;
  int32_t volume;           // 0..100
  int32_t source[8];        // 0 none, 1 keyboard, 2 gamepad
  int32_t deadzone[8];      // percent
  int32_t skip_launcher;
  // Multi-console page fields (the launcher pages' settings block).
  int32_t msu1_enabled;
  char msu1_dir[512];
  int32_t pad_mode[8];      // 1 analog, 2 d-pad by default
  int32_t aspect_index;
  int32_t renderer_index;   // index into the host's renderer list, 0 automatic
  // Multi-console page fields.
  int32_t window_width;     // 960, 1280, 1600 or 1920
  int32_t supersampling;    // 1..4
  int32_t antialias;        // 0, 2, 4, 8
  int32_t texture_filter;
  int32_t screen_model;
  int32_t frame_interp;
  int32_t present_target;   // 0 display refresh, else frames per second
  int32_t hq_spu;
  int32_t skip_fmv;
  int32_t language_index;
  char bios_path[512];      // empty for the built-in OpenBIOS
  char memcard_path[2][512];
  int32_t memcard_enabled[2];
  char audio_device[128];   // empty for the system default
  char tpak_rom_path[4][512];
  char tpak_save_path[4][512];
  int32_t tpak_mode[4];     // 1 on, -1 off, 0 automatic
  int32_t keyboard_mouse;
  float mouse_sensitivity;  // 0.01..0.5
  int32_t invert_x, invert_y;
  int32_t mouse_buttons[3]; // pad button of the left, right, middle button, -1 none
  int32_t integer_scaling;
  int32_t hd_textures;
  char hd_pack_dir[512];
  int32_t aspect_lock;
  char pad_guid[8][40];
  float gyro_sensitivity;   // 0.25..4
  int32_t sharp_fractional;
  int32_t affine_smoothing;
  char solar_postal_code[16];
  char solar_country[8];
  int32_t solar_fixed;      // 1 fixed level, 0 live
  int32_t solar_level;      // 0..8
  int32_t solar_full_sun;   // 300..1200 W/m2
  int32_t screen_layout;
  int32_t multitap, multitap_analog;
  int32_t bindings_primary[8][24];
  int32_t bindings_secondary[8][24];
  int32_t netplay_match;    // a launcher page found a netplay match
  int32_t rewind_buffer;
  int32_t rewind_interval;
  char custom_shader[512];  // empty for none
  int32_t fmv_filter;       // 1 nearest, 2 bilinear, 3 sharp, 4 bicubic
  int32_t vsync_mode;       // 1 on, 2 off, 3 adaptive
  int32_t rewind_enabled;
  int32_t disc_number;
  int32_t stylus;           // 1 on, -1 off, 0 default (on)
  int32_t frame_blend;
  int32_t run_ahead;
  char renderer_id[64];
  int32_t pad_instance[8];  // SDL joystick instance id + 1, 0 for any
  int32_t scanlines, scanline_strength;
  int32_t internal_res;
  int32_t zapper_mouse_override, zapper_crosshair_override;  // 1 on, -1 off, 0 not set
  int32_t render_thread, present_thread, frame_generation;
};

// Progress of a long rebuild step: fraction 0..1 and a status text, or -1
// with a log line.
typedef void (*RebuildProgress)(void *user, float fraction, const char *text);

// One ROM catalogue row in the launcher's form.
struct KnownDump {
  const char *name;
  const char *sha256_text;
  const char *sha1_text;
  const char *crc32_text;
  int32_t supported;  // the title's own dump
  const char *note;
};

using LauncherDescribeRomFn = int (*)(void *context, const uint8_t *image, size_t size, char *out, int out_size);

struct LauncherSetup {
  const char *title;
  const char *region_text;
  uint32_t expected_crc32;
  int32_t expected_valid;
  const uint8_t *expected_sha256;
  int32_t expected_sha256_count;
  const char *const *expected_sha1;
  int32_t expected_sha1_count;
  // Console block.
  const char *console_caption;
  const char *console_id;
  const char *media_noun;
  uint32_t console_caps;
  int32_t players;
  const char *save_path;
  const char *config_path;
  const char *poster_path;
  const char *const *aspect_labels;
  int32_t aspect_label_count;
  const char *aspect_label;
  const char *aspect_description;
  int32_t shows_shader;
  const char *const *renderer_list;
  int32_t renderer_count;
  const ProviderOps *provider;
  int32_t rewind_capable;
  int32_t in_game;
  int32_t in_game_launcher;
  const KnownDump *known_dumps;
  int32_t known_dump_count;
  const char *rom_hint;
  LauncherDescribeRomFn describe_rom;
  void *describe_rom_context;
  void (*on_launcher_closed)(int);  // nothing in this program sets it

  // Rebuild block, filled at start-up by rebuild_setup_for_title.
  int force_setup;
  const char *rebuild_action_label;
  const char *rebuild_action_tooltip;
  int generate_available;
  const char *generate_step_label;
  const char *generate_progress_text;
  const char *generate_done_text;
  int (*generate_hook)(const char *rom_path, char *result, int result_size, char *error, int error_size,
                       RebuildProgress progress, void *user);
  int (*schedule_hook)(const char *unused, char *result, int result_size, char *error, int error_size,
                       RebuildProgress progress, void *user);
  int schedule_available;
  int schedule_flag;
  const char *schedule_progress_text;
  const char *schedule_exit_text;
  int setup_required;
  int generate_flag;
  int (*toolchain_ready_hook)();
  int (*toolchain_install_hook)(int mode, const char *zip_path, char *error, int error_size, RebuildProgress progress,
                                void *user);
  int toolchain_hooks_available;
  int (*toolchain_update_hook)(char *local_version, int local_size, char *remote_version, int remote_size);
};

enum LauncherAction { kLauncherPlay = 0, kLauncherQuit = 1, kLauncherNoWindow = 2, kLauncherRebuild = 3 };

// Fills both records from HostConfig, the title descriptor and the host's
// catalogue.
void launcher_settings_load(LauncherSettings *settings, LauncherSetup *setup, const char *config_path, int in_game);
// Writes the settings back into HostConfig, then config.ini, and reloads the
// key and pad maps.
void launcher_settings_apply(const LauncherSettings *settings, const char *config_path);
int launcher_catalog_row_is_title(const KnownDump *row);
int launcher_describe_rom_cb(void *context, const uint8_t *image, size_t size, char *out, int out_size);
// The pending relaunch target, truncated to the buffer: 1 when one is
// pending, else 0 (also for an absent buffer or a size of 0).
int launcher_pending_relaunch_path(char *buf, int size);
// Records the program the rebuild relaunch starts; null or empty clears it.
// Nothing in this program records one.
void launcher_set_pending_relaunch_path(const char *path);

// ---- console profiles ----

struct ConsoleButton {
  const char *label;
  int32_t index;
};
struct ConsolePadMode {
  int32_t id;
  const char *label;
  int32_t button_count;
};

struct ConsoleProfile {
  const char *id;
  const char *display_name;
  const char *core_id;
  const char *media_noun;
  const ConsoleButton *buttons;
  int32_t button_count;
  const char *pad_picture, *pad_picture_analog, *pad_picture_digital;
  int32_t max_players, reserved_players;
  int32_t key_columns;
  const ConsolePadMode *pad_modes;
  int32_t pad_mode_count;
  int32_t pad_bindings;
  const int32_t *button_order;
  int32_t grid_columns, grid_rows;
  int32_t fixed_ports;
  int32_t save_mode, memcard_slots;
  void (*memcard_preview)(int slot, uint32_t *mask);
  int32_t caps[18];
  int32_t media_kind;
  int (*identify_disc)(const char *path, char *out, int out_size);
  uint32_t hotkey_mask;
  const int32_t *section_columns[3];
  const char *const *screen_models;
  int32_t screen_model_count;
  const char *const *file_patterns;
  int32_t file_pattern_count;
  const char *file_filter;
  const char *renderer_names[2];
  int32_t fixed_audio_rate;
  const char *brand_picture, *wordmark_picture;
};

int console_alias_is_gb(const char *name);
int console_alias_is_gbc(const char *name);
int console_alias_is_genesis(const char *name);
int console_alias_is_nds(const char *name);
int console_alias_is_nes(const char *name);
int console_alias_is_psx(const char *name);
int console_alias_is_snes(const char *name);
int launcher_setup_for_console(const char *name, LauncherSetup *setup);
// The static profile of a console name (its aliases included), null when
// unknown.
const ConsoleProfile *console_profile_find(const char *name);

// ---- the launcher window ----

struct LauncherTexture {
  uint32_t texture;
  int32_t width, height;
};

int launcher_run(const char *window_title, LauncherSettings *settings, LauncherSetup *setup, const char *base_folder,
                 const char *rom_in, char *rom_out, int rom_out_size);
int launcher_window_run(const char *window_title, LauncherSettings *settings, LauncherSetup *setup,
                        const char *rom_in, char *rom_out, int rom_out_size);
LauncherTexture launcher_texture_load(const char *path);
LauncherTexture launcher_texture_load_keyed(const char *path, int tolerance);
void launcher_texture_free(LauncherTexture *texture);

// The working values the window starts from (settings, then config.ini).
struct LauncherWindowValues {
  int scale;       // 1..10
  int aspect;      // 0 4:3, 1 16:9, 2 16:10, 3 stretched
  int volume;      // 0..100
  int fullscreen;  // 0/1
  int widescreen;  // 0/1
  int vsync;       // 0 off, 1 on, 2 adaptive
  int filter;      // 0 sharp, 1 smooth, 2 CRT scanlines
};
void launcher_window_initial_values(const LauncherSettings *settings, const char *config_path,
                                    LauncherWindowValues *out);
// The preset a set of values starts on: 0 Recomendado, 1 Steam Deck,
// 2 Original 1994, 3 Personalizado.
int launcher_initial_preset(const LauncherWindowValues *v);
// 1 when the path names a regular file that can be read (the only kind of
// file the window plays).
int launcher_rom_usable(const char *path);
// The title's ROM candidate names (ended by null).
const char *const *launcher_rom_candidates(const char *title);
// The window's hint when no ROM is found: the names it looks for, each as
// ".sfc" (the ".smc" forms are found too), in the candidates' order.
void launcher_rom_hint(const char *title, char *out, size_t size);

// ---- text that fits ----

// The width of the text from begin to end, in the caller's units.
using LauncherTextWidth = float (*)(const char *begin, const char *end, void *user);
struct LauncherTextLine {
  const char *begin, *end;  // a range of the text
  bool ellipsis;            // "..." follows (the text was cut after end)
};
// Where the text from begin to end must stop so that it, followed by "...",
// is at most max_width wide; end when the whole text fits (then *cut is
// false). Whole UTF-8 characters only; blanks before the cut are dropped.
const char *launcher_text_cut_point(const char *begin, const char *end, float max_width, LauncherTextWidth width,
                                    void *user, bool *cut);
// Lays the text out in at most max_lines lines no wider than max_width:
// broken at blanks, a word wider than a line broken between characters,
// the last line cut with "..." when text remains. The number of lines.
int launcher_text_fit(const char *text, float max_width, int max_lines, LauncherTextWidth width, void *user,
                      LauncherTextLine *lines);

// ---- configuration template, ROM picker and ROM locator ----

void launcher_write_config(const char *path, int fullscreen, int window_scale, int aspect, int widescreen, int filter,
                           int vsync, int volume, const char *shader_path, int integer_scaling, int colour_mode);
bool launcher_pick_rom_file(SDL_Window *window, char *buf, int size);
// The same with the picker's answer: 1 chosen, 0 cancelled, -1 when no
// picker could be shown (no zenity or kdialog, or no desktop session).
int launcher_pick_rom_file_result(SDL_Window *window, char *buf, int size);
bool launcher_resolve_rom_path(const char *name, char *out, int size);

// ---- in-game launcher and restart request ----

struct RestartRequest {
  uint8_t requested;
  uint8_t with_resume_state;
  uint8_t reopen_launcher;
  char rom_path[1024];
  char resume_state_path[1024];
};

void ingame_launcher_run(bool *running, const char **reason);
struct HostConfig;
void launcher_settings_apply_live(const HostConfig *before);
RestartRequest *restart_request();

// The rebuild relaunch: writes rom.cfg, then starts the program again with
// the launcher.
void rebuild_relaunch(const char *rom_path);
