// ROM identification and header scoring over arbitrary images: the digest
// match against a catalogue, the archive and copier-header checks, the
// header notes and descriptions, and the cartridge's header scoring at every
// place a header can sit.
// fuzz-seeds: roms
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/cart.h"
#include "fuzz/fuzz_support.h"
#include "host/romcheck.h"

namespace {

const RomCatalogRow kRows[] = {
    {"Known A", "0000000000000000000000000000000000000000000000000000000000000000",
     "0000000000000000000000000000000000000000", "00000000", "a note"},
    {"Known B", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", nullptr, nullptr,
     nullptr},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  RomCheckReport report;
  char msg[512];
  romcheck_identify(data, size, kRows, 2, kRows[0].sha256, "Title", "hint.sfc", &report, msg,
                    sizeof msg);
  romcheck_identify(data, size, nullptr, 0, nullptr, nullptr, nullptr, &report, msg, sizeof msg);
  char out[1024];
  romcheck_header_note(data, size, out, sizeof out);
  romcheck_describe_header(data, size, 0, out, sizeof out);
  romcheck_describe_header(data, size, 1, out, 16);
  romcheck_checksum(data, size);
  static const size_t kPlaces[] = {0x7FC0, 0xFFC0, 0x40FFC0, 0x407FC0, 0x81C0, 0x101C0};
  for (size_t at : kPlaces) romcheck_score_header(data, size, at);
  if (size <= (size_t)kCartMaxRom + 512) {
    RomHeader h;
    static const int32_t kCart[] = {0x7FC0, 0xFFC0, 0x40FFC0, 0x81C0, 0x101C0, 0x4081C0};
    for (int32_t at : kCart) snes_score_header(data, (int32_t)size, at, &h);
  }
  return 0;
}
