// The binding panel of the controller configuration page: the PlayStation
// gamepad and keyboard tables and the general grid with its "Auto Map All"
// sequence. It only starts captures and shows their state; the labels come
// from the binding layer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <SDL.h>
#include <imgui.h>

#include "launcher_pages/bindings/launcher_binds.h"
#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/sections/launcher_widgets.h"
#include "launcher_pages/bindings/pad_binding_text.h"
#include "launcher_pages/sections/section_rows.h"
#include "launcher_pages/sections/sections_controllers.h"

// Position first, then player; -1 in both means that no sequence runs. The position is the next
// place in the capture order, not a button number, and it survives between frames because each
// frame starts at most one capture.
LauncherAutoMap launcher_auto_map = {-1, -1};

namespace {

// ImGui time until which the "Input Profile Saved!" line stays visible; 0 hides it. One value
// serves all players.
double g_psx_pad_saved_until = 0.0;
double g_psx_keys_saved_until = 0.0;

const char *const kUnbound = "(unbound)";
const char *const kMapAllSuffix = " \xE2\x80\x94 Map All";

// The PlayStation table: eight rows of three actions.
const int kPsxLayout[8][3] = {{0, 6, 8},   {1, 5, 9},   {2, 7, 10},  {3, 4, 11},
                              {16, 20, 14}, {17, 21, 15}, {18, 22, 12}, {19, 23, 13}};

// Names of the generic twelve rows, used without a console profile.
const char *const kGenericNames[12] = {"Up", "Down", "Left", "Right", "A", "B",
                                       "X",  "Y",    "L",    "R",     "Start", "Select"};

// Never returns null, so the result can go straight into a format. A profile with its own button
// table does not fall back to the generic names: an index beyond its count gives "?".
const char *button_name(const LauncherState *s, int index) {
  if (s->profile && s->profile->buttons) {
    if (index >= 0 && index < s->profile->button_count) return ui_text(s->profile->buttons[index].label);
    return "?";
  }
  return (index >= 0 && index < 12) ? kGenericNames[index] : "?";
}

// Null and empty labels both become the same visible text, which lets the keyboard form test for
// "bound" with a plain strcmp against kUnbound.
const char *or_unbound(const char *label) { return (label && label[0]) ? label : kUnbound; }

// Gives 0 for a count of 0; the callers add 20 and apply their own minimum, so the name column
// never collapses.
float widest_name(const LauncherState *s, int count) {
  float w = 0.0f;
  for (int i = 0; i < count; ++i) w = std::max(w, ImGui::CalcTextSize(button_name(s, i)).x);
  return w;
}

// The PlayStation binding grid: 8 rows of 3 cells in kPsxLayout order, every
// column `column_width` wide; `cell` draws one action's cell (with its own
// row and cell ids pushed).
template <typename Cell>
void psx_grid(const char *id, float column_width, Cell cell) {
  // ImGui wants EndTable only after a BeginTable that returned true, hence the early return.
  if (!ImGui::BeginTable(id, 3, ImGuiTableFlags_SizingFixedFit)) return;
  for (int c = 0; c < 3; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, column_width);
  for (int r = 0; r < 8; ++r) {
    // Row and column ids are both pushed because many cells can carry the same caption, such as
    // "(unbound)##pad", and would otherwise be one button to ImGui.
    ImGui::PushID(r);
    ImGui::TableNextRow();
    for (int c = 0; c < 3; ++c) {
      ImGui::TableSetColumnIndex(c);
      ImGui::PushID(c);
      cell(kPsxLayout[r][c]);
      ImGui::PopID();
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}

// The button's name in the muted colour, then max(6, y - its width) of space.
void row_name(const LauncherState *s, int button, float y, const LauncherTheme *theme) {
  const char *name = button_name(s, button);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(theme->muted, "%s", name);
  // Lines the controls up at `y` from the start of the name: with y = 90 a name 40 wide is
  // followed by 50 pixels. A name that nearly fills the column still keeps 6.
  ImGui::SameLine(0, std::max(6.0f, y - ImGui::CalcTextSize(name).x));
}

// Shortcut captures use the same record, so they are excluded here; otherwise an unrelated cell
// with the same row number would light up.
bool capturing_pad(const LauncherState *s, int row) {
  const LauncherCapture &c = s->capture;
  return c.active && c.from_pad && !c.shortcut && c.row == row;
}

// Column 0 is the primary key and column 1 the alternate, so only one of an action's two cells is
// lit.
bool capturing_key(const LauncherState *s, int row, int column) {
  const LauncherCapture &c = s->capture;
  return c.active && !c.from_pad && !c.shortcut && c.row == row && c.column == column;
}

// After a gamepad capture starts: wait for the player's gamepad to be let go.
void wait_release_rule(LauncherState *s, int p) {
  int32_t id = s->pad_instance_id[p];
  // Must run after the call that starts the capture, since it does nothing while no capture is
  // active. An instance id of 0 means there is no gamepad to wait for.
  if (s->capture.active && id != 0 && !gamepad_at_rest(id)) s->capture.wait_release = 1;
}

// `lit` is a copy taken before the click is handled, so the colour push and pop stay paired even
// when the caller then starts a capture.
bool highlight_button(const char *label, bool lit, const LauncherTheme *theme, float width) {
  if (lit) ImGui::PushStyleColor(ImGuiCol_Button, theme->highlight);
  bool pressed = ImGui::Button(label, ImVec2(width, 0.0f));
  if (lit) ImGui::PopStyleColor();
  return pressed;
}

// "Save Profile", 120 wide at the content width - 120.
bool save_profile_button() {
  section_right_edge(120.0f);
  return ImGui::Button("Save Profile", ImVec2(120.0f, 0.0f));
}

// Draws the grid, then the buttons, then the prompt. Captures are started here and finished
// elsewhere; the form only reads `capture` back on each frame to choose captions and the prompt.
void psx_pad_form(LauncherState *s, int p, const LauncherTheme *theme) {
  ImGui::TextColored(theme->accent, "GAMEPAD BINDINGS - PLAYER %d", p + 1);
  ImGui::Spacing();
  // The name column holds the widest name plus 20, at least 90. Each grid column adds the 140 wide
  // button and 16 of space, so a widest name of 60 gives 90 + 140 + 16 = 246.
  float y = std::max(90.0f, widest_name(s, kLauncherRows) + 20.0f);
  psx_grid("psx_pad_binds", y + 140.0f + 16.0f, [&](int action) {
    row_name(s, action, y, theme);
    bool lit = capturing_pad(s, action);
    char label[48];
    // A long label is cut to fit 48 bytes and may lose its "##pad" ending; the ids pushed by the
    // grid still keep the cells apart.
    std::snprintf(label, sizeof label, "%s##pad",
                  lit ? (s->capture.wait_release ? "[ release button... ]" : "[ press a button... ]")
                      : or_unbound(s->pad_labels[p][action]));
    if (highlight_button(label, lit, theme, 140.0f)) {
      // A click on a single cell ends a running "Map All". Both flags are cleared before the
      // capture starts, and the release rule comes last because it may set wait_release again.
      s->capture.map_all = 0;
      s->capture.wait_release = 0;
      launcher_capture_pad(s, action);
      wait_release_rule(s, p);
    }
  });
  ImGui::Spacing();
  if (ImGui::Button("Map All Bindings")) {
    launcher_map_all_bindings(s);
    wait_release_rule(s, p);
  }
  ImGui::SameLine();
  // The binds_ calls that take a player count from 1, while `p` and the launcher_ calls count from
  // 0; hence the p + 1.
  if (ImGui::Button("Reset to Defaults")) binds_reset_player(s, p + 1);
  if (save_profile_button()) {
    binds_save_pad_psx(s, p + 1);
    g_psx_pad_saved_until = ImGui::GetTime() + 2.5;
  }
  // Read after the buttons, so a capture started by a click in this frame already shows its
  // prompt. A row outside 0..23 is shown as "?".
  const LauncherCapture &cap = s->capture;
  if (cap.active && cap.from_pad && !cap.shortcut) {
    const char *suffix = cap.map_all ? kMapAllSuffix : "";
    if (cap.wait_release)
      ImGui::TextColored(theme->warning, "Release Button (Esc cancels, Backspace unbinds)%s", suffix);
    else
      ImGui::TextColored(theme->warning, "Map an input to %s (Esc cancels, Backspace unbinds)%s",
                         (cap.row >= 0 && cap.row <= 23) ? button_name(s, cap.row) : "?", suffix);
  }
  if (ImGui::GetTime() < g_psx_pad_saved_until) ImGui::TextColored(theme->accent, "%s", "Input Profile Saved!");
}

// Any column other than 1 reads the primary label.
const char *key_label(const LauncherState *s, int p, int action, int column) {
  return column == 1 ? s->key2_labels[p][action] : s->key_labels[p][action];
}

// The names of the actions (this cell excluded) whose primary or alternate
// label equals `t`, each once, joined with ", ".
void also_bound(const LauncherState *s, int p, int action, int column, const char *t, char *out, size_t size) {
  out[0] = 0;
  size_t len = 0;
  for (int a = 0; a < kLauncherRows; ++a) {
    bool match = false;
    for (int c = 0; c < 2 && !match; ++c) {
      // Only this one cell is skipped, not the whole action: when the same key is both primary and
      // alternate of an action, that action's own name appears in the list.
      if (a == action && c == column) continue;
      if (std::strcmp(or_unbound(key_label(s, p, a, c)), t) == 0) match = true;
    }
    if (!match) continue;
    int w = std::snprintf(out + len, size - len, "%s%s", len ? ", " : "", button_name(s, a));
    // snprintf returns the length it wanted to write, so a result that reaches the end means the
    // text was cut. Stopping here keeps `len` below `size`; otherwise `size - len` would wrap
    // round to a huge value on the next pass.
    if (w < 0 || len + size_t(w) >= size) {
      out[size - 1] = 0;
      return;
    }
    len += size_t(w);
  }
}

// Same order as the gamepad form, but each action has two cells, and duplicates are found again on
// each frame from the label texts, so no list of conflicts has to be kept up to date.
void psx_key_form(LauncherState *s, int p, const LauncherTheme *theme) {
  ImGui::TextColored(theme->accent, "KEYBOARD BINDINGS - PLAYER %d", p + 1);
  ImGui::SameLine();
  ImGui::TextColored(theme->muted, "%s", "  (click to rebind, right-click to clear; yellow = bound more than once)");
  float y = std::max(90.0f, widest_name(s, kLauncherRows) + 20.0f);
  // Two buttons of 112 make the 224, 6 is the gap between them and 16 the space after the cell:
  // with y = 90 a column is 336 wide.
  psx_grid("psx_key_binds", y + 224.0f + 6.0f + 16.0f, [&](int action) {
    row_name(s, action, y, theme);
    for (int col = 0; col < 2; ++col) {
      if (col == 1) ImGui::SameLine(0, 6.0f);
      ImGui::PushID(col);
      const char *t = or_unbound(key_label(s, p, action, col));
      bool bound = std::strcmp(t, kUnbound) != 0;
      bool lit = capturing_key(s, action, col);
      bool duplicate = false;
      // Unbound cells are not compared, or all of them would count as duplicates of each other.
      // The count includes this cell itself, so a key used once gives 1 and only 2 or more marks
      // it.
      if (!lit && bound) {
        int count = 0;
        for (int a = 0; a < kLauncherRows; ++a)
          for (int k = 0; k < 2; ++k)
            if (std::strcmp(key_label(s, p, a, k), t) == 0) ++count;
        duplicate = count > 1;
      }
      char caption[48];
      // An empty alternate shows a muted "-", while an empty primary shows the full "(unbound)"
      // text.
      std::snprintf(caption, sizeof caption, "%s##key",
                    lit ? "[ press... ]" : ((!bound && col == 1) ? "-" : t));
      // Counts the pushed text colours so that exactly as many are popped after the button. The
      // pop comes before the tooltip, whose text would otherwise take the warning or muted colour.
      int pushed = 0;
      if (!lit && duplicate) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme->warning);
        ++pushed;
      } else if (!lit && !bound && col == 1) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme->muted);
        ++pushed;
      }
      if (highlight_button(caption, lit, theme, 112.0f)) {
        s->capture.map_all = 0;
        launcher_capture_key_column(s, action, col);
      }
      if (pushed) ImGui::PopStyleColor(pushed);
      // Tests the button just drawn. It is ignored during a capture because mouse buttons can be
      // bound too, and a right click meant for the capture should not also clear this cell. Code 0
      // clears the binding.
      if (ImGui::IsItemClicked(ImGuiMouseButton_Right) && !s->capture.active && bound)
        binds_set_key(s, p + 1, action, col, 0);
      if (!lit && ImGui::IsItemHovered()) {
        const char *which = col == 1 ? "Alternate" : "Primary";
        if (duplicate) {
          char others[160];
          also_bound(s, p, action, col, t, others, sizeof others);
          ImGui::SetTooltip(
              "%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click to clear",
              which, t, others);
        } else {
          ImGui::SetTooltip("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear", which,
                            t);
        }
      }
      ImGui::PopID();
    }
  });
  ImGui::Spacing();
  if (ImGui::Button("Map All Bindings")) launcher_map_all_bindings(s);
  ImGui::SameLine();
  if (ImGui::Button("Reset to Defaults")) binds_reset_player(s, p + 1);
  if (save_profile_button()) {
    binds_save_keys_psx(s, p + 1);
    g_psx_keys_saved_until = ImGui::GetTime() + 2.5;
  }
  const LauncherCapture &cap = s->capture;
  // No release prompt is needed here: the wait applies to gamepad captures only.
  if (cap.active && !cap.from_pad && !cap.shortcut)
    ImGui::TextColored(theme->warning, "Map %s to %s (Esc cancels, Backspace unbinds)%s",
                       cap.column == 1 ? "an alternate key / mouse button" : "a key",
                       (cap.row >= 0 && cap.row <= 23) ? button_name(s, cap.row) : "?",
                       cap.map_all ? kMapAllSuffix : "");
  if (ImGui::GetTime() < g_psx_keys_saved_until) ImGui::TextColored(theme->accent, "%s", "Input Profile Saved!");
}

// The button count must fill the grid exactly, which keeps each index computed from a cell inside
// columns x rows of `button_order`. A 3 x 4 grid is used for 12 buttons only; any other count
// falls back to the plain order.
bool has_grid(const LauncherState *s, int n) {
  const ConsoleProfile *pr = s->profile;
  return pr && pr->button_order && pr->grid_columns > 0 && pr->grid_rows > 0 && n == pr->grid_columns * pr->grid_rows;
}

// Draws the cells first, then advances the auto map, then draws its buttons and status line. A
// capture started by the auto map therefore shows in the status line at once, but lights its cell
// one frame later.
void general_form(LauncherState *s, int p, const LauncherTheme *theme) {
  const ConsoleProfile *pr = s->profile;
  // Per-game bindings have one column; otherwise the profile decides, with at least one.
  int k = s->per_game_input ? 1 : std::max(1, pr ? pr->key_columns : 1);
  // The cells below read the label arrays, so these are refreshed before anything is drawn.
  binds_refresh_all_labels(s);
  bool pads_offered = s->per_game_input || (pr && pr->pad_bindings);
  bool pad_player = pads_offered && s->settings.source[p] == 2;
  ImGui::TextColored(theme->accent, pads_offered ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d",
                     p + 1);
  ImGui::Spacing();

  int n = launcher_pad_mode_button_count(s, p);
  float y = std::max(70.0f, widest_name(s, n) + 20.0f);
  float a = k == 1 ? 160.0f : 118.0f;
  // Width of one cell: name, button(s) and 16 of space. With y = 70 that is 70 + 160 + 16 = 246
  // for one key column and 118 + 70 + 6 + 118 + 16 = 328 for two.
  float c = (k == 1 ? y : 118.0f + y + 6.0f) + a + 16.0f;
  bool grid = has_grid(s, n);
  // Without a profile grid as many columns are used as fit, from 1 to 4: 600 pixels of room give 2
  // columns of 246 but only 1 of 328.
  int h = grid ? pr->grid_columns : std::max(1, std::min(4, int(std::floor(ImGui::GetContentRegionAvail().x / c))));
  int cells = n;

  if (n > 0 && ImGui::BeginTable("binds", h, ImGuiTableFlags_SizingFixedFit)) {
    for (int col = 0; col < h; ++col) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, c);
    for (int i = 0; i < cells; ++i) {
      // The table fills row by row while `button_order` runs down each column, so the cell number
      // is converted. With 3 columns and 4 rows, cell 4 is row 1, column 1, which reads entry 1 +
      // 1 * 4 = 5.
      int button = grid ? pr->button_order[i / h + (i % h) * pr->grid_rows] : i;
      ImGui::TableNextColumn();
      ImGui::PushID(i);
      row_name(s, button, y, theme);
      // The order comes from the profile; a number outside the binding rows would index past the
      // label and binding arrays used below.
      if (button < 0 || button >= kLauncherRows) {
        ImGui::TextUnformatted("?");
      } else if (k == 1 && pad_player) {
        ImGui::PushID("pad");
        bool lit = capturing_pad(s, button);
        char text[96];
        // Per-game bindings live in the settings and are turned into text here; the global ones
        // use the refreshed labels.
        if (s->per_game_input)
          pad_binding_text(s->settings.bindings_secondary[p][button], text, sizeof text);
        else
          std::snprintf(text, sizeof text, "%s", or_unbound(s->pad_labels[p][button]));
        char label[112];
        std::snprintf(label, sizeof label, "%s##b", lit ? "[ press a button... ]" : text);
        if (highlight_button(label, lit, theme, a)) launcher_capture_pad(s, button);
        ImGui::PopID();
      } else if (k == 1) {
        bool lit = capturing_key(s, button, 0);
        char text[64];
        if (s->per_game_input) {
          int32_t code = s->settings.bindings_primary[p][button];
          // Codes of 0 or less count as unbound. SDL returns an empty string for a scancode
          // without a name, so that case is tested as well.
          const char *name = code > 0 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : nullptr;
          std::snprintf(text, sizeof text, "%s", (name && *name) ? name : kUnbound);
        } else {
          std::snprintf(text, sizeof text, "%s", or_unbound(s->key_labels[p][button]));
        }
        char label[80];
        std::snprintf(label, sizeof label, "%s##k", lit ? "[ press a key... ]" : text);
        if (highlight_button(label, lit, theme, a)) launcher_capture_key(s, button);
      } else {
        for (int col = 0; col < k; ++col) {
          if (col > 0) ImGui::SameLine(0, 6.0f);
          ImGui::PushID(col);
          const LauncherCapture &cap = s->capture;
          bool lit = cap.active && !cap.shortcut && cap.row == button && cap.column == col;
          // Labels exist for two columns; a further column shows as unbound.
          const char *text = col == 0 ? s->key_labels[p][button] : (col == 1 ? s->key2_labels[p][button] : "");
          char label[64];
          std::snprintf(label, sizeof label, "%s##k", lit ? "[ press a key... ]" : or_unbound(text));
          if (highlight_button(label, lit, theme, a)) launcher_capture_key_column(s, button, col);
          ImGui::PopID();
        }
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }

  // The auto map advances between captures while this panel shows its player.
  LauncherAutoMap &am = launcher_auto_map;
  int32_t pad_id = s->pad_instance_id[p];
  bool pad_known = pad_player && pad_id != 0 && gamepad_slot_find(pad_id) != nullptr;
  // At most one step per frame, and only while the panel shows the player the sequence belongs to.
  // Showing another player leaves the position as it is, so the sequence goes on when this one is
  // shown again.
  if (am.position >= 0 && am.player == p) {
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) {
      am.position = -1;
      am.player = -1;
    } else if (!s->capture.active) {
      // The position is left unchanged while the gamepad is held, so the same step is tried again
      // on the next frame.
      if (pad_known && !gamepad_at_rest(pad_id)) {
        // wait until the controller is let go
      } else if (am.position < cells) {
        // The captures follow `button_order` directly, that is down each column: in a 3 x 4 grid
        // the second capture belongs to cell 3, below the first one. The position moves on before
        // the capture starts and so equals the number of captures begun.
        int button = grid ? pr->button_order[am.position] : am.position;
        ++am.position;
        if (pad_player)
          launcher_capture_pad(s, button);
        else
          launcher_capture_key(s, button);
      } else {
        am.position = -1;
        am.player = -1;
      }
    }
  }

  ImGui::Spacing();
  bool running = am.position >= 0 && am.player == p;
  if (running) {
    if (ImGui::Button("Cancel Auto Map")) {
      am.position = -1;
      am.player = -1;
      running = false;
    }
  } else if (ImGui::Button("Auto Map All")) {
    // Only marks the start; the first capture begins when the block above runs on the next frame.
    am.position = 0;
    am.player = p;
  }
  ImGui::SameLine();
  if (ImGui::Button("Reset to Defaults")) {
    if (s->per_game_input)
      launcher_reset_player_bindings(s, p);
    else
      binds_reset_player(s, p + 1);
  }

  if (running) {
    // The position already points to the next step, so the button being captured is one back. In
    // the frame of the click it is still 0 and the resulting -1 becomes 0.
    int step = am.position - 1;
    if (step < 0 || step >= cells) step = 0;
    int button = grid ? pr->button_order[step] : step;
    if (!pad_player || !pad_known || s->capture.active || gamepad_at_rest(pad_id))
      ImGui::TextColored(theme->highlight, "Auto Map %d/%d - press %s%s", am.position, cells,
                         button_name(s, button), pad_player ? " on the controller" : "");
    else
      ImGui::TextColored(theme->warning, "%s", "Auto Map - release the controller to continue");
  } else if (s->capture.active) {
    ImGui::TextColored(theme->warning, "%s", "Listening... (Esc cancels, Backspace unbinds)");
  }
}

}  // namespace

void launcher_draw_binds_panel(LauncherState *s, const LauncherTheme *theme) {
  int p = s->selected_player;
  // The player indexes the source, GUID and label arrays, so it is brought into range before any
  // of them is read.
  p = p < 0 ? 0 : (p > kLauncherPlayers - 1 ? kLauncherPlayers - 1 : p);
  if (launcher_profile_is(s, "psx")) {
    // A player set to gamepad but without a stored GUID gets the keyboard form, because there is
    // no pad to bind.
    if (s->settings.source[p] == 2 && s->settings.pad_guid[p][0])
      psx_pad_form(s, p, theme);
    else
      psx_key_form(s, p, theme);
    return;
  }
  general_form(s, p, theme);
}
