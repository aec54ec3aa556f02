// Screenshot writers: the PPM of the present pipeline and the BMP of the
// OpenGL screenshot command.
#include <cstdio>
#include <cstring>

#include "base/output_file.h"
#include "host/gl_out.h"
#include "host/host_log.h"
#include "host/text.h"
#include "host/video.h"

// Writes pictures to disk in two formats and builds file names for one of them. Both writers send
// their bytes through an OutputFile that is begun, filled and then committed or aborted, and only
// a commit that succeeds counts as a written picture. The PPM writer reports failures in the log,
// while the BMP writer returns them to its caller.
void write_ppm(const char *path, const uint32_t *pixels, int pitch, int width, int height,
               uint32_t frame, bool log) {
  OutputFile out;
  FILE *f = output_file_begin(out, path) ? output_file_stream(out) : nullptr;
  if (!f) {
    output_file_abort(out);
    host_log("screenshot: cannot open %s (%s)", path, output_file_error());
    return;
  }
  fprintf(f, "P6\n%d %d\n255\n", width, height);
  uint8_t row[1024 * 3];
  for (int y = 0; y < height; y++) {
    const uint32_t *src = reinterpret_cast<const uint32_t *>(
        reinterpret_cast<const uint8_t *>(pixels) + size_t(y) * size_t(pitch));
    int x = 0;
    while (x < width) {
      // A row wider than the buffer goes out in pieces: width 2500 is written as 1024, 1024 and
      // 452 pixels.
      int n = width - x < 1024 ? width - x : 1024;
      for (int i = 0; i < n; i++) {
        uint32_t p = src[x + i];
        row[i * 3 + 0] = uint8_t(p >> 16);
        row[i * 3 + 1] = uint8_t(p >> 8);
        row[i * 3 + 2] = uint8_t(p);
      }
      fwrite(row, 3, size_t(n), f);
      x += n;
    }
  }
  if (!output_file_commit(out)) {
    host_log("screenshot: cannot write %s (%s)", path, output_file_error());
    return;
  }
  if (log) host_log("screenshot: wrote %s (%dx%d) at frame %u", path, width, height, frame);
}

static void put16(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
// Lowest byte first, as BMP wants it: 0x12345678 is stored as 78 56 34 12.
static void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

bool screenshot_write_bmp(const char *path, const uint8_t *bgra, int w, int h) {
  OutputFile out;
  if (!output_file_begin(out, path)) return false;
  uint32_t image = uint32_t(w) * uint32_t(h) * 4u;
  uint8_t hdr[54] = {};
  hdr[0] = 'B';
  hdr[1] = 'M';
  put32(hdr + 2, image + 54);
  put32(hdr + 6, 0);
  put32(hdr + 10, 54);
  put32(hdr + 14, 40);
  put32(hdr + 18, uint32_t(w));
  // A positive height means the rows are stored bottom-up, so bgra must begin with the picture's
  // lowest row.
  put32(hdr + 22, uint32_t(h));
  put16(hdr + 26, 1);
  put16(hdr + 28, 32);
  put32(hdr + 30, 0);
  put32(hdr + 34, image);
  // resolutions, colours used and important colours stay 0
  if (!output_file_write(out, hdr, sizeof hdr) || !output_file_write(out, bgra, image)) {
    output_file_abort(out);
    return false;
  }
  return output_file_commit(out);
}

// A free name gets no suffix; a taken one is retried as _2, _3 and so on, so the earlier picture
// must already exist on disk.
void screenshot_file_name(char *out, size_t size, int year, int month, int day, int hour,
                          int minute, int second) {
  snprintf(out, size, "screenshots/screenshot_%04d%02d%02d_%02d%02d%02d.bmp", year, month, day,
           hour, minute, second);
  // Two screenshots within one second must not overwrite each other.
  for (int n = 2; file_exists(out) && n < 10000; n++)
    snprintf(out, size, "screenshots/screenshot_%04d%02d%02d_%02d%02d%02d_%d.bmp", year, month,
             day, hour, minute, second, n);
}
