/*
 * Finds the ROM to run and remembers it between runs. The choice loop takes the first plain
 * command-line argument if there is one; otherwise it tries the path stored in rom.cfg and then
 * the picker, until the verifier accepts a file or the picker yields none. The verifier is a
 * callback with an untyped context, and the usual one identifies the file through romcheck and
 * tells the user what is wrong. Discovery by file name and path settling are separate helpers that
 * share one ordered list of search prefixes.
 */
#include "host/rom_choose.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include <SDL.h>

#include "base/output_file.h"
#include "host/text.h"
#include "host/workdir.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/rom_picker.h"
#include "title/title.h"

namespace {

// Tried in this order, and the first existing file wins; the empty prefix is the path as given,
// relative to the working folder.
const char *const kSearchPrefixes[] = {"",
                                       "../",
                                       "../../",
                                       "roms para recompilar/",
                                       "../roms para recompilar/",
                                       "../../roms para recompilar/"};

// The result is terminated and cut to fit, and a null source gives an empty string.
void copy_cut(char *dst, size_t size, const char *src) {
  if (!dst || size == 0) return;
  snprintf(dst, size, "%s", src ? src : "");
}

// The full form of an existing path, or the path as written.
void full_or_as_written(const char *path, char *out, size_t size) {
  if (!path_make_absolute(path, out, size)) copy_cut(out, size, path);
}

}  // namespace

void romcfg_path(char *buf, size_t size) {
  char p[512];
  if (exe_dir_writable() && exe_relative_path("rom.cfg", p, sizeof p)) copy_cut(buf, size, p);
  else copy_cut(buf, size, "rom.cfg");
}

int romcfg_read(char *buf, size_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = 0;
  char path[512];
  romcfg_path(path, sizeof path);
  FILE *f = input_file_fopen(path, kInputTextCap);
  if (!f) return 0;
  // Just the first line is used, and an empty one counts as no ROM recorded.
  if (!fgets(buf, int(size), f)) buf[0] = 0;
  fclose(f);
  // Cuts at the first CR or LF, so files with either line ending work.
  buf[strcspn(buf, "\r\n")] = 0;
  return buf[0] ? 1 : 0;
}

int romcfg_write(const char *rom_path) {
  if (!rom_path || !*rom_path) return 0;
  char path[512];
  romcfg_path(path, sizeof path);
  std::string text = std::string(rom_path) + "\n";
  if (output_file_write_whole(path, text.data(), text.size())) return 1;
  fprintf(stderr, "Warning: unable to write %s\n", output_file_error());
  return 0;
}

int rom_pick_file(char *buf, size_t size) {
  int r = platform_pick_rom("Select SNES ROM", buf, size);
  if (r == kPickUnavailable) {
    fprintf(stderr, "[Launcher] No file picker available (zenity or kdialog with a desktop session).\n");
    return 0;
  }
  // The buffer is emptied on a cancelled pick or a missing file, because rom_choose takes a
  // non-empty buffer as a candidate.
  if (r != kPickChosen || !file_exists(buf)) {
    if (buf && size) buf[0] = 0;
    return 0;
  }
  return 1;
}

// Searches from the most specific place to the least: the title's names beside the executable and
// under the prefixes, then generic names, then the start folder. The buffer stays empty when
// nothing is found.
int rom_autodiscover_named(const char *rom_file_name, char *buf, size_t size) {
  if (buf && size) buf[0] = 0;
  if (!buf || size == 0 || !rom_file_name || !*rom_file_name) return 0;
  char names[4][512];
  int count = 0;
  copy_cut(names[count++], sizeof names[0], rom_file_name);
  if (const char *dot = strrchr(names[0], '.')) {
    char stem[sizeof names[0]];
    // The size argument does the cutting: in "game.sfc" the dot is at index 4, so a size of 5
    // keeps "game" and its terminator.
    copy_cut(stem, size_t(dot - names[0]) + 1, names[0]);
    // Three variants beside the name as given fill the four slots of names exactly.
    for (const char *ext : {".smc", ".sfc", ".SMC"}) snprintf(names[count++], sizeof names[0], "%s%s", stem, ext);
  }
  char candidate[2048];
  for (int i = 0; i < count; i++) {
    if (exe_relative_path(names[i], candidate, sizeof candidate) && file_exists(candidate)) {
      copy_cut(buf, size, candidate);
      return 1;
    }
    for (const char *prefix : kSearchPrefixes) {
      snprintf(candidate, sizeof candidate, "%s%s", prefix, names[i]);
      if (file_exists(candidate)) {
        full_or_as_written(candidate, buf, size);
        return 1;
      }
    }
  }
  // Generic names come after the title's own, so a correctly named ROM is preferred.
  for (const char *n : {"rom.sfc", "rom.smc", "../rom.sfc", "../rom.smc"}) {
    if (file_exists(n)) {
      full_or_as_written(n, buf, size);
      return 1;
    }
  }
  // The folder the program was started from, when the working folder is
  // another (run from the data folder, a ROM copied where the command was
  // typed is found there).
  char here[1024];
  const char *start = workdir_start_folder();
  // Skipped when the start folder is the working folder, which was searched above. If the working
  // folder cannot be read, the start folder is searched anyway.
  if (start && start[0] && (!platform_getcwd(here, sizeof here) || strcmp(here, start) != 0)) {
    // Two passes beyond the names cover the generic files: with count 4, index 4 is rom.sfc and
    // index 5 is rom.smc.
    for (int i = 0; i <= count + 1; i++) {
      const char *name = i < count ? names[i] : i == count ? "rom.sfc" : "rom.smc";
      const int n = snprintf(candidate, sizeof candidate, "%s/%s", start, name);
      // A path that did not fit is dropped, since its cut form could name another file.
      if (n > 0 && size_t(n) < sizeof candidate && file_exists(candidate)) {
        copy_cut(buf, size, candidate);
        return 1;
      }
    }
  }
  buf[0] = 0;
  return 0;
}

int rom_autodiscover(char *buf, size_t size) {
  return rom_autodiscover_named(g_title_descriptor.rom_file_name, buf, size);
}

void rom_resolve_path(const char *path, char *out, size_t out_size) {
  char result[1024];
  // The path as written is the default, returned unchanged when no prefix leads to an existing
  // file.
  copy_cut(result, sizeof result, path);
  if (path && *path) {
    if (!file_exists(path)) {
      char candidate[1024];
      for (const char *prefix : kSearchPrefixes) {
        snprintf(candidate, sizeof candidate, "%s%s", prefix, path);
        if (file_exists(candidate)) {
          full_or_as_written(candidate, result, sizeof result);
          break;
        }
      }
    } else {
      full_or_as_written(path, result, sizeof result);
    }
  }
  copy_cut(out, out_size < 1024 ? out_size : 1024, result);
}

// Returns 1 to go on with the file and 0 to refuse it. A file named on the command line may differ
// from the expected dump, with a warning; one from rom.cfg or the picker may not.
int rom_verify_prompt(const char *path, int from_argument, const RomVerifyContext *ctx) {
  RomVerifyContext empty{};
  if (!ctx) ctx = &empty;
  const char *title = (ctx->title_name && *ctx->title_name) ? ctx->title_name : "This game";
  char msg[1536];
  RomCheckReport report;
  int r = romcheck_identify_file(path, ctx->rows, ctx->row_count, ctx->expected_sha256, title,
                                 ctx->hint, &report, msg, sizeof msg);
  if (r == kRomCheckExpected) return 1;
  const char *caption = r == 1   ? "Wrong ROM"
                        : r == 2 ? "ROM not recognized"
                        : r == 3 ? "Archive, not a ROM"
                        : r == 4 ? "ROM unreadable"
                                 : "ROM verified";
  fprintf(stderr, "[Launcher] %s: '%s'\n[Launcher] %s\n", caption, path ? path : "", msg);
  // An archive or an unreadable file cannot run whoever named it.
  const bool unusable = r == kRomCheckArchive || r == kRomCheckUnreadable;
  if (from_argument && !unusable) {
    fprintf(stderr, "[Launcher] Warning: continuing anyway with an unverified ROM\n");
    return 1;
  }
  // No box for a file that is simply gone, such as a stale rom.cfg entry: the caller moves on to
  // the picker. Without a display, the text on stderr has to do.
  if (!from_argument && !(r == kRomCheckUnreadable && !file_exists(path)) && platform_display_available()) {
    char box[1600];
    snprintf(box, sizeof box, "%s\n\nPlease select the correct ROM file.", msg);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, caption, box, nullptr);
  }
  return 0;
}

int rom_choose(int argc, char **argv, char *out, size_t out_size, RomVerifier verifier,
               const void *ctx) {
  if (!out || out_size == 0) return 0;
  out[0] = 0;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    // Empty arguments and those starting with a dash are passed over; the first other one is the
    // ROM.
    if (!a || !*a || a[0] == '-') continue;
    full_or_as_written(a, out, out_size);
    // A refused argument ends the choice at once, without falling back to rom.cfg or the picker.
    if (!verifier(out, 1, ctx)) return 0;
    printf("[Launcher] ROM: %s\n", out);
    return 1;
  }
  romcfg_read(out, out_size);
  // The stored path is tried once. After a refusal the buffer is emptied, so the next round opens
  // the picker.
  while (out[0] || rom_pick_file(out, out_size)) {
    if (verifier(out, 0, ctx)) {
      printf("[Launcher] ROM: %s\n", out);
      return 1;
    }
    out[0] = 0;
  }
  fprintf(stderr, "[Launcher] No ROM selected - exiting.\n");
  out[0] = 0;
  return 0;
}

namespace {
// Casts the context back to its real type, so a caller using this adapter must pass a
// RomVerifyContext.
int verify_adapter(const char *path, int from_argument, const void *ctx) {
  return rom_verify_prompt(path, from_argument, static_cast<const RomVerifyContext *>(ctx));
}
}  // namespace

int rom_choose_verified(int argc, char **argv, char *out, size_t out_size,
                        const RomVerifyContext *ctx) {
  // Static, so the pointer handed on refers to an object that outlives the call.
  static const RomVerifyContext kEmpty{};
  return rom_choose(argc, argv, out, out_size, verify_adapter, ctx ? ctx : &kEmpty);
}
