// The launcher window's pages: the banner, the panel with its tabs (play,
// picture, controls, audio), the preset cards and choice buttons, the footer
// and the play and quit buttons, drawn once per picture from the run's
// working values.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_window_internal.h"

namespace launcher_window {

namespace {

// ---- per-title tables ----

const char *banner_line(const char *title) {
  // The match is case-sensitive and may sit anywhere in the title; a null title takes the general
  // line. window_key_help makes the same test, so the two must change together.
  if (title && std::strstr(title, "Tides"))
    return "Super Nintendo | Harrowgate Interactive / Quillmoor Works [Español]";
  return "Super Nintendo - PAL/ESP";
}

// page_controls reads exactly eight rows and tints the last one, so the table must keep eight
// entries with the quit row at the end.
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
// Drawn by the same loop as kTidesHelp, so it must also keep eight rows with the quit row last.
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


// Opens the picker; true when a usable file was chosen (it replaces the path).
bool pick_rom(WindowRun &w) {
  // The picker writes to a local buffer, so w.rom keeps its old path unless the result is 1.
  char picked[kLauncherPathMax] = "";
  const int r = launcher_pick_rom_file_result(w.window, picked, sizeof picked);
  // The flag is tested before it is set below, so repeated failures print this message once, until
  // a successful pick clears the flag.
  if (r < 0 && !w.picker_missing) {
    std::fprintf(stderr,
                 "[Launcher] No file picker is available (zenity or kdialog with a desktop session): name the ROM "
                 "on the command line (--rom <file>) or write its path as the first line of rom.cfg\n");
    std::fflush(stderr);
  }
  if (r < 0) w.picker_missing = true;
  if (r != 1) return false;
  w.picker_missing = false;
  // The new path is stored before it is checked. If it proves unusable, page_play can still show
  // it and explain, while the false result keeps play_or_pick from starting the game.
  copy_cut(w.rom, sizeof w.rom, picked);
  return rom_ready(w);
}


// A row of choice buttons that keeps inside the panel: a button that would
// run past the panel's right edge starts a new line under the row's first
// button instead.
struct ButtonRow {
  float gap = -1;    // between buttons; the style's item spacing when < 0
  float left = -1;   // the first button's x in the window, once placed
  // Call this directly before drawing the button, with its final width, because it reads the
  // rectangle of the last item drawn. The first call just records the cursor's x, so a row may
  // begin beside a label.
  void place(float width) {
    if (left < 0) {
      left = ImGui::GetCursorPosX();
      return;
    }
    const float g = gap >= 0 ? gap : ImGui::GetStyle().ItemSpacing.x;
    const float right = ImGui::GetWindowContentRegionMax().x;
    // The item rectangle is in screen coordinates and the right edge is relative to the window, so
    // the window's x is taken off. With the last button ending at 720, a gap of 10, a width of 75
    // and a right edge of 800, the sum is 805 and the button wraps.
    const float next = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + g;
    if (next + width <= right) {
      ImGui::SameLine(0, g);
    } else {
      // ImGui has already moved the cursor down a line after the previous button, so setting x is
      // enough to start the new row.
      ImGui::SetCursorPosX(left);
    }
  }
};

// A choice button: the current choice is drawn orange and does nothing.
// In a row, it goes beside the one before when it fits.
bool choice(WindowRun &w, const char *label, bool current, float width, ButtonRow *row = nullptr) {
  const float s = w.s;
  // The caller's width is unscaled and is a minimum, as a long label widens the button. The row
  // needs this final width for its fit test.
  const float bw = button_width(label, width * s);
  if (row) row->place(bw);
  // The three button states get the same orange, so the current choice does not react to the
  // mouse. The pop after the button tests the same flag and must remove the same three colours.
  if (current) {
    ImGui::PushStyleColor(ImGuiCol_Button, rgba(1, 0.45f, 0, 0.95f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, rgba(1, 0.45f, 0, 0.95f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, rgba(1, 0.45f, 0, 0.95f));
  }
  bool pressed = ImGui::Button(label, ImVec2(bw, 30 * s));
  note("choice");
  if (current) ImGui::PopStyleColor(3);
  if (pressed && !current) {
    // A setting changed by hand selects card 3, the custom one. The caller stores the new value
    // when this returns true.
    w.preset = 3;
    return true;
  }
  return false;
}

// Card 3 matches no branch, so it is marked as selected and the settings stay as they are. In the
// other cards widescreen must agree with aspect: 1 for aspects 1 and 2, 0 for aspect 0, the same
// rule the aspect buttons apply.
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
    // Text after ## is not shown but counts towards ImGui's ID, and the prefix tells the play
    // page's buttons from the picture page's. Prefix hz and rate 144 give "144 Hz##hz_144", shown
    // as "144 Hz".
    std::snprintf(label, sizeof label, "%d Hz##%s_%d", r, id_prefix, r);
    if (choice(w, label, w.refresh == r, 75, &row)) w.refresh = r;
  }
  // Auto is stored as 0; the detected rate appears in the label but is not saved as the choice.
  std::snprintf(label, sizeof label, "Auto (%d Hz)##%s_auto", w.detected_hz, id_prefix);
  if (choice(w, label, w.refresh == 0, 140, &row)) w.refresh = 0;
}

void draw_card(WindowRun &w, int i, float card_w, const char *badge, const char *name, const char *line,
               const char *desc) {
  const float s = w.s;
  // The cards share the ID "##card_btn", so the index is pushed to keep their clicks apart.
  ImGui::PushID(i);
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImVec2 size(card_w, 135 * s);
  // The button is just a hit area, and the card is painted over it with the draw list. A click is
  // applied before the colours are chosen, so the card shows as selected in the same picture.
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
  // Lines are stacked by the height draw_fitted reports plus 6 scaled pixels, so without a badge
  // the name moves up into its place.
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
  // The button is measured first so the path field can take the remaining width. At scale 1, with
  // 800 available, a 120 button and 8 of item spacing, the field gets 800 - 120 - 8 - 8 = 664; its
  // minimum is 100.
  const float browse_w = button_width("Examinar...", 120 * s);
  ImGui::SetNextItemWidth(std::max(100 * s, ImGui::GetContentRegionAvail().x - browse_w -
                                                ImGui::GetStyle().ItemSpacing.x - 8.0f));
  ImGui::InputText("##snes_rom_path", w.rom, sizeof w.rom, ImGuiInputTextFlags_ReadOnly);
  note("rom path");
  ImGui::SameLine();
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  // The result is not needed, because the status lines below test the path again in the same
  // picture.
  if (ImGui::Button("Examinar...", ImVec2(browse_w, 0))) pick_rom(w);
  note("browse");
  ImGui::PopStyleVar();
  if (rom_ready(w)) {
    panel_textf(&green, 2, false, "ROM detectada y verificada: %s [OK]", w.rom);
  } else {
    panel_text(&orange, w.rom_hint, 4);
    // An empty path fails path_exists, so with no file chosen just the hint appears. This second
    // message is for a path that exists but that rom_ready rejects.
    if (path_exists(w.rom))
      panel_text(&orange,
                 "La ruta elegida no es un archivo ROM legible (es una carpeta, un dispositivo o no se puede leer).",
                 2);
  }
  ImGui::Spacing();
  panel_text(nullptr, "Aspecto (Presets recomendados):", 1);
  // Four cards side by side, narrower when the panel cannot hold them.
  const float card_w = std::min(210 * s, (ImGui::GetContentRegionAvail().x - 8.0f - 3 * 16 * s) / 4);
  // The number is both the card's ID and the preset given to apply_preset, so it must match that
  // function's branches. At scale 1 with 860 available, the width above is (860 - 8 - 48) / 4 =
  // 201, under the cap of 210.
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
    // widescreen follows the aspect and must be set with it. Aspect 3 has no button here, so after
    // it is chosen on the picture page none of these three is drawn as current.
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

// Draws a label in the left column and leaves the cursor on the same line at 320 scaled pixels,
// where the ButtonRow that follows records its left edge.
void row_label(WindowRun &w, const char *label) {
  ImGui::AlignTextToFramePadding();
  // The buffer is shared by all calls and overwritten by the next label. The text is drawn before
  // the function returns, so nothing relies on it afterwards.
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
    // Each setting needs a new ButtonRow: a used one already has its left edge, so place() would
    // try to continue from the last item instead of starting at the column.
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
  // The index is the stored aspect value, so the order matters, and the widths below must follow
  // it.
  static const char *const kAspect[4] = {"4:3 Clásico", "16:9 Panorámico", "16:10 Steam Deck",
                                         "Estirado Completo"};
  static const float kAspectW[4] = {120, 165, 150, 120};
  ButtonRow aspects;
  for (int i = 0; i < 4; i++) {
    if (choice(w, kAspect[i], w.v.aspect == i, kAspectW[i], &aspects)) {
      w.v.aspect = i;
      // The stretched mode, 3, counts as not widescreen, like 4:3.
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
  // Scales 1 to 5 map to entries 0 to 4. A stored scale outside that range is clamped for display,
  // so 8 shows as 5x, and the stored value stays until an entry is picked.
  int item = std::clamp(w.v.scale - 1, 0, 4);
  ImGui::SetNextItemWidth(200 * s);
  if (ImGui::Combo("##win_scale", &item, kScales, 5)) {
    w.v.scale = item + 1;
    // The combo does not pass through choice(), so it has to select the custom card itself.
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
  // Stops at the first device with a non-empty name. The list is read again in each picture of
  // this page, so no device name is kept between pictures.
  for (int i = 0; i < SDL_NumJoysticks() && !pad; i++) {
    const char *n = SDL_IsGameController(i) ? SDL_GameControllerNameForIndex(i) : SDL_JoystickNameForIndex(i);
    if (n && n[0]) pad = n;
  }
  const ImVec4 green = rgba(0.2f, 0.88f, 0.45f);
  if (pad)
    panel_textf(&green, 1, false, "Mando detectado: %s", pad);
  else
    panel_text(nullptr, "Teclado activo (Conecta cualquier mando Xbox, PlayStation o Switch por USB/Bluetooth).", 2);
  // ImGui allows EndTable only when BeginTable returned true, so it stays inside this block.
  if (ImGui::BeginTable("KeymapTable", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders)) {
    ImGui::TableSetupColumn("Acción en el Juego", ImGuiTableColumnFlags_WidthFixed, 240 * s);
    ImGui::TableSetupColumn("Teclado", ImGuiTableColumnFlags_WidthFixed, 300 * s);
    ImGui::TableSetupColumn("Gamepad (Xbox / PlayStation / Switch)", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableHeadersRow();
    // w.help must point at a table of eight rows, such as window_key_help returns; it is not
    // checked for null here.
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
  // Writes straight into the run's values. w.preset is left alone, since the presets do not set
  // the volume.
  ImGui::SliderInt("##vol_slider", &w.v.volume, 0, 100, "%d%%");
  note("volume");
  panel_text(nullptr, "Salida de audio: 48.000 Hz / 16-bit Estéreo (SNES S-DSP + SPC700 Nativo).", 2);
  panel_text(nullptr, "Mezcla y síntesis de audio x64 en tiempo real con latencia mínima.", 2);
}

void draw_banner(WindowRun &w, float bw) {
  const float s = w.s;
  // EndChild must be reached whatever BeginChild returns, so the function has no early return.
  ImGui::BeginChild("LeftBanner", ImVec2(bw, (float)w.height), false, ImGuiWindowFlags_NoScrollbar);
  note_window("banner");
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImVec2 p = ImGui::GetWindowPos();
  ImVec2 q(p.x + bw, p.y + (float)w.height);
  if (w.banner.texture && w.banner.width > 0 && w.banner.height > 0) {
    // Cropped to cover the panel, centred.
    const float panel = bw / (float)w.height, image = (float)w.banner.width / (float)w.banner.height;
    ImVec2 uv0(0, 0), uv1(1, 1);
    // One axis is cropped equally on both sides so the picture keeps its proportions. A 400 by 800
    // panel has ratio 0.5 and a square image 1.0, so cut is (1 - 0.5) * 0.5 = 0.25 and u runs from
    // 0.25 to 0.75. A narrower image is cut at top and bottom the same way.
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
  // above is the unscaled distance from the panel's bottom to the line's top when nothing wraps.
  // The first loop below fills rows, n and size, and the second one draws from them.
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
  // The title must not be null, as its first character is read; an empty one gets the default
  // name.
  lines[0] = {w.font28, 28, 135, hex(0xFFFFFF), w.title[0] ? w.title : "Quillmoor", {}, 0, 0};
  lines[1] = {w.font22, 22, 90, hex(0xFF8200), banner_line(w.title), {}, 0, 0};
  lines[2] = {w.font19, 19, 52, hex(0x94A3B8), "PC Native Recompilation | Auto / 60 / 144 / 240 / 360 Hz", {}, 0, 0};
  float lift = 0;
  for (BannerLine &l : lines) {
    ImFont *font = l.font ? l.font : ImGui::GetFont();
    // Without its own font a line uses the current font at that font's size, so px does not apply.
    l.size = l.font ? l.px * s : ImGui::GetFontSize();
    l.n = fit_lines(font, l.size, l.text, room, 2, l.rows);
    // Rows beyond the first add up to lift, which raises the shade so that it still reaches behind
    // the top line.
    if (l.n > 1) lift += l.size * float(l.n - 1);
  }
  dl->AddRectFilledMultiColor(ImVec2(p.x, q.y - 165 * s - lift), q, hex(0x0C1320, 0), hex(0x0C1320, 0),
                              hex(0x0C1320, 0.98f), hex(0x0C1320, 0.98f));
  float below = 0;  // the extra rows of the lines beneath
  // Runs from the bottom line up, so below already holds the extra height of the lines beneath. At
  // scale 1, if the 19 px line takes two rows, its top is 52 + 19 = 71 above the bottom and the 22
  // px line moves from 90 to 109.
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

}  // namespace

// Returns one of two static tables, so the result is not null and must not be freed.
const KeyHelpRow *window_key_help(const char *title) {
  return title && std::strstr(title, "Tides") ? kTidesHelp : kGeneralHelp;
}

// Nothing is cached here: the path is checked on each call, and draw_frame calls this at least
// twice per picture, so a slow check would hold up drawing.
bool rom_ready(const WindowRun &w) { return launcher_rom_usable(w.rom) != 0; }

void play_or_pick(WindowRun &w) {
  // The picker opens just when the current path is unusable, because || stops at the first true.
  // If the pick fails too, action and running are left alone and the window stays open.
  if (rom_ready(w) || pick_rom(w)) {
    w.action = kLauncherPlay;
    w.running = false;
  }
}

void draw_frame(WindowRun &w) {
  const float s = w.s;
  ImGuiIO &io = ImGui::GetIO();
  // Stored first, because the banner, the panel and the footer positions depend on them.
  w.width = (int)io.DisplaySize.x;
  w.height = (int)io.DisplaySize.y;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  // Zero padding lets the banner reach the window's edges. It is popped right after Begin, which
  // has already read it, so what is drawn inside uses the normal style.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("SNESLauncherMain", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleVar();
  // The log's frame opens before the first box is noted and closes after End(). note_window
  // follows Begin and each BeginChild, so that boxes belong to the right window.
  boxes_begin_frame();
  note_window("main");
  // The banner takes 32% of the width, held between 380 and 640 scaled pixels. At scale 1 a width
  // of 1280 gives 409.6, 1000 gives 380 and 2560 gives 640.
  const float bw = std::min(640 * s, std::max(380 * s, 0.32f * (float)w.width));
  draw_banner(w, bw);
  ImGui::SameLine(bw + 36 * s);
  // Of the 54 scaled pixels taken off, 36 are the gap after the banner and 18 stay free at the
  // right edge.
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
    // The tab index is stored as the page, so kTabs must keep the order of the Page values.
    if (ImGui::Button(kTabs[i], ImVec2(0, 36 * s))) w.page = i;
    note("tab");
    ImGui::PopStyleColor();
    // The rectangle is that of the last item, so the underline has to be drawn before another tab
    // is submitted.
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
  // The audio page is the default, so a new page without its own case would show audio.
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
    // The position is fixed within the panel, so the footer stays put however tall the page is. At
    // scale 1 with a 15 px font, two rows start 110 + 17 = 127 above the bottom. The 2 added per
    // row must match the item spacing pushed below.
    ImGui::SetCursorPos(
        ImVec2(0, (float)w.height - 110 * s - (ImGui::GetFontSize() + 2.0f) * float(n > 1 ? n - 1 : 0)));
    // Grouped so that the rows count as one item and the note covers them together.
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
  // Tested again after the page is drawn, so a file picked there in this picture already changes
  // the button's colour and label.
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
  // Both branches above push three colours, so this one pop balances either.
  ImGui::PopStyleColor(3);
  ImGui::SameLine(0, 20 * s);
  if (ImGui::Button("Salir", ImVec2(button_width("Salir", 130 * s), 56 * s))) {
    w.action = kLauncherQuit;
    w.running = false;
  }
  note("quit");
  ImGui::PopFont();
  // Must run before EndChild, while the panel is still the current window.
  note_content("panel content");
  ImGui::EndChild();
  ImGui::End();
  boxes_end_frame(w.page, w.width, w.height);
}

}  // namespace launcher_window
