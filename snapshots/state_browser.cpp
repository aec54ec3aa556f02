// The save-state browser (see state_browser.h).
#include "snapshots/state_browser.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/frame.h"
#include "snapshots/osd.h"
#include "snapshots/overlay_draw.h"
#include "snapshots/saves_sram.h"
#include "snapshots/state_file.h"
#include "title/title.h"

// Everything the browser remembers between calls. Code that changes what is shown must set
// `dirty`: state_menu_image redraws the canvas only then.
StateBrowser g_browser;

namespace {

constexpr int kKeyBackspace = 8;  // the keyboard's key codes for these keys
constexpr int kKeyEscape = 27;

constexpr uint32_t kSelected = 0xFFFFD24Du;
constexpr uint32_t kMarkInk = 0xFFFF6B6Bu;  // a slot a load would refuse

void set_status(const char *text) {
  std::snprintf(g_browser.status, sizeof g_browser.status, "%s", text ? text : "");
  g_browser.dirty = true;
}

// The slots are checked again the next time their cards are drawn.
void forget_checks() {
  std::memset(g_browser.checked, 0, sizeof g_browser.checked);
  g_browser.dirty = true;
}

void select_entry(int entry) {
  g_browser.selection = entry;
  g_browser.status[0] = 0;
  g_browser.dirty = true;
}

// The slot file's modification time as local "%Y-%m-%d %H:%M", or false
// when the file is missing or empty.
bool slot_date(int slot, char *out, size_t size) {
  char path[128];
  state_browser_slot_path(slot, path, sizeof path);
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
  std::tm tm{};
  const time_t t = st.st_mtime;
  if (!localtime_r(&t, &tm)) return false;
  return std::strftime(out, size, "%Y-%m-%d %H:%M", &tm) > 0;
}

// The card's word for a slot whose file a load would refuse, from the
// loader's reason; null for reasons that are not about the file (the game
// does not allow loading now, no machine).
const char *mark_for(const char *why, bool io) {
  if (io) return "UNREADABLE";
  // Reasons are told apart by their opening words, so this list has to follow the loader's
  // wording: a reason that matches no prefix ends up as DAMAGED, even one that is not about the
  // file.
  auto starts = [&](const char *p) { return std::strncmp(why, p, std::strlen(p)) == 0; };
  if (starts("from another") || starts("made for another")) return "OTHER ROM";
  if (starts("saved by a newer") || starts("unsupported version") || starts("too old")) return "OTHER VERSION";
  if (starts("the game does not allow") || starts("no machine") || starts("out of memory")) return nullptr;
  return "DAMAGED";
}

// The reason on two lines of at most 30 characters under the card's date,
// broken at a blank.
void draw_reason(uint32_t *c, int W, int H, int x, int y, const char *why, uint32_t ink) {
  constexpr int kPer = 30;
  char line[kPer + 1];
  const char *p = why;
  for (int row = 0; row < 2 && *p; row++) {
    int len = (int)std::strlen(p);
    if (len > kPer) {
      len = kPer;
      if (row == 0) {
        // The search starts at the character after the 30th, so a word ending exactly there stays
        // whole. With 40 characters and blanks at indexes 10 and 27, row one takes 27 and row two
        // the last 12. Without a blank the row is cut at 30.
        int cut = kPer;
        while (cut > 0 && p[cut] != ' ') cut--;
        if (cut > 0) len = cut;
      }
    }
    std::snprintf(line, sizeof line, "%.*s", len, p);
    overlay_draw_text(c, W, H, x, y + 12 * row, line, ink, 1);
    p += len;
    while (*p == ' ') p++;
  }
}

void draw_card(int k, int entry) {
  uint32_t *c = g_browser.canvas;
  const int W = kBrowserCanvasW, H = kBrowserCanvasH;
  const bool sel = entry == g_browser.selection;
  const int y = 52 + 112 * k;
  overlay_fill_rect(c, W, H, 20, y, 472, 106, sel ? 0xFF2B2830u : 0xFF191D27u);
  overlay_draw_frame(c, W, H, 20, y, 472, 106, sel ? kSelected : 0xFF303746u);
  char label[24];  // "SLOT " and any int
  if (entry == QUICK_SLOT)
    std::snprintf(label, sizeof label, "QUICK");
  else
    std::snprintf(label, sizeof label, "SLOT %02d", entry + 1);
  overlay_draw_text(c, W, H, 32, y + 14, label, sel ? kSelected : 0xFFE2E5EBu, 1);

  const int px = 108, py = y + 3, pw = 116, ph = 100;
  const bool exists = state_browser_slot_exists(entry);
  // The check reads the whole slot file, so its result is kept until forget_checks; moving the
  // selection does not read again the files already checked.
  if (!g_browser.checked[entry]) state_browser_check_slot(entry);
  const char *mark = exists && g_browser.mark[entry][0] ? g_browser.mark[entry] : nullptr;
  if (const uint32_t *t = state_menu_thumb(entry)) {
    for (int r = 0; r < ph; r++) {
      const int dy = py + r;
      if (dy < 0 || dy >= H) continue;
      // Nearest-pixel scaling, multiplied before dividing so the fraction is not lost: row 50 of
      // 100 reads row kThumbH / 2, and row 99 still falls inside the picture.
      const uint32_t *src = t + (size_t)(kThumbH * r / ph) * kThumbW;
      uint32_t *dst = c + (size_t)dy * W;
      for (int x = 0; x < pw; x++) dst[px + x] = src[kThumbW * x / pw] | 0xFF000000u;
    }
    overlay_draw_frame(c, W, H, px, py, pw, ph, 0xFF3A4352u);
  } else {
    overlay_fill_rect(c, W, H, px, py, pw, ph, 0xFF242A35u);
    overlay_draw_frame(c, W, H, px, py, pw, ph, 0xFF3A4352u);
    if (mark)
      overlay_draw_text(c, W, H, px + (pw - 8 * (int)std::strlen(mark)) / 2, y + 46, mark, kMarkInk, 1);
    else
      overlay_draw_text(c, W, H, 142, y + 46, exists ? "SAVED" : "NEW", exists ? 0xFF9AA3B2u : 0xFF707887u, 1);
  }
  // A slot a load would refuse says so beside its date, whatever picture
  // it has.
  if (mark) {
    overlay_draw_text(c, W, H, 242, y + 58, mark, kMarkInk, 1);
    draw_reason(c, W, H, 242, y + 70, g_browser.why[entry], kMarkInk);
  }

  char date[32];
  if (!slot_date(entry, date, sizeof date)) std::snprintf(date, sizeof date, "NEW SLOT");
  overlay_draw_text(c, W, H, 242, y + 42, date, sel ? 0xFFFFFFFFu : 0xFFB2B8C2u, 1);
  if (sel) overlay_draw_text(c, W, H, 420, y + 84, "SELECT", kSelected, 1);
}

}  // namespace

void state_browser_check_slot(int slot) {
  if (slot < 0 || slot >= BROWSER_ENTRIES) return;
  // Set before the file is looked at, so a missing, unreadable or refused slot counts as checked
  // too and is not read again at each redraw.
  g_browser.checked[slot] = true;
  g_browser.mark[slot][0] = 0;
  g_browser.why[slot][0] = 0;
  if (!state_browser_slot_exists(slot)) return;
  char path[128];
  state_browser_slot_path(slot, path, sizeof path);
  size_t length = 0;
  uint8_t *bytes = snes_state_read_file(path, &length);
  bool fine = bytes && snes_state_check_records(bytes, length);
  std::free(bytes);
  if (fine) return;
  const char *why = snes_state_refusal();
  const char *mark = mark_for(why, snes_state_refusal_is_io());
  if (!mark) return;
  std::snprintf(g_browser.mark[slot], sizeof g_browser.mark[slot], "%s", mark);
  std::snprintf(g_browser.why[slot], sizeof g_browser.why[slot], "%s", why);
}

void state_browser_reset() {
  // Zero bytes mean closed, entry 0 selected and nothing checked; StateBrowser must stay plain
  // data for this to hold.
  std::memset(&g_browser, 0, sizeof g_browser);
  g_browser.dirty = true;
}

// Slot files are named and tested as the save-state slots name them.
void state_browser_slot_path(int slot, char *out, size_t size) { snes_state_slot_path(slot, out, size); }

bool state_browser_slot_exists(int slot) { return state_slot_exists(slot); }

// Opens the browser in the call where the chord becomes complete and returns 1 for that call only;
// a chord kept down does not open it again.
int state_menu_check_gesture(uint32_t pad) {
  const uint32_t previous = g_browser.last_pad;
  // Noted even while the browser is open. state_menu_on_pad takes its presses against the same
  // field, so of two calls with one pad the second finds nothing new: the chord that opens the
  // browser does not close it at once.
  g_browser.last_pad = pad;
  if (g_browser.open) return 0;
  const bool now_held = (pad & kBrowserChord) == kBrowserChord;
  const bool was_held = (previous & kBrowserChord) == kBrowserChord;
  if (!now_held || was_held) return 0;
  g_browser.open = true;
  g_browser.status[0] = 0;
  state_menu_unload_thumbs();  // read again on the first draw
  forget_checks();
  g_browser.repeat_dir = 0;
  g_browser.dirty = true;
  return 1;
}

int state_menu_is_open() { return g_browser.open ? 1 : 0; }

void state_menu_close() {
  g_browser.status[0] = 0;
  g_browser.open = false;
  g_browser.repeat_dir = 0;
  // Buttons still down, such as the B that closed the browser, are withheld by
  // state_menu_filter_pad until each is released.
  g_browser.release_filter = g_browser.last_pad;
  g_browser.dirty = true;
}

int state_menu_move(int delta) {
  // The remainder of a negative number is negative in C++: from entry 0 a step of -1 gives -1, and
  // adding BROWSER_ENTRIES makes that the last entry.
  int s = (g_browser.selection + delta) % BROWSER_ENTRIES;
  if (s < 0) s += BROWSER_ENTRIES;
  select_entry(s);
  return s;
}

void state_menu_on_pad(uint32_t pad, uint32_t now) {
  const uint32_t rising = pad & ~g_browser.last_pad;
  // Updated before anything can close the browser, since state_menu_close builds its release
  // filter from this field and the closing button must be in it.
  g_browser.last_pad = pad;
  if (!g_browser.open) return;
  const bool chord = (pad & kBrowserChord) == kBrowserChord;
  if (((rising & (kPadSelect | kPadR)) && chord) || (rising & kPadB)) {
    state_menu_close();
    return;
  }
  if (rising & kPadA) {
    state_menu_activate(0);
    return;
  }
  if (rising & kPadX) {
    state_menu_activate(1);
    return;
  }
  const int dir = (pad & kPadDown) ? 1 : (pad & kPadUp) ? -1 : 0;
  if (dir == 0) {
    g_browser.repeat_dir = 0;
    return;
  }
  // A new direction moves at once and then waits kRepeatFirstMs; while it stays held, later steps
  // come kRepeatNextMs apart.
  if (dir != g_browser.repeat_dir) {
    g_browser.repeat_dir = dir;
    g_browser.next_repeat = now + kRepeatFirstMs;
    state_menu_move(dir);
  } else if ((int32_t)(now - g_browser.next_repeat) >= 0) {
    // The signed difference survives the wrap of the 32-bit clock: a deadline of 0xFFFFFFF0 and a
    // `now` of 5 differ by 21, so the step is due. Timing the next one from `now` makes a late
    // call one step, not a burst.
    g_browser.next_repeat = now + kRepeatNextMs;
    state_menu_move(dir);
  }
}

void state_menu_on_key(int key, int repeat) {
  if (!g_browser.open || repeat) return;
  if (key == kKeyEscape || key == kKeyBackspace) {
    state_menu_close();
    return;
  }
  // Keys follow the card numbers, not the entries: '1' is entry 0 (SLOT 01), '0' is entry 9 (SLOT
  // 10), '-' and '=' are entries 10 and 11.
  if (key >= '1' && key <= '9')
    select_entry(key - '1');
  else if (key == '0')
    select_entry(9);
  else if (key == '-')
    select_entry(10);
  else if (key == '=')
    select_entry(11);
  else if (key == 'q')
    select_entry(QUICK_SLOT);
}

// Saves to the selected slot when `save` is nonzero, otherwise loads it. Each outcome gets a
// toast; state_slot_note_outcome hears of saves that worked and loads that were tried, not of
// failed saves or empty slots.
void state_menu_activate(int save) {
  const int n = g_browser.selection;
  const bool quick = n == QUICK_SLOT;
  char text[kBrowserStatusMax + 1];
  saves_make_dirs();
  if (save) {
    if (state_menu_save_slot(n)) {
      if (quick) {
        set_status("QUICK STATE SAVED");
      } else {
        std::snprintf(text, sizeof text, "SAVED SLOT %02d", n + 1);
        set_status(text);
      }
      state_slot_toast(n, kSlotSaved, nullptr);
      state_slot_note_outcome(n, true, kSlotSaved);
      forget_checks();
    } else {
      if (quick) {
        set_status("QUICK SAVE FAILED");
      } else {
        std::snprintf(text, sizeof text, "SAVE FAILED: SLOT %02d", n + 1);
        set_status(text);
      }
      state_slot_toast(n, kSlotFailed, snes_state_refusal());
    }
    return;
  }
  if (!state_browser_slot_exists(n)) {
    if (quick) {
      set_status("QUICK SLOT IS EMPTY");
    } else {
      std::snprintf(text, sizeof text, "SLOT %02d IS EMPTY", n + 1);
      set_status(text);
    }
    state_slot_toast(n, kSlotEmpty, nullptr);
    return;
  }
  char path[128];
  state_browser_slot_path(n, path, sizeof path);
  if (snes_state_load_file(path)) {
    state_slot_toast(n, kSlotLoaded, nullptr);
    state_slot_note_outcome(n, false, kSlotLoaded);
    // No status is set, as closing clears it. After a press of A the pad still holds that button,
    // and the filter set here holds it back.
    state_menu_close();
    return;
  }
  if (quick) {
    set_status("QUICK LOAD FAILED");
  } else {
    std::snprintf(text, sizeof text, "LOAD FAILED: SLOT %02d", n + 1);
    set_status(text);
  }
  // Kept as the slot command keeps a refused slot: Autosave does not write
  // over it at exit.
  const SlotOutcome outcome = snes_state_refusal_is_io() ? kSlotFailed : kSlotRefused;
  state_slot_note_outcome(n, false, outcome);
  state_slot_toast(n, outcome, snes_state_refusal());
}

uint32_t state_menu_filter_pad(uint32_t pad) {
  const uint32_t out = pad & ~g_browser.release_filter;
  // Bits leave the filter once their button is up. With filter 3 and pad 1 the result is 0 and the
  // filter becomes 1; pad 3 next gives 2.
  g_browser.release_filter &= pad;
  return out;
}

void state_menu_render() {
  uint32_t *c = g_browser.canvas;
  const int W = kBrowserCanvasW, H = kBrowserCanvasH;
  overlay_fill_rect(c, W, H, 0, 0, W, H, 0xFF0F1118u);
  overlay_fill_rect(c, W, H, 0, 0, 512, 40, 0xFF171B25u);
  overlay_draw_text(c, W, H, 20, 12, "SAVE STATES", kSelected, 2);
  overlay_draw_text(c, W, H, 384, 16, "SELECT+R MENU", 0xFFB8BDC8u, 1);
  if (!state_menu_thumbs_loaded()) state_menu_load_thumbs();
  // The selection sits in the middle card except at the ends: entry 0 gives first 0, entry 5 gives
  // 4, and from entry 11 on first stays 10.
  int first = g_browser.selection - 1;
  if (first < 0) first = 0;
  if (first > 10) first = 10;
  char range[32];
  std::snprintf(range, sizeof range, "%02d-%02d / %02d", first + 1, first + 3, BROWSER_ENTRIES);
  overlay_draw_text(c, W, H, 20, 42, range, 0xFF7F8796u, 1);
  for (int k = 0; k < 3; k++) draw_card(k, first + k);
  overlay_fill_rect(c, W, H, 0, kBrowserFooterTop, 512, H - kBrowserFooterTop, 0xFF171B25u);
  overlay_draw_button(c, W, H, 20, 398, 'A', 0xFF6BE06Bu);
  overlay_draw_text(c, W, H, 44, 402, "LOAD", 0xFFE2E5EBu, 1);
  overlay_draw_button(c, W, H, 116, 398, 'X', 0xFF5FA8FFu);
  overlay_draw_text(c, W, H, 140, 402, "SAVE", 0xFFE2E5EBu, 1);
  overlay_draw_button(c, W, H, 212, 398, 'B', 0xFFFF6B6Bu);
  overlay_draw_text(c, W, H, 236, 402, "BACK", 0xFFE2E5EBu, 1);
  overlay_draw_text(c, W, H, 316, 402, "UP DOWN SLOT", 0xFF7F8796u, 1);
  overlay_draw_text(c, W, H, 20, 422, "KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  Q QUICK", 0xFFB8BDC8u, 1);
  if (g_browser.status[0]) overlay_draw_text(c, W, H, 20, 436, g_browser.status, kSelected, 1);
  g_browser.dirty = false;
}

// `pixels` points at the browser's own canvas: it is not the caller's to free, and a later redraw
// changes it in place. Each of the three pointers may be null.
bool state_menu_image(const uint32_t **pixels, int *w, int *h) {
  if (!g_browser.open) {
    if (pixels) *pixels = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    return false;
  }
  if (g_browser.dirty) state_menu_render();
  if (pixels) *pixels = g_browser.canvas;
  if (w) *w = kBrowserCanvasW;
  if (h) *h = kBrowserCanvasH;
  return true;
}
