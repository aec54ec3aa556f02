// Input scripts: a text file of line commands that drives the game without a
// player (press buttons for some frames, wait, wait for a work-RAM value,
// poke or pin work-RAM bytes, load save slots, reset, switch Turbo or the
// renderer, write state dumps, quit). Loaded once at start-up, stepped once
// per guest frame. Messages go to standard error.
#pragma once
#include <cstdint>

// Kind bits of an entry; a kind without any of them is a press whose pad
// mask sits in bits 0-23.
enum : uint32_t {
  kScriptTurboOrRenderer = 0x01000000u,  // bit 0 Turbo on; command != 0: renderer toggle
  kScriptQuit = 0x02000000u,
  kScriptDump = 0x04000000u,
  kScriptUntil = 0x08000000u,
  kScriptReset = 0x10000000u,
  kScriptForcePoke = 0x20000000u,
  kScriptPoke = 0x40000000u,
  kScriptLoadState = 0x80000000u,  // bits 0-4 the slot
};
constexpr int kScriptUntilDefaultTimeout = 36000;
constexpr int kScriptSlotMax = 19;  // the slots the Load keys reach
constexpr uint32_t kScriptSlotMask = 0x1Fu;
constexpr int kScriptRendererCommand = 73;  // ToggleRenderer

struct ScriptEntry {
  uint32_t kind;
  int frames;        // press duration, poke repetitions; 1 otherwise
  int delay;         // frames to wait before the entry starts
  uint32_t address;  // work-RAM offset 0..0x1FFFF
  uint8_t *data;     // poke bytes (owned)
  int length;
  uint8_t width;      // 1 "until", 2 "until16"
  uint8_t not_equal;  // "!="
  uint16_t value;
  int timeout;
  int waited;
  char name[64];  // "dump"
  int command;    // renderer toggle: 73
};

// What a script does to the rest of the host. The desktop main installs the
// real actions; a null field does nothing (tests install their own).
struct ScriptHostOps {
  void (*set_turbo)(bool on);
  // Runs the renderer toggle; returns true when the new renderer is now on.
  bool (*toggle_renderer)();
  // Loads save slot 0..19 and runs the state-loaded steps; false when the
  // slot is empty or its state was refused.
  bool (*load_slot)(int slot);
  void (*console_reset)();
  // The frame a "dump" writes: pixels (or null), pitch in bytes, widescreen
  // margin, height.
  void (*dump_frame)(const uint32_t **pixels, int *pitch_bytes, int *margin, int *height);
};
void script_set_host_ops(const ScriptHostOps *ops);

// Reads the script. False (after "script: cannot open '%s'") when the file
// does not open or is a folder, and after "script: line N: ..." when a line
// is bad (an unknown command or button, a missing or extra argument, a
// number out of range, a poke that does not fit, a line longer than 255
// characters); nothing of such a script runs. A malformed Turbo or renderer
// line is reported with its line and loads as a script that ends timed out.
bool script_load(const char *path);
// Once per guest frame, before the input word is built: pad bits (players 1
// and 2, bits 0-23) to add to the word.
uint32_t script_step();
// Writes every pinned poke into work RAM.
void script_apply_forcepokes();

bool script_active();     // a script with at least one entry is loaded
bool script_finished();   // the main loop ends
bool script_timed_out();  // ... with exit status 3
bool script_failed();     // ... with exit status 1: a state was not loaded
// Players the presses announced: bit 0 player 1, bit 1 player 2.
uint32_t script_connection_bits();
// Why a finished script ended the run: "script quit", "script until timed
// out" or "script line N malformed".
const char *script_end_reason();

// Entries as loaded (tests and diagnostics).
int script_entry_count();
const ScriptEntry *script_entry(int index);

// Frees everything and forgets the script (tests; the program never unloads).
void script_reset();
