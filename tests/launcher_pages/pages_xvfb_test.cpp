// The launcher pages drawn for real: an SDL window with an OpenGL 3.3 core
// context on a private Xvfb server, Dear ImGui's SDL and OpenGL 3 back ends
// as the launcher window uses them, and a host loop that walks the section
// registry into three columns. The picture read back with glReadPixels must
// show the page (many colours, the box art's own colour), not a blank clear.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include "launcher/launcher.h"
#include "launcher_pages/settings/launcher_media.h"
#include "launcher_pages/sections/launcher_theme.h"
#include "launcher_pages/sections/section_frame.h"
#include "launcher_pages/sections/section_registry.h"
#include "launcher_pages/sections/sections_display.h"
#include "launcher_pages/sections/sections_game.h"
#include "state_support.h"
#include "support/test_support.h"
// Last: the X headers' macros (None, Bool, ...) would clash with the others.
#include "support/xvfb_session.h"

namespace {

// These must agree with the Xvfb screen size given below and with the read-back buffer, which
// takes 1280 * 800 * 4 = 4096000 bytes.
constexpr int kW = 1280, kH = 800;

// OpenGL entry points fetched at run time, so the test does not need to link against a GL library.
// They can be called only after load() has returned true.
struct Gl {
  void(APIENTRY *GenTextures)(GLsizei, GLuint *) = nullptr;
  void(APIENTRY *BindTexture)(GLenum, GLuint) = nullptr;
  void(APIENTRY *TexParameteri)(GLenum, GLenum, GLint) = nullptr;
  void(APIENTRY *TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *) = nullptr;
  void(APIENTRY *DeleteTextures)(GLsizei, const GLuint *) = nullptr;
  void(APIENTRY *Viewport)(GLint, GLint, GLsizei, GLsizei) = nullptr;
  void(APIENTRY *ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
  void(APIENTRY *Clear)(GLbitfield) = nullptr;
  void(APIENTRY *ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *) = nullptr;
  void(APIENTRY *PixelStorei)(GLenum, GLint) = nullptr;
  void(APIENTRY *Finish)() = nullptr;
  // Runs once the context is current. One missing function makes it return false, which stops the
  // test before a null pointer is called.
  bool load() {
    GenTextures = (decltype(GenTextures))SDL_GL_GetProcAddress("glGenTextures");
    BindTexture = (decltype(BindTexture))SDL_GL_GetProcAddress("glBindTexture");
    TexParameteri = (decltype(TexParameteri))SDL_GL_GetProcAddress("glTexParameteri");
    TexImage2D = (decltype(TexImage2D))SDL_GL_GetProcAddress("glTexImage2D");
    DeleteTextures = (decltype(DeleteTextures))SDL_GL_GetProcAddress("glDeleteTextures");
    Viewport = (decltype(Viewport))SDL_GL_GetProcAddress("glViewport");
    ClearColor = (decltype(ClearColor))SDL_GL_GetProcAddress("glClearColor");
    Clear = (decltype(Clear))SDL_GL_GetProcAddress("glClear");
    ReadPixels = (decltype(ReadPixels))SDL_GL_GetProcAddress("glReadPixels");
    PixelStorei = (decltype(PixelStorei))SDL_GL_GetProcAddress("glPixelStorei");
    Finish = (decltype(Finish))SDL_GL_GetProcAddress("glFinish");
    return GenTextures && BindTexture && TexParameteri && TexImage2D && DeleteTextures && Viewport && ClearColor &&
           Clear && ReadPixels && PixelStorei && Finish;
  }
};

// A solid magenta picture as the box art: its colour shows where it drew.
LauncherTexture magenta_texture(Gl &gl) {
  std::vector<uint8_t> px(32 * 48 * 4);
  // Alpha is 255 too, so blending cannot mix the page's background into the magenta.
  for (size_t i = 0; i < px.size(); i += 4) px[i] = 255, px[i + 1] = 0, px[i + 2] = 255, px[i + 3] = 255;
  GLuint name = 0;
  gl.GenTextures(1, &name);
  gl.BindTexture(GL_TEXTURE_2D, name);
  // The default minifying filter expects mipmaps, and without them the texture would be incomplete
  // and not show its colour. Nearest sampling also keeps the magenta exact at every scale.
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 32, 48, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  // The caller owns the texture name and has to delete it while the context still exists.
  return {name, 32, 48};
}

// The host's part: the rows of one tab in three columns, each column top to
// bottom in table order, hidden rows skipped.
void draw_tab(LauncherState *s, const LauncherTheme *theme, int tab) {
  // Position and size apply to the next Begin, so they must come first. The window covers the
  // whole display, leaving the clear colour visible only where the style lets it through.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("Launcher", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  // EndTable may be called only when BeginTable returned true, whereas End must follow Begin in
  // either case.
  if (ImGui::BeginTable("columns", 3, ImGuiTableFlags_SizingStretchSame)) {
    ImGui::TableNextRow();
    for (int column = 0; column < 3; column++) {
      ImGui::TableSetColumnIndex(column);
      // The registry ends with a row whose id is null. It is walked once for each column, so the
      // order in the table decides the order from top to bottom.
      for (const LauncherSection *row = launcher_section_registry; row->id; row++)
        if (row->tab == tab && row->column == column && launcher_section_shown(row, s)) row->draw(s, theme);
    }
    ImGui::EndTable();
  }
  ImGui::End();
}

struct Shot {
  std::vector<uint8_t> rgba;
  size_t differing = 0;           // pixels unlike the clear colour
  size_t magenta = 0;             // pixels of the box art's colour
  std::set<uint32_t> colours;     // distinct colours
};

Shot analyse(std::vector<uint8_t> rgba) {
  Shot s;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    // Packs red, green and blue into one number and leaves alpha out, so equal colours with
    // different alpha count as one.
    const uint32_t c = (uint32_t)rgba[i] << 16 | (uint32_t)rgba[i + 1] << 8 | rgba[i + 2];
    // The clear colour of the frame loop, 10, 10 and 20, packs to 0x0A0A14; the two places must
    // change together.
    if (c != 0x0A0A14) s.differing++;
    if (rgba[i] > 240 && rgba[i + 1] < 15 && rgba[i + 2] > 240) s.magenta++;
    // The cap keeps the set small for a picture full of shades; the check needs only a little more
    // than 16.
    if (s.colours.size() < 4096) s.colours.insert(c);
  }
  // The buffer is moved only after the loop has finished reading it.
  s.rgba = std::move(rgba);
  return s;
}

TEST(PagesXvfb, PopulatedPagesDrawThroughOpenGl) {
  qmtest::XvfbServer server;
  if (!server.start("1280x800x24")) QM_NO_DISPLAY(std::string("Xvfb did not start (") + qmtest::xvfb_path() + ")");
  // The environment must be set before SDL_Init, which chooses the video driver. Together these
  // lines send SDL to the private X server even on a desktop that runs Wayland.
  setenv("DISPLAY", server.display().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  // SDL uses these attributes when it creates the window and the context, so setting them later
  // would have no effect.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window *window = SDL_CreateWindow("pages", 0, 0, kW, kH, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_GLContext context = SDL_GL_CreateContext(window);
  ASSERT_NE(context, nullptr) << SDL_GetError();
  SDL_GL_MakeCurrent(window, context);
  // Without waiting for vertical sync the frames run as fast as they can be drawn.
  SDL_GL_SetSwapInterval(0);
  Gl gl;
  ASSERT_TRUE(gl.load());

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  // Keeps Dear ImGui from reading or writing a layout file, which could make one run depend on
  // another.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::StyleColorsDark();
  ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(window, context));
  ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));

  // A populated state: a verified ROM with its box art, an identity card and
  // a display section with most of its rows.
  const std::string shaders = qmtest::make_temp_dir("xvfb_shaders");
  shader_root_override(shaders.c_str());
  auto s = lptest::zero_state();
  s->profile = console_profile_find("snes");
  s->title = "Quest";
  s->region = "NTSC";
  s->rom_selected = 1;
  strcpy(s->rom_path, "/games/quest.sfc");
  strcpy(s->file_name, "quest.sfc");
  s->rom_status = kRomVerified;
  strcpy(s->rom_message, "Matches the expected dump.");
  s->identity_supported = 1;
  s->identity_note = "Shown in netplay lobbies.";
  s->window_size_mode = 1;
  s->settings.window_width = 1280;
  s->scaling_filter_supported = 1;
  s->frame_blend_supported = 1;
  s->vsync_supported = 1;
  s->settings.vsync_mode = 1;
  s->rewind_supported = 1;
  s->run_ahead_supported = 1;
  s->custom_shader_supported = 1;
  s->scanlines_supported = 1;
  s->settings.scanlines = 1;
  s->settings.scanline_strength = 40;
  LauncherTheme theme = launcher_theme_create();
  // These globals point at objects local to this test, so they have to be reset before it returns.
  launcher_current_theme = &theme;
  launcher_box_art = magenta_texture(gl);
  launcher_window_height = kH;

  std::vector<Shot> shots;
  for (int tab : {0, 1}) {
    std::vector<uint8_t> rgba((size_t)kW * kH * 4);
    // Dear ImGui sizes much of its layout from the frame before, so several frames are drawn to
    // let it settle and only the last one is read.
    for (int frame = 0; frame < 8; frame++) {
      SDL_Event e;
      while (SDL_PollEvent(&e)) ImGui_ImplSDL2_ProcessEvent(&e);
      // The back ends go first because ImGui::NewFrame needs the display size and time step that
      // they supply.
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplSDL2_NewFrame();
      ImGui::NewFrame();
      draw_tab(s.get(), &theme, tab);
      ImGui::Render();
      int fw = 0, fh = 0;
      SDL_GL_GetDrawableSize(window, &fw, &fh);
      // A different drawable size would make the read-back cover the wrong area.
      ASSERT_EQ(fw, kW);
      ASSERT_EQ(fh, kH);
      gl.Viewport(0, 0, fw, fh);
      gl.ClearColor(10 / 255.0f, 10 / 255.0f, 20 / 255.0f, 1.0f);
      gl.Clear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      // The picture is read before the swap, since the back buffer's contents are undefined
      // afterwards. OpenGL returns the rows bottom first, which does not matter for counting
      // pixels.
      if (frame == 7) {
        gl.Finish();
        gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.ReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
      }
      SDL_GL_SwapWindow(window);
    }
    shots.push_back(analyse(std::move(rgba)));
  }

  // Teardown runs in reverse: the texture and the renderer back end need a live GL context, and
  // both back ends need the ImGui context.
  GLuint name = launcher_box_art.texture;
  gl.DeleteTextures(1, &name);
  launcher_box_art = {};
  launcher_current_theme = nullptr;
  launcher_window_height = 0;
  shader_root_override(nullptr);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();

  // The pixels are already in memory, so the checks need no window. One twentieth of 1024000
  // pixels is 51200.
  const size_t total = (size_t)kW * kH;
  for (size_t i = 0; i < shots.size(); i++) {
    SCOPED_TRACE(i == 0 ? "game tab" : "settings tab");
    EXPECT_GT(shots[i].differing, total / 20) << "the picture is mostly the clear colour";
    EXPECT_GT(shots[i].colours.size(), 16u) << "too few colours for a drawn page";
  }
  // The box art shows on the game tab only.
  EXPECT_GT(shots[0].magenta, 1000u);
  // Zero is demanded exactly, so no other widget of the settings tab may come near the magenta.
  EXPECT_EQ(shots[1].magenta, 0u);
}

}  // namespace
