#include "launcher_pages/formats/memcard_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

static void memcard_seal_frame(uint8_t *frame) {
  uint8_t x = 0;
  for (size_t i = 0; i < kMemcardFrame - 1; i++) x ^= frame[i];
  frame[kMemcardFrame - 1] = x;
}

void memcard_format_blank(uint8_t *buffer) {
  if (!buffer) return;
  memset(buffer, 0, 8192);
  memset(buffer + 8192, 0xFF, kMemcardSize - 8192);
  uint8_t *f0 = buffer;
  f0[0] = 'M';
  f0[1] = 'C';
  memcard_seal_frame(f0);
  for (int i = 1; i <= 15; i++) {
    uint8_t *f = buffer + size_t(i) * kMemcardFrame;
    f[0] = 0xA0;
    f[8] = 0xFF;
    f[9] = 0xFF;
    memcard_seal_frame(f);
  }
  for (int i = 16; i <= 35; i++) {
    uint8_t *f = buffer + size_t(i) * kMemcardFrame;
    memset(f, 0xFF, 4);
    f[8] = 0xFF;
    f[9] = 0xFF;
    memcard_seal_frame(f);
  }
  memcpy(buffer + 63 * kMemcardFrame, f0, kMemcardFrame);
}

int memcard_create_file(const char *path) {
  if (!path || !*path) return -1;
  uint8_t *card = static_cast<uint8_t *>(malloc(kMemcardSize));
  if (!card) return -1;
  memcard_format_blank(card);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    free(card);
    return -1;
  }
  size_t done = 0;
  bool ok = true;
  while (done < kMemcardSize) {
    ssize_t n = write(fd, card + done, kMemcardSize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += size_t(n);
  }
  free(card);
  if (fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  return ok ? 0 : -1;
}
