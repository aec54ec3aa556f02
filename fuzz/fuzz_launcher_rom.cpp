// The launcher pages' game-file intake over arbitrary files: the whole-file
// read, header skip, digests, catalogue and archive checks, the verdict
// texts and the copied report; and the host records (disc identity, BIOS
// check) filled with arbitrary bytes, copied only within their fields.
// fuzz-seeds: roms
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "launcher_pages/settings/launcher_bios.h"
#include "launcher_pages/settings/launcher_media.h"

namespace {

const uint8_t *g_data;
size_t g_size;

void fill(void *record, size_t record_size) {
  memset(record, 0, record_size);
  memcpy(record, g_data, g_size < record_size ? g_size : record_size);
}

int identify_disc(const char *, DiscIdentity *out) {
  fill(out, sizeof *out);
  return 1;
}

int verify_bios(const char *, BiosCheck *out) {
  fill(out, sizeof *out);
  return g_size & 1;
}

int describe(void *, const uint8_t *data, size_t size, char *out, int out_size) {
  if (size && out_size > 1) {
    out[0] = static_cast<char>('A' + data[0] % 26);
    out[1] = 0;
  }
  return 1;
}

const KnownDump kRows[] = {
    {"Known A", "0000000000000000000000000000000000000000000000000000000000000000", nullptr, nullptr, 1, "note"},
    {"Known B", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "00000000", 0, nullptr},
    {nullptr, nullptr, nullptr, "CBF43926", 0, nullptr},
};
const uint8_t kSha[1][32] = {{1, 2, 3}};
const char *const kSha1[] = {"", "a9993e364706816aba3e25717850c26c9cd0d89d"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  static LauncherState *s = static_cast<LauncherState *>(calloc(1, sizeof(LauncherState)));
  static ConsoleProfile disc_profile = [] {
    ConsoleProfile p{};
    p.id = "psx";
    p.media_kind = 1;
    return p;
  }();
  g_data = data;
  g_size = size;
  memset(s, 0, sizeof *s);
  s->title = "Title";
  s->rom_hint = "hint";
  s->host_persists_media = 1;
  s->known_dumps = kRows;
  s->known_dump_count = 3;
  s->describe_rom = describe;
  if (size & 2) {
    s->expected_sha256 = kSha;
    s->expected_sha256_count = 1;
  }
  if (size & 4) {
    s->expected_sha1 = kSha1;
    s->expected_sha1_count = 2;
  }
  s->has_expected_crc32 = (size & 8) != 0;

  const std::string path = fuzz::scratch_path("game.bin");
  if (!fuzz::write_file(path, data, size)) return 0;
  launcher_select_rom(s, path.c_str());
  char report[2048];
  launcher_rom_report(s, report, sizeof report);
  char line[64];
  launcher_rom_status_line(s, line, sizeof line);
  launcher_identify_rom(s, data, size);

  // Disc media: only the size is taken; the host's records are arbitrary.
  s->profile = &disc_profile;
  s->disc_identify = identify_disc;
  s->bios_needed = 1;
  s->bios_verify = verify_bios;
  launcher_select_rom(s, path.c_str());
  launcher_refresh_bios_status(s);
  launcher_select_bios(s, path.c_str());
  return 0;
}
