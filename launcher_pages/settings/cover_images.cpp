/*
 * Lists a disc's cover pictures in display order and releases the textures loaded from them. The
 * scan filters a folder's entries and sorts the survivors with an order built on the kind read
 * from each file name. It returns paths only; textures enter a gallery elsewhere and are freed by
 * its reset.
 */
#include "launcher_pages/settings/cover_images.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "launcher_pages/settings/launcher_paths.h"
#include "platform/gl_texture.h"  // the window's texture release

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  // The cast matters because `tolower` is undefined for negative char values.
  for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int cover_kind(const char *path) {
  if (!path) return 3;
  // Only the file name is searched, so a folder called "front" has no effect. "front_back.png"
  // gives 0 because the first match wins.
  const std::string name = lower(fs::path(path).filename().string());
  if (name.find("front") != std::string::npos) return 0;
  if (name.find("back") != std::string::npos) return 1;
  if (name.find("disc") != std::string::npos) return 2;
  return 3;
}

bool cover_image_order(const std::string &a, const std::string &b) {
  const int ka = cover_kind(a.c_str()), kb = cover_kind(b.c_str());
  if (ka != kb) return ka < kb;
  return a < b;  // std::string compares bytes as unsigned char
}

std::vector<std::string> cover_image_scan(const char *base, const char *id) {
  std::vector<std::string> out;
  // The id is checked before it becomes part of a path.
  if (!base || !is_safe_id(id)) return out;
  std::error_code ec;
  const fs::path folder = fs::path(base) / id;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return {};
  for (; it != end; it.increment(ec)) {
    if (ec) return {};
    const fs::directory_entry &entry = *it;
    std::error_code sec;
    // The link itself is examined, not its target.
    const fs::file_status st = entry.symlink_status(sec);  // links are skipped
    if (sec || !fs::is_regular_file(st)) continue;
    const std::string ext = lower(entry.path().extension().string());
    if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".tga") continue;
    const uintmax_t size = entry.file_size(sec);
    if (sec || size > kCoverFileMax) continue;
    out.push_back(entry.path().string());
  }
  // A failed increment turns the iterator into the end and leaves the loop, so the error must be
  // checked again here.
  if (ec) return {};
  std::sort(out.begin(), out.end(), cover_image_order);
  return out;
}

CoverGallery cover_gallery_create() {
  CoverGallery g;
  g.index = 0;
  g.enlarge = false;
  return g;
}

void cover_gallery_reset(CoverGallery *gallery) {
  if (!gallery) return;
  // Textures must be freed before the list holding their handles is cleared.
  for (LauncherTexture &t : gallery->covers) launcher_texture_free(&t);
  gallery->covers.clear();
  gallery->files.clear();
  gallery->serial.clear();
  gallery->index = 0;
  gallery->enlarge = false;
}
