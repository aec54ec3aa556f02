// The one snapshot service still a stand-in: the rewind filmstrip's picture
// (the rewind ring itself is real) answers that there is nothing to show.
#include "snapshots/snapshot_services.h"

#include <cstddef>

bool snes_rewind_filmstrip(const uint32_t **p, int *w, int *h) {
  if (p) *p = nullptr;
  if (w) *w = 0;
  if (h) *h = 0;
  return false;
}
