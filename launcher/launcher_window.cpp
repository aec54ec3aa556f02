// The launcher window: a borderless Dear ImGui page in its own SDL window
// with an OpenGL 3.3 core context. It finds or lets the player pick the ROM,
// offers presets and a few picture, control and sound settings in Spanish,
// and hands play or quit back with the edited settings. This file holds the
// window's life: the starting values and ROM, the window, its context, fonts
// and style, the event loop, and what is written back when it closes; the
// pages it draws are launcher_window_pages.cpp.
#include <unistd.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/input_file.h"
#include "base/output_file.h"
#include "launcher/launcher.h"
#include "launcher/launcher_window_internal.h"
#include "platform/gl_api.h"

using namespace launcher_window;

namespace {

// What the host handed over for the windows it opens.
LauncherServices g_services{};

constexpr const char *kCrtShader = "assets/shaders/crt-soft.glslp";

void set_style(float s) {
  ImGuiStyle &st = ImGui::GetStyle();
  st.WindowRounding = 0;
  st.FrameRounding = 6 * s;
  st.FramePadding = ImVec2(12 * s, 8 * s);
  st.ItemSpacing = ImVec2(12 * s, 12 * s);
  st.ItemInnerSpacing = ImVec2(10 * s, 8 * s);
  st.ScrollbarRounding = 4 * s;
  st.GrabRounding = 5 * s;
  ImVec4 *c = st.Colors;
  c[ImGuiCol_Text] = rgba(0.95f, 0.96f, 0.98f);
  c[ImGuiCol_TextDisabled] = rgba(0.5f, 0.58f, 0.68f);
  c[ImGuiCol_WindowBg] = rgba(0.047f, 0.071f, 0.122f);
  c[ImGuiCol_ChildBg] = rgba(0.063f, 0.094f, 0.157f);
  c[ImGuiCol_Border] = rgba(0.141f, 0.2f, 0.314f);
  c[ImGuiCol_FrameBg] = rgba(0.09f, 0.133f, 0.22f);
  c[ImGuiCol_FrameBgHovered] = rgba(0.125f, 0.18f, 0.29f);
  c[ImGuiCol_FrameBgActive] = rgba(0.16f, 0.224f, 0.353f);
  c[ImGuiCol_Button] = rgba(0.094f, 0.141f, 0.231f);
  c[ImGuiCol_ButtonHovered] = rgba(0.137f, 0.2f, 0.322f);
  c[ImGuiCol_ButtonActive] = rgba(0.18f, 0.259f, 0.412f);
  c[ImGuiCol_CheckMark] = rgba(1, 0.463f, 0);
  c[ImGuiCol_SliderGrab] = rgba(1, 0.463f, 0);
  c[ImGuiCol_SliderGrabActive] = rgba(1, 0.6f, 0.2f);
  c[ImGuiCol_Header] = rgba(1, 0.463f, 0, 0.25f);
  c[ImGuiCol_HeaderHovered] = rgba(1, 0.463f, 0, 0.4f);
  c[ImGuiCol_HeaderActive] = rgba(1, 0.463f, 0, 0.6f);
}

const char *first_existing(const char *const *paths, int n) {
  for (int i = 0; i < n; i++)
    if (path_exists(paths[i])) return paths[i];
  return nullptr;
}

void load_fonts(WindowRun &w) {
  ImGuiIO &io = ImGui::GetIO();
  const float s = w.s;
  // The distribution's files first, then Lato as the system installs it
  // (Debian's fonts-lato, and the folders other systems use).
  static const char *const kBold[] = {"assets/fonts/LatoLatin-Bold.ttf",
                                      "dovetail/assets/common/fonts/LatoLatin-Bold.ttf",
                                      "../assets/fonts/LatoLatin-Bold.ttf",
                                      "/usr/share/fonts/truetype/lato/Lato-Bold.ttf",
                                      "/usr/share/fonts/lato/Lato-Bold.ttf",
                                      "/usr/share/fonts/TTF/Lato-Bold.ttf",
                                      "/usr/local/share/fonts/Lato-Bold.ttf"};
  static const char *const kRegular[] = {"assets/fonts/LatoLatin-Regular.ttf",
                                         "dovetail/assets/common/fonts/LatoLatin-Regular.ttf",
                                         "../assets/fonts/LatoLatin-Regular.ttf",
                                         "/usr/share/fonts/truetype/lato/Lato-Regular.ttf",
                                         "/usr/share/fonts/lato/Lato-Regular.ttf",
                                         "/usr/share/fonts/TTF/Lato-Regular.ttf",
                                         "/usr/local/share/fonts/Lato-Regular.ttf"};
  const int kCount = int(sizeof kBold / sizeof kBold[0]);
  const ImWchar *ranges = io.Fonts->GetGlyphRangesDefault();
  const char *regular = first_existing(kRegular, kCount);
  if (regular) {
    w.font19 = io.Fonts->AddFontFromFileTTF(regular, 19 * s, nullptr, ranges);
    if (w.font19) w.font15 = io.Fonts->AddFontFromFileTTF(regular, 15 * s, nullptr, ranges);
  }
  if (!w.font19) {
    io.Fonts->AddFontDefault();
    w.font19 = w.font15 = nullptr;
    std::fprintf(stderr, "[Launcher] no Lato font found (install fonts-lato); using the built-in font\n");
  }
  if (const char *bold = first_existing(kBold, kCount)) {
    w.font40 = io.Fonts->AddFontFromFileTTF(bold, 40 * s, nullptr, ranges);
    w.font28 = io.Fonts->AddFontFromFileTTF(bold, 28 * s, nullptr, ranges);
    w.font22 = io.Fonts->AddFontFromFileTTF(bold, 22 * s, nullptr, ranges);
  }
}

void load_banner(WindowRun &w, const LauncherSetup *setup) {
  static const char *const kPosters[] = {
      "assets/img/poster.png",        "assets/img/poster.bmp",        "assets/img/poster_raw.jpg",
      "assets/img/boxart.png",        "assets/img/boxart.tga",        "assets/img/boxart.bmp",
      "../assets/img/poster.png",     "../assets/img/poster.bmp",     "../assets/img/poster_raw.jpg",
      "../../assets/img/poster.png",  "../../assets/img/poster.bmp",  "../../assets/img/poster_raw.jpg",
      "../../launcher_assets/img/boxart.png", "../../launcher_assets/img/boxart.tga"};
  const int n = int(sizeof kPosters / sizeof kPosters[0]);
  for (int i = 0; i <= n; i++) {
    const char *p = i < n ? kPosters[i] : (setup ? setup->poster_path : nullptr);
    if (!path_exists(p)) continue;
    w.banner = launcher_texture_load(p);
    if (w.banner.texture) return;
  }
}

void cleanup(WindowRun &w, bool imgui_started) {
  launcher_texture_free(&w.banner);
  if (imgui_started) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
  }
  if (w.gl) SDL_GL_DeleteContext(w.gl);
  if (w.window) SDL_DestroyWindow(w.window);
  if (w.hand) SDL_FreeCursor(w.hand);
  if (w.arrow) SDL_FreeCursor(w.arrow);
  w.gl = nullptr;
  w.window = nullptr;
  w.hand = w.arrow = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------

void launcher_set_services(const LauncherServices *services) { g_services = services ? *services : LauncherServices{}; }

int launcher_run(const char *window_title, LauncherSettings *settings, LauncherSetup *setup, const char *base_folder,
                 const char *rom_in, char *rom_out, int rom_out_size) {
  (void)base_folder;
  return launcher_window_run(window_title, settings, setup, rom_in, rom_out, rom_out_size);
}

int launcher_window_run(const char *window_title, LauncherSettings *settings, LauncherSetup *setup,
                        const char *rom_in, char *rom_out, int rom_out_size) {
  static WindowRun w;  // large: kept out of the stack
  w = WindowRun{};
  const char *config_path = (setup && setup->config_path && setup->config_path[0]) ? setup->config_path : "config.ini";
  w.title = (setup && setup->title && setup->title[0]) ? setup->title : window_title ? window_title : "";
  if (!window_title || !window_title[0])
    window_title = (setup && setup->title && setup->title[0]) ? setup->title : "Super Nintendo - Modern Launcher";
  w.help = window_key_help(w.title);
  {
    char here[1024];
    launcher_rom_hint(w.title, getcwd(here, sizeof here) ? here : nullptr, w.rom_hint, sizeof w.rom_hint);
  }

  // 1-2. The working values: the settings, then config.ini.
  launcher_window_initial_values(settings, config_path, &w.v);
  // 3. The ROM the window starts on: the one asked for, else rom.cfg's, else the first of the
  //    title's candidates that is found.
  {
    char found[kLauncherPathMax];
    if (rom_in && rom_in[0]) {
      copy_cut(w.rom, sizeof w.rom, launcher_resolve_rom_path(rom_in, found, sizeof found) ? found : rom_in);
    } else if (FILE *f = input_file_fopen("rom.cfg", kInputTextCap)) {
      char line[kLauncherPathMax] = "";
      if (std::fgets(line, sizeof line, f)) {
        line[std::strcspn(line, "\r\n")] = 0;
        copy_cut(w.rom, sizeof w.rom, launcher_resolve_rom_path(line, found, sizeof found) ? found : line);
      }
      std::fclose(f);
    }
    if (!rom_ready(w))
      for (const char *const *c = launcher_rom_candidates(w.title); *c; c++)
        if (launcher_resolve_rom_path(*c, found, sizeof found)) {
          copy_cut(w.rom, sizeof w.rom, found);
          break;
        }
  }
  // 4. SDL's video and game controllers; without them no window can be shown.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    std::fprintf(stderr, "[Launcher] SDL video could not start: %s\n", SDL_GetError());
    return kLauncherNoWindow;
  }
  // A video driver that shows nothing on any screen leaves nobody to press
  // play: that counts as no window.
  if (const char *driver = SDL_GetCurrentVideoDriver(); driver && std::strcmp(driver, "offscreen") == 0) {
    std::fprintf(stderr, "[Launcher] no launcher window: the offscreen video driver shows nothing\n");
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
    return kLauncherNoWindow;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  int dw = 1920, dh = 1080;
  {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
      if (mode.w > 0 && mode.h > 0) dw = mode.w, dh = mode.h;
      if (mode.refresh_rate > 0) w.detected_hz = mode.refresh_rate;
    }
  }
  // 5. The window (fullscreen on the desktop's size, else 1280 by 720) with its OpenGL context.
  const uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
  w.window = SDL_CreateWindow(window_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, dw, dh,
                              flags | SDL_WINDOW_FULLSCREEN);
  if (!w.window)
    w.window = SDL_CreateWindow(window_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720, flags);
  if (w.window) w.gl = SDL_GL_CreateContext(w.window);
  if (!w.window || !w.gl) {
    std::fprintf(stderr, "[Launcher] no launcher window: %s\n", SDL_GetError());
    cleanup(w, false);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
    return kLauncherNoWindow;
  }
  SDL_GetWindowSize(w.window, &w.width, &w.height);
  SDL_GL_MakeCurrent(w.window, w.gl);
  SDL_GL_SetSwapInterval(1);
  {
    const char *missing = nullptr;
    gl_api_load(&missing);
  }
  w.hand = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
  w.arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  // 6. Dear ImGui, scaled to the window's height, with its fonts and back ends.
  w.s = std::clamp((float)w.height / 1080.0f, 0.8f, 2.5f);
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  boxes_open(g_services.box_log_path);
  ImGuiIO &io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NoMouseCursorChange;
  io.IniFilename = nullptr;
  load_fonts(w);
  ImGui_ImplSDL2_InitForOpenGL(w.window, w.gl);
  ImGui_ImplOpenGL3_Init("#version 330");
  // 7-9. The banner, the style and the preset the values start on.
  load_banner(w, setup);
  set_style(w.s);
  w.preset = launcher_initial_preset(&w.v);

  // The frame loop.
  uint64_t last_frame = SDL_GetTicks64();
  // The page is redrawn when something happened: a few pictures after each
  // event (ImGui settles hover and focus over a frame or two), else one
  // picture a second while the window sits idle.
  int lively = 3;
  while (w.running) {
    SDL_Event e;
    bool have = lively > 0 ? SDL_PollEvent(&e) != 0 : SDL_WaitEventTimeout(&e, 1000) != 0;
    if (have) lively = 3;
    for (; have; have = SDL_PollEvent(&e) != 0) {
      ImGui_ImplSDL2_ProcessEvent(&e);
      if (e.type == SDL_QUIT) {
        w.action = kLauncherQuit;
        w.running = false;
      } else if (e.type == SDL_KEYDOWN && !e.key.repeat) {
        const SDL_Scancode sc = e.key.keysym.scancode;
        if (sc == SDL_SCANCODE_ESCAPE) {
          w.action = kLauncherQuit;
          w.running = false;
        } else if (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER) {
          play_or_pick(w);
        } else if (sc == SDL_SCANCODE_F11) {
          if (SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN) {
            SDL_SetWindowFullscreen(w.window, 0);
            SDL_SetWindowSize(w.window, (int)(1280 * w.s), (int)(720 * w.s));
            SDL_SetWindowPosition(w.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
          } else {
            SDL_SetWindowFullscreen(w.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
          }
        }
      } else if (e.type == SDL_WINDOWEVENT && (e.window.event == SDL_WINDOWEVENT_RESIZED ||
                                               e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
        SDL_GetWindowSize(w.window, &w.width, &w.height);
      }
    }
    // A quit signal (SIGTERM, SIGINT, SIGHUP) closes the window as a quit.
    if (g_services.quit_requested && g_services.quit_requested()) {
      w.action = kLauncherQuit;
      w.running = false;
    }
    if (!w.running) break;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    draw_frame(w);
    const bool pointing = ImGui::IsAnyItemHovered() || ImGui::IsAnyItemActive() ||
                          ImGui::GetMouseCursor() == ImGuiMouseCursor_Hand;
    SDL_SetCursor(pointing ? w.hand : w.arrow);
    ImGui::Render();
    int fw = 0, fh = 0;
    SDL_GL_GetDrawableSize(w.window, &fw, &fh);
    if (gl.Viewport) {
      gl.Viewport(0, 0, fw, fh);
      gl.ClearColor(0.047f, 0.071f, 0.122f, 1.0f);
      gl.Clear(GL_COLOR_BUFFER_BIT);
    }
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(w.window);
    if (lively > 0) lively--;
    // Without a working swap interval (software GL, no display sync) the
    // loop would spin: at most about 60 pictures a second.
    const uint64_t now = SDL_GetTicks64();
    if (now - last_frame < 16) SDL_Delay((uint32_t)(16 - (now - last_frame)));
    last_frame = SDL_GetTicks64();
  }
  cleanup(w, true);
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);

  // Whatever the action: config.ini, rom.cfg and the settings.
  const char *shader = nullptr;
  if (settings && settings->custom_shader[0] && !std::strstr(settings->custom_shader, "crt-soft"))
    shader = settings->custom_shader;
  launcher_write_config(config_path, w.v.fullscreen, w.v.scale, w.v.aspect, w.v.widescreen, w.v.filter, w.v.vsync,
                        w.v.volume, shader, w.integer_scaling, w.colour_mode);
  char full[kLauncherPathMax];
  const char *rom_text = w.rom;
  if (w.rom[0] && path_exists(w.rom) && realpath(w.rom, full)) rom_text = full;
  if (w.rom[0]) {
    const std::string line = std::string(rom_text) + "\n";
    if (!output_file_write_whole("rom.cfg", line.data(), line.size()))
      std::fprintf(stderr, "[launcher] %s\n", output_file_error());
  }
  if (settings) {
    settings->fullscreen_mode = w.v.fullscreen;
    settings->window_scale = w.v.scale;
    settings->aspect_index = w.v.aspect;
    settings->widescreen = w.v.widescreen;
    settings->linear_filter = w.v.filter == 1 ? 1 : 0;
    settings->volume = w.v.volume;
    settings->vsync_mode = w.v.vsync == 0 ? 2 : w.v.vsync == 2 ? 3 : 1;
    // The CRT choice travels as the host's shader preset.
    if (w.v.filter == 2)
      copy_cut(settings->custom_shader, sizeof settings->custom_shader, kCrtShader);
    else if (std::strstr(settings->custom_shader, "crt-soft"))
      settings->custom_shader[0] = 0;
  }
  if (rom_out && rom_out_size > 0 && w.rom[0]) copy_cut(rom_out, (size_t)rom_out_size, rom_text);
  return w.action;
}
