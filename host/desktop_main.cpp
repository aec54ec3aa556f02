// The desktop main (see desktop_main.h).
#include "host/desktop_main.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/cart_image.h"
#include "base/digest.h"
#include "base/output_file.h"
#include "chips/apu/msu1.h"
#include "core/apu_clock.h"
#include "core/cart_type.h"
#include "core/cpu_state.h"
#include "core/frame.h"
#include "core/snes.h"
#include "core/variant_boot.h"
#include "core/variant_registry.h"
#include "host/audio_out.h"
#include "host/commands.h"
#include "host/config.h"
#include "host/crash.h"
#include "host/gamepad.h"
#include "host/gl_out.h"
#include "host/host_log.h"
#include "host/host_switches.h"
#include "host/ingame_launcher.h"
#include "host/keybinds.h"
#include "host/launcher_settings.h"
#include "host/lower_hooks.h"
#include "host/main_loop.h"
#include "host/rom_choose.h"
#include "host/romcheck.h"
#include "host/script.h"
#include "host/text.h"
#include "host/video.h"
#include "host/start_notice.h"
#include "host/workdir.h"
#include "launcher/launcher.h"
#include "launcher/rebuild/rebuild.h"
#include "mods/coverage/coverage.h"
#include "mods/mod_runtime.h"
#include "platform/process.h"
#include "snapshots/dumps.h"
#include "snapshots/rewind.h"
#include "snapshots/runahead.h"
#include "snapshots/saves_sram.h"
#include "snapshots/state_slots.h"
#include "snapshots/state_file.h"
#include "title/title.h"

extern char **environ;

HostMain g_host;

namespace {

char g_stdout_buf[4096];
char g_stderr_buf[4096];

// ---- small settled values ----------------------------------------------------

bool power_of_two(unsigned v) { return v && !(v & (v - 1)); }

void copy_text(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// ---- crash report probe: plain copies only (runs in a signal handler) -----------

void guest_probe(CrashGuestInfo *out) {
  out->A = g_cpu.A;
  out->X = g_cpu.X;
  out->Y = g_cpu.Y;
  out->S = g_cpu.S;
  out->D = g_cpu.D;
  out->DB = g_cpu.DB;
  out->PB = g_cpu.PB;
  out->P = g_cpu.P;
  out->m = g_cpu.m;
  out->x = g_cpu.x;
  out->e = g_cpu.e;
  out->frame = (int32_t)frame_counter;
  out->main_cycles = io_touch_count;
  out->wram = g_ram;
  out->stack_top = recomp_stack_depth;
  out->last_func = last_func;
  out->stack = recomp_stack;
  out->stack_count = recomp_stack_depth < 0 ? 0 : (recomp_stack_depth > kRecompStackMax ? kRecompStackMax : recomp_stack_depth);
}

// ---- key-map dump (diagnostics) ---------------------------------------------

void keymap_dump() {
  static const struct {
    const char *name;
    int id;
  } kCommands[] = {{"VolumeUp", kCmdVolumeUp},       {"VolumeDown", kCmdVolumeDown}, {"SaveStateMenu", kCmdSaveStateMenu},
                   {"Rewind", kCmdRewind},           {"Screenshot", kCmdScreenshot}, {"DisplayPerf", kCmdDisplayPerf},
                   {"Pause", kCmdPause},             {"Reset", kCmdReset},           {"OpenLauncher", kCmdOpenLauncher}};
  static const SDL_Keycode kKeys[] = {SDLK_KP_PLUS, SDLK_KP_MINUS, SDLK_F11,    SDLK_F12, SDLK_f, SDLK_p,
                                      SDLK_EQUALS,  SDLK_MINUS,    SDLK_F7,     SDLK_F8,  SDLK_r, SDLK_l};
  static const struct {
    const char *prefix;
    uint16_t mod;
  } kMods[] = {{"", KMOD_NONE}, {"Shift+", KMOD_LSHIFT}, {"Ctrl+", KMOD_LCTRL}};
  for (const auto &c : kCommands) {
    char found[96] = "";
    for (const auto &m : kMods)
      for (SDL_Keycode k : kKeys)
        if (keymap_lookup(k, m.mod) == c.id) std::snprintf(found, sizeof found, "%s%s", m.prefix, SDL_GetKeyName(k));
    std::fprintf(stderr, "[keymap] %s = %s\n", c.name, found[0] ? found : "(unbound among the probed keys)");
  }
}

// ---- script glue -------------------------------------------------------------

void script_set_turbo(bool on) { g_host_flags.turbo_held = on ? 1 : 0; }
bool script_toggle_renderer() {
  host_command(kCmdToggleRenderer, true);
  return (g_video_render_flags & 1) != 0;
}
bool script_load_slot(int slot) {
  const SlotOutcome outcome = snes_state_slot_run(2, slot, true);
  if (outcome != kSlotLoaded) return false;
  host_state_loaded();
  return true;
}
void script_dump_frame(const uint32_t **pixels, int *pitch, int *margin, int *height) {
  const TitleDescriptor *d = g_host.descriptor;
  *pixels = g_host_frame_buffer;
  *pitch = 4 * ((d && d->widescreen_capable) ? g_host_frame_width : 256);
  *margin = g_host_ws_margin;
  *height = g_host_frame_height;
}

// ---- start-up failures ---------------------------------------------------------

const char *coproc_display_name(CartType type) {
  switch (type) {
    case kCartSuperFx: return "SuperFX";
    case kCartCx4: return "Cx4";
    case kCartDsp1:
    case kCartDsp1HiRom: return "DSP-1";
    case kCartSa1: return "SA-1";
    case kCartSdd1: return "S-DD1";
    default: return "unknown";
  }
}

// A start-up that cannot go on is no crash: it says why and ends with 1,
// leaving the ordinary exit report only.
int startup_failed(const char *what, const char *rom_path) {
  host_log("start-up failed: %s (%s)", what, rom_path ? rom_path : "");
  std::fprintf(stderr, "Error: %s: %s\n", what, rom_path ? rom_path : "");
  std::fflush(stderr);
  if (platform_display_available()) {
    char box[1400];
    std::snprintf(box, sizeof box, "%s:\n%s", what, rom_path ? rom_path : "");
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, g_host.window_title, box, nullptr);
  }
  return kExitFailure;
}

// A loaded --resume-state file goes, as the in-game launcher's restart
// expects, except a file of the save folder other than the launcher's own
// "resume.sav": that is a player's slot (or another kept file), and its
// thumbnail beside it would show a state that no longer exists.
bool resume_file_may_go(const char *path) {
  const char *slash = std::strrchr(path, '/');
  const char *name = slash ? slash + 1 : path;
  char dir[1100];
  if (slash)
    std::snprintf(dir, sizeof dir, "%.*s", (int)(slash - path) > 0 ? (int)(slash - path) : 1, path);
  else
    std::snprintf(dir, sizeof dir, ".");
  struct stat in_dir, saves;
  if (stat(dir, &in_dir) != 0 || stat("saves", &saves) != 0) return true;
  const bool in_saves = in_dir.st_dev == saves.st_dev && in_dir.st_ino == saves.st_ino;
  return !in_saves || std::strcmp(name, "resume.sav") == 0;
}

// A link the file writer took away at one of its temporary names, in the log
// (by write: the crash report may be written in a signal handler).
void output_notice(const char *path, const char *what) {
  const char *parts[] = {"[files] ", path, ": ", what, "\n"};
  for (const char *p : parts) {
    size_t n = std::strlen(p);
    while (n > 0) {
      const ssize_t w = ::write(2, p, n);
      if (w <= 0) break;
      p += w;
      n -= (size_t)w;
    }
  }
}

// ---- shut-down -----------------------------------------------------------------

int shutdown_and_exit(MainLoop *loop) {
  const TitleDescriptor *d = g_host.descriptor;
  const double end = host_seconds();
  const double end_cpu = host_cpu_seconds();
  main_loop_reports(loop, end, end_cpu);
  // The battery save first: a slot or settings write that fails or is slow
  // never costs the game's own save.
  saves_store_sram();
  if (g_config.autosave) snes_state_autosave_store();
  if (g_config.dirty) WriteConfigFile(g_host.config_path);
  snes_rewind_free();
  runahead_free();
  if (g_frame_blend) {
    frame_blend_destroy(g_frame_blend);
    g_frame_blend = nullptr;
  }
  if (d->shutdown_hook) d->shutdown_hook();
  audio_out_close();
  if (g_video_ops.destroy) g_video_ops.destroy();
  video_set_window(nullptr);
  if (g_host.window) SDL_DestroyWindow(g_host.window);
  g_host.window = nullptr;
  selftest_pad_detach();
  SDL_Quit();
  std::free(g_host.rom_image);
  g_host.rom_image = nullptr;

  RestartRequest *rr = restart_request();
  if (rr && rr->requested) {
    saves_release_lock();  // the new instance takes the save folder over
    const char *args[9];
    int n = 0;
    args[n++] = rr->reopen_launcher ? "--launcher" : "--no-launcher";
    if (g_host.config_path) {
      args[n++] = "--config";
      args[n++] = g_host.config_path;
    }
    if (rr->with_resume_state && rr->resume_state_path[0]) {
      args[n++] = "--resume-state";
      args[n++] = rr->resume_state_path;
    }
    args[n++] = "--rom";
    args[n++] = rr->rom_path;
    if (relaunch(n, args)) {
      host_log("in-game launcher: restarted");
    } else {
      host_log("in-game launcher: restart FAILED; start the game again");
      return kExitFailure;
    }
  }
  if (g_host.script_failed) return kExitFailure;
  return g_host.script_timed_out ? kExitScriptTimeout : kExitOk;
}

// The start-up's record: what one phase settles and a later one uses.
struct Startup {
  const TitleDescriptor *d;
  int argc;  // the command line, less what the parser took
  char **argv;
  bool remember_rom;  // rom.cfg gets the ROM once it has loaded
  int win_w, win_h;   // the window's size before it is made
  size_t rom_size;    // the ROM image's bytes
};

// A phase's result: go on, or end the program with this exit code.
constexpr int kStartupGoOn = -1;

// The title and the process: the descriptor checked, the window and
// launcher titles, the rate and frame size, the title's variable prefix,
// crash handling and the standard streams.
int startup_identify(Startup *s) {
  const TitleDescriptor *d = s->d;
  const int argc = s->argc;
  char **const argv = s->argv;
  // The descriptor must name the game and its display name.
  if (!d || !d->game_info || !d->display_name) {
    std::fprintf(stderr, "quillmoor_desktop_main: descriptor needs display_name and game_info\n");
    return kExitUsage;
  }
  // The window and launcher titles, the simulation rate and the frame size
  // the descriptor gives (defaults where it gives none), the title's own
  // variable prefix.
  std::memset(&g_host, 0, sizeof g_host);
  g_host.descriptor = d;
  host_build_titles(d, g_host.window_title, sizeof g_host.window_title, g_host.launcher_title,
                    sizeof g_host.launcher_title);
  g_host.sim_rate = d->simulation_rate_hz > 0 ? d->simulation_rate_hz : kDefaultSimulationRate;
  g_host.frame_width = d->frame_width >= 1 ? d->frame_width : 256;
  g_host.frame_height = d->frame_height >= 1 ? d->frame_height : 224;
  g_host.program_path = argc >= 1 ? argv[0] : nullptr;
  host_set_env_prefix(d->env_prefix);
  host_switches_load();  // the host's switches, through the prefix just set
  host_set_window_title(g_host.window_title);
  video_set_descriptor(d);
  video_set_simulation_rate(g_host.sim_rate);
  gl_set_viewport_hook(d->viewport_hook);

  // Crash handling with the machine's report sections (the report held
  // back until the working folder is settled), the quit signals, buffered standard output and line-buffered
  // standard error.
  crash_install();
  crash_set_guest_probe(guest_probe);
  crash_set_callstack_dumper(callstack_dump);
  host_install_report_sections();
  crash_hold_report(true);  // until the working folder is settled
  host_install_quit_signals();
  output_file_set_notice(output_notice);
  std::setvbuf(stdout, g_stdout_buf, _IOFBF, sizeof g_stdout_buf);
  // Messages reach the log as they happen, also before a kill.
  std::setvbuf(stderr, g_stderr_buf, _IOLBF, sizeof g_stderr_buf);
  host_report(d->display_name, d->version ? d->version : "dev");
  return kStartupGoOn;
}

// The command line read and the working folder settled.
int startup_settle(Startup *s) {
  int &argc = s->argc;
  char **&argv = s->argv;
  CliOptions &cli = g_host.cli;
  // The command line: --help answers and ends, an unknown option ends with
  // the usage.
  if (!cli_parse(&argc, &argv, &cli)) return kExitUsage;
  if (cli.help) {
    cli_usage_to(stdout, g_host.program_path, nullptr);
    return kExitOk;
  }
  if (!cli_reject_unknown(argc, argv, g_host.program_path, nullptr)) return kExitUsage;
  g_host.config_path = cli.config;

  // The working folder: beside the program, unless a configuration file was
  // named.
  if (!cli.config) {
    int anchored = workdir_settle(g_host.program_path);
    char cwd[1024];
    host_log("config dir anchored: %s (exe-dir anchor: %s)", getcwd(cwd, sizeof cwd) ? cwd : "(unknown)",
             anchored ? "ok" : "declined");
  }
  // A message the starting script left for the player: shown once, so not
  // handed on to a restarted instance.
  if (const char *notice = host_switches().start_notice.get()) {
    host_log("start notice: %s", notice);
    start_notice_add(notice);
    unsetenv("QUILLMOOR_START_NOTICE");
  }
  crash_hold_report(false);
  return kStartupGoOn;
}

// The configuration read (and migrated), logged, and the gestures and the
// coverage capture taken from it.
int startup_configure(Startup *s) {
  const TitleDescriptor *d = s->d;
  CliOptions &cli = g_host.cli;
  // The configuration: the title's key defaults and players, config.ini and
  // config.local.ini over it, the rewind keys, the title's own hook, the
  // volume.
  if (d->legacy_state_keys) config_use_legacy_state_keys();
  if (d->ingame_launcher) {
    config_enable_open_launcher_key();
    g_host_flags.ingame_launcher = 1;
  }
  int players = d->player_count < 2 ? 2 : (d->player_count > 8 ? 8 : d->player_count);
  config_set_players(players);
  config_load(g_host.config_path);
  if (file_exists("config.local.ini")) config_load_over("config.local.ini");
  if (d->rewind_capable) config_set_rewind_capable();
  else if (config_rewind_keys_read())
    host_log("config: the [Rewind] section is not read: this title takes its rewind settings from "
             "QUILLMOOR_REWIND, QUILLMOOR_REWIND_DEPTH and QUILLMOOR_REWIND_INTERVAL only");
  if (d->post_config_hook) d->post_config_hook();
  audio_apply_volume();

  // The key map on standard output when QUILLMOOR_KEYMAP_DUMP asks for it.
  if (host_switches().keymap_dump.set) keymap_dump();

  // Settings of older versions moved to their new defaults, the file
  // rewritten.
  if (config_volume_keys_migrated()) {
    host_log("config: VolumeUp/VolumeDown moved from Shift+= / Shift+- to Keypad + / Keypad - (rewriting config.ini)");
    WriteConfigFile(g_host.config_path);
  }
  if (config_deadzone_migrated()) {
    host_log("config: GamepadDeadzone moved from the former default 10000 (30%%) to %d (10%%) (rewriting config.ini)",
             3277);
    WriteConfigFile(g_host.config_path);
  }

  // The settings that decide the output, in the log.
  host_log("config parsed: output=%d new_renderer=%d scale=%d fullscreen=%d audio=%d freq=%d samples=%d",
           g_config.output_method, g_config.new_renderer, g_config.window_scale, g_config.fullscreen,
           g_config.enable_audio, g_config.audio_freq, g_config.audio_samples);

  // The pad gestures that open the rewind and the in-game launcher.
  gesture_parse(&g_rewind_gesture, g_config.rewind_gesture, "Select+R3", "rewind", "RewindGesture");
  if (d->ingame_launcher)
    gesture_parse(&g_launcher_gesture, g_config.launcher_gesture, "Select+L3", "launcher", "LauncherGesture");

  // The coverage capture, from the command line and the configuration.
  coverage_configure(cli.expose_coverage_mod || g_config.expose_coverage_mod, g_config.coverage_capture,
                     cli.coverage_capture);
  return kStartupGoOn;
}

// What the ROM is checked against and added to: the catalogue, the mods,
// the expected digests.
int startup_catalogue(Startup *s) {
  const TitleDescriptor *d = s->d;
  CliOptions &cli = g_host.cli;
  // The ROM catalogue: the title's rows, and one of its own for the expected
  // digest when no row has it.
  {
    int count = (d->catalog_rows && d->catalog_row_count > 0) ? d->catalog_row_count : 0;
    g_host.catalog = (RomCatalogRow *)std::calloc((size_t)count + 1, sizeof(RomCatalogRow));
    if (g_host.catalog) {
      for (int i = 0; i < count; i++) g_host.catalog[i] = d->catalog_rows[i];
      g_host.catalog_count = count;
      if (d->expected_sha256 && std::strlen(d->expected_sha256) == 64 &&
          rom_catalog_find(g_host.catalog, count, d->expected_sha256) < 0) {
        if (d->region_tag && d->region_tag[0])
          std::snprintf(g_host.own_row_name, sizeof g_host.own_row_name, "%s (%s)", d->display_name, d->region_tag);
        else
          std::snprintf(g_host.own_row_name, sizeof g_host.own_row_name, "%s", d->display_name);
        RomCatalogRow &own = g_host.catalog[g_host.catalog_count++];
        own.name = g_host.own_row_name;
        own.sha256 = d->expected_sha256;
        own.crc32 = d->expected_crc32;
      }
    }
    snes_mod_runtime_set_rom_catalog_c(g_host.catalog, g_host.catalog_count);
  }

  // The mods: the preloaded packages beside the program (in the working
  // folder with a named configuration).
  if (d->id && d->id[0]) {
    char root[1024];
    bool have_root = true;
    if (cli.config)
      copy_text(root, sizeof root, "mods/preloaded");
    else
      have_root = exe_relative_path("mods/preloaded", root, sizeof root) != 0;
    if (have_root) {
      if (snes_mod_runtime_initialize_c(root, d->id, d->expected_sha256 ? d->expected_sha256 : "")) {
        g_host.mods_available = true;
        std::snprintf(g_host.mods_state_path, sizeof g_host.mods_state_path, "%s/state.toml", root);
      } else {
        const char *e = snes_mod_runtime_last_error_c();
        std::fprintf(stderr, "mods: unavailable: %s\n", e ? e : "");
      }
    }
  }

  // The expected digests, read from the descriptor's texts.
  g_host.digests_ok = romcheck_parse_digest_texts(d->expected_sha256, d->expected_crc32, g_host.expected_sha256,
                                                  &g_host.expected_crc32);
  return kStartupGoOn;
}

// The ROM chosen: named, found nearby, picked in the launcher or verified;
// then resolved, and the mod plan committed for it.
int startup_choose_rom(Startup *s) {
  const TitleDescriptor *d = s->d;
  CliOptions &cli = g_host.cli;
  // The ROM path: the one named, else one found nearby.
  char cli_rom[1024] = "", discovered[1024] = "";
  if (cli.rom && cli.rom[0]) copy_text(cli_rom, sizeof cli_rom, cli.rom);
  // A named ROM that is not where it was named is looked for under the
  // search prefixes before it is identified.
  if (cli_rom[0] && !file_exists(cli_rom)) {
    char found[1024];
    rom_resolve_path(cli_rom, found, sizeof found);
    if (file_exists(found)) copy_text(cli_rom, sizeof cli_rom, found);
  }
  if (!cli_rom[0]) rom_autodiscover(discovered, sizeof discovered);

  // The launcher: shown when asked for, or when no ROM was named and it is
  // not skipped (or the remembered ROM is gone); the ROM it hands back is
  // played without a second verification.
  bool verify = true;
  bool &remember_rom = s->remember_rom;
  bool show_launcher = false;
  if (!host_launcher_suppressed(&cli)) {
    if (cli.launcher) {
      show_launcher = true;
    } else if (cli_rom[0]) {
      show_launcher = false;
    } else if (!g_config.skip_launcher) {
      show_launcher = true;
    } else {
      char cached[1024];
      if (romcfg_read(cached, sizeof cached) && file_exists(cached)) {
        copy_text(g_host.rom_path, sizeof g_host.rom_path, cached);
        host_log("launcher skipped (SkipLauncher=1, cached rom)");
        verify = false;
      } else {
        show_launcher = true;
      }
    }
  }
  if (show_launcher) {
    host_log("launcher: opening GUI");
    LauncherSettings settings{};
    LauncherSetup setup{};
    launcher_settings_load(&settings, &setup, g_host.config_path, 0);
    char cached[1024] = "";
    const char *hint = cli_rom[0] ? cli_rom : discovered[0] ? discovered : nullptr;
    if (!hint && romcfg_read(cached, sizeof cached)) hint = cached;
    char chosen[1024] = "";
    host_install_launcher_services();
    int action = launcher_run(g_host.launcher_title, &settings, &setup, ".", hint, chosen, sizeof chosen);
    host_log("launcher: action=%d rom=%s", action, chosen[0] ? chosen : "(none)");
    if (setup.on_launcher_closed && !(action == kLauncherPlay && settings.netplay_match)) setup.on_launcher_closed(0);
    if (action != kLauncherNoWindow) {
      launcher_settings_apply(&settings, g_host.config_path);
      if (action == kLauncherQuit) {
        host_log("exit: player quit from the launcher");
        return kExitOk;
      }
      if (action == kLauncherRebuild) {
        rebuild_relaunch(chosen);
        return kExitOk;
      }
      if (action == kLauncherPlay) {
        if (!chosen[0]) {
          std::fprintf(stderr, "launcher: LAUNCH returned without a ROM path%s; refusing to fall back to a file picker\n",
                       settings.netplay_match ? " (netplay match)" : "");
          return kExitFailure;
        }
        remember_rom = true;
        SDL_PumpEvents();
        SDL_FlushEvent(SDL_QUIT);
        copy_text(g_host.rom_path, sizeof g_host.rom_path, chosen);
        verify = false;
      }
    }
  }

  // The ROM verified against the expected digest and the catalogue; a ROM
  // that fails gets the usage and the ownership note.
  if (verify) {
    RomVerifyContext ctx{};
    ctx.expected_sha256 = g_host.digests_ok ? d->expected_sha256 : nullptr;
    ctx.rows = g_host.catalog;
    ctx.row_count = g_host.catalog_count;
    ctx.title_name = d->display_name;
    ctx.hint = d->rom_hint ? d->rom_hint : kDefaultRomHint;
    const char *given = cli_rom[0] ? cli_rom : discovered[0] ? discovered : nullptr;
    char *vargv[3] = {const_cast<char *>(g_host.program_path ? g_host.program_path : ""), const_cast<char *>(given),
                      nullptr};
    int vargc = given ? 2 : 1;
    if (!given) vargv[1] = nullptr;
    if (!rom_choose_verified(vargc, vargv, g_host.rom_path, sizeof g_host.rom_path, &ctx)) {
      cli_usage(g_host.program_path, nullptr);
      std::fprintf(stderr, "\nYou must legally own a copy of %s.\n", d->display_name);
      return kExitFailure;
    }
    remember_rom = true;
  }

  // The ROM path resolved.
  {
    char resolved[1024];
    rom_resolve_path(g_host.rom_path, resolved, sizeof resolved);
    copy_text(g_host.rom_path, sizeof g_host.rom_path, resolved);
    host_log("rom resolved: %s", g_host.rom_path);
  }

  // The mod plan committed for this ROM.
  if (g_host.mods_available && !snes_mod_runtime_commit_c(g_host.rom_path)) {
    const char *e = snes_mod_runtime_last_error_c();
    std::fprintf(stderr, "mods: plan rejected: %s\n", e ? e : "");
    return kExitFailure;
  }

  // QUILLMOOR_DEBUG_PORT checked for a port number; nothing is opened.
  if (const char *port = host_switches().debug_port.get()) {
    char *end = nullptr;
    long v = std::strtol(port, &end, 0);
    if (!*port || *end || v < 1 || v > 65535)
      std::fprintf(stderr, "[main] Ignoring invalid QUILLMOOR_DEBUG_PORT='%s'\n", port);
  }
  return kStartupGoOn;
}

// SDL started with the host's values from the configuration, the key
// bindings, the window size and the renderer.
int startup_open_sdl(Startup *s) {
  const TitleDescriptor *d = s->d;
  // The host's values from the configuration: the widescreen margin, the
  // render flags, the window's flags and scale, the audio settings.
  input_slots_clear();
  g_host.ws_margin = d->widescreen_capable ? (g_host.frame_width - 256) / 2 : 0;
  if (g_host.ws_margin < 0) g_host.ws_margin = 0;
  g_host.ws_active = g_host.ws_margin != 0;
  g_video_render_flags = ((uint32_t)g_config.no_sprite_limits << 3) | g_config.new_renderer;
  g_host.window_flags = SDL_WINDOW_RESIZABLE;
  if (g_config.fullscreen == 1 || g_config.fullscreen == 2) g_host.window_flags ^= SDL_WINDOW_FULLSCREEN;
  g_host.window_scale = host_effective_scale(g_config.window_scale);
  g_effective_window_scale = g_host.window_scale;
  host_settle_audio_settings(&g_config.audio_freq, &g_config.audio_channels, &g_config.audio_samples);

  // SDL: video and pads, then audio on its own; a video driver that shows
  // nothing only when one was asked for.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  input_set_hints();
  SDL_SetMainReady();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    host_log("SDL_Init FAILED: %s", SDL_GetError());
    std::printf("Failed to init SDL: %s\n", SDL_GetError());
    std::fflush(stdout);
    return kExitFailure;
  }
  // A machine without a sound device still runs, silently: audio is its own
  // subsystem so that its failure never stops start-up.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    host_log("SDL audio init FAILED: %s (running without sound)", SDL_GetError());
    std::printf("Failed to init SDL audio: %s\n", SDL_GetError());
  }
  {
    const char *vd = SDL_GetCurrentVideoDriver();
    const char *ad = SDL_GetCurrentAudioDriver();
    host_log("SDL init ok: video=%s audio=%s", vd ? vd : "(none)", ad ? ad : "(none)");
    // Without a display SDL falls back to a driver that shows nothing: the
    // game would run unseen until killed. Only a driver the user asked for
    // (automation, tests) may be such a one.
    if (host_video_driver_shows_nothing(vd) && !host_video_driver_requested()) {
      host_log("no display available (video driver %s)", vd ? vd : "(none)");
      std::fprintf(stderr,
                   "no display available: the game needs a desktop session (set DISPLAY or WAYLAND_DISPLAY), "
                   "or SDL_VIDEODRIVER=dummy to run without a window\n");
      std::fflush(stderr);
      SDL_Quit();
      return kExitFailure;
    }
  }

  // The key bindings.
  keybinds_init(g_host.program_path);

  // The window size: the configured one, else the title's (or 5:4 of the
  // frame) times the scale.
  int &win_w = s->win_w, &win_h = s->win_h;
  if (g_config.window_width && g_config.window_height) {
    win_w = (int)g_config.window_width;
    win_h = (int)g_config.window_height;
  } else {
    win_w = (d->window_width_hook ? d->window_width_hook(g_host.frame_width) : (g_host.frame_width * 5 + 2) / 4) *
            g_host.window_scale;
    win_h = (d->window_height_hook ? d->window_height_hook() : 240) * g_host.window_scale;
  }

  // The renderer and its output: OpenGL or SDL's renderer.
  video_select_renderer(video_current_renderer_index());
  if (g_config.output_method == 2) {
    g_host.window_flags |= SDL_WINDOW_OPENGL;
    gl_set_swap_interval(video_swap_interval());
    gl_out_install(&g_video_ops);
  } else {
    g_video_ops = kSdlOutputOps;
  }
  g_host_flags.window_flags = g_host.window_flags;
  return kStartupGoOn;
}

// The ROM image read and patched, and the machine booted from it.
int startup_boot(Startup *s) {
  const TitleDescriptor *d = s->d;
  const bool remember_rom = s->remember_rom;
  // The ROM image. A file larger than any cartridge image (a copier header
  // included) is not read into memory: the loader would refuse it anyway.
  size_t &rom_size = s->rom_size;
  g_host.rom_image = input_file_read(g_host.rom_path, (uint64_t)kCartMaxRomFile, &rom_size);
  if (!g_host.rom_image) {
    struct stat st;
    const InputFault fault = input_file_fault();
    if (fault == InputFault::kTooLarge)
      return startup_failed("unable to load rom (the file is larger than any cartridge ROM)", g_host.rom_path);
    if (fault == InputFault::kNotRegular && stat(g_host.rom_path, &st) == 0 && S_ISDIR(st.st_mode))
      return startup_failed("unable to load rom (this is a folder, not a ROM file)", g_host.rom_path);
    char why[160];
    snprintf(why, sizeof why, "unable to load rom (%s)",
             fault == InputFault::kMissing && strcmp(input_file_reason(), "no such file") == 0
                 ? "there is no file at this path"
                 : fault == InputFault::kMissing || fault == InputFault::kNotRegular ? input_file_reason()
                                                                                    : "the file cannot be read");
    return startup_failed(why, g_host.rom_path);
  }
  host_log("rom loaded: %u bytes", (unsigned)rom_size);
  if (d->rom_loaded_hook) d->rom_loaded_hook(g_host.rom_image, rom_size);

  // The committed variant's ROM patch goes into the image the machine is
  // built from; the file's own image stays for the save identity below.
  const TitleVariant *variant = g_host.mods_available ? variant_current() : nullptr;
  std::vector<uint8_t> patched;
  {
    char why[1400];
    if (!variant_boot_patch_rom(variant, g_host.rom_image, rom_size, patched, why, sizeof why)) {
      std::fprintf(stderr, "mods: variant rejected: %s\n", why);
      return kExitFailure;
    }
    if (!patched.empty())
      host_log("variant %s: ROM patched (%u bytes)", variant->info.id, (unsigned)patched.size());
  }

  // Boot: the title bound, the machine made from the (patched) image and its
  // coprocessor checked, the ROM remembered, the plugins and boot pokes, the
  // frame blending and run-ahead.
  title_bind(d->game_info);
  msu1_set_rom_path(g_host.rom_path);
  Snes *machine = patched.empty() ? SnesInit(g_host.rom_image, (int32_t)rom_size)
                                  : SnesInit(patched.data(), (int32_t)patched.size());
  std::vector<uint8_t>().swap(patched);
  host_log("SnesInit: %s", machine ? "ok" : "FAILED");
  if (!machine) return startup_failed("unable to load rom", g_host.rom_path);
  if (!coproc_is_built(machine->cart.type)) {
    char why[256];
    std::snprintf(why, sizeof why, "this cartridge needs the %s coprocessor, which this program does not include",
                  coproc_display_name(machine->cart.type));
    return startup_failed(why, g_host.rom_path);
  }
  if (remember_rom) romcfg_write(g_host.rom_path);
  if (g_host.mods_available) snes_mod_runtime_activate_plugins_c();
  if (variant) {
    const int pokes = variant_boot_apply_pokes(machine, variant);
    if (pokes) host_log("variant %s: %d boot pokes written", variant->info.id, pokes);
  }
  frame_blend_apply_setting();
  runahead_set_frames(g_config.run_ahead);
  runahead_init_from_env();
  return kStartupGoOn;
}

// The window, its output, the SPC player and the audio device.
int startup_open_window(Startup *s) {
  const TitleDescriptor *d = s->d;
  int &win_w = s->win_w, &win_h = s->win_h;
  // The window. A window larger than the display's usable area would open
  // partly or wholly off the screen: it shrinks to fit (borders counted as
  // the scale steps count them), keeping its aspect. A driver that shows
  // nothing has no screen to fit.
  const bool on_a_screen = !host_video_driver_shows_nothing(SDL_GetCurrentVideoDriver());
  if (!(g_host.window_flags & SDL_WINDOW_FULLSCREEN) && on_a_screen) {
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
      const int from_w = win_w, from_h = win_h, from_scale = g_host.window_scale;
      int scale = g_host.window_scale;
      const bool by_scale = !(g_config.window_width && g_config.window_height);
      const int base_w = by_scale ? win_w / std::max(1, scale) : 0, base_h = by_scale ? win_h / std::max(1, scale) : 0;
      // The frame before the window exists: 1 pixel at the sides and the
      // bottom, 31 for the title bar. The message names the size compared.
      const int frame_w = 2, frame_h = 32;
      if (video_fit_window_size(&win_w, &win_h, usable.w - frame_w, usable.h - frame_h, base_w, base_h, &scale)) {
        g_host.window_scale = (uint8_t)scale;
        g_effective_window_scale = g_host.window_scale;
        if (by_scale && scale != from_scale)
          host_log("window: scale %d (%dx%d, %dx%d with its frame) does not fit the display's usable area %dx%d; "
                   "using scale %d (%dx%d)",
                   from_scale, from_w, from_h, from_w + frame_w, from_h + frame_h, usable.w, usable.h, scale, win_w,
                   win_h);
        else
          host_log("window: %dx%d (%dx%d with its frame) does not fit the display's usable area %dx%d; using %dx%d",
                   from_w, from_h, from_w + frame_w, from_h + frame_h, usable.w, usable.h, win_w, win_h);
      }
    }
  }
  g_host.window = SDL_CreateWindow(g_host.window_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, win_w, win_h,
                                   g_host.window_flags);
  if (!g_host.window) {
    host_log("SDL_CreateWindow FAILED: %s", SDL_GetError());
    std::printf("Failed to create window: %s\n", SDL_GetError());
    std::fflush(stdout);
    return kExitFailure;
  }
  SDL_SetWindowHitTest(g_host.window, window_hit_test, nullptr);
  host_log("window created: %dx%d flags=0x%x", win_w, win_h, g_host.window_flags);
  video_set_window(g_host.window);
  SDL_ShowWindow(g_host.window);
  SDL_RaiseWindow(g_host.window);
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_QUIT);

  // The output started on the window.
  if (!g_video_ops.init || !g_video_ops.init(g_host.window)) {
    host_log("renderer init FAILED (output_method=%d)", g_config.output_method);
    return kExitFailure;
  }
  host_log("renderer initialized: %s",
           g_config.output_method == 2 ? "opengl" : g_config.output_method == 1 ? "sdl-software" : "sdl");

  // The audio lock needs no making: it is a process-wide static
  // (chips/apu/audio_lock.cpp).
  // The title's SPC player, when it has one.
  if (d->spc_player_factory) {
    g_host.spc_player = d->spc_player_factory();
    if (g_host.spc_player) {
      using InitFn = void (*)(void *);
      InitFn init = ((InitFn *)g_host.spc_player)[2];
      if (init) init(g_host.spc_player);
      host_log("SPC player initialized");
    }
  }

  // The audio device.
  g_host.audio_rate = audio_out_open(g_config.enable_audio, g_config.audio_freq, g_config.audio_samples);
  // With no device the opener has printed why; the program goes on without sound.
  return kStartupGoOn;
}

// The layout, the battery save, the pads and the start-up states.
int startup_restore(Startup *s) {
  CliOptions &cli = g_host.cli;
  const size_t rom_size = s->rom_size;
  // The picture's layout, and the battery save of this cartridge.
  video_update_layout();
  host_mkdir("saves");
  {
    // A save belongs to the cartridge that wrote it.
    const size_t skip = cart_copier_header_size(rom_size);
    const uint32_t crc = digest_crc32(g_host.rom_image + skip, rom_size - skip);
    saves_set_cartridge(crc, !g_host.digests_ok || crc == g_host.expected_crc32);
  }
  saves_load_sram();

  // The self-test's virtual pad, when QUILLMOOR_OVERLAY_SELFTEST_PAD asks for
  // it.
  if (host_switches().overlay_selftest_pad.number(-1) >= 0) {
    if (!selftest_pad_attach()) g_loop.selftest_failed = true;  // (it says which)
  }

  // The gamepads.
  input_open_gamepads();

  // The start-up states: the autosave, then a resume state named on the
  // command line (removed once loaded when it is the launcher's).
  if (g_config.autosave && snes_state_autosave_load() == kSlotLoaded) host_state_loaded();
  if (cli.resume_state) {
    if (snes_state_load_file(cli.resume_state)) {
      host_state_loaded();
      host_log("resume state %s: %s", "loaded", cli.resume_state);
      if (resume_file_may_go(cli.resume_state))
        std::remove(cli.resume_state);
      else
        host_log("resume state kept: %s is a file of the save folder, not the launcher's resume file",
                 cli.resume_state);
    } else {
      host_log("resume state %s: %s (%s)", "FAILED to load (kept)", cli.resume_state, snes_state_refusal());
    }
  }
  return kStartupGoOn;
}

// The script, the frame dump, the rewind settings, the APU's guest clock
// and the host commands' way back here.
int startup_automation(Startup *s) {
  const TitleDescriptor *d = s->d;
  CliOptions &cli = g_host.cli;
  // The script, the frame dump and the rewind settings; an automated run
  // stops when its script or its folder is unusable.
  ScriptHostOps ops{};
  ops.set_turbo = script_set_turbo;
  ops.toggle_renderer = script_toggle_renderer;
  ops.load_slot = script_load_slot;
  ops.console_reset = host_console_reset;
  ops.dump_frame = script_dump_frame;
  script_set_host_ops(&ops);
  if (cli.script && !script_load(cli.script)) {
    // An automated run must not quietly go on without its script.
    host_log("script could not be loaded; stopping");
    return kExitFailure;
  }
  if (cli.framedump && !framedump_start(cli.framedump)) {
    host_log("frame dump folder unusable; stopping");
    return kExitFailure;
  }
  if (d->rewind_capable) snes_rewind_set_host_config(g_config.rewind_enabled, g_config.rewind_depth, g_config.rewind_interval);

  // The APU follows the guest's clock from here on.
  apu_enable_guest_clock();

  // Host commands reach back into the desktop main for the console reset.
  {
    HostCommandHooks hooks = host_command_hooks();
    hooks.console_reset = host_console_reset;
    host_commands_set_hooks(&hooks);
  }
  if (cli.paused) g_host_flags.paused = 1;
  return kStartupGoOn;
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers with their own tests.

void host_build_titles(const TitleDescriptor *d, char *window_title, int window_size, char *launcher_title,
                       int launcher_size) {
  if (d->window_title && d->window_title[0])
    std::snprintf(window_title, (size_t)window_size, "%s", d->window_title);
  else
    std::snprintf(window_title, (size_t)window_size, "%s (Recompiled)", d->display_name);
  if (d->launcher_title && d->launcher_title[0])
    std::snprintf(launcher_title, (size_t)launcher_size, "%s", d->launcher_title);
  else
    std::snprintf(launcher_title, (size_t)launcher_size, "%s \xE2\x80\x94 Launcher", d->display_name);
}

uint8_t host_effective_scale(uint8_t window_scale) {
  if (window_scale == 0) return 2;
  return window_scale > 10 ? 10 : window_scale;
}

void host_settle_audio_settings(uint16_t *freq, uint8_t *channels, uint16_t *samples) {
  if (*freq < 11025 || *freq > 48000) *freq = 44100;
  if (*channels != 1 && *channels != 2) *channels = 2;
  if (!power_of_two(*samples)) *samples = 2048;
}

int host_samples_per_frame(int rate) { return (rate * 534 + 16020) / 32040; }

bool host_video_driver_shows_nothing(const char *driver) {
  return !driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
}

bool host_video_driver_requested() {
  const char *v = std::getenv("SDL_VIDEODRIVER");
  return v && v[0];
}

bool host_launcher_suppressed(const CliOptions *cli) {
  if (cli->script || cli->framedump || cli->paused || cli->no_launcher) return true;
  const char *v = std::getenv("SDL_VIDEODRIVER");
  if (v && std::strcmp(v, "dummy") == 0) return true;
  v = host_switches().no_launcher.get();
  return v && v[0];
}

double title_target_rate(double display_hz) {
  const TitleDescriptor *d = g_host.descriptor;
  if (!d || !d->target_rate_hook) return 0.0;
  double r = d->target_rate_hook(display_hz);
  return r > 0.0 ? r : 0.0;
}

void host_console_reset() {
  const TitleDescriptor *d = g_host.descriptor;
  host_log("console reset");
  snes_console_reset(1);
  if (d && d->reset_hook) d->reset_hook();
  if (g_frame_blend) frame_blend_invalidate(g_frame_blend);
  video_forget_blended_frame();
  g_host.pacer_resync = true;
}

void host_frame_callback(void *context, int shown) {
  const uint32_t frame = context ? *(const uint32_t *)context : 0;
  if (!shown) {
    if (g_game_info && g_game_info->render_frame) g_game_info->render_frame();
    return;
  }
  host_post_frame_hooks(frame + 1);
}

int relaunch(int argc, const char *const *argv) {
  char self[1024];
  if (!exe_path(self, sizeof self)) {
    std::fprintf(stderr, "[relaunch] cannot determine this executable's path\n");
    return 0;
  }
  // The same bound as a Windows command line: the path and the arguments,
  // one blank apart, within 8,191 characters.
  size_t total = std::strlen(self);
  const char *args[64];
  if (argc < 0 || argc > 62) return 0;
  args[0] = self;
  for (int i = 0; i < argc; i++) {
    if (!argv[i]) return 0;
    total += 1 + std::strlen(argv[i]);
    if (total > 8191) return 0;
    args[i + 1] = argv[i];
  }
  args[argc + 1] = nullptr;
  pid_t pid;
  int rc = posix_spawn(&pid, self, nullptr, nullptr, const_cast<char *const *>(args), environ);
  if (rc != 0) {
    std::fprintf(stderr, "[relaunch] posix_spawn failed (%d): %s\n", rc, self);
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------

int quillmoor_desktop_main(const TitleDescriptor *d, int argc, char **argv) {
  // The lower layers' ways back into the host, before anything uses them.
  host_install_lower_hooks();
  Startup s{};
  s.d = d;
  s.argc = argc;
  s.argv = argv;
  // The start-up's phases, in their order; each says what it does above it.
  using Phase = int (*)(Startup *);
  static const Phase kPhases[] = {
      startup_identify, startup_settle,   startup_configure,   startup_catalogue, startup_choose_rom,
      startup_open_sdl, startup_boot,     startup_open_window, startup_restore,   startup_automation,
  };
  for (Phase phase : kPhases) {
    const int code = phase(&s);
    if (code != kStartupGoOn) return code;
  }

  // The main loop, then the shutdown.
  const bool selftest_failed = g_loop.selftest_failed;
  main_loop_setup(&g_loop);
  g_loop.selftest_failed = selftest_failed;
  main_loop_run(&g_loop);
  return shutdown_and_exit(&g_loop);
}
