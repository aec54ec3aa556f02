// Frame and state dumps (see dumps.h). Main thread only; nothing here
// changes emulation state.
#include "snapshots/dumps.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/digest.h"
#include "chips/apu/apu_journal.h"
#include "chips/ppu.h"
#include "coprocessors/gsu.h"
#include "core/apu_clock.h"
#include "core/cpu_state.h"
#include "core/frame.h"
#include "core/snes.h"
#include "snapshots/snapshot_switches.h"

namespace {

// Both writers store the low byte first, as BMP demands, whatever the byte order of the host.
void put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Fills the 14-byte file header and the 40-byte info header, 54 bytes in all. A negative
// height_field tells readers that the rows run top first, a positive one bottom first. Fields not
// set here, such as compression and palette size, must be zero, which the memset provides.
void bmp_header(uint8_t h[54], int width, int32_t height_field, int bpp, uint32_t image_size) {
  std::memset(h, 0, 54);
  put16(h, 19778);  // "BM"
  // File size: a 256 by 224 picture at 32 bits has 229376 bytes of pixels, so 229430 is stored.
  put32(h + 2, 54 + image_size);
  put32(h + 10, 54);
  put32(h + 14, 40);
  put32(h + 18, (uint32_t)width);
  put32(h + 22, (uint32_t)height_field);
  put16(h + 26, 1);
  put16(h + 28, (uint16_t)bpp);
  put32(h + 34, image_size);
}

// ---- frame series and single BMP ----
struct FrameBmpSettings {
  bool read = false;
  const char *single = nullptr;
  // Below zero means no fixed frame: the single picture is then rewritten on every 60th call.
  long single_frame = -1;
  const char *dir = nullptr;
  long start = 0, end = INT_MAX, step = 60;
  // The next frame number due in the series; it moves on by step after each write, up to end.
  long next = 0;
  bool single_done = false;
  // Counts calls of frame_bmp_copy that brought a picture, not emulated frames.
  uint32_t calls = 0;
};
FrameBmpSettings g_bmp;

// Reads the switches once, at the first picture copied; a later change has no effect until
// dumps_reset_for_tests clears the read flag. An unset or empty switch takes its default.
void frame_bmp_read_settings() {
  if (g_bmp.read) return;
  g_bmp.read = true;
  const char *v = snapshot_switches().frame_bmp.get();
  g_bmp.single = v && *v ? v : nullptr;
  v = snapshot_switches().frame_bmp_frame.get();
  g_bmp.single_frame = v && *v ? std::atoi(v) : -1;
  v = snapshot_switches().frame_bmp_dir.get();
  g_bmp.dir = v && *v ? v : nullptr;
  if (g_bmp.dir) {
    v = snapshot_switches().frame_bmp_start.get();
    g_bmp.start = v && *v ? std::atoi(v) : 0;
    v = snapshot_switches().frame_bmp_end.get();
    g_bmp.end = v && *v ? std::atoi(v) : INT_MAX;
    v = snapshot_switches().frame_bmp_step.get();
    g_bmp.step = v && *v ? std::atoi(v) : 60;
    // A step of zero or less would keep next from advancing, and the loop in frame_bmp_copy would
    // never end.
    if (g_bmp.step < 1) g_bmp.step = 60;
    g_bmp.next = g_bmp.start;
  }
}

// ---- frame dump ----
struct FrameDumpSettings {
  bool active = false;
  char dir[512] = {0};
  bool pixels = false;
  // Both ends are included, and the default last frame amounts to no end.
  uint32_t first = 0, last = 0xFFFFFFFFu;
};
FrameDumpSettings g_fd;

// The common gate of the per-frame writers: false until framedump_start has succeeded, and false
// throughout if first lies above last.
bool fd_in_range(uint32_t frame) { return g_fd.active && frame >= g_fd.first && frame <= g_fd.last; }

bool write_whole(const char *path, const void *data, size_t size) {
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  // Buffered bytes may only reach the disk at the close, so a failure there counts as a failed
  // write.
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

// A file of the state dump: false when it could not be opened or was
// written short.
bool dump_bytes(const char *dir, const char *name, const char *suffix, const void *data, size_t size) {
  FILE *f = state_dump_open(dir, name, suffix, "wb");
  if (!f) return false;
  // An empty block gives an empty file and counts as success, without handing fwrite a pointer
  // that may be null.
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

// Prints only the key and its bracketed list; commas and line breaks around it are up to the
// caller.
void print_array(FILE *f, const char *key, const long *values, int n) {
  std::fprintf(f, "\"%s\": [", key);
  for (int i = 0; i < n; i++) std::fprintf(f, "%s%ld", i ? ", " : "", values[i]);
  std::fputc(']', f);
}

const char *wlog_source_name(uint8_t source) {
  switch (source) {
    case 0: return "cpu";
    case 1: return "dma";
    case 2: return "hdma";
    case 3: return "replay";
    // An unknown source still fills its column, so the table keeps its shape.
    default: return "?";
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// BMP writers.

bool frame_bmp_write(const char *path, const uint32_t *pixels, int width, int height) {
  if (!path || !pixels || width <= 0 || height <= 0) return false;
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  uint32_t image = (uint32_t)width * (uint32_t)height * 4u;
  uint8_t h[54];
  // The rows are written as they lie in memory, top first, which the negative height declares.
  // With 32 bits a pixel each row is already a multiple of 4 bytes, so no padding is needed.
  bmp_header(h, width, -height, 32, image);
  bool ok = std::fwrite(h, 1, 54, f) == 54;
  for (int y = 0; ok && y < height; y++)
    ok = std::fwrite(pixels + (size_t)y * width, 4, (size_t)width, f) == (size_t)width;
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

// Writes the classic form of BMP, bottom row first and three bytes a pixel, dropping the top byte
// of each pixel. The input must be tightly packed, width pixels to a row.
bool frame_bmp_write24(const char *path, const uint32_t *pixels, int width, int height) {
  if (!path || !pixels || width <= 0 || height <= 0) return false;
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  // BMP rows are padded to a multiple of 4 bytes: 257 pixels take 771 bytes, stored as 772, while
  // 256 pixels take 768 and need no padding.
  const size_t row_bytes = ((size_t)width * 3 + 3) & ~(size_t)3;
  uint8_t h[54];
  bmp_header(h, width, height, 24, (uint32_t)(row_bytes * (size_t)height));
  bool ok = std::fwrite(h, 1, 54, f) == 54;
  // Reused for each row; the padding bytes at its end are never touched by the pixel loop and stay
  // zero.
  std::vector<uint8_t> row(row_bytes, 0);
  for (int y = height - 1; ok && y >= 0; y--) {
    const uint32_t *src = pixels + (size_t)y * width;
    for (int x = 0; x < width; x++) {
      // Blue, green and red are taken from the low byte upwards, the order BMP stores them in.
      row[3 * x + 0] = (uint8_t)src[x];
      row[3 * x + 1] = (uint8_t)(src[x] >> 8);
      row[3 * x + 2] = (uint8_t)(src[x] >> 16);
    }
    ok = std::fwrite(row.data(), 1, row_bytes, f) == row_bytes;
  }
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

// Copies the picture to dst, when there is one, and then writes whatever BMP files are due.
// dst_pitch is in bytes, while the rows of `frame` are tightly packed. The files are made from
// `frame`, so a null dst still gets them.
void frame_bmp_copy(uint32_t *dst, int dst_pitch, const uint32_t *frame, int width, int height) {
  if (!frame || width <= 0 || height <= 0) return;
  if (dst) {
    for (int y = 0; y < height; y++)
      std::memcpy((uint8_t *)dst + (size_t)y * (size_t)dst_pitch, frame + (size_t)y * width,
                  (size_t)width * 4);
  }
  frame_bmp_read_settings();
  g_bmp.calls++;
  if (g_bmp.single) {
    if (g_bmp.single_frame < 0) {
      if (g_bmp.calls % 60 == 0) frame_bmp_write(g_bmp.single, frame, width, height);
    } else if (!g_bmp.single_done && (long)frame_counter >= g_bmp.single_frame) {
      frame_bmp_write(g_bmp.single, frame, width, height);
      g_bmp.single_done = true;
    }
  }
  if (g_bmp.dir) {
    // A loop, not a single test, so frames that brought no picture still get a file. With start 0
    // and step 60, a first call at frame 130 writes files 0, 60 and 120, all holding the current
    // picture, and leaves next at 180.
    while ((long)frame_counter >= g_bmp.next && g_bmp.next <= g_bmp.end) {
      char path[1100];
      std::snprintf(path, sizeof path, "%s/frame_%06d.bmp", g_bmp.dir, (int)g_bmp.next);
      frame_bmp_write(path, frame, width, height);
      g_bmp.next += g_bmp.step;
    }
  }
}

// ---------------------------------------------------------------------------
// --framedump.

namespace {

// The usual switch words: 1 on, 0 off, -1 for anything else.
int switch_word(const char *v) {
  static const char *const kOn[] = {"1", "true", "yes", "on"};
  static const char *const kOff[] = {"0", "false", "no", "off"};
  for (const char *w : kOn)
    if (strcasecmp(v, w) == 0) return 1;
  for (const char *w : kOff)
    if (strcasecmp(v, w) == 0) return 0;
  return -1;
}

}  // namespace

// Checks the folder completely before touching g_fd or the hook, so a refused folder leaves an
// earlier dump running as it was. A null folder is refused without a message.
bool framedump_start(const char *directory) {
  if (!directory) return false;
  // The folder may have at most 511 characters. The longest file name added later,
  // "/frame_4294967295_cgram.bin", has 27, so each path fits its 600-byte buffer.
  if (!directory[0] || std::strlen(directory) >= sizeof g_fd.dir) {
    std::fprintf(stderr, "framedump: cannot use the folder '%s' (1 to %d characters)\n", directory,
                 (int)sizeof g_fd.dir - 1);
    return false;
  }
  // The folder must exist or be made here, and take a file, before the run
  // counts as dumping.
  if (mkdir(directory, 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "framedump: cannot create '%s': %s\n", directory, std::strerror(errno));
    return false;
  }
  struct stat st {};
  // mkdir also reports EEXIST when a plain file has this name, so the kind must be checked on its
  // own.
  if (stat(directory, &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "framedump: '%s' is not a folder\n", directory);
    return false;
  }
  char probe[600];
  std::snprintf(probe, sizeof probe, "%s/.framedump_probe", directory);
  // Creating a file is the real test, since a folder that exists may still refuse writes.
  FILE *pf = std::fopen(probe, "wb");
  if (!pf) {
    std::fprintf(stderr, "framedump: cannot write to '%s': %s\n", directory, std::strerror(errno));
    return false;
  }
  std::fclose(pf);
  std::remove(probe);

  std::snprintf(g_fd.dir, sizeof g_fd.dir, "%s", directory);
  const char *v = snapshot_switches().framedump_pixels.get();
  g_fd.pixels = false;
  if (v && *v) {
    const int on = switch_word(v);
    if (on < 0)
      std::fprintf(stderr, "framedump: QUILLMOOR_FRAMEDUMP_PIXELS='%s' is not on/off, 1/0, yes/no or "
                           "true/false; pixels stay off\n", v);
    // An unknown word gives -1 and so counts as off, like 0.
    g_fd.pixels = on == 1;
  }
  v = snapshot_switches().framedump_start.get();
  // Base 0 accepts hexadecimal and octal as well: "0x10" is frame 16 and "010" is frame 8.
  g_fd.first = v && *v ? (uint32_t)std::strtoul(v, nullptr, 0) : 0;
  v = snapshot_switches().framedump_end.get();
  g_fd.last = v && *v ? (uint32_t)std::strtoul(v, nullptr, 0) : 0xFFFFFFFFu;
  g_fd.active = true;
  // The hook has one slot, so this replaces whatever was set before instead of chaining to it.
  post_frame_hook = framedump_post_frame;
  std::fprintf(stderr, "framedump: writing to '%s' frames %u..%u\n", g_fd.dir, g_fd.first, g_fd.last);
  return true;
}

bool framedump_active() { return g_fd.active; }

bool framedump_write_json(const char *path, uint32_t frame, const uint8_t *wram) {
  // wram must point to at least kWramSize bytes; neither their number nor null is checked here.
  uint32_t crc = digest_crc32(wram, kWramSize);
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  std::fprintf(f, "{\n  \"frame\": %u,\n  \"wram_size\": %u,\n  \"crc32_wram\": \"0x%08X\"\n}\n", frame,
               (unsigned)kWramSize, crc);
  return std::fclose(f) == 0;
}

// Installed as post_frame_hook by framedump_start. For each frame in range it writes a small JSON
// file with the checksum and the raw work RAM beside it.
void framedump_post_frame(uint32_t frame, uint8_t *wram) {
  if (!fd_in_range(frame) || !wram) return;
  char path[600];
  std::snprintf(path, sizeof path, "%s/frame_%06u.json", g_fd.dir, frame);
  framedump_write_json(path, frame, wram);
  std::snprintf(path, sizeof path, "%s/frame_%06u_wram.bin", g_fd.dir, frame);
  write_whole(path, wram, kWramSize);
}

void framedump_bmp(uint32_t frame, const uint32_t *pixels, int pitch_bytes, int width, int height) {
  if (!g_fd.pixels || !fd_in_range(frame) || !pixels) return;
  // The size limit keeps the byte count within 32 bits: 16384 x 16384 x 4 is 1073741824. The pitch
  // must cover a whole row, or the writes below would run past its end.
  if (width < 1 || width > 16384 || height < 1 || height > 16384 || pitch_bytes < 4 * width) return;
  char path[600];
  std::snprintf(path, sizeof path, "%s/frame_%06u.bmp", g_fd.dir, frame);
  FILE *f = std::fopen(path, "wb");
  if (!f) return;
  uint8_t h[54];
  bmp_header(h, width, -height, 32, (uint32_t)width * (uint32_t)height * 4u);
  std::fwrite(h, 1, 54, f);
  // Rows are found by pitch, so spare bytes at the end of a source row stay out of the file.
  for (int y = 0; y < height; y++)
    std::fwrite((const uint8_t *)pixels + (size_t)y * (size_t)pitch_bytes, 4, (size_t)width, f);
  std::fclose(f);
}

void framedump_video(uint32_t frame, const Ppu *ppu) {
  if (!g_fd.pixels || !fd_in_range(frame) || !ppu) return;
  const char *v = snapshot_switches().framedump_video.get();
  // Needs the pixel switch as well, and takes only the exact text "1"; words such as "yes" that
  // switch_word accepts do nothing here.
  if (!v || std::strcmp(v, "1") != 0) return;
  char path[600];
  std::snprintf(path, sizeof path, "%s/frame_%06u_vram.bin", g_fd.dir, frame);
  // sizeof gives the whole memory only as long as vram and cgram are arrays inside Ppu; for a
  // pointer it would give the pointer's own size.
  write_whole(path, ppu->vram, sizeof ppu->vram);
  std::snprintf(path, sizeof path, "%s/frame_%06u_cgram.bin", g_fd.dir, frame);
  write_whole(path, ppu->cgram, sizeof ppu->cgram);
  std::snprintf(path, sizeof path, "%s/frame_%06u_ppu.json", g_fd.dir, frame);
  FILE *f = std::fopen(path, "wb");
  if (!f) return;
  const PpuRegs &r = ppu->regs;
  // Bit 15 of fixed_color is masked off here, while state_dump_regs writes the value whole, so the
  // two files can differ in that bit.
  std::fprintf(f,
               "{\"frame\":%u,\"bgmode\":%u,\"bg_tile_address\":%u,\"bg_maps\":[%u,%u,%u,%u],"
               "\"hscroll\":[%u,%u,%u,%u],\"vscroll\":[%u,%u,%u,%u],\"screen_enabled\":[%u,%u],"
               "\"screen_windowed\":[%u,%u],\"cgadsub\":%u,\"cgwsel\":%u,\"fixed_color\":%u,"
               "\"windowsel\":%u,\"window_positions\":[%u,%u,%u,%u]}\n",
               frame, r.bgmode, r.bg_tile_adr, r.bgsc[0], r.bgsc[1], r.bgsc[2], r.bgsc[3], r.hscroll[0],
               r.hscroll[1], r.hscroll[2], r.hscroll[3], r.vscroll[0], r.vscroll[1], r.vscroll[2],
               r.vscroll[3], r.tm, r.ts, r.tmw, r.tsw, r.cgadsub, r.cgwsel, r.fixed_color & 0x7FFFu,
               r.windowsel, r.window[0], r.window[1], r.window[2], r.window[3]);
  std::fclose(f);
}

// ---------------------------------------------------------------------------
// State dump.

FILE *state_dump_open(const char *directory, const char *name, const char *suffix, const char *mode) {
  char path[1024];
  const char *dir = directory ? directory : "";
  // With no folder the slash is left out too, or the file would land in the root instead of the
  // current folder.
  int n = dir[0] ? std::snprintf(path, sizeof path, "%s/%s%s", dir, name ? name : "", suffix ? suffix : "")
                 : std::snprintf(path, sizeof path, "%s%s", name ? name : "", suffix ? suffix : "");
  // A path that does not fit is refused, because opening its cut form would create a file of
  // another name.
  FILE *f = (n >= 0 && n < (int)sizeof path) ? std::fopen(path, mode) : nullptr;
  if (!f) std::fprintf(stderr, "state_dump: cannot open '%s'\n", path);
  return f;
}

// Works out which columns of a row to dump. Margin 40 needs 8 * 40 + 1024 = 1344 bytes a row to
// take all 336 columns from column 0. With a pitch of 1200 it gives 256 columns starting at column
// 40, which end at byte 1184. A margin below 1 gives 256 columns from column 0.
int state_dump_fb_width(int pitch_bytes, int margin, int *first_column) {
  int first = 0, width = 256;
  if (margin >= 1) {
    if (pitch_bytes >= 8 * margin + 1024)
      width = 256 + 2 * margin;
    else
      first = margin;
  }
  if (first_column) *first_column = first;
  return width;
}

int state_dump_framebuffer(const char *directory, const char *name, const uint32_t *pixels,
                           int pitch_bytes, int margin, int height) {
  if (!pixels || height <= 0) return -1;
  int first = 0;
  int width = state_dump_fb_width(pitch_bytes, margin, &first);
  // Both files are made from a tightly packed copy, because frame_bmp_write24 has no pitch
  // argument and the raw file is to hold no gaps.
  uint32_t *packed = (uint32_t *)std::malloc((size_t)width * (size_t)height * 4);
  if (!packed) return -1;
  for (int y = 0; y < height; y++)
    std::memcpy(packed + (size_t)y * width,
                (const uint8_t *)pixels + (size_t)y * (size_t)pitch_bytes + (size_t)first * 4,
                (size_t)width * 4);
  int rc = 0;
  if (!dump_bytes(directory, name, ".fb.bgrx", packed, (size_t)width * (size_t)height * 4)) rc = -1;
  char path[1024];
  const char *dir = directory ? directory : "";
  if (dir[0])
    std::snprintf(path, sizeof path, "%s/%s.fb.bmp", dir, name);
  else
    std::snprintf(path, sizeof path, "%s.fb.bmp", name);
  // Tried even when the raw file failed, so one failure does not cost the other file.
  if (!frame_bmp_write24(path, packed, width, height)) {
    std::fprintf(stderr, "state_dump: cannot open '%s'\n", path);
    rc = -1;
  }
  std::free(packed);
  return rc;
}

void state_dump_regs(const char *directory, const char *name, uint32_t frame) {
  apu_owed_settle();
  FILE *f = state_dump_open(directory, name, ".regs.json", "wb");
  if (!f) return;
  const Ppu *ppu = g_ppu;
  // Without a PPU nothing is printed and the file stays empty.
  if (ppu) {
    const PpuRegs &r = ppu->regs;
    // Registers of different widths are copied into longs so that print_array can serve them all;
    // eight places are enough for the largest, m7matrix.
    long a[8];
    std::fprintf(f, "{\n  \"frame\": %u,\n", frame);
    std::fprintf(f, "  \"inidisp\": %u, \"obsel\": %u, \"bgmode\": %u, \"mosaic\": %u,\n", r.inidisp,
                 r.obsel, r.bgmode, r.mosaic);
    for (int i = 0; i < 4; i++) a[i] = r.bgsc[i];
    std::fputs("  ", f);
    print_array(f, "bgsc", a, 4);
    std::fprintf(f, ", \"bg_tile_adr\": %u,\n  ", r.bg_tile_adr);
    for (int i = 0; i < 4; i++) a[i] = r.hscroll[i];
    print_array(f, "hscroll", a, 4);
    std::fputs(", ", f);
    for (int i = 0; i < 4; i++) a[i] = r.vscroll[i];
    print_array(f, "vscroll", a, 4);
    std::fprintf(f, ",\n  \"m7sel\": %u, \"setini\": %u, ", r.m7sel, r.setini);
    for (int i = 0; i < 8; i++) a[i] = r.m7matrix[i];
    print_array(f, "m7matrix", a, 8);
    std::fprintf(f, ",\n  \"fixed_color\": %u, \"windowsel\": %u, \"wbgobjlog\": %u,\n  ", r.fixed_color,
                 r.windowsel, r.wbgobjlog);
    for (int i = 0; i < 4; i++) a[i] = r.window[i];
    print_array(f, "window", a, 4);
    std::fprintf(f, ",\n  \"tm\": %u, \"ts\": %u, \"tmw\": %u, \"tsw\": %u,\n", r.tm, r.ts, r.tmw, r.tsw);
    std::fprintf(f, "  \"cgwsel\": %u, \"cgadsub\": %u,\n", r.cgwsel, r.cgadsub);
    std::fprintf(f, "  \"hdmaen_last\": %u,\n", hdmaen_last);
    std::fputs("  \"dma\": [\n", f);
    // Without a console the eight channels are still listed, all zero, so the list has the same
    // length in either case.
    const Dma *dma = g_snes ? &g_snes->dma : nullptr;
    for (int ch = 0; ch < 8; ch++) {
      DmaChannel c{};
      if (dma) c = dma->channels[ch];
      // The last channel gets no comma, since JSON forbids one before the closing bracket.
      std::fprintf(f,
                   "    {\"ch\": %d, \"mode\": %u, \"indirect\": %u, \"fromB\": %u, \"bAdr\": %u, "
                   "\"aBank\": %u, \"aAdr\": %u, \"indBank\": %u, \"size\": %u, \"hdmaActive\": %u}%s\n",
                   ch, c.mode, c.indirect, c.from_bbus, c.bbus_addr, c.a_bank, c.a_addr, c.ind_bank, c.size,
                   c.hdma_enabled, ch < 7 ? "," : "");
    }
    std::fputs("  ]\n}\n", f);
  }
  std::fclose(f);
}

// Writes a set of files that share one name stem, one group after another; a failed file does not
// stop the rest. The result is -1 for a refused name or a failure in the picture, work RAM, video
// memories or cartridge RAM. The files after those leave the result alone.
int state_dump(const char *directory, const char *name, const uint32_t *pixels, int pitch_bytes,
               int margin, int height, uint32_t frame) {
  const char *dir = directory ? directory : "";
  // A name is one file name stem inside the folder: nothing else is written.
  if (!name || !name[0] || std::strpbrk(name, "/\\") || std::strstr(name, "..")) {
    std::fprintf(stderr, "state_dump: refusing the name '%s' (no path separator, no '..', not empty)\n",
                 name ? name : "");
    return -1;
  }
  int rc = 0;
  // Without pixels the picture files are left out and the description gives a height of 0.
  const bool with_pixels = pixels && height > 0;
  // 1. Picture.
  if (with_pixels && state_dump_framebuffer(dir, name, pixels, pitch_bytes, margin, height) != 0) rc = -1;
  // 2. Work RAM.
  if (!dump_bytes(dir, name, ".wram.bin", g_ram, kWramSize)) rc = -1;
  // 3. Video memories.
  const Ppu *ppu = g_ppu;
  if (ppu) {
    if (!dump_bytes(dir, name, ".vram.bin", ppu->vram, sizeof ppu->vram)) rc = -1;
    if (!dump_bytes(dir, name, ".cgram.bin", ppu->cgram, sizeof ppu->cgram)) rc = -1;
    // The 512-byte low table holds 4 bytes for each of 128 sprites, and the 32-byte high table 2
    // more bits for each. They are joined into one 544-byte image, low table first.
    uint8_t oam[544];
    std::memcpy(oam, ppu->oam_low, 512);
    std::memcpy(oam + 512, ppu->oam_high_table, 32);
    if (!dump_bytes(dir, name, ".oam.bin", oam, sizeof oam)) rc = -1;
  }
  // 4. Cartridge RAM and audio RAM.
  Snes *s = g_snes;
  // A cartridge without RAM gets no .sram.bin at all, rather than an empty one.
  if (s && s->cart.sram && s->cart.sram_size > 0) {
    if (!dump_bytes(dir, name, ".sram.bin", s->cart.sram, (size_t)s->cart.sram_size)) rc = -1;
  }
  if (s) dump_bytes(dir, name, ".apu_ram.bin", s->apu.ram, sizeof s->apu.ram);
  // 5. Registers.
  state_dump_regs(dir, name, frame);
  // 6. PPU write log of the frame.
  if (FILE *f = state_dump_open(dir, name, ".ppuw.tsv", "wb")) {
    std::vector<PpuWriteLogEntry> log(65536);
    int lost = 0;
    // A nonzero `lost` only adds a note to the header line; the entries that were copied are still
    // listed.
    int n = ppu_wlog_copy_frame(frame, log.data(), (int32_t)log.size(), &lost);
    std::fprintf(f, "# frame\tline\taddr\tvalue\tsource%s\n", lost ? "\t(ring evicted part of this frame)" : "");
    for (int i = 0; i < n; i++)
      std::fprintf(f, "%u\t%d\t%04X\t%02X\t%s\n", log[i].frame, log[i].line, log[i].address, log[i].value,
                   wlog_source_name(log[i].source));
    std::fclose(f);
  }
  // 7. DMA journal: this build keeps none, so only the header is written.
  if (FILE *f = state_dump_open(dir, name, ".dma.tsv", "wb")) {
    uint32_t evicted = 0;
    // Called with no room for entries, just to learn whether the header needs the eviction note.
    dma_journal_copy(frame, nullptr, 0, &evicted);
    std::fprintf(f, "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize%s\n",
                 evicted ? "\t(ring evicted part of this frame)" : "");
    std::fclose(f);
  }
  // 8. SuperFX GO events.
  if (s && s->cart.type == kCartSuperFx) {
    if (FILE *f = state_dump_open(dir, name, ".gsu.tsv", "wb")) {
      std::vector<GsuGoEvent> ev(kGsuGoRing);
      const int n = gsu_copy_go_events(ev.data(), (int)ev.size());
      std::fputs("# start_master\tstop_master\tclocks\tpc24\n", f);
      for (int i = 0; i < n; i++) {
        // A stop time of 0 is taken as no stop, so clocks becomes -1 instead of a difference from
        // zero. A start at 1000 and a stop at 1600 give 600.
        const long long clocks =
            ev[i].stop_master ? (long long)(ev[i].stop_master - ev[i].start_master) : -1;
        std::fprintf(f, "%llu\t%llu\t%lld\t%06X\n", (unsigned long long)ev[i].start_master,
                     (unsigned long long)ev[i].stop_master, clocks, ev[i].pc24);
      }
      std::fclose(f);
    }
  }
  // 9. APU journal.
  if (FILE *f = state_dump_open(dir, name, ".apu.tsv", "wb")) {
    std::vector<ApuJournalEvent> ev(65536);
    uint64_t oldest = 0, newest = 0;
    // Unlike the PPU log, this call is not given the frame, so the lines can belong to several
    // frames and each carries its own number. oldest and newest are filled in but not used.
    uint32_t n = apu_journal_copy(0, (uint32_t)ev.size(), ev.data(), &oldest, &newest);
    std::fputs("# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n", f);
    for (uint32_t i = 0; i < n; i++)
      std::fprintf(f, "%u\t%u\t%u\t%s\t%u\t%02X\t%llu\n", ev[i].frame, ev[i].scanline, ev[i].hclock,
                   apu_journal_kind_name(ev[i].kind), ev[i].port, ev[i].value,
                   (unsigned long long)ev[i].dsp_frames);
    std::fclose(f);
  }
  // 10. Description.
  if (FILE *f = state_dump_open(dir, name, ".info.json", "wb")) {
    // The same width rule as for the picture, so the description matches the pixel files; the
    // first column is not needed here.
    int width = state_dump_fb_width(pitch_bytes, margin, nullptr);
    std::fprintf(f,
                 "{\"frame\": %u, \"fb_width\": %d, \"fb_height\": %d, \"pixel_format\": \"BGRX8888\", "
                 "\"source\": \"quillmoor\", \"layer_mask\": %u, \"sram_size\": %u, \"master_clock\": %llu, "
                 "\"vpos\": %u, \"hpos\": %u}\n",
                 frame, width, with_pixels ? height : 0, (unsigned)ppu_layer_mask,
                 s && s->cart.sram ? (unsigned)s->cart.sram_size : 0u, (unsigned long long)g_cpu.master_cycles,
                 s ? (unsigned)s->vpos : 0u, s ? (unsigned)s->hpos : 0u);
    std::fclose(f);
  }
  return rc;
}

void dumps_reset_for_tests() {
  g_bmp = FrameBmpSettings{};
  // Must run before g_fd is cleared, since it relies on the active flag. The hook is removed only
  // if it is still ours, so one installed later by other code survives.
  if (g_fd.active && post_frame_hook == framedump_post_frame) post_frame_hook = nullptr;
  g_fd = FrameDumpSettings{};
}
