/*
 * Patches ROM images in memory and writes the result beside the ROM. launcher_write_msu1_copy
 * reads both files whole, ips_apply_rom sets a copier header aside, and ips_apply leaves the
 * decoding to rom_patch_apply; the finished image then goes out under the name from
 * launcher_msu1_patch_name. Images pass between these steps in malloc buffers owned by the
 * receiver, and an output pointer is set only on success, so there is nothing to free after a
 * false result.
 */
#include "launcher_pages/formats/ips_patch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/cart_image.h"
#include "base/input_file.h"
#include "base/output_file.h"
#include "base/rom_patch.h"

// One reader serves the launcher and the start-up patcher: the same formats,
// the same refusals (a patch without its end marker is cut short) and the
// cartridge size limit on what a patch may produce.
bool ips_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
               uint8_t **out, size_t *out_size) {
  if (!patch || !out || !out_size) return false;
  if (!source && source_size != 0) return false;
  // The result grows in a vector and is copied afterwards, because callers release it with free().
  std::vector<uint8_t> image;
  if (!rom_patch_apply(source, source_size, patch, patch_size, image, nullptr)) return false;
  // malloc(0) may return null, which would look like a failure, so an empty result still gets one
  // byte.
  uint8_t *buf = static_cast<uint8_t *>(malloc(image.empty() ? 1 : image.size()));
  if (!buf) return false;
  if (!image.empty()) memcpy(buf, image.data(), image.size());
  *out = buf;
  *out_size = image.size();
  return true;
}

bool ips_apply_rom(const uint8_t *rom, size_t rom_size, const uint8_t *patch, size_t patch_size,
                   uint8_t **out, size_t *out_size) {
  // For a file of 1,049,088 bytes, the 1,048,576 behind the header are patched: patch offset 0 is
  // file offset 512.
  if (!cart_copier_header_size(rom_size)) return ips_apply(rom, rom_size, patch, patch_size, out, out_size);
  uint8_t *body = nullptr;
  size_t body_size = 0;
  if (!ips_apply(rom + 512, rom_size - 512, patch, patch_size, &body, &body_size)) return false;
  uint8_t *whole = static_cast<uint8_t *>(malloc(body_size + 512));
  if (!whole) {
    free(body);
    return false;
  }
  memcpy(whole, rom, 512);
  if (body_size) memcpy(whole + 512, body, body_size);
  free(body);
  *out = whole;
  *out_size = body_size + 512;
  return true;
}

bool launcher_read_file(const char *path, uint8_t **out, size_t *out_size) {
  if (!path || !out || !out_size) return false;
  size_t length = 0;
  uint8_t *buf = input_file_read(path, kLauncherReadCap, &length);
  if (!buf) {
    // A missing file is reported by the result alone; other read faults are also logged.
    if (input_file_fault() != InputFault::kMissing) fprintf(stderr, "launcher: cannot read %s\n", input_file_error());
    return false;
  }
  *out = buf;
  *out_size = length;
  return true;
}

void launcher_msu1_patch_name(const char *rom_path, char *out, size_t size) {
  if (!out || size == 0) return;
  if (!rom_path) rom_path = "";
  const char *a = strrchr(rom_path, '/');
  const char *b = strrchr(rom_path, '\\');
  const char *sep = a > b ? a : b;
  // The extension is looked for behind the last separator, so a dot in a folder name does not
  // count: "my.roms/Game" gives "my.roms/Game.msu1".
  const char *base = sep ? sep + 1 : rom_path;
  const char *dot = strrchr(base, '.');
  const size_t stem = dot ? size_t(dot - base) : strlen(base);
  snprintf(out, size, "%.*s%.*s.msu1%s", int(base - rom_path), rom_path, int(stem), base, dot ? dot : "");
}

// The OutputFile below is static and shared by every call, so two calls must not overlap.
bool launcher_write_msu1_copy(const char *rom_path, const char *patch_path, char *out_path, size_t out_size) {
  if (!rom_path || !*rom_path || !patch_path || !*patch_path) return false;
  uint8_t *rom = nullptr, *patch = nullptr, *patched = nullptr;
  size_t rom_size = 0, patch_size = 0, patched_size = 0;
  if (!launcher_read_file(rom_path, &rom, &rom_size)) return false;
  if (!launcher_read_file(patch_path, &patch, &patch_size)) {
    free(rom);
    return false;
  }
  const bool ok = ips_apply_rom(rom, rom_size, patch, patch_size, &patched, &patched_size);
  // The patched image is a buffer of its own, so both inputs can go whether or not patching
  // succeeded.
  free(rom);
  free(patch);
  if (!ok) {
    fprintf(stderr, "launcher: IPS patch failed (%s)\n", patch_path);
    return false;
  }
  char name[600];
  launcher_msu1_patch_name(rom_path, name, sizeof name);
  // Through the one file writer: a fresh temporary file beside the copy,
  // renamed over it once whole; each failure's reason follows on a line of
  // its own, naming the file.
  static OutputFile out;  // long names kept off the stack
  if (!output_file_begin(out, name)) {
    fprintf(stderr, "launcher: cannot write %s\n", name);
    fprintf(stderr, "launcher: %s\n", output_file_error());
    free(patched);
    return false;
  }
  // The commit runs only after a complete write, so a failed write does not replace an earlier
  // copy.
  const bool whole = output_file_write(out, patched, patched_size) && output_file_commit(out);
  free(patched);
  if (!whole) {
    output_file_abort(out);
    fprintf(stderr, "launcher: short write to %s\n", name);
    fprintf(stderr, "launcher: %s\n", output_file_error());
    return false;
  }
  fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", name);
  // Set only once the copy is in place; a buffer that is too small gets a shortened path although
  // the file is written.
  if (out_path && out_size) snprintf(out_path, out_size, "%s", name);
  return true;
}
