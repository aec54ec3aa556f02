// The save-state browser: an in-game overlay over the twelve numbered slots
// and the quick slot, with their thumbnails and dates, that loads or saves
// the selected one. It opens on the rising edge of Select+R, is driven by the
// player-1 pad word and a few keys while the guest is frozen, and draws into
// its own 512 by 448 canvas. The operations the host calls come first, then
// the record, the slot-file readers and the test seams. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "snapshots/state_slots.h"

int state_menu_check_gesture(uint32_t pad);
int state_menu_is_open();
void state_menu_on_pad(uint32_t pad, uint32_t ms);
void state_menu_close();
uint32_t state_menu_filter_pad(uint32_t pad);

constexpr int BROWSER_ENTRIES = kSlotCount;
constexpr int QUICK_SLOT = kQuickSlot;
constexpr int kBrowserCanvasW = 512;
constexpr int kBrowserCanvasH = 448;
// The first row of the canvas's footer (the key hints, the status line),
// below the three cards; on-screen messages go there, over the hints.
constexpr int kBrowserFooterTop = 388;
constexpr int kThumbW = kThumbWidth;
constexpr int kThumbH = kThumbHeight;
constexpr int kBrowserStatusMax = 47;
constexpr uint32_t kBrowserChord = 0x804;      // Select+R
constexpr uint32_t kRepeatFirstMs = 350;
constexpr uint32_t kRepeatNextMs = 90;

// Pad word bits (player 1, as the host builds it).
enum : uint32_t {
  kPadB = 1u << 0,
  kPadSelect = 1u << 2,
  kPadUp = 1u << 4,
  kPadDown = 1u << 5,
  kPadA = 1u << 8,
  kPadX = 1u << 9,
  kPadR = 1u << 11,
};

struct StateBrowser {
  bool open;
  int selection;
  char status[kBrowserStatusMax + 1];
  bool dirty;
  uint32_t last_pad;
  int repeat_dir;
  uint32_t next_repeat;
  uint32_t release_filter;
  // What listing each slot found, checked once per opening (and again after
  // a save) the first time its card is drawn: an empty mark for a slot that
  // is missing or whose records hold, else "DAMAGED", "OTHER ROM", ... with
  // the loader's reason.
  bool checked[BROWSER_ENTRIES];
  char mark[BROWSER_ENTRIES][16];
  char why[BROWSER_ENTRIES][64];
  uint32_t canvas[kBrowserCanvasW * kBrowserCanvasH];
};

extern StateBrowser g_browser;

// Back to the start-up state (closed, slot 1 selected, nothing read).
void state_browser_reset();

// The slot's file name from the bound title's save prefix or id (slot 12 is
// the quick slot), cut to the buffer.
void state_browser_slot_path(int slot, char *out, size_t size);
// The slot file exists and is not empty.
bool state_browser_slot_exists(int slot);
// Checks the slot file's records as a load would (not the whole load):
// sets the slot's mark and reason.
void state_browser_check_slot(int slot);
// Redraws the canvas from the current state.
void state_menu_render();

void state_menu_on_key(int key, int repeat);
int state_menu_move(int delta);
void state_menu_activate(int save);
bool state_menu_image(const uint32_t **pixels, int *w, int *h);
