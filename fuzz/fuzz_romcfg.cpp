// rom.cfg: the cached ROM path read back from whatever the file holds, at
// several buffer sizes; its settled form; and a write of the path read
// followed by a read that gives it back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "host/rom_choose.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size > 8192) return -1;
  char path[1024];
  romcfg_path(path, sizeof path);
  if (!fuzz::write_file(path, data, size)) return 0;
  char small[8], buf[1024];
  romcfg_read(small, sizeof small);
  romcfg_read(buf, 1);
  if (!romcfg_read(buf, sizeof buf)) return 0;
  // Path lookups outside the scratch folder are not this reader's business.
  if (strchr(buf, '/') == nullptr) {
    char settled[1024];
    rom_resolve_path(buf, settled, sizeof settled);
  }
  const std::string cached(buf);
  if (romcfg_write(cached.c_str())) {
    char back[1024];
    romcfg_read(back, sizeof back);
    if (cached.size() < sizeof back - 1 && cached != back) abort();
  }
  return 0;
}
