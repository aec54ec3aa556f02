// Gamepads and raw joysticks in eight player slots: opening and assignment,
// their events, the left stick as an 8-way direction with a circular dead
// zone, the triggers as two extra buttons, pad button chords through the pad
// bindings, the pad gestures, and the virtual self-test pad.
//
// SDL2 gives a device index in its added events and an instance id in every
// other joystick and gamepad event; the open functions take the device index.
#pragma once
#include <SDL.h>

#include <cstdint>

constexpr int kPadSlots = 8;
constexpr int kPadButtonCount = 17;  // SDL's 0..14 and the two triggers 15, 16
constexpr int kPadButtonL2 = 15;
constexpr int kPadButtonR2 = 16;

struct GamepadSlot {
  uint32_t held;              // one bit per pad button currently down
  int32_t instance;           // SDL joystick instance id, -1 when free
  SDL_Joystick *joystick;     // raw joysticks only
  uint8_t raw;                // a raw joystick rather than a gamepad
  uint8_t player;             // equals the slot index
  uint8_t stick;              // stick direction as pad word bits (0x10 Up .. 0x80 Right)
  uint16_t commands[kPadButtonCount];  // command chosen when each button was pressed
  int16_t axis_x, axis_y;     // last left-stick values
};
extern GamepadSlot g_pad_slots[kPadSlots];
// SDL instance id + 1 of the pad the launcher pinned to each player, 0 for none.
extern int32_t pad_pins[kPadSlots];

struct PadGesture {
  uint16_t buttons;      // SNES pad bits
  uint32_t pad_buttons;  // pad button bits (L3 = bit 7, R3 = bit 8)
  uint8_t enabled;
  uint8_t latched;       // edge detection of the main loop
};
extern PadGesture g_rewind_gesture;
extern PadGesture g_launcher_gesture;

// Hints to set before SDL starts its gamepad subsystem: face buttons by
// position, not by label.
void input_set_hints();
// Every slot free (instance -1), as at start-up before SDL starts.
void input_slots_clear();

void input_open_gamepads();
void input_open_gamepad(int device_index);
void input_open_raw_joystick(int device_index);
void input_rescan_gamepads();
// True when the event was a joystick or gamepad event (axis, button, added,
// removed) and was handled here.
bool input_handle_pad_event(const SDL_Event *event);
GamepadSlot *pad_slot_by_instance(int32_t instance);
void pad_axis(GamepadSlot *slot, int axis, int value);
void pad_button(GamepadSlot *slot, int button, bool pressed);
bool pad_pinned_elsewhere(int player, int32_t instance);

// Stick direction (pad word bits) for a stick position and dead zone.
uint8_t pad_stick_direction(int x, int y, int deadzone);

// Gestures: "Select+R3" style button lists.
void gesture_parse(PadGesture *gesture, const char *text, const char *default_text,
                   const char *log_name, const char *key);
int gesture_parse_buttons(const char *text, uint16_t *snes_bits, uint32_t *pad_bits,
                          const char *log_name, const char *key);

// The virtual self-test pad: a gamepad-type virtual joystick with 6 axes and
// 15 buttons named "quillmoor self-test pad", opened as a joystick. While it
// exists no other device is assigned.
constexpr const char *kSelftestPadName = "quillmoor self-test pad";
bool selftest_pad_attach();
SDL_Joystick *selftest_pad();
void selftest_pad_set_button(int button, bool pressed);
void selftest_pad_release_all();
void selftest_pad_detach();
