// The title's entry into the generic runtime: the static TitleDescriptor
// handed to the desktop host, the GameInfo execution hooks bound before boot,
// the presentation hooks (frame size, viewport, widescreen margins) and the
// generated title code (module "main").
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/game_info.h"

struct CpuState;
struct InterpCpu;
struct LauncherSetup;
struct RomCatalogRow;
struct StateStream;

// The rectangle the picture fills in the output.
struct TitleRect {
  int32_t x, y, w, h;
};

// What the main loop hands the frame-statistics hook.
struct TitleFrameStats {
  uint32_t frame;
  double seconds_since_start;
  double seconds_in_step;
  uint32_t audio_rate_hz;  // 0 when audio is off
};

// ---- TitleDescriptor: the static description handed to the desktop main ----
struct TitleDescriptor {
  const char *display_name;
  const char *window_title;
  const char *launcher_title;
  const char *region_tag;
  const char *rom_file_name;
  const char *expected_sha256;  // 64 hex digits, or null when not known
  const char *expected_crc32;   // 8 hex digits, or null when not known
  const char *id;
  const char *version;
  const char *env_prefix;
  const char *save_path;
  const char *default_config_text;
  const GameInfo *game_info;
  int32_t player_count;
  uint32_t launcher_value1, launcher_value2;  // handed unchanged to the launcher setup
  double simulation_rate_hz;                  // 0: the host's default
  int32_t frame_width, frame_height;          // 0: the host's defaults
  uint32_t widescreen_capable;
  uint32_t legacy_state_keys;
  uint32_t show_display_aspect_option;
  uint32_t show_shader_option;
  void *(*spc_player_factory)();
  const void *(*launcher_provider)();
  void (*post_config_hook)();
  void (*rom_loaded_hook)(const uint8_t *image, size_t size);
  void (*reset_hook)();  // reset or state loaded
  void (*pre_frame_hook)(double now);
  void (*frame_stats_hook)(const TitleFrameStats *stats);
  bool (*idle_predicate)();
  void (*frame_size_hook)(int out_w, int out_h, int *frame_w, int *frame_h);
  void (*post_frame_hook)(uint32_t frame);
  void (*first_frame_buffer_hook)(uint32_t *frame_buffer, uint32_t frame);
  bool (*render_hook)(void *target, int pitch, const uint32_t *frame_buffer, int w, int h,
                      uint8_t alpha);
  double (*target_rate_hook)(double display_hz);
  int (*window_width_hook)(int frame_width);
  int (*window_height_hook)();
  void (*viewport_hook)(int frame_w, int frame_h, int out_w, int out_h, TitleRect *rect);
  const char *const *aspect_labels;
  int32_t aspect_label_count;
  const char *option_label;
  const char *option_description;
  const char *const *accepted_sha1;
  int32_t accepted_sha1_count;
  uint32_t rewind_capable;
  uint32_t ingame_launcher;
  void (*launcher_setup_hook)(LauncherSetup *setup);
  void (*shutdown_hook)();
  const RomCatalogRow *catalog_rows;
  int32_t catalog_row_count;
  const char *rom_hint;
  void (*second_frame_buffer_hook)(uint32_t *frame_buffer, uint32_t frame);
};

extern const TitleDescriptor g_title_descriptor;
extern const GameInfo g_title_game_info;

// ---- GameInfo hooks ----
void gi_run_frame();
void gi_render_frame();
void gi_reset_resume();

// The title's code relies on the interpreter's PEA $C2AE quirk (the
// instruction first clears Y). The binding turns it on for the main CPU's
// interpreter only; other interpreter instances keep a plain PEA.
constexpr bool kTitleUsesPeaC2AEQuirk = true;
void title_configure_main_interp(InterpCpu *cpu);

// ---- presentation hooks ----
// The two display settings the hooks follow, DisplayAspect and
// IgnoreAspectRatio: read at each call from where the host keeps them (it
// hands them over at start-up). Until then, and for null, both read 0.
void title_set_display_settings(const uint8_t *display_aspect, const uint8_t *ignore_aspect_ratio);
// Frame size by DisplayAspect: 384 for 1, 352 for 2, else 256; height 224.
void title_frame_size(int out_w, int out_h, int *frame_w, int *frame_h);
// The rectangle the picture fills in an output of out_w x out_h.
void title_viewport(int frame_w, int frame_h, int out_w, int out_h, TitleRect *rect);
// After each committed guest frame: widescreen margins and world tile cache.
void title_widescreen_hook(uint32_t frame);
// The largest centred rectangle of the ratio in w x h.
TitleRect aspect_fit(double ratio, int w, int h);

// Work-RAM variables the widescreen hook reads (16-bit little endian).
enum : uint32_t {
  kTitleCameraX = 0x068A,
  kTitleCameraY = 0x068E,
  kTitleMapWidth = 0x0692,
  kTitleMapHeight = 0x0696,
  kTitleMapId = 0x066C,  // 24 bits
};

// The widescreen hook's decision for one frame, from the game's variables,
// the settings and the BG mode. Applied to the PPU and the world tile cache
// by title_widescreen_hook.
struct TitleWsMemory {
  uint32_t map_id;
  uint16_t map_width, map_height;
};
struct TitleWsPlan {
  int symmetric;  // >= 0: ppu_set_ws_symmetric with this margin, then stop
  int limit;      // >= 0: ppu_set_ws_limit first
  bool margins;   // ppu_set_ws_margins(left, right, 0)
  int left, right;
  bool clear_world;  // ws_world_clear
  bool track;        // configure layers 0 and 1 and run ws_world_update
  uint16_t camera_x, camera_y;
};
void title_ws_plan(const uint8_t *ram, int display_aspect, bool ignore_aspect, uint8_t bg_mode,
                   TitleWsMemory *memory, TitleWsPlan *plan);
void title_ws_reset_memory();  // tests: forget the remembered map

// ---- generated title code ----
// Fills and registers the title's module "main" (core/module_registry.h).
void program_module_main();
// Entry points: $00:800F, the IRQ entry (JML $80:8013), and $80:8013, the
// return from interrupt (RTI). The variants by (M << 1) | X are identical.
uint32_t I_IRQ_M0X0(CpuState *cpu);
uint32_t I_IRQ_M0X1(CpuState *cpu);
uint32_t I_IRQ_M1X0(CpuState *cpu);
uint32_t I_IRQ_M1X1(CpuState *cpu);
uint32_t bank_80_8013_M0X0(CpuState *cpu);
uint32_t bank_80_8013_M0X1(CpuState *cpu);
uint32_t bank_80_8013_M1X0(CpuState *cpu);
uint32_t bank_80_8013_M1X1(CpuState *cpu);
