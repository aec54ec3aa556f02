/*
 * Binds SDL controllers and unmapped joysticks to player slots and turns their input into
 * commands. Opening a device puts it in a free slot under its instance id, and
 * input_handle_pad_event later finds the slot by that id. Buttons and triggers then go through
 * pad_button, which sets bits in g_host_pads or calls host_command, while the stick only updates
 * the direction kept in its slot. The code also parses pad gestures from configuration text and
 * drives a virtual self-test pad, which shuts out other devices while it is attached.
 */
#include "host/gamepad.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/commands.h"
#include "host/config.h"
#include "host/keybinds.h"

// Free from the start (instance -1): instance 0 is a real SDL device.
#define QM_FREE_PAD_SLOT(p) {0, -1, nullptr, 0, p, 0, {}, 0, 0}
GamepadSlot g_pad_slots[kPadSlots] = {QM_FREE_PAD_SLOT(0), QM_FREE_PAD_SLOT(1), QM_FREE_PAD_SLOT(2),
                                      QM_FREE_PAD_SLOT(3), QM_FREE_PAD_SLOT(4), QM_FREE_PAD_SLOT(5),
                                      QM_FREE_PAD_SLOT(6), QM_FREE_PAD_SLOT(7)};
#undef QM_FREE_PAD_SLOT
// Each pin holds an SDL instance id plus one, so 0 means no pin and instance 0 can still be
// pinned.
int32_t pad_pins[kPadSlots];
PadGesture g_rewind_gesture;
PadGesture g_launcher_gesture;

namespace {

// While this is set, the open functions refuse every other device.
SDL_Joystick *g_selftest;
int g_selftest_index = -1;

// The player number has to survive the wipe, because pad_button uses it to choose the player's
// block of mappings.
void slot_clear(GamepadSlot *s, int player) {
  memset(s, 0, sizeof *s);
  s->instance = -1;
  s->player = (uint8_t)player;
}

// Clamps the configured count to 2 through 8, so 0 gives 2 and 12 gives 8. The open functions
// index slots below this count.
int player_count() {
  int n = config_players();
  return n < 2 ? 2 : n > 8 ? 8 : n;
}

bool slot_free(int player) { return g_pad_slots[player].instance == -1; }

bool is_selftest_instance(SDL_JoystickID instance) {
  return g_selftest && SDL_JoystickInstanceID(g_selftest) == instance;
}

// The slot's held buttons that started a command are released, then the slot
// forgets the device.
void slot_remove(GamepadSlot *s) {
  // This must run before the slot is cleared: pad_button needs the held bits and the remembered
  // commands to end what each button started.
  for (int b = 0; b < kPadButtonCount; b++)
    if ((s->held & (1u << b)) && s->commands[b]) pad_button(s, b, false);
  // Only raw slots store a joystick handle; for a mapped controller the pointer stays null.
  if (s->raw && s->joystick) SDL_JoystickClose(s->joystick);
  slot_clear(s, s->player);
}

void list_and_open() {
  // SDL returns a negative count on error; the loop is then skipped and the log shows 0.
  const int count = SDL_NumJoysticks();
  const uint8_t *en = g_config.enable_gamepad;
  printf("[Gamepad] SDL reports %d joystick(s). enable_gamepad=[%d,%d,%d,%d,%d]\n", count < 0 ? 0 : count,
         en[0], en[1], en[2], en[3], en[4]);
  for (int i = 0; i < count; i++) {
    const char *name = SDL_JoystickNameForIndex(i);
    printf("[Gamepad]   #%d name=%s is_game_controller=%d\n", i, name ? name : "(null)",
           SDL_IsGameController(i) ? 1 : 0);
    fflush(stdout);
    input_open_gamepad(i);
  }
  if (count <= 0) {
#ifdef _WIN32
    printf("[Gamepad] No joysticks detected. On Windows, plug controller in BEFORE launching, or "
           "check that XInput drivers are installed.\n");
#else
    printf("[Gamepad] No joysticks detected.\n");
#endif
  }
  fflush(stdout);
}

}  // namespace

// With "0" SDL reports face buttons by position, not by printed label, so a mapping stays in the
// same physical place on pads with A and B swapped.
void input_set_hints() { SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0"); }

void input_slots_clear() {
  for (int i = 0; i < kPadSlots; i++) slot_clear(&g_pad_slots[i], i);
}

GamepadSlot *pad_slot_by_instance(int32_t instance) {
  // Free slots hold -1, so a negative id would otherwise match one of them.
  if (instance < 0) return nullptr;
  for (auto &s : g_pad_slots)
    if (s.instance == instance) return &s;
  return nullptr;
}

// True when the player's slot is reserved for a different controller that is connected now. With
// pin 4, instance 5 is turned away while instance 3 is present; once instance 3 is gone, the pin
// blocks nobody.
bool pad_pinned_elsewhere(int player, int32_t instance) {
  if (player < 0 || player >= kPadSlots) return false;
  const int32_t pin = pad_pins[player];
  if (pin == 0 || pin == instance + 1) return false;
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; i++)
    if (SDL_IsGameController(i) && SDL_JoystickGetDeviceInstanceID(i) == pin - 1) return true;
  return false;
}

void input_open_gamepads() {
  input_set_hints();
  list_and_open();
}

void input_open_gamepad(int device_index) {
  // The raw path returns at once for mapped controllers, so the two open functions cannot call
  // each other endlessly.
  if (!SDL_IsGameController(device_index)) {
    input_open_raw_joystick(device_index);
    return;
  }
  SDL_GameController *gc = SDL_GameControllerOpen(device_index);
  if (!gc) {
    fprintf(stderr, "Could not open gamepad %d: %s\n", (int)SDL_JoystickGetDeviceInstanceID(device_index),
            SDL_GetError());
    return;
  }
  const SDL_JoystickID instance = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gc));
  const bool selftest = is_selftest_instance(instance);
  // A device can arrive twice, from the scan and from its added event. SDL counts opens, so this
  // close drops only the extra reference and the slot's device keeps working.
  if (pad_slot_by_instance(instance) || (g_selftest && !selftest)) {
    SDL_GameControllerClose(gc);
    return;
  }
  const int n = player_count();
  int found = -1;
  // A slot pinned to this very device wins over SDL's player index and over the lowest free slot.
  for (int j = 0; j < n && found < 0; j++)
    if (g_config.enable_gamepad[j] && pad_pins[j] == instance + 1 && slot_free(j)) found = j;
  if (found < 0) {
    int sdl_player = selftest ? 0 : SDL_GameControllerGetPlayerIndex(gc);
    // 255 fails the c < n test below, so a pad without a player index falls through to the lowest
    // suitable slot.
    if (sdl_player < 0) sdl_player = 255;
    // SDL's own choice is tried first, then the slots in order: index 2 gives 2, 0, 1, 2 and so
    // on. Trying 2 again is harmless.
    int order[1 + kPadSlots] = {sdl_player, 0, 1, 2, 3, 4, 5, 6, 7};
    for (int c : order) {
      if (c < n && g_config.enable_gamepad[c] && slot_free(c) && !pad_pinned_elsewhere(c, instance)) {
        found = c;
        break;
      }
    }
  }
  if (found < 0) return;  // stays open, unassigned
  const char *name = SDL_GameControllerName(gc);
  printf("Found controller '%s' assigning to player %d\n", name ? name : "(null)", found + 1);
  fflush(stdout);
  GamepadSlot *s = &g_pad_slots[found];
  slot_clear(s, found);
  s->instance = instance;
}

void input_open_raw_joystick(int device_index) {
  if (SDL_IsGameController(device_index)) return;
  SDL_Joystick *j = SDL_JoystickOpen(device_index);
  if (!j) {
    fprintf(stderr, "Could not open raw joystick %d: %s\n", (int)SDL_JoystickGetDeviceInstanceID(device_index),
            SDL_GetError());
    return;
  }
  const SDL_JoystickID instance = SDL_JoystickInstanceID(j);
  if (pad_slot_by_instance(instance) || (g_selftest && !is_selftest_instance(instance))) {
    SDL_JoystickClose(j);
    return;
  }
  const int n = player_count();
  // Takes the lowest enabled free slot. A pin for another connected controller blocks a slot, but
  // a pin for this joystick earns no preference.
  for (int p = 0; p < n; p++) {
    if (g_config.enable_gamepad[p] && slot_free(p) && !pad_pinned_elsewhere(p, instance)) {
      GamepadSlot *s = &g_pad_slots[p];
      slot_clear(s, p);
      s->joystick = j;
      s->raw = 1;
      s->instance = instance;
      const char *name = SDL_JoystickName(j);
      printf("Found unmapped raw joystick '%s' assigning to player %d\n", name ? name : "(null)", p + 1);
      fflush(stdout);
      return;
    }
  }
  SDL_JoystickClose(j);
}

// Starts again from the devices present now. The slots must be emptied before listing, or devices
// still assigned would be refused as duplicates.
void input_rescan_gamepads() {
  for (int i = 0; i < kPadSlots; i++) {
    GamepadSlot *s = &g_pad_slots[i];
    if (s->raw && s->joystick) SDL_JoystickClose(s->joystick);
    slot_clear(s, i);
  }
  // The slots were cleared without sending releases through pad_button, so the controller words
  // are zeroed here; otherwise a button held during the rescan would stay down.
  g_host_pads.pad12 = 0;
  for (auto &w : g_host_pads.pad) w = 0;
  list_and_open();
}

// Returns true for each pad event type listed, even when no slot uses it. SDL sends joystick
// events for mapped controllers as well, so the joystick cases check raw to avoid handling one
// press twice.
bool input_handle_pad_event(const SDL_Event *e) {
  GamepadSlot *s;
  switch (e->type) {
    case SDL_JOYAXISMOTION:
      s = pad_slot_by_instance(e->jaxis.which);
      if (s && s->raw) pad_axis(s, e->jaxis.axis, e->jaxis.value);
      return true;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
      s = pad_slot_by_instance(e->jbutton.which);
      if (s && s->raw && e->jbutton.button <= 14)
        pad_button(s, e->jbutton.button, e->type == SDL_JOYBUTTONDOWN);
      return true;
    case SDL_JOYDEVICEADDED:
      input_open_raw_joystick(e->jdevice.which);  // a device index
      return true;
    case SDL_JOYDEVICEREMOVED:
      // On removal SDL passes the instance id here, unlike the device index it passes on arrival.
      s = pad_slot_by_instance(e->jdevice.which);
      if (s && s->raw) slot_remove(s);
      return true;
    case SDL_CONTROLLERAXISMOTION:
      s = pad_slot_by_instance(e->caxis.which);
      if (s) pad_axis(s, e->caxis.axis, e->caxis.value);
      return true;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      s = pad_slot_by_instance(e->cbutton.which);
      if (s && e->cbutton.button <= 14) pad_button(s, e->cbutton.button, e->type == SDL_CONTROLLERBUTTONDOWN);
      return true;
    case SDL_CONTROLLERDEVICEADDED:
      input_open_gamepad(e->cdevice.which);  // a device index
      return true;
    case SDL_CONTROLLERDEVICEREMOVED:
      s = pad_slot_by_instance(e->cdevice.which);
      if (s) slot_remove(s);
      return true;
    default:
      return false;
  }
}

// Turns a stick position into direction bits: 0x10 up, 0x20 down, 0x40 left, 0x80 right, with two
// bits set on a diagonal. Positive y points down, as in SDL.
uint8_t pad_stick_direction(int x, int y, int deadzone) {
  // 64 bits are needed: both axes at -32768 sum to 2147483648, one more than a 32-bit int holds.
  const int64_t d2 = (int64_t)x * x + (int64_t)y * y;
  if (d2 < (int64_t)deadzone * deadzone) return 0;
  if (d2 == 0) return 0;  // a centred stick points nowhere, even without a dead zone
  const float fx = (float)x, fy = (float)y, b = 0.596227f;
  const int q = x < 0 ? 2 : (y < 0 ? 4 : 0);
  // The ratio below approximates the angle within a quarter turn without trigonometry, running
  // from 0 on the x axis to 1 on the y axis.
  const float t = std::fabs(b * fx * fy);
  const float n = fy * fy + t;
  float a = n / (fx * fx + t + n + 0.000001f);
  if ((x < 0) != (y < 0)) a = -a;
  const int o = (int)((q + a) * 64 + 0.5f);  // quarter turns: 0 right, 1 down, 2 left, 3 up
  static const uint8_t kSector[8] = {0x10, 0x90, 0x80, 0xA0, 0x20, 0x60, 0x40, 0x50};
  // A full turn is 256 units and each sector spans 32; adding 80 centres the sectors on their
  // directions. Straight right gives 0, then 80 / 32 = 2, which is 0x80. Straight up gives 192,
  // then 272 % 256 = 16 and sector 0, which is 0x10.
  return kSector[(((o + 80) % 256 + 256) % 256) / 32];
}

void pad_axis(GamepadSlot *s, int axis, int value) {
  if (!s) return;
  if (axis == 4 || axis == 5) {
    const int button = axis == 4 ? kPadButtonL2 : kPadButtonR2;
    // Two thresholds stop a trigger from chattering: between 12000 and 15999 it keeps its last
    // state.
    if (value >= 16000) pad_button(s, button, true);
    else if (value < 12000) pad_button(s, button, false);
    return;
  }
  if (axis == 0) s->axis_x = (int16_t)value;
  else if (axis == 1) s->axis_y = (int16_t)value;
  else return;
  s->stick = pad_stick_direction(s->axis_x, s->axis_y, g_config.gamepad_deadzone);
}

void pad_button(GamepadSlot *s, int button, bool pressed) {
  if (!s || button < 0 || button >= kPadButtonCount) return;
  const uint32_t bit = 1u << button;
  // Repeated reports of the same state stop here. Triggers rely on this, since each axis event
  // calls in again.
  if (((s->held & bit) != 0) == pressed) return;
  s->held ^= bit;
  uint16_t cmd;
  if (pressed) {
    // The held mask already includes this button, so the lookup sees the whole chord. The result
    // is remembered for the release.
    cmd = (uint16_t)padmap_lookup(s->player * kPadButtonCount + button, s->held);
    s->commands[button] = cmd;
  } else {
    cmd = s->commands[button];  // a chord released in another order ends the same command
  }
  if (cmd == 0) return;
  // Commands 1 to 24 share one word, 12 per player: command 13 and up are shifted 12 bits higher.
  if (cmd <= 24) {
    const uint32_t b = (uint32_t)command_button_bit(cmd) << (cmd >= 13 ? 12 : 0);
    if (pressed) g_host_pads.pad12 |= b;
    else g_host_pads.pad12 &= ~b;
  } else if (cmd >= 81 && cmd <= 152) {
    const int p = command_player_index(cmd);
    const uint16_t b = command_button_bit(cmd);
    if (pressed) g_host_pads.pad[p] |= b;
    else g_host_pads.pad[p] &= (uint16_t)~b;
  } else if (!g_host_flags.modal_overlay) {
    host_command(cmd, pressed);
  }
}

// Parses names joined by plus signs, such as "l+r3", and returns how many were recognised, or -1
// if one was unknown. The match is case-sensitive, so callers pass lower case. Both masks are
// written even on failure, and either pointer may be null.
int gesture_parse_buttons(const char *text, uint16_t *snes_bits, uint32_t *pad_bits, const char *log_name,
                          const char *key) {
  static const struct {
    const char *name;
    uint16_t bit;
  } kNames[] = {{"b", 0x1},       {"y", 0x2},     {"select", 0x4}, {"back", 0x4},  {"start", 0x8},
                {"up", 0x10},     {"down", 0x20}, {"left", 0x40},  {"right", 0x80}, {"a", 0x100},
                {"x", 0x200},     {"l", 0x400},   {"r", 0x800}};
  uint16_t snes = 0;
  uint32_t pad = 0;
  int count = 0;
  bool bad = false;
  const char *p = text ? text : "";
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '+') p++;
    if (!*p) break;
    char token[24];
    int n = 0;
    while (*p && *p != '+' && *p != ' ' && *p != '\t' && n < 23) token[n++] = *p++;
    token[n] = 0;
    while (*p && *p != '+') p++;  // the rest of the piece separates nothing
    bool known = true;
    // The stick clicks have no SNES bit, so they go in a separate mask numbered like SDL's
    // controller buttons.
    if (!strcmp(token, "r3")) pad |= 1u << 8;
    else if (!strcmp(token, "l3")) pad |= 1u << 7;
    else {
      known = false;
      for (const auto &e : kNames)
        if (!strcmp(token, e.name)) {
          snes |= e.bit;
          known = true;
          break;
        }
    }
    if (known) {
      count++;
    } else {
      fprintf(stderr, "[%s] unknown button \"%s\" in [Controller] %s\n", log_name, token, key);
      bad = true;
    }
  }
  if (snes_bits) *snes_bits = snes;
  if (pad_bits) *pad_bits = pad;
  return bad ? -1 : count;
}

// Null or empty text selects the default, while "none" leaves the gesture zeroed and disabled.
void gesture_parse(PadGesture *g, const char *text, const char *default_text, const char *log_name,
                   const char *key) {
  memset(g, 0, sizeof *g);
  const char *src = (text && *text) ? text : default_text;
  char buf[64];
  snprintf(buf, sizeof buf, "%s", src ? src : "");
  for (char *c = buf; *c; c++) *c = (char)tolower((unsigned char)*c);
  if (!strcmp(buf, "none")) {
    fprintf(stderr, "[%s] pad gesture disabled ([Controller] %s = none)\n", log_name, key);
    return;
  }
  // Fewer than two buttons, or the -1 for an unknown name, rejects the text. Parsing the default
  // then overwrites both masks, so nothing of the rejected gesture remains.
  if (gesture_parse_buttons(buf, &g->buttons, &g->pad_buttons, log_name, key) < 2) {
    fprintf(stderr, "[%s] \"%s\" is not a usable gesture; using %s\n", log_name, buf, default_text);
    char def[64];
    snprintf(def, sizeof def, "%s", default_text ? default_text : "");
    for (char *c = def; *c; c++) *c = (char)tolower((unsigned char)*c);
    gesture_parse_buttons(def, &g->buttons, &g->pad_buttons, log_name, key);
  }
  g->enabled = 1;
}

bool selftest_pad_attach() {
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  // Six axes and fifteen buttons cover what the event handler accepts: stick axes 0 and 1,
  // triggers 4 and 5, and buttons 0 to 14.
  desc.naxes = 6;
  desc.nbuttons = 15;
  desc.name = kSelftestPadName;
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index >= 0) {
    g_selftest = SDL_JoystickOpen(index);
    if (g_selftest) g_selftest_index = index;
    else SDL_JoystickDetachVirtual(index);
  }
  fprintf(stderr, "[overlay_selftest_pad] virtual gamepad %s\n", g_selftest ? "attached" : "FAILED to attach");
  return g_selftest != nullptr;
}

SDL_Joystick *selftest_pad() { return g_selftest; }

void selftest_pad_set_button(int button, bool pressed) {
  if (g_selftest) SDL_JoystickSetVirtualButton(g_selftest, button, pressed ? 1 : 0);
}

void selftest_pad_release_all() {
  for (int b = 0; b < 15; b++) selftest_pad_set_button(b, false);
}

void selftest_pad_detach() {
  if (!g_selftest) return;
  // The id must be read before the handle is closed, as it is the key for finding the device
  // again.
  const SDL_JoystickID instance = SDL_JoystickInstanceID(g_selftest);
  SDL_JoystickClose(g_selftest);
  g_selftest = nullptr;
  // The device index may have moved since attaching: find it again.
  for (int i = 0; i < SDL_NumJoysticks(); i++)
    if (SDL_JoystickGetDeviceInstanceID(i) == instance) {
      // Detaching changes the device list, so the loop must stop here.
      SDL_JoystickDetachVirtual(i);
      break;
    }
  g_selftest_index = -1;
}
