/*
 * Keeps the table of open gamepads, answers whether a pad is at rest, and copies text into
 * fixed-size fields cut to fit.
 */
#include "launcher_pages/settings/launcher_state.h"

#include <SDL.h>

#include <cstring>

LauncherPadSlot launcher_pad_slots[kLauncherPadSlots];

LauncherPadSlot *gamepad_slot_find(int32_t instance_id) {
  for (LauncherPadSlot &slot : launcher_pad_slots)
    if (slot.handle && slot.instance_id == instance_id) return &slot;
  return nullptr;
}

int gamepad_at_rest(int32_t instance_id) {
  LauncherPadSlot *slot = gamepad_slot_find(instance_id);
  if (!slot) return 1;
  SDL_GameController *pad = slot->handle;
  for (int b = 0; b < 26; ++b)
    if (SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b))) return 0;
  for (int a = 0; a < 6; ++a) {
    int v = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(a));
    if (v < -7999 || v > 7999) return 0;
  }
  return 1;
}

void launcher_text_copy_bounded(char *dst, size_t dst_size, const char *src, size_t src_size) {
  if (!dst || dst_size == 0) return;
  size_t n = 0;
  if (src)
    while (n < src_size && n + 1 < dst_size && src[n]) ++n;
  // memmove allows source and target to overlap. With dst_size 4, "abcdef" stops at n = 3 and
  // leaves "abc" plus the ending zero.
  if (n) memmove(dst, src, n);
  dst[n] = 0;
}

bool launcher_profile_is(const LauncherState *s, const char *id) {
  if (!s) return false;
  return s->profile && s->profile->id && id && std::strcmp(s->profile->id, id) == 0;
}

void launcher_text_copy(char *dst, size_t dst_size, const char *src) {
  // Passing dst_size as the source bound adds no limit, since at most dst_size - 1 characters are
  // copied anyway.
  launcher_text_copy_bounded(dst, dst_size, src, dst_size);
}
