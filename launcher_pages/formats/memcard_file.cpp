#include "launcher_pages/formats/memcard_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/output_file.h"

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
  // Through the one file writer, made whole under a temporary name and put
  // at the name only where nothing is (an existing card, or anything else
  // there, a link too, is never written over).
  static OutputFile out;  // long names kept off the stack
  bool ok = output_file_begin(out, path);
  if (ok && out.target_exists) {
    output_file_abort(out);
    fprintf(stderr, "[launcher] %s: already there; a new card is made only where no file is\n", path);
    free(card);
    return -1;
  }
  if (ok) {
    ::fchmod(out.fd, 0600);  // the owner's alone
    ok = output_file_write(out, card, kMemcardSize) && output_file_finish(out) && output_file_publish_new(out);
    if (ok) output_file_sync_folder(out);
    else output_file_abort(out);
  }
  free(card);
  if (!ok) fprintf(stderr, "[launcher] %s\n", output_file_error());
  return ok ? 0 : -1;
}
