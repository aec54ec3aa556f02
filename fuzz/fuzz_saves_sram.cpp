// Battery RAM start-up against arbitrary files in the save folder: the
// identity file beside "save.srm", the save itself and its ".tmp" and ".bak"
// (the recovery path). Input: 1 byte of flags, 1 byte for the identity
// file's length, the identity text, then the save's bytes. What is stored
// must read back the same at the next start.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/frame.h"
#include "snapshots/saves_sram.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();  // the loaders' messages would fill the log
  static bool ready = false;
  if (!ready) {
    if (chdir(fuzz::scratch_dir().c_str()) != 0) return 0;
    ready = true;
  }
  static uint8_t sram[2048];
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  size_t id_len = data[1];
  data += 2;
  size -= 2;
  if (id_len > size) id_len = size;
  mkdir("saves", 0755);
  for (const char *f : {"saves/save.srm", "saves/save.srm.id", "saves/save.srm.tmp", "saves/save.srm.bak",
                        "saves/00001234.srm"})
    std::remove(f);
  if (flags & 1) fuzz::write_file("saves/save.srm.id", data, id_len);
  const uint8_t *save = data + id_len;
  const size_t save_size = size - id_len;
  fuzz::write_file((flags & 2) ? "saves/save.srm" : (flags & 4) ? "saves/save.srm.tmp" : "saves/save.srm.bak", save,
                   save_size);
  if (flags & 8) fuzz::write_file("saves/save.srm.bak", save, save_size / 2);
  g_sram = sram;
  g_sram_size = (flags & 16) ? 2048 : (int32_t)(save_size % 2048 + 1);
  saves_sram_reset_for_tests();
  saves_set_cartridge(0x1234);
  saves_load_sram();
  sram[0]++;
  const bool enabled = saves_sram_enabled();
  const bool stored = saves_store_sram() == 1;
  // Round trip: the stored battery RAM is what the next start reads.
  static uint8_t expected[2048];
  memcpy(expected, sram, (size_t)g_sram_size);
  saves_sram_reset_for_tests();
  if (enabled && stored) {
    memset(sram, 0x5A, sizeof sram);
    saves_set_cartridge(0x1234);
    saves_load_sram();
    if (memcmp(sram, expected, (size_t)g_sram_size) != 0) __builtin_trap();
    saves_sram_reset_for_tests();
  }
  g_sram = nullptr;
  g_sram_size = 0;
  return 0;
}
