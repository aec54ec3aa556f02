// Battery RAM: "save.srm" in the save folder, read once before the first
// frame and replaced atomically (".tmp" written and committed, the old file
// kept as ".bak", then renamed into place). Besides the write at exit the
// host calls saves_sram_tick once per frame, which writes the file a few
// seconds after the game last changed its SRAM, and saves_sram_flush when
// the window loses focus, so a crash or a kill keeps the in-game saves.
#include <unistd.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/frame.h"
#include "platform/fs.h"
#include "snapshots/snapshot_services.h"
#include "title/title.h"

namespace {

const char *const kSaveDir = "saves";

struct SramWatch {
  uint8_t *shadow = nullptr;  // SRAM as last seen
  int32_t size = 0;
  bool dirty = false;         // the file is behind the SRAM
  uint64_t last_change_ms = 0;
  uint32_t writes = 0;
};
SramWatch g_watch;

bool have_sram() { return g_sram && g_sram_size > 0; }

// Takes the current SRAM as the seen state (allocates on a size change).
void watch_baseline() {
  if (!have_sram()) return;
  if (g_watch.size != g_sram_size) {
    std::free(g_watch.shadow);
    g_watch.shadow = (uint8_t *)std::malloc((size_t)g_sram_size);
    g_watch.size = g_watch.shadow ? g_sram_size : 0;
  }
  if (g_watch.shadow) std::memcpy(g_watch.shadow, g_sram, (size_t)g_sram_size);
}

void sram_path(char *out, size_t size) { std::snprintf(out, size, "%s/save.srm", kSaveDir); }

bool file_present(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

}  // namespace

void saves_make_dirs() {
  if (std::strncmp(kSaveDir, "saves/", 6) == 0 || std::strncmp(kSaveDir, "saves\\", 6) == 0)
    mkdir("saves", 0777);
  mkdir(kSaveDir, 0777);
}

bool saves_publish_file(const char *path, const void *bytes, size_t length) {
  if (!path || !*path || (!bytes && length != 0)) return false;
  char bak[1100], tmp[1100];
  std::snprintf(bak, sizeof bak, "%s.bak", path);
  std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
  FILE *f = std::fopen(tmp, "wb");
  if (!f) {
    std::fprintf(stderr, "Unable to write %s\n", tmp);
    return false;
  }
  bool ok = length == 0 || std::fwrite(bytes, 1, length, f) == length;
  if (ok) ok = std::fflush(f) == 0;
  if (ok) ok = fsync(fileno(f)) == 0;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "Unable to write %s\n", tmp);
    std::remove(tmp);
    return false;
  }
  std::remove(bak);
  if (file_present(path) && std::rename(path, bak) != 0) {
    std::fprintf(stderr, "Unable to rotate %s to %s\n", path, bak);
    std::remove(tmp);
    return false;
  }
  if (!platform_rename_replace(tmp, path)) {
    std::fprintf(stderr, "Unable to publish %s\n", path);
    std::rename(bak, path);
    std::remove(tmp);
    return false;
  }
  return true;
}

void saves_load_sram() {
  if (!have_sram()) return;
  char path[256];
  sram_path(path, sizeof path);
  const char *id = (g_game_info && g_game_info->id) ? g_game_info->id : "";
  if (id[0] && std::strcmp(kSaveDir, "saves") == 0 && !file_present(path)) {
    char legacy[64];
    std::snprintf(legacy, sizeof legacy, "saves/%s.srm", id);
    if (std::strcmp(legacy, path) != 0) {
      if (FILE *in = std::fopen(legacy, "rb")) {
        saves_make_dirs();
        if (FILE *out = std::fopen(path, "wb")) {
          char buf[4096];
          size_t n;
          while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) std::fwrite(buf, 1, n, out);
          std::fclose(out);
          std::fprintf(stderr, "[saves] migrated legacy %s -> %s\n", legacy, path);
        }
        std::fclose(in);
      }
    }
  }
  if (FILE *f = std::fopen(path, "rb")) {
    size_t got = std::fread(g_sram, 1, (size_t)g_sram_size, f);
    if (got != (size_t)g_sram_size) std::fprintf(stderr, "Error reading %s\n", path);
    std::fclose(f);
  }
  watch_baseline();
  g_watch.dirty = false;
}

int saves_store_sram() {
  if (!have_sram()) return 1;
  saves_make_dirs();
  char path[256];
  sram_path(path, sizeof path);
  watch_baseline();
  bool ok = saves_publish_file(path, g_sram, (size_t)g_sram_size);
  if (ok) {
    g_watch.dirty = false;
    g_watch.writes++;
  }
  return ok ? 1 : 0;
}

void saves_sram_tick(uint64_t now_ms) {
  if (!have_sram()) return;
  if (g_watch.size != g_sram_size || !g_watch.shadow) {
    watch_baseline();
    return;
  }
  if (std::memcmp(g_watch.shadow, g_sram, (size_t)g_sram_size) != 0) {
    std::memcpy(g_watch.shadow, g_sram, (size_t)g_sram_size);
    g_watch.dirty = true;
    g_watch.last_change_ms = now_ms;
    return;
  }
  if (g_watch.dirty && now_ms - g_watch.last_change_ms >= kSramSettleMs) {
    if (!saves_store_sram()) g_watch.last_change_ms = now_ms;  // try again later
  }
}

void saves_sram_flush() {
  if (!have_sram() || !g_watch.shadow) return;
  if (std::memcmp(g_watch.shadow, g_sram, (size_t)g_sram_size) != 0) g_watch.dirty = true;
  if (g_watch.dirty) saves_store_sram();
}

bool saves_sram_pending() { return g_watch.dirty; }
uint32_t saves_sram_write_count() { return g_watch.writes; }

void saves_sram_reset_for_tests() {
  std::free(g_watch.shadow);
  g_watch = SramWatch{};
}
