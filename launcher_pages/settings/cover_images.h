// Cover images of a disc: their kind from the file name, the listing of a
// serial's cover folder in display order, and the gallery cache that the game
// page keeps of them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "launcher_pages/settings/launcher_types.h"

// Largest cover file listed (32 MiB).
constexpr uintmax_t kCoverFileMax = 33554432;

// 0 when the file name (any case) contains "front", else 1 "back", else 2
// "disc", else 3.
int cover_kind(const char *path);
// True when `a` comes before `b`: smaller kind, then smaller path byte by byte.
bool cover_image_order(const std::string &a, const std::string &b);
// The regular files (not links) of base/id with a ".png", ".jpg", ".jpeg" or
// ".tga" extension (any case) and at most 32 MiB, in `cover_image_order`;
// empty unless `id` is a safe id, or on any file-system error.
std::vector<std::string> cover_image_scan(const char *base, const char *id);

// The game page's cover gallery cache.
struct CoverGallery {
  std::string serial;                 // the disc serial it was built for
  std::vector<std::string> files;     // cover files
  std::vector<LauncherTexture> covers;  // loaded covers
  int index;                          // current cover
  bool enlarge;                       // the enlarged view is open
};
CoverGallery cover_gallery_create();
// Frees every loaded texture and empties the lists, the serial, the index
// and the enlarge flag.
void cover_gallery_reset(CoverGallery *gallery);
