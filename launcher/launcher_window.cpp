// The launcher window: a borderless Dear ImGui page in its own SDL window
// with an OpenGL 3.3 core context. It finds or lets the player pick the ROM,
// offers presets and a few picture, control and sound settings in Spanish,
// and hands play or quit back with the edited settings.
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/input_file.h"
#include "base/output_file.h"
#include "launcher/launcher.h"
#include "platform/gl_api.h"

namespace {

// What the host handed over for the windows it opens.
LauncherServices g_services{};

constexpr const char *kCrtShader = "assets/shaders/crt-soft.glslp";

void copy_cut(char *out, size_t size, const char *text) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text ? text : "");
}

bool path_exists(const char *path) {
  struct stat st;
  return path && path[0] && stat(path, &st) == 0;
}

// ---- per-title tables ----

const char *banner_line(const char *title) {
  if (title && std::strstr(title, "Tides"))
    return "Super Nintendo | Harrowgate Interactive / Quillmoor Works [Español]";
  return "Super Nintendo - PAL/ESP";
}

struct KeyHelpRow {
  const char *action, *keys, *pad;
};
const KeyHelpRow kTidesHelp[8] = {
    {"Mover personaje", "Flechas de dirección / W A S D", "D-Pad y Stick Izquierdo"},
    {"Atacar / Correr", "Z  /  Espacio", "Botón A (PlayStation Cruz)"},
    {"Flauta / Hablar", "X", "Botón B (PlayStation Círculo)"},
    {"Defensa telequinética", "C  /  V", "Gatillos LB / RB (L / R)"},
    {"Menú / Inventario", "Enter / Intro", "Botón Start / Options"},
    {"Cambiar transformación", "Shift / S", "Botón Y / X"},
    {"Pantalla Completa", "Alt + Enter  /  F11", "Guía / Touchpad"},
    {"Salir del Juego", "Escape (Esc)", "Botón Back / Select"},
};
const KeyHelpRow kGeneralHelp[8] = {
    {"Mover personaje", "Flechas de dirección / W A S D", "D-Pad y Stick Izquierdo"},
    {"Confirmar / Hablar / Acción", "Z  /  Espacio", "Botón A (PlayStation Cruz)"},
    {"Cancelar / Correr / Volver", "X", "Botón B (PlayStation Círculo)"},
    {"Menú de Objetos / Magia", "C  /  V", "Botón Y (PlayStation Triángulo)"},
    {"Cambiar líder / Fila", "A  /  Shift", "Gatillos LB / RB (L / R)"},
    {"Menú Principal / Pausa", "Enter / Intro", "Botón Start / Options"},
    {"Pantalla Completa", "Alt + Enter  /  F11", "Guía / Touchpad"},
    {"Salir del Juego", "Escape (Esc)", "Botón Back / Select"},
};

// ---- the run's working state ----

enum Page { kPagePlay = 0, kPagePicture = 1, kPageControls = 2, kPageAudio = 3 };

struct WindowRun {
  SDL_Window *window = nullptr;
  SDL_GLContext gl = nullptr;
  SDL_Cursor *hand = nullptr, *arrow = nullptr;
  LauncherTexture banner{};
  ImFont *font40 = nullptr, *font28 = nullptr, *font22 = nullptr, *font19 = nullptr, *font15 = nullptr;
  float s = 1.0f;
  int width = 1280, height = 720;
  LauncherWindowValues v{};
  int integer_scaling = 0, colour_mode = 1, refresh = 0, preset = 0;
  int detected_hz = 60;
  int page = kPagePlay;
  char rom[kLauncherPathMax] = "";
  const char *title = "";
  char rom_hint[1600] = "";  // the folder and the names the ROM is looked for under
  const KeyHelpRow *help = kGeneralHelp;
  bool running = true;
  int action = kLauncherQuit;
  bool picker_missing = false;  // "Examinar..." found no file picker
};

ImVec4 rgba(float r, float g, float b, float a = 1.0f) { return ImVec4(r, g, b, a); }
ImU32 hex(uint32_t rgb, float a = 1.0f) {
  return ImGui::GetColorU32(ImVec4(((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f, a));
}

void push_font(ImFont *f) { ImGui::PushFont(f ? f : ImGui::GetIO().Fonts->Fonts[0]); }

// ---- the widget box log ----
// With a box log file handed over by the host (QUILLMOOR_LAUNCHER_BOXES),
// the box of every widget of the picture last drawn (with the window it
// belongs to) is written there whenever the boxes change, so a test can tell
// that none lies outside its window; without it nothing is noted.

struct BoxLog {
  const char *path = nullptr;
  struct Box {
    const char *what;
    int window;  // index into `windows`
    float x0, y0, x1, y1;
  };
  struct Win {
    const char *name;
    float x0, y0, x1, y1;
  };
  static constexpr int kMaxBoxes = 320, kMaxWindows = 4;
  Box boxes[kMaxBoxes];
  Win windows[kMaxWindows];
  int n = 0, nw = 0, current = -1;
  char text[64 * 1024], written[64 * 1024];
};
BoxLog g_boxes;

bool boxes_on() { return g_boxes.path != nullptr; }

void note_rect(const char *what, ImVec2 a, ImVec2 b) {
  if (!boxes_on() || g_boxes.n >= BoxLog::kMaxBoxes) return;
  g_boxes.boxes[g_boxes.n++] = {what, g_boxes.current, a.x, a.y, b.x, b.y};
}
// The box of the item just drawn.
void note(const char *what) {
  if (boxes_on()) note_rect(what, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}
// The box of one line of text drawn at `at` straight into a draw list.
void note_text(const char *what, ImFont *font, float size, ImVec2 at, const char *text) {
  if (!boxes_on()) return;
  const ImVec2 z = font->CalcTextSizeA(size, 1e9f, 0.0f, text);
  note_rect(what, at, ImVec2(at.x + z.x, at.y + z.y));
}
// The window being drawn (its visible rectangle); later boxes belong to it.
void note_window(const char *name) {
  if (!boxes_on() || g_boxes.nw >= BoxLog::kMaxWindows) return;
  const ImVec2 p = ImGui::GetWindowPos(), z = ImGui::GetWindowSize();
  g_boxes.windows[g_boxes.nw] = {name, p.x, p.y, p.x + z.x, p.y + z.y};
  g_boxes.current = g_boxes.nw++;
}
// Everything laid out in the current window so far, whatever drew it.
void note_content(const char *what) {
  if (!boxes_on()) return;
  const ImGuiWindow *win = ImGui::GetCurrentWindow();
  note_rect(what, win->DC.CursorStartPos, win->DC.CursorMaxPos);
}
void boxes_begin_frame() {
  g_boxes.n = g_boxes.nw = 0;
  g_boxes.current = -1;
}
void boxes_end_frame(int page, int width, int height) {
  if (!boxes_on()) return;
  static const char *const kPages[4] = {"play", "picture", "controls", "audio"};
  size_t at = 0;
  auto put = [&](const char *format, auto... args) {
    if (at < sizeof g_boxes.text) at += (size_t)std::snprintf(g_boxes.text + at, sizeof g_boxes.text - at, format, args...);
  };
  put("page %s %d %d\n", kPages[page & 3], width, height);
  for (int i = 0; i < g_boxes.nw; i++) {
    const BoxLog::Win &b = g_boxes.windows[i];
    put("window %s %.1f %.1f %.1f %.1f\n", b.name, b.x0, b.y0, b.x1, b.y1);
  }
  for (int i = 0; i < g_boxes.n; i++) {
    const BoxLog::Box &b = g_boxes.boxes[i];
    put("box %d %s %.1f %.1f %.1f %.1f\n", b.window, b.what, b.x0, b.y0, b.x1, b.y1);
  }
  if (at >= sizeof g_boxes.text) return;
  if (std::strcmp(g_boxes.text, g_boxes.written) == 0) return;
  char tmp[1100];
  std::snprintf(tmp, sizeof tmp, "%s.tmp", g_boxes.path);
  if (FILE *f = std::fopen(tmp, "w")) {
    const bool ok = std::fwrite(g_boxes.text, 1, at, f) == at;
    if (std::fclose(f) == 0 && ok && std::rename(tmp, g_boxes.path) == 0)
      std::memcpy(g_boxes.written, g_boxes.text, at + 1);
  }
}

// ---- text that fits its card, panel or button ----

// Room for one line of fitted text (a line never holds more than fits the
// window's width).
constexpr int kFitLine = 1024;

struct FontSize {
  ImFont *font;
  float size;
};
float font_width(const char *begin, const char *end, void *user) {
  const FontSize *f = static_cast<const FontSize *>(user);
  return f->font->CalcTextSizeA(f->size, 1e9f, 0.0f, begin, end).x;
}

// The lines of `text` in `font` at `size` within max_width; each line ready
// to draw (with its "..." when cut) in lines_out.
int fit_lines(ImFont *font, float size, const char *text, float max_width, int max_lines,
              char (*lines_out)[kFitLine]) {
  LauncherTextLine lines[8];
  FontSize fs{font, size};
  if (max_lines > 8) max_lines = 8;
  const int n = launcher_text_fit(text, max_width, max_lines, font_width, &fs, lines);
  for (int i = 0; i < n; i++)
    std::snprintf(lines_out[i], sizeof lines_out[i], "%.*s%s", int(lines[i].end - lines[i].begin), lines[i].begin,
                  lines[i].ellipsis ? "..." : "");
  return n;
}

// Draws text with the draw list at (x, y) in at most max_lines lines no
// wider than max_width; the height used.
float draw_fitted(ImDrawList *dl, ImFont *f, float px, float s, ImVec2 at, ImU32 col, const char *text,
                  float max_width, int max_lines) {
  ImFont *font = f ? f : ImGui::GetFont();
  const float fs = f ? px * s : ImGui::GetFontSize();
  static char lines[8][kFitLine];
  const int n = fit_lines(font, fs, text, max_width, max_lines, lines);
  for (int i = 0; i < n; i++) {
    const ImVec2 p(at.x, at.y + (float)i * fs);
    dl->AddText(font, fs, p, col, lines[i]);
    note_text("drawn text", font, fs, p, lines[i]);
  }
  return (float)n * fs;
}

// A panel text: wrapped to the room left on this line of the current
// window (keeping a small margin from its edge), at most max_lines lines.
void panel_text(const ImVec4 *colour, const char *text, int max_lines = 3, bool disabled = false) {
  const float room = ImGui::GetContentRegionAvail().x - 8.0f;
  static char lines[8][kFitLine];
  const int n = fit_lines(ImGui::GetFont(), ImGui::GetFontSize(), text, room > 20 ? room : 20, max_lines, lines);
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
  if (disabled) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2.0f));
  for (int i = 0; i < n; i++) ImGui::TextUnformatted(lines[i]);
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  note("text");
  if (disabled) ImGui::PopStyleColor();
  if (colour) ImGui::PopStyleColor();
}

void panel_textf(const ImVec4 *colour, int max_lines, bool disabled, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void panel_textf(const ImVec4 *colour, int max_lines, bool disabled, const char *format, ...) {
  char text[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  panel_text(colour, text, max_lines, disabled);
}

// A button at least `width` wide and as wide as its label needs.
float button_width(const char *label, float width) {
  const float need = ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
  return need > width ? need : width;
}

bool rom_ready(const WindowRun &w) { return launcher_rom_usable(w.rom) != 0; }

// Opens the picker; true when a usable file was chosen (it replaces the path).
bool pick_rom(WindowRun &w) {
  char picked[kLauncherPathMax] = "";
  const int r = launcher_pick_rom_file_result(w.window, picked, sizeof picked);
  if (r < 0 && !w.picker_missing) {
    std::fprintf(stderr,
                 "[Launcher] No file picker is available (zenity or kdialog with a desktop session): name the ROM "
                 "on the command line (--rom <file>) or write its path as the first line of rom.cfg\n");
    std::fflush(stderr);
  }
  if (r < 0) w.picker_missing = true;
  if (r != 1) return false;
  w.picker_missing = false;
  copy_cut(w.rom, sizeof w.rom, picked);
  return rom_ready(w);
}

void play_or_pick(WindowRun &w) {
  if (rom_ready(w) || pick_rom(w)) {
    w.action = kLauncherPlay;
    w.running = false;
  }
}

// A row of choice buttons that keeps inside the panel: a button that would
// run past the panel's right edge starts a new line under the row's first
// button instead.
struct ButtonRow {
  float gap = -1;    // between buttons; the style's item spacing when < 0
  float left = -1;   // the first button's x in the window, once placed
  void place(float width) {
    if (left < 0) {
      left = ImGui::GetCursorPosX();
      return;
    }
    const float g = gap >= 0 ? gap : ImGui::GetStyle().ItemSpacing.x;
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float next = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + g;
    if (next + width <= right) {
      ImGui::SameLine(0, g);
    } else {
      ImGui::SetCursorPosX(left);
    }
  }
};

// A choice button: the current choice is drawn orange and does nothing.
// In a row, it goes beside the one before when it fits.
bool choice(WindowRun &w, const char *label, bool current, float width, ButtonRow *row = nullptr) {
  const float s = w.s;
  const float bw = button_width(label, width * s);
  if (row) row->place(bw);
  if (current) {
    ImGui::PushStyleColor(ImGuiCol_Button, rgba(1, 0.45f, 0, 0.95f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, rgba(1, 0.45f, 0, 0.95f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, rgba(1, 0.45f, 0, 0.95f));
  }
  bool pressed = ImGui::Button(label, ImVec2(bw, 30 * s));
  note("choice");
  if (current) ImGui::PopStyleColor(3);
  if (pressed && !current) {
    w.preset = 3;
    return true;
  }
  return false;
}

void apply_preset(WindowRun &w, int card) {
  w.preset = card;
  if (card == 0) {
    w.v.scale = 3, w.refresh = 0, w.v.widescreen = 1, w.v.fullscreen = 1, w.v.aspect = 1, w.v.filter = 1;
    w.v.vsync = 1, w.integer_scaling = 0, w.colour_mode = 1;
  } else if (card == 1) {
    w.v.scale = 2, w.refresh = 60, w.v.widescreen = 1, w.v.fullscreen = 1, w.v.aspect = 2, w.v.filter = 1;
    w.v.vsync = 1, w.integer_scaling = 0, w.colour_mode = 1;
  } else if (card == 2) {
    w.v.scale = 3, w.refresh = 60, w.v.widescreen = 0, w.v.fullscreen = 0, w.v.aspect = 0, w.v.filter = 0;
    w.v.vsync = 1, w.integer_scaling = 1, w.colour_mode = 1;
  }
}

void refresh_choices(WindowRun &w, const char *id_prefix) {
  const float s = w.s;
  static const int kRates[4] = {60, 144, 240, 360};
  char label[64];
  ButtonRow row;
  row.gap = 10 * s;
  for (int r : kRates) {
    std::snprintf(label, sizeof label, "%d Hz##%s_%d", r, id_prefix, r);
    if (choice(w, label, w.refresh == r, 75, &row)) w.refresh = r;
  }
  std::snprintf(label, sizeof label, "Auto (%d Hz)##%s_auto", w.detected_hz, id_prefix);
  if (choice(w, label, w.refresh == 0, 140, &row)) w.refresh = 0;
}

void draw_card(WindowRun &w, int i, float card_w, const char *badge, const char *name, const char *line,
               const char *desc) {
  const float s = w.s;
  ImGui::PushID(i);
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImVec2 size(card_w, 135 * s);
  if (ImGui::InvisibleButton("##card_btn", size)) apply_preset(w, i);
  note("card");
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImVec2 q(p.x + size.x, p.y + size.y);
  if (w.preset == i) {
    dl->AddRectFilled(p, q, hex(0x14223A), 8 * s);
    dl->AddRect(p, q, hex(0xFF7300), 8 * s, 0, 2.5f * s);
  } else if (hovered) {
    dl->AddRectFilled(p, q, hex(0x162034), 8 * s);
    dl->AddRect(p, q, hex(0xFF9628), 8 * s, 0, 2 * s);
  } else {
    dl->AddRectFilled(p, q, hex(0x0F1726), 8 * s);
    dl->AddRect(p, q, hex(0x283A5A), 8 * s, 0, 1.0f);
  }
  float y = p.y + 12 * s;
  const float x = p.x + 14 * s;
  // Every line stays inside the card: 14s of room on either side.
  const float room = card_w - 28 * s;
  auto text = [&](ImFont *f, float px, ImU32 col, const char *t, int lines) {
    y += draw_fitted(dl, f, px, s, ImVec2(x, y), col, t, room, lines) + 6 * s;
  };
  if (badge) text(w.font15, 15, hex(0xFF7600), badge, 1);
  text(w.font22, 22, hex(0xFFFFFF), name, 1);
  text(w.font19, 19, hex(0x94A3B8), line, 1);
  text(w.font15, 15, hex(0x64748B), desc, 2);
  ImGui::PopID();
}

void page_play(WindowRun &w, float panel_w) {
  const float s = w.s;
  (void)panel_w;
  const ImVec4 green = rgba(0.2f, 0.88f, 0.45f), orange = rgba(1, 0.55f, 0.1f);
  panel_text(nullptr, "Archivo ROM de Super Nintendo:", 1);
  const float browse_w = button_width("Examinar...", 120 * s);
  ImGui::SetNextItemWidth(std::max(100 * s, ImGui::GetContentRegionAvail().x - browse_w -
                                                ImGui::GetStyle().ItemSpacing.x - 8.0f));
  ImGui::InputText("##snes_rom_path", w.rom, sizeof w.rom, ImGuiInputTextFlags_ReadOnly);
  note("rom path");
  ImGui::SameLine();
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  if (ImGui::Button("Examinar...", ImVec2(browse_w, 0))) pick_rom(w);
  note("browse");
  ImGui::PopStyleVar();
  if (rom_ready(w)) {
    panel_textf(&green, 2, false, "ROM detectada y verificada: %s [OK]", w.rom);
  } else {
    panel_text(&orange, w.rom_hint, 4);
    if (path_exists(w.rom))
      panel_text(&orange,
                 "La ruta elegida no es un archivo ROM legible (es una carpeta, un dispositivo o no se puede leer).",
                 2);
  }
  ImGui::Spacing();
  panel_text(nullptr, "Aspecto (Presets recomendados):", 1);
  // Four cards side by side, narrower when the panel cannot hold them.
  const float card_w = std::min(210 * s, (ImGui::GetContentRegionAvail().x - 8.0f - 3 * 16 * s) / 4);
  draw_card(w, 0, card_w, "Recomendado", "Moderna", "1920x1080 (16:9)", "144 Hz, FOV Panorámico, Suave");
  ImGui::SameLine(0, 16 * s);
  draw_card(w, 1, card_w, nullptr, "Steam Deck", "1280x800 (16:10)", "60 Hz, FOV 16:10 Nativo");
  ImGui::SameLine(0, 16 * s);
  draw_card(w, 2, card_w, nullptr, "Original 1994", "1280x960 (4:3)", "60 Hz, Píxel Nítido / Retro");
  ImGui::SameLine(0, 16 * s);
  draw_card(w, 3, card_w, nullptr, "Personalizado", "Ajustable", "Configura en Picture o Play");
  ImGui::Spacing();
  panel_text(nullptr, "Mejoras del Motor:", 1);
  ImGui::TextUnformatted("Modo Panorámico (FOV Real):");
  note("label");
  ImGui::SameLine();
  ButtonRow aspects;
  auto aspect_choice = [&](const char *label, int aspect, float width) {
    if (choice(w, label, w.v.aspect == aspect, width, &aspects)) {
      w.v.aspect = aspect;
      w.v.widescreen = (aspect == 1 || aspect == 2) ? 1 : 0;
    }
  };
  aspect_choice("16:9 (PC/TV)", 1, 120);
  aspect_choice("16:10 (Deck)", 2, 120);
  aspect_choice("4:3 Original", 0, 120);
  panel_text(nullptr,
             "Extiende el campo de visión de la cámara a 16:9 o 16:10 nativo sin deformar sprites ni estirar la "
             "imagen.",
             2, true);
  ImGui::TextUnformatted("Tasa de Refresco (Hz):");
  note("label");
  ImGui::SameLine();
  refresh_choices(w, "hz");
  panel_textf(nullptr, 2, true,
              "Sincronización de cámara y cuadros: 60Hz clásico, 144/240/360Hz gaming, o Auto (%d Hz de tu "
              "pantalla).",
              w.detected_hz);
}

void row_label(WindowRun &w, const char *label) {
  ImGui::AlignTextToFramePadding();
  static char line[1][kFitLine];
  // The label keeps to its column: the choices start at 320s.
  const float room = 320 * w.s - ImGui::GetStyle().ItemSpacing.x;
  if (fit_lines(ImGui::GetFont(), ImGui::GetFontSize(), label, room, 1, line) == 1) {
    ImGui::TextUnformatted(line[0]);
    note("label");
  }
  ImGui::SameLine(320 * w.s);
}

void page_picture(WindowRun &w) {
  const float s = w.s;
  push_font(w.font22);
  ImGui::TextUnformatted("Ajustes de Pantalla (Display & Motion)");
  note("heading");
  ImGui::PopFont();
  ImGui::TextUnformatted("Display");
  note("heading");
  row_label(w, "Fullscreen (Pantalla completa):");
  {
    ButtonRow row;
    if (choice(w, "Off##fs_off", w.v.fullscreen == 0, 75, &row)) w.v.fullscreen = 0;
    if (choice(w, "On##fs_on", w.v.fullscreen != 0, 75, &row)) w.v.fullscreen = 1;
  }
  row_label(w, "VSync (Sincronización vertical):");
  {
    ButtonRow row;
    if (choice(w, "Off##vs_off", w.v.vsync == 0, 75, &row)) w.v.vsync = 0;
    // Adaptive VSync counts as on and stays adaptive unless changed.
    if (choice(w, "On##vs_on", w.v.vsync != 0, 75, &row)) w.v.vsync = 1;
  }
  row_label(w, "Modo de Pantalla / Aspecto:");
  static const char *const kAspect[4] = {"4:3 Clásico", "16:9 Panorámico", "16:10 Steam Deck",
                                         "Estirado Completo"};
  static const float kAspectW[4] = {120, 165, 150, 120};
  ButtonRow aspects;
  for (int i = 0; i < 4; i++) {
    if (choice(w, kAspect[i], w.v.aspect == i, kAspectW[i], &aspects)) {
      w.v.aspect = i;
      w.v.widescreen = (i == 1 || i == 2) ? 1 : 0;
    }
  }
  row_label(w, "Filtro Gráfico:");
  static const char *const kFilter[3] = {"Sharp (Nítido)", "Smooth (Suave)", "CRT Scanlines"};
  static const float kFilterW[3] = {120, 120, 140};
  ButtonRow filters;
  for (int i = 0; i < 3; i++)
    if (choice(w, kFilter[i], w.v.filter == i, kFilterW[i], &filters)) w.v.filter = i;
  row_label(w, "Integer scaling (Escalado entero):");
  {
    ButtonRow row;
    if (choice(w, "Off##is_off", w.integer_scaling == 0, 75, &row)) w.integer_scaling = 0;
    if (choice(w, "On##is_on", w.integer_scaling == 1, 75, &row)) w.integer_scaling = 1;
  }
  row_label(w, "Colours (Paleta de color):");
  {
    ButtonRow row;
    if (choice(w, "Raw (Original)##col_raw", w.colour_mode == 0, 130, &row)) w.colour_mode = 0;
    if (choice(w, "As on a TV (Cálido)##col_tv", w.colour_mode == 1, 165, &row)) w.colour_mode = 1;
  }
  row_label(w, "Internal Resolution / Scale:");
  static const char *const kScales[5] = {"1x (256x224)", "2x (720p)", "3x (1080p)", "4x (1440p 2K)", "5x (2160p 4K)"};
  int item = std::clamp(w.v.scale - 1, 0, 4);
  ImGui::SetNextItemWidth(200 * s);
  if (ImGui::Combo("##win_scale", &item, kScales, 5)) {
    w.v.scale = item + 1;
    w.preset = 3;
  }
  note("scale");
  ImGui::Spacing();
  ImGui::TextUnformatted("Motion");
  note("heading");
  row_label(w, "Refresh Rate / High Frame Rate:");
  refresh_choices(w, "hz_pic");
  panel_textf(nullptr, 2, true, "La opción Auto sincroniza a la tasa de refresco detectada de tu monitor (%d Hz).",
              w.detected_hz);
}

void page_controls(WindowRun &w) {
  const float s = w.s;
  push_font(w.font22);
  ImGui::TextUnformatted("Mapeo de Mandos y Teclado");
  note("heading");
  ImGui::PopFont();
  const char *pad = nullptr;
  for (int i = 0; i < SDL_NumJoysticks() && !pad; i++) {
    const char *n = SDL_IsGameController(i) ? SDL_GameControllerNameForIndex(i) : SDL_JoystickNameForIndex(i);
    if (n && n[0]) pad = n;
  }
  const ImVec4 green = rgba(0.2f, 0.88f, 0.45f);
  if (pad)
    panel_textf(&green, 1, false, "Mando detectado: %s", pad);
  else
    panel_text(nullptr, "Teclado activo (Conecta cualquier mando Xbox, PlayStation o Switch por USB/Bluetooth).", 2);
  if (ImGui::BeginTable("KeymapTable", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders)) {
    ImGui::TableSetupColumn("Acción en el Juego", ImGuiTableColumnFlags_WidthFixed, 240 * s);
    ImGui::TableSetupColumn("Teclado", ImGuiTableColumnFlags_WidthFixed, 300 * s);
    ImGui::TableSetupColumn("Gamepad (Xbox / PlayStation / Switch)", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableHeadersRow();
    for (int r = 0; r < 8; r++) {
      ImGui::TableNextRow();
      const KeyHelpRow &row = w.help[r];
      const char *cells[3] = {row.action, row.keys, row.pad};
      for (int c = 0; c < 3; c++) {
        ImGui::TableSetColumnIndex(c);
        if (r == 7 && c < 2) ImGui::TableSetBgColor(ImGuiTableBgTarget_CellBg, hex(0xFF7800, 0.25f));
        panel_text(nullptr, cells[c], 2);
      }
    }
    ImGui::EndTable();
    note("key table");
  }
  panel_text(nullptr,
             "Consejo: Pulsa la tecla Escape (Esc) en cualquier momento del juego para salir instantáneamente.", 2);
}

void page_audio(WindowRun &w) {
  const float s = w.s;
  push_font(w.font22);
  ImGui::TextUnformatted("Ajustes de Sonido");
  note("heading");
  ImGui::PopFont();
  ImGui::TextUnformatted("Volumen Maestro:");
  note("label");
  ImGui::SetNextItemWidth(std::min(450 * s, ImGui::GetContentRegionAvail().x - 8.0f));
  ImGui::SliderInt("##vol_slider", &w.v.volume, 0, 100, "%d%%");
  note("volume");
  panel_text(nullptr, "Salida de audio: 48.000 Hz / 16-bit Estéreo (SNES S-DSP + SPC700 Nativo).", 2);
  panel_text(nullptr, "Mezcla y síntesis de audio x64 en tiempo real con latencia mínima.", 2);
}

void draw_banner(WindowRun &w, float bw) {
  const float s = w.s;
  ImGui::BeginChild("LeftBanner", ImVec2(bw, (float)w.height), false, ImGuiWindowFlags_NoScrollbar);
  note_window("banner");
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImVec2 p = ImGui::GetWindowPos();
  ImVec2 q(p.x + bw, p.y + (float)w.height);
  if (w.banner.texture && w.banner.width > 0 && w.banner.height > 0) {
    // Cropped to cover the panel, centred.
    const float panel = bw / (float)w.height, image = (float)w.banner.width / (float)w.banner.height;
    ImVec2 uv0(0, 0), uv1(1, 1);
    if (image > panel) {
      const float cut = (1.0f - panel / image) * 0.5f;
      uv0.x = cut, uv1.x = 1.0f - cut;
    } else {
      const float cut = (1.0f - image / panel) * 0.5f;
      uv0.y = cut, uv1.y = 1.0f - cut;
    }
    dl->AddImage((ImTextureID)(intptr_t)w.banner.texture, p, q, uv0, uv1);
  } else {
    dl->AddRectFilledMultiColor(p, q, hex(0x0E182D), hex(0x142646), hex(0x0A0F1C), hex(0x050810));
  }
  // The three lines keep 28s from the left and 20s from the right edge; a
  // line that needs two rows pushes the lines above it (and the shade) up.
  const float room = bw - 48 * s;
  struct BannerLine {
    ImFont *font;
    float px, above;
    ImU32 col;
    const char *text;
    char rows[2][kFitLine];
    int n;
    float size;
  };
  static BannerLine lines[3];
  lines[0] = {w.font28, 28, 135, hex(0xFFFFFF), w.title[0] ? w.title : "Quillmoor", {}, 0, 0};
  lines[1] = {w.font22, 22, 90, hex(0xFF8200), banner_line(w.title), {}, 0, 0};
  lines[2] = {w.font19, 19, 52, hex(0x94A3B8), "PC Native Recompilation | Auto / 60 / 144 / 240 / 360 Hz", {}, 0, 0};
  float lift = 0;
  for (BannerLine &l : lines) {
    ImFont *font = l.font ? l.font : ImGui::GetFont();
    l.size = l.font ? l.px * s : ImGui::GetFontSize();
    l.n = fit_lines(font, l.size, l.text, room, 2, l.rows);
    if (l.n > 1) lift += l.size * float(l.n - 1);
  }
  dl->AddRectFilledMultiColor(ImVec2(p.x, q.y - 165 * s - lift), q, hex(0x0C1320, 0), hex(0x0C1320, 0),
                              hex(0x0C1320, 0.98f), hex(0x0C1320, 0.98f));
  float below = 0;  // the extra rows of the lines beneath
  for (int i = 2; i >= 0; i--) {
    BannerLine &l = lines[i];
    ImFont *font = l.font ? l.font : ImGui::GetFont();
    const float top = q.y - l.above * s - below - l.size * float(l.n - 1);
    for (int r = 0; r < l.n; r++) {
      const ImVec2 at(p.x + 28 * s, top + l.size * float(r));
      dl->AddText(font, l.size, at, l.col, l.rows[r]);
      note_text("banner text", font, l.size, at, l.rows[r]);
    }
    below += l.size * float(l.n - 1);
  }
  ImGui::EndChild();
}

void draw_frame(WindowRun &w) {
  const float s = w.s;
  ImGuiIO &io = ImGui::GetIO();
  w.width = (int)io.DisplaySize.x;
  w.height = (int)io.DisplaySize.y;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("SNESLauncherMain", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleVar();
  boxes_begin_frame();
  note_window("main");
  const float bw = std::min(640 * s, std::max(380 * s, 0.32f * (float)w.width));
  draw_banner(w, bw);
  ImGui::SameLine(bw + 36 * s);
  const float panel_w = (float)w.width - bw - 54 * s;
  ImGui::BeginChild("RightPanel", ImVec2(panel_w, (float)w.height), false, ImGuiWindowFlags_NoScrollbar);
  note_window("panel");
  {
    ImDrawList *dl = ImGui::GetWindowDrawList();
    ImVec2 p = ImGui::GetWindowPos();
    const float right = p.x + panel_w;
    for (int i = 0; i < 4; i++) {
      const float o = (float)i * 18 * s;
      dl->AddTriangleFilled(ImVec2(right - o - 14 * s, p.y), ImVec2(right - o, p.y), ImVec2(right - o, p.y + 14 * s),
                            hex(0xFF7600, 1.0f - 0.2f * (float)i));
    }
  }
  ImGui::Dummy(ImVec2(0, 24 * s));
  push_font(w.font40);
  panel_text(nullptr, w.title[0] ? w.title : "Quillmoor", 1);
  ImGui::PopFont();
  push_font(w.font19);
  const ImVec4 green = rgba(0.2f, 0.88f, 0.45f), orange = rgba(1, 0.55f, 0.1f);
  if (rom_ready(w))
    panel_text(&green, "Listo para jugar. Pulsa el botón Jugar o la tecla Intro (Enter).", 2);
  else
    panel_text(&orange, "Aviso: Selecciona tu archivo ROM (.sfc/.smc) pulsando Examinar o Jugar.", 2);
  if (w.picker_missing)
    panel_text(&orange,
               "No hay ningún selector de archivos (zenity o kdialog) disponible. Indica la ROM en la línea de "
               "órdenes (--rom <archivo>) o escribe su ruta en la primera línea de rom.cfg.",
               3);
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, 8 * s));
  // Tabs.
  static const char *const kTabs[4] = {"Play", "Picture", "Controls", "Audio"};
  push_font(w.font28);
  for (int i = 0; i < 4; i++) {
    if (i) ImGui::SameLine(0, 24 * s);
    ImGui::PushStyleColor(ImGuiCol_Button, rgba(0, 0, 0, 0));
    if (ImGui::Button(kTabs[i], ImVec2(0, 36 * s))) w.page = i;
    note("tab");
    ImGui::PopStyleColor();
    if (w.page == i) {
      ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
      ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(a.x, b.y - 3 * s), b, hex(0xFF7800));
    }
  }
  ImGui::PopFont();
  {
    ImVec2 c = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(c.x, c.y + 2), ImVec2(c.x + panel_w - 20 * s, c.y + 2), hex(0x243350),
                                        1.5f);
    ImGui::Dummy(ImVec2(0, 10 * s));
  }
  push_font(w.font19);
  switch (w.page) {
    case kPagePlay: page_play(w, panel_w); break;
    case kPagePicture: page_picture(w); break;
    case kPageControls: page_controls(w); break;
    default: page_audio(w); break;
  }
  ImGui::PopFont();
  // Footer.
  push_font(w.font15);
  {
    // Two rows at most, the second pushing the note up.
    static char rows[2][kFitLine];
    const int n = fit_lines(ImGui::GetFont(), ImGui::GetFontSize(),
                            "Los ajustes se guardan automáticamente al pulsar Jugar. Puedes pulsar Alt+Enter o F11 "
                            "para alternar ventana.",
                            panel_w - 8.0f, 2, rows);
    ImGui::SetCursorPos(
        ImVec2(0, (float)w.height - 110 * s - (ImGui::GetFontSize() + 2.0f) * float(n > 1 ? n - 1 : 0)));
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2.0f));
    for (int i = 0; i < n; i++) ImGui::TextDisabled("%s", rows[i]);
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    note("footer note");
  }
  ImGui::PopFont();
  ImGui::SetCursorPos(ImVec2(0, (float)w.height - 85 * s));
  push_font(w.font22);
  const bool ready = rom_ready(w);
  if (ready) {
    ImGui::PushStyleColor(ImGuiCol_Button, rgba(1, 0.463f, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, rgba(1, 0.58f, 0.15f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, rgba(0.85f, 0.38f, 0));
  } else {
    ImGui::PushStyleColor(ImGuiCol_Button, rgba(0.18f, 0.4f, 0.7f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, rgba(0.25f, 0.5f, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, rgba(0.12f, 0.3f, 0.6f));
  }
  const char *play = ready ? "  JUGAR (Play)  " : "  SELECCIONAR ROM  ";
  if (ImGui::Button(play, ImVec2(button_width(play, 240 * s), 56 * s))) play_or_pick(w);
  note("play");
  ImGui::PopStyleColor(3);
  ImGui::SameLine(0, 20 * s);
  if (ImGui::Button("Salir", ImVec2(button_width("Salir", 130 * s), 56 * s))) {
    w.action = kLauncherQuit;
    w.running = false;
  }
  note("quit");
  ImGui::PopFont();
  note_content("panel content");
  ImGui::EndChild();
  ImGui::End();
  boxes_end_frame(w.page, w.width, w.height);
}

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
  w.help = std::strstr(w.title, "Tides") ? kTidesHelp : kGeneralHelp;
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
  g_boxes.path = g_services.box_log_path;
  g_boxes.written[0] = 0;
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
