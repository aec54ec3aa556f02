// MSU-1 files: a data file and a numbered track (raw or headed by "MSU1"
// and a loop point) from the input, then register reads and writes (data
// seeks and reads, track selection, volume, play and repeat) with the track
// mixed into a host buffer between them. The input is the data file,
// "%%MSU%%", the track file, "%%MSU%%", then the register accesses: a flag
// byte (bit 0: the base is the pack's folder, found by detection) and pairs
// of (register in bits 0-2, bit 3 a read; value). The last 40 bytes are also
// taken as a save state's MSU-1 record, restored after the accesses.
// fuzz-options: -max_len=65536
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "chips/apu/msu1.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  const uint8_t *msu, *rest, *track, *ops;
  size_t msu_size, rest_size, track_size, ops_size;
  fuzz::split(data, size, "%%MSU%%", &msu, &msu_size, &rest, &rest_size);
  fuzz::split(rest, rest_size, "%%MSU%%", &track, &track_size, &ops, &ops_size);
  const uint8_t flags = ops_size ? ops[0] : 0;
  const unsigned number = ops_size > 2 ? ops[2] : 1;  // the first value written
  const std::string dir = fuzz::scratch_dir() + "/msu";
  mkdir(dir.c_str(), 0700);
  fuzz::write_file(dir + "/Pack.msu", msu, msu_size);
  char name[64];
  snprintf(name, sizeof name, "/Pack-%u.PCM", number);
  const std::string track_path = dir + name;
  fuzz::write_file(track_path, track, track_size);

  msu1_init(((flags & 1) ? dir : dir + "/pack").c_str());
  static int16_t mix[2 * 256];
  for (size_t i = 1; i + 1 < ops_size && i < 1 + 2 * 512; i += 2) {
    const uint16_t reg = (uint16_t)(0x2000 | (ops[i] & 7));
    if (ops[i] & 8) msu1_read(reg);
    else msu1_write(reg, ops[i + 1]);
    if ((i & 15) == 15) msu1_mix(mix, 1 + (ops[i + 1] & 255));
  }
  msu1_mix(mix, 256);
  // A save state's record of the MSU-1 made of the input's last bytes, then
  // more reads and mixing from where it puts the files.
  if (ops_size >= sizeof(Msu1Record)) {
    Msu1Record r;
    memcpy(&r, ops + ops_size - sizeof r, sizeof r);
    r.magic = kMsu1RecordMagic;
    r.version = kMsu1RecordVersion;
    r.size = sizeof r;
    msu1_restore(r);
    for (int k = 0; k < 8; k++) msu1_read(0x2001);
    msu1_read(0x2000);
    msu1_mix(mix, 256);
  }
  msu1_init(nullptr);  // closes the files
  remove(track_path.c_str());
  return 0;
}
