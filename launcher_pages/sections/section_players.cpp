// Player cards, player tabs, input-source lists and the accessory-pak cards.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher_pages/bindings/binds.h"
#include "launcher_pages/sections/section_frame.h"
#include "launcher_pages/sections/launcher_widgets.h"
#include "launcher_pages/bindings/launcher_binds.h"
#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/settings/launcher_saves.h"
#include "launcher_pages/sections/sections_controllers.h"

// Draws the controller cards, tabs, source lists and accessory cards afresh each frame from
// LauncherState, and passes clicks on to launcher_* setters. A player card stacks picture, mode
// buttons, source combo, status and, for players below the port count, a pak combo. The source
// list merges remembered, stored and live gamepads by guid before showing them. Pak cards find
// their body through the kind table, so a port whose kind has no body gets no card on the pak
// page. The tab index is kept here between frames.
int launcher_player_tab = 0;
LauncherTexture launcher_pad_picture = {};
LauncherTexture launcher_pad_picture_analog = {};
LauncherTexture launcher_pad_picture_analog_used = {};
LauncherTexture launcher_tpak_icons[5] = {};
LauncherTexture launcher_cart_picture = {};

// Looked up by position, not by the first field, so each row must sit at the index equal to its
// kind number. A null body means the kind has nothing to draw.
const LauncherPakKind launcher_pak_kinds[kLauncherPakKinds] = {
    {0, "None", nullptr},
    {1, "Transfer Pak", launcher_draw_tpak},
};

namespace {

constexpr int kMaxDevices = 32;

// One row of the merged source list, holding its own copies of the strings. The guid is the key
// that keeps rows unique, and connected tells whether a live gamepad backs the row.
struct DeviceEntry {
  char guid[48];
  char name[64];
  int32_t id;
  bool connected;
};

// Pulls any player number into 0..kLauncherPlayers - 1, so the drawing functions can index the
// per-player arrays directly.
int clamp_player(int p) { return p < 0 ? 0 : (p > kLauncherPlayers - 1 ? kLauncherPlayers - 1 : p); }

// Kinds outside the table are named like entry 0 instead of being read out of bounds.
const char *pak_kind_name(int kind) {
  return (kind >= 0 && kind < kLauncherPakKinds) ? launcher_pak_kinds[kind].name : launcher_pak_kinds[0].name;
}

// Moves past each slash or backslash in turn, so "roms/gb\\a.gb" gives "a.gb" and a path ending in
// a separator gives an empty name. The result points into the text that was scanned, not into a
// copy.
const char *base_name(const char *path) {
  const char *b = ui_text(path);
  for (const char *c = b; *c; ++c)
    if (*c == '/' || *c == '\\') b = c + 1;
  return b;
}

// The seat player 1's title shows while the host offers netplay.
int netplay_seat(const LauncherState *s) {
  const LauncherNetplayOps *n = s->netplay;
  if (!n) return 0;
  // A running session's own seat wins over the name search below. A failed query, a stopped
  // session or a negative seat falls through.
  if (n->seat_query) {
    LauncherNetplaySeat seat;
    std::memset(&seat, 0, sizeof seat);
    if (n->seat_query(n->context, &seat) && seat.running && seat.seat >= 0) return seat.seat;
  }
  // The typed nickname comes first, and the host's local nickname is used only when the field is
  // empty.
  const char *nick = s->nickname[0] ? s->nickname : (n->local_nickname ? n->local_nickname(n->context) : nullptr);
  if (nick && *nick && n->peer_count && n->peer_query) {
    int count = n->peer_count(n->context);
    for (int i = 0; i < count; ++i) {
      LauncherNetplayPeer peer;
      std::memset(&peer, 0, sizeof peer);
      if (!n->peer_query(n->context, i, &peer)) continue;
      // Forces a terminator so the strcmp below cannot run past the name array.
      peer.name[sizeof peer.name - 1] = 0;
      // A peer without a seat number counts by its place in the list. Seats are zero-based here,
      // and the card title adds 1.
      if (std::strcmp(peer.name, nick) == 0) return peer.seat >= 0 ? peer.seat : i;
    }
  }
  // Reached only when no seat was found: the host is asked to refresh, and this call still answers
  // 0, which the title shows as 1.
  if (n->refresh) n->refresh(n->context);
  return 0;
}

bool has_analog_picture(const LauncherState *s) {
  return s->profile && s->profile->pad_picture_analog && s->profile->pad_picture_analog[0];
}

// Picks the picture for the player's current mode and centres it in the given width. The analog
// pictures are considered only when has_analog_picture is true, which also guarantees the profile
// read below is not null.
void draw_picture(const LauncherState *s, int p, float w) {
  const LauncherTexture *pic = &launcher_pad_picture;
  if (has_analog_picture(s)) {
    bool no_modes = s->profile->pad_mode_count <= 0;
    // The in-use picture appears for mode 2, or for a keyboard player when the profile lists no
    // modes.
    bool in_use = (s->settings.source[p] == 1 && no_modes) || s->settings.pad_mode[p] == 2;
    pic = in_use ? &launcher_pad_picture_analog_used : &launcher_pad_picture_analog;
  }
  float dw = 120.0f;
  // Works out the fitted width in a 120 by 78 box: a 100 by 156 picture scales by 0.5 to 50 wide,
  // and in a 300-wide card it is shifted 125. A missing or zero-sized picture keeps 120, which
  // avoids dividing by zero.
  if (pic->texture && pic->width > 0 && pic->height > 0)
    dw = float(pic->width) * std::min(120.0f / float(pic->width), 78.0f / float(pic->height));
  float x = ImGui::GetCursorPosX() + std::max(0.0f, (w - dw) * 0.5f);
  ImGui::SetCursorPosX(x);
  ui_image_fit(*pic, 120.0f, 78.0f);
}

// Pushes exactly four colours, so each caller must pop four after its button.
void push_button_colours(const ImVec4 &normal, const ImVec4 &hovered, const ImVec4 &active, const ImVec4 &text) {
  ImGui::PushStyleColor(ImGuiCol_Button, normal);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, active);
  ImGui::PushStyleColor(ImGuiCol_Text, text);
}

bool guid_in(const DeviceEntry *list, int n, const char *guid) {
  for (int i = 0; i < n; ++i)
    if (std::strcmp(list[i].guid, guid) == 0) return true;
  return false;
}

// Returns the first live row with this guid, or null for an empty guid or no gamepad list. The
// pointer refers into s->gamepads, so it holds only as long as that array does.
const LauncherGamepadRow *live_by_guid(const LauncherState *s, const char *guid) {
  if (!s->gamepads || !guid || !*guid) return nullptr;
  for (int i = 0; i < s->gamepad_count; ++i)
    if (std::strncmp(s->gamepads[i].guid, guid, sizeof s->gamepads[i].guid) == 0) return &s->gamepads[i];
  return nullptr;
}

// Appends a device unless the list is full, the guid is empty or the guid is already listed. The
// first entry for a guid wins, so the order of calls in merged_devices decides which name and id
// are shown.
void add_device(DeviceEntry *list, int &n, const char *guid, const char *name, int32_t id, bool connected) {
  if (n >= kMaxDevices || !guid || !*guid || guid_in(list, n, guid)) return;
  DeviceEntry &e = list[n++];
  std::snprintf(e.guid, sizeof e.guid, "%s", guid);
  std::snprintf(e.name, sizeof e.name, "%s", ui_text(name));
  e.id = id;
  e.connected = connected;
}

// The remembered, stored and live gamepads of every console but the NES.
int merged_devices(const LauncherState *s, int p, DeviceEntry *list) {
  int n = 0;
  if (launcher_profile_is(s, "psx")) {
    int count = binds_psx_pad_count();
    for (int i = 0; i < count && n < kMaxDevices; ++i) {
      char guid[48] = {0}, name[64] = {0};
      if (!binds_psx_pad_at(i, guid, sizeof guid, name, sizeof name)) continue;
      const LauncherGamepadRow *live = live_by_guid(s, guid);
      // Stays -1 for a remembered pad that is not plugged in.
      int32_t id = -1;
      if (live) {
        id = live->instance_id;
        char live_name[sizeof live->name];
        launcher_text_copy_bounded(live_name, sizeof live_name, live->name, sizeof live->name);
        // The live name replaces the remembered one unless the user's custom name exists or the
        // live name is just the generic "Gamepad".
        if (!binds_psx_pad_name_is_custom(guid) && std::strcmp(live_name, "Gamepad") != 0)
          launcher_text_copy_bounded(name, sizeof name, live_name, sizeof live_name);
      }
      add_device(list, n, guid, name, id, live != nullptr);
    }
  }
  // Source 2 is a gamepad. The stored pad is listed even when unplugged, so the player's current
  // choice does not vanish from the list.
  if (s->settings.source[p] == 2) {
    char guid[41];
    std::snprintf(guid, sizeof guid, "%s", s->settings.pad_guid[p]);
    const LauncherGamepadRow *live = live_by_guid(s, guid);
    add_device(list, n, guid, s->pad_name[p], live ? live->instance_id : s->pad_instance_id[p], live != nullptr);
  }
  // Adds the plugged-in pads not listed yet; those already added above are dropped by guid.
  if (s->gamepads) {
    for (int i = 0; i < s->gamepad_count; ++i) {
      char guid[49], name[65];
      std::snprintf(guid, sizeof guid, "%s", s->gamepads[i].guid);
      std::snprintf(name, sizeof name, "%s", s->gamepads[i].name);
      add_device(list, n, guid, name, s->gamepads[i].instance_id, true);
    }
  }
  return n;
}

// Checks the other active seats only. Seats past launcher_player_slots, and seats whose source is
// not a gamepad, do not block a pad even if they still hold its guid.
bool guid_used_by_other(const LauncherState *s, int p, const char *guid) {
  int slots = launcher_player_slots(s);
  for (int q = 0; q < slots && q < kLauncherPlayers; ++q) {
    if (q == p || s->settings.source[q] != 2) continue;
    if (std::strncmp(s->settings.pad_guid[q], guid, sizeof s->settings.pad_guid[q]) == 0) return true;
  }
  return false;
}

// Does nothing when no picker is installed. The callbacks passed in test the path for null before
// using it, so a null result leaves the state unchanged.
void run_picker(LauncherState *s, const char *title, const char *const *patterns, int count, const char *description,
                const std::function<void(const char *)> &done) {
  if (!launcher_section_picker) return;
  SectionPickRequest r{0, title, patterns, count, description};
  launcher_section_picker(s, r, done);
}

}  // namespace

// Null means no body for this port, either because the kind is out of range or because its row has
// none. The pak page uses that to leave the port out.
LauncherPakBodyFn launcher_pak_body(const LauncherState *s, int port) {
  int kind = launcher_pak_kind(s, port);
  return (kind >= 0 && kind < kLauncherPakKinds) ? launcher_pak_kinds[kind].body : nullptr;
}

// Draws one player's card at the given width. The clamped index also goes into the frame id and
// the ImGui id, so widgets with equal labels on different cards stay apart.
void launcher_draw_player_card(LauncherState *s, const LauncherTheme *theme, int player, float width) {
  int p = clamp_player(player);
  char id[16];
  std::snprintf(id, sizeof id, "player%d", p);
  section_frame_begin(id, true, false, 0.0f, width, true);
  ImGui::PushID(p);
  float w = ImGui::GetContentRegionAvail().x;

  char title[64];
  // Only the first card shows a netplay seat: a zero-based seat of 2 reads "PLAYER 3 / NETPLAY".
  if (p == 0 && s->netplay_seat_supported)
    std::snprintf(title, sizeof title, "%s %d / %s", "PLAYER", netplay_seat(s) + 1, "NETPLAY");
  else
    std::snprintf(title, sizeof title, "%s %d", "PLAYER", p + 1);
  ui_section_header(title);

  draw_picture(s, p, w);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));

  if (s->pad_modes_analog && s->pad_modes_digital) {
    launcher_draw_pad_modes(s, theme, p, w);
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
  }

  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##src", ui_text(launcher_controller_label(s, p)))) {
    launcher_draw_source_list(s, p);
    ImGui::EndCombo();
  }
  ImGui::Dummy(ImVec2(0.0f, 4.0f));

  float spacing = ImGui::GetStyle().ItemSpacing.x;
  float half = (w - spacing) * 0.5f;
  if (ImGui::Button("Configure", ImVec2(half, 32.0f))) launcher_open_controller_config(s, p);
  ImGui::SameLine();
  {
    bool connected = s->settings.source[p] != 0;
    const char *text = connected ? "connected" : "not assigned";
    ImVec2 ts = ImGui::CalcTextSize(text);
    // Dot width 10, gap 8 and the text form one centred group. With half at 150 and text 72 wide,
    // the group is 90 wide and starts 30 in, so the dot is centred at 35 and the text begins at
    // 48.
    float content = 10.0f + 8.0f + ts.x;
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float x = pos.x + std::max(0.0f, (half - content) * 0.5f);
    float cy = pos.y + 16.0f;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    ImU32 col = ImGui::GetColorU32(connected ? theme->good : theme->muted);
    if (connected)
      dl->AddCircleFilled(ImVec2(x + 5.0f, cy), 5.0f, col);
    else
      dl->AddCircle(ImVec2(x + 5.0f, cy), 5.0f, col, 0, 1.5f);
    dl->AddText(ImVec2(x + 18.0f, cy - ts.y * 0.5f), col, text);
    // Draw-list shapes take no layout space, so this reserves a cell of the same size as the
    // Configure button beside it.
    ImGui::Dummy(ImVec2(half, 32.0f));
  }

  // Paks belong to console ports, so players beyond the port count get no pak combo.
  if (p < launcher_port_count(s)) {
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    launcher_draw_pak_combo(s, p, w);
  }
  ImGui::PopID();
  section_frame_end();
}

// Draws the tab row and stores a click in launcher_player_tab. The count is held to
// 1..kLauncherPlayers, which keeps the division and the source lookups valid.
void launcher_draw_player_tabs(LauncherState *s, const LauncherTheme *theme, int count) {
  int n = count < 1 ? 1 : (count > kLauncherPlayers ? kLauncherPlayers : count);
  float avail = ImGui::GetContentRegionAvail().x;
  // Shares the row after taking off the 4-pixel gaps: two tabs in 200 get 98 each, while in 400
  // they would get 198 and are capped at 120.
  float bw = std::min(120.0f, (avail - 4.0f * float(n - 1)) / float(n));
  if (bw < 1.0f) bw = 1.0f;
  for (int i = 0; i < n; ++i) {
    if (i > 0) ImGui::SameLine(0, 4.0f);
    char label[40];
    // ImGui builds the id from the "###" part onward, so the tab keeps its identity whatever text
    // stands before it.
    std::snprintf(label, sizeof label, "%s %d###ptab%d", "PLAYER", i + 1, i);
    if (i == launcher_player_tab)
      push_button_colours(theme->highlight, theme->highlight, theme->highlight, theme->highlight_text);
    else
      push_button_colours(theme->button, theme->button_hovered, theme->highlight,
                          s->settings.source[i] != 0 ? theme->text : theme->muted);
    if (ImGui::Button(label, ImVec2(bw, 30.0f))) launcher_player_tab = i;
    // Both branches above pushed four colours, so one pop count serves either. A click shows its
    // highlight from the next frame.
    ImGui::PopStyleColor(4);
  }
}

// Draws one equal-width button per pad mode and stores the chosen mode's value, not its position.
// Modes come from the profile when it lists any, otherwise from a built-in pair.
void launcher_draw_pad_modes(LauncherState *s, const LauncherTheme *theme, int player, float width) {
  int p = clamp_player(player);
  struct Mode {
    int32_t value;
    const char *name;
  } modes[8];
  int n = 0;
  bool listed = s->profile && s->profile->pad_modes && s->profile->pad_mode_count > 0;
  if (listed) {
    // Stops at 8, the size of the array, so further profile modes are not shown.
    for (int i = 0; i < s->profile->pad_mode_count && n < 8; ++i)
      modes[n++] = Mode{s->profile->pad_modes[i].id, ui_text(s->profile->pad_modes[i].label)};
  } else {
    modes[n++] = Mode{1, "Analog"};
    modes[n++] = Mode{2, "D-Pad"};
  }
  float bw = (width - 4.0f * float(n - 1)) / float(n);
  if (bw < 1.0f) bw = 1.0f;
  bool keyboard = s->settings.source[p] == 1;
  for (int i = 0; i < n; ++i) {
    if (i > 0) ImGui::SameLine(0, 4.0f);
    ImGui::PushID(i);
    // With the built-in pair, a keyboard player cannot pick mode 1, so its button is drawn
    // disabled. Modes listed by the profile stay clickable for every source.
    if (keyboard && !listed && modes[i].value == 1) {
      push_button_colours(theme->button, theme->button, theme->button, theme->muted);
      ImGui::BeginDisabled();
      ImGui::Button(modes[i].name, ImVec2(bw, 28.0f));
      ImGui::EndDisabled();
      ImGui::PopStyleColor(4);
    } else {
      if (modes[i].value == s->settings.pad_mode[p])
        push_button_colours(theme->highlight, theme->highlight, theme->highlight, theme->highlight_text);
      else
        push_button_colours(theme->button, theme->button_hovered, theme->highlight, theme->text);
      if (ImGui::Button(modes[i].name, ImVec2(bw, 28.0f))) launcher_set_pad_mode(s, p, modes[i].value);
      ImGui::PopStyleColor(4);
    }
    ImGui::PopID();
  }
}

// Fills an open source combo. Source 0 is none, 1 the keyboard and 2 a gamepad; the value is read
// once, so the marks in this frame show the state from before a click.
void launcher_draw_source_list(LauncherState *s, int player) {
  int p = clamp_player(player);
  bool psx = launcher_profile_is(s, "psx");
  int source = s->settings.source[p];

  if (ImGui::Selectable("None", source == 0)) {
    launcher_set_controller_slot(s, p, 0, 0, nullptr, nullptr);
    if (psx) binds_refresh_all_labels(s);
  }

  // Only the first player can get the mouse variant, and then two keyboard entries replace the
  // single one.
  if (p == 0 && s->keyboard_mouse_supported) {
    if (ImGui::Selectable("Keyboard + Mouse", source == 1 && s->settings.keyboard_mouse))
      launcher_set_keyboard_mouse(s, 1);
    if (ImGui::Selectable("Keyboard", source == 1 && !s->settings.keyboard_mouse)) launcher_set_keyboard_mouse(s, 0);
  } else {
    if (ImGui::Selectable("Keyboard", source == 1)) {
      launcher_set_controller_slot(s, p, 1, 0, nullptr, nullptr);
      if (psx) binds_refresh_all_labels(s);
    }
  }

  // This console skips the merged list and shows live rows only, one per connected pad, so two
  // pads sharing a guid both appear.
  if (launcher_profile_is(s, "nes")) {
    int count = s->gamepads ? s->gamepad_count : 0;
    if (count <= 0) {
      ImGui::BeginDisabled();
      ImGui::Selectable("(no gamepad connected)", false);
      ImGui::EndDisabled();
      return;
    }
    for (int i = 0; i < count; ++i) {
      const LauncherGamepadRow &row = s->gamepads[i];
      char guid[49], name[65];
      std::snprintf(guid, sizeof guid, "%s", row.guid);
      std::snprintf(name, sizeof name, "%s", row.name);
      bool selected = false;
      if (source == 2) {
        // The stored instance is offset by one so that 0 can mean unset: a pad with instance 3
        // matches a stored 4. When unset, the guid decides, which may mark several equal pads.
        if (s->settings.pad_instance[p] != 0)
          selected = s->settings.pad_instance[p] == row.instance_id + 1;
        else
          selected = std::strncmp(s->settings.pad_guid[p], guid, sizeof s->settings.pad_guid[p]) == 0;
      }
      ImGui::PushID(i);
      if (ImGui::Selectable(name[0] ? name : "Controller", selected))
        launcher_set_controller_slot(s, p, 2, row.instance_id, name, guid);
      ImGui::PopID();
    }
    return;
  }

  // One buffer is shared by every call and refilled each time, so its entries must not be kept
  // past the next merge.
  static DeviceEntry list[kMaxDevices];
  int n = merged_devices(s, p, list);
  if (n == 0) {
    ImGui::BeginDisabled();
    ImGui::Selectable("(no gamepad connected)", false);
    ImGui::EndDisabled();
    return;
  }
  for (int i = 0; i < n; ++i) {
    const DeviceEntry &e = list[i];
    const char *shown = (e.name[0] == 0 || std::strcmp(e.name, "Gamepad") == 0) ? "Controller" : e.name;
    char label[96];
    if (e.connected)
      std::snprintf(label, sizeof label, "%s", shown);
    else
      std::snprintf(label, sizeof label, "%s %s", shown, "(disconnected)");
    bool selected = source == 2 && std::strncmp(s->settings.pad_guid[p], e.guid, sizeof s->settings.pad_guid[p]) == 0;
    // A pad held by another active player is shown but disabled, which keeps one pad from driving
    // two seats through this list.
    bool taken = guid_used_by_other(s, p, e.guid);
    ImGui::PushID(i);
    if (taken) ImGui::BeginDisabled();
    bool chosen = ImGui::Selectable(label, selected);
    if (taken) ImGui::EndDisabled();
    ImGui::PopID();
    if (chosen && !taken) {
      DeviceEntry pick = e;  // the list is rebuilt by the calls below
      launcher_set_controller_slot(s, p, 2, pick.id, pick.name, pick.guid);
      // The slot is set first, then the saved bindings are applied for it, and the labels are
      // refreshed last so they follow both changes.
      if (psx) binds_apply_saved_pad_psx(s, p);
      // This call takes a player number counted from 1, unlike the one above, so the first player
      // is passed as 1.
      if (launcher_profile_is(s, "snes")) binds_apply_saved_pad_snes(s, p + 1);
      if (psx || launcher_profile_is(s, "snes") || launcher_profile_is(s, "n64")) binds_refresh_all_labels(s);
    }
  }
}

// Lets the player choose between no pak and a Transfer Pak. A kind above 1 is shown as "None" in
// the closed combo.
void launcher_draw_pak_combo(LauncherState *s, int player, float width) {
  int p = clamp_player(player);
  int kind = launcher_pak_kind(s, p);
  ImGui::PushID("pak");
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##pakkind", pak_kind_name(kind > 1 ? 0 : kind))) {
    // The setter is a toggle, so it runs only when the click would change the kind. Both entries
    // test the kind read at the top, so picking the current one does nothing.
    if (ImGui::Selectable("None", kind != 1) && kind == 1) launcher_toggle_tpak(s, p);
    if (ImGui::Selectable("Transfer Pak", kind != 0) && kind == 0) launcher_toggle_tpak(s, p);
    ImGui::EndCombo();
  }
  ImGui::PopID();
}

// Lays out a card for each of the first four ports that has a pak body, in as many equal columns
// as fit. With no such port it draws nothing.
void launcher_page_tpak(LauncherState *s, const LauncherTheme *theme) {
  int ports[4];
  int n = 0;
  int count = std::min(launcher_port_count(s), 4);
  for (int i = 0; i < count; ++i)
    if (launcher_pak_body(s, i)) ports[n++] = i;
  if (n == 0) return;
  float g = theme->label_gap;
  float c = ImGui::GetContentRegionAvail().x;
  // Solves k * 300 + (k - 1) * g <= c for k. With c 640 and g 16 that is 656 / 316, so two
  // columns, each (640 - 16) / 2 = 312 wide.
  int k = std::max(1, int(std::floor((c + g) / (g + 300.0f))));
  if (k > n) k = n;
  float w = (c - float(k - 1) * g) / float(k);
  if (w < 1.0f) w = c;
  for (int i = 0; i < n; ++i) {
    // Cards after the first in a row stay on its line; each later row starts after a vertical gap.
    if (i % k != 0)
      ImGui::SameLine(0, g);
    else if (i > 0)
      ImGui::Dummy(ImVec2(0.0f, g));
    launcher_draw_pak_card(s, theme, ports[i], w);
  }
}

// Nests two frames under different ids, with a transparent child background pushed around both.
// The ends and the pop run in reverse order of the begins, and a port without a body shows only
// its header.
void launcher_draw_pak_card(LauncherState *s, const LauncherTheme *theme, int port, float width) {
  char outer[16], inner[16];
  std::snprintf(outer, sizeof outer, "pk%d", port);
  std::snprintf(inner, sizeof inner, "pak%d", port);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  section_frame_begin(outer, true, false, 0.0f, width, false);
  section_frame_begin(inner, true, false, 0.0f, 0.0f, true);
  ImGui::PushID(port);
  int kind = launcher_pak_kind(s, port);
  ui_player_header(port, pak_kind_name(kind));
  LauncherPakBodyFn body = launcher_pak_body(s, port);
  if (body) body(s, theme, port);
  ImGui::PopID();
  section_frame_end();
  section_frame_end();
  ImGui::PopStyleColor();
}

// Places the cartridge picture on the left and text and buttons in a column 100 to its right, all
// by offsets from the starting cursor. The port must be 0..3, since it indexes the per-port
// cartridge arrays; other values draw nothing.
void launcher_draw_tpak(LauncherState *s, const LauncherTheme *theme, int port) {
  if (port < 0 || port > 3) return;
  const int i = port;
  float cwid = std::min(ImGui::GetContentRegionAvail().x, 420.0f);
  // The right column is what remains after the offset, but at least 80: a 420-wide card leaves
  // 320, and a 150-wide one gets 80 instead of 50.
  float t = std::max(80.0f, cwid - 100.0f);
  ImVec2 o = ImGui::GetCursorPos();
  const bool cart = s->settings.tpak_rom_path[i][0] != 0;
  const bool valid = s->tpak_info_valid[i] != 0;
  const TpakInfo &info = s->tpak_info[i];
  const float x0 = o.x + 100.0f;

  ImGui::SetCursorPos(o);
  ui_image_fit(launcher_cart_picture, 88.0f, 112.0f);

  ImGui::SetCursorPos(ImVec2(x0, o.y));
  // Kinds 1..4 pick their own icon; an empty slot, unread info or any other kind uses icon 0,
  // which keeps the index inside the five-entry array.
  int kind = (cart && valid && info.kind >= 1 && info.kind <= 4) ? info.kind : 0;
  ui_image_fit(launcher_tpak_icons[kind], 28.0f, 28.0f);

  char fitted[160];
  char title[128];
  if (!cart) {
    std::snprintf(title, sizeof title, "%s", "Empty");
  } else {
    char info_title[65];
    std::snprintf(info_title, sizeof info_title, "%s", info.title);
    // Prefers the title from the cartridge info and falls back to the file name when the info is
    // invalid or has no title.
    std::snprintf(title, sizeof title, "%s", (valid && info_title[0]) ? info_title : base_name(s->settings.tpak_rom_path[i]));
  }
  ImGui::SetCursorPos(ImVec2(x0 + 32.0f, o.y + 2.0f));
  ImGui::TextColored(cart ? theme->text : theme->muted, "%s", ui_fit_text(title, t - 32.0f, fitted, 128));

  char line[160];
  if (!cart) {
    std::snprintf(line, sizeof line, "%s", "No cartridge");
  } else {
    char save_name[49], save_id[33];
    std::snprintf(save_name, sizeof save_name, "%s", info.save_name);
    std::snprintf(save_id, sizeof save_id, "%s", info.save_id);
    if (!valid || !save_name[0])
      std::snprintf(line, sizeof line, "%s", "No save data");
    else if (save_id[0])
      std::snprintf(line, sizeof line, "%s  \xC2\xB7  ID %s", save_name, save_id);
    else
      std::snprintf(line, sizeof line, "%s", save_name);
  }
  ImGui::SetCursorPos(ImVec2(x0 + 32.0f, o.y + 2.0f + ImGui::GetFontSize() + 4.0f));
  ImGui::TextColored(theme->muted, "%s", ui_fit_text(line, t - 32.0f, fitted, 128));

  ImGui::SetCursorPos(ImVec2(x0, o.y + 48.0f));
  if (ImGui::Button(cart ? "Change cartridge..." : "Insert cartridge...", ImVec2(t, 28.0f))) {
    // Static, so the pattern array stays valid after this function returns. The callback likewise
    // holds the state pointer and port by value.
    static const char *const kPatterns[] = {"*.gb", "*.gbc"};
    run_picker(s, "Select Game Boy cartridge", kPatterns, 2, "Game Boy cartridge (.gb .gbc)",
               [s, i](const char *path) {
                 if (path) launcher_set_tpak_rom(s, i, path);
               });
  }
  if (!cart) {
    // Moves below the 112-high picture before leaving, and the empty item makes ImGui count that
    // height towards the card.
    ImGui::SetCursorPos(ImVec2(o.x, std::max(ImGui::GetCursorPosY(), o.y + 112.0f)));
    ImGui::Dummy(ImVec2(0, 0));
    return;
  }
  ImGui::SetCursorPos(ImVec2(x0, o.y + 80.0f));
  if (ImGui::Button("Remove", ImVec2(t, 26.0f))) {
    launcher_tpak_remove(s, i);
    // If removal left the port without a pak, the toggle puts the Transfer Pak back, so the card
    // stays as an empty pak instead of disappearing.
    if (launcher_pak_kind(s, i) == 0) launcher_toggle_tpak(s, i);
  }
  // Starts 10 below the picture's 112-high box, so the save rows can use the full card width.
  ImGui::SetCursorPos(ImVec2(o.x, o.y + 122.0f));
  ImGui::TextColored(theme->muted, "%s", "Battery save");
  const char *save = s->settings.tpak_save_path[i];
  // Shows only the file name of a chosen save, cut to the card width, or the default text when no
  // path is stored.
  ImGui::TextUnformatted(ui_fit_text(save[0] ? base_name(save) : "Default (runtime chooses)", cwid, fitted, 160));
  float spacing = ImGui::GetStyle().ItemSpacing.x;
  float half = (cwid - spacing) * 0.5f;
  if (ImGui::Button("Browse save...", ImVec2(half, 26.0f))) {
    static const char *const kPatterns[] = {"*.srm"};
    run_picker(s, "Select battery save", kPatterns, 1, "Game Boy battery save (.srm)", [s, i](const char *path) {
      if (path) launcher_set_tpak_save(s, i, path);
    });
  }
  ImGui::SameLine(0, spacing);
  if (ImGui::Button("Use default", ImVec2(half, 26.0f))) launcher_set_tpak_save(s, i, "");
}
