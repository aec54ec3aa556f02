// MSU-1 files: a data file and a numbered track (raw or headed by "MSU1"
// and a loop point) from the input, then register reads and writes (data
// seeks and reads, track selection, volume, play and repeat) with the track
// mixed into a host buffer between them. The input is the data file,
// "%%MSU%%", the track file, "%%MSU%%", then the register accesses: a flag
// byte (bit 0: the base is the pack's folder, found by detection) and pairs
// of (register in bits 0-2, bit 3 a read; value). The last 40 bytes are also
// taken as a save state's MSU-1 record, restored after the accesses.
// With the pack found, the data port reads the data file from the last seek
// (0 past its end) and the identity registers read "S-MSU1"; a record
// restored and taken again restores to itself, and the data port then reads
// on from the position it names.
// fuzz-options: -max_len=65536
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "chips/apu/msu1.h"
#include "fuzz/fuzz_support.h"

namespace {

// The data port against the data file: `position` is where the next read
// takes its byte.
struct DataPort {
  const uint8_t *file;
  size_t size;
  uint64_t position = 0;
  void read_checked() {
    const uint8_t got = msu1_read(0x2001);
    const uint8_t want = position < size ? file[position] : 0;
    if (got != want) __builtin_trap();
    if (position < size) position++;
  }
};

}  // namespace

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
  if (!msu1_active()) __builtin_trap();  // the pack is there either way
  DataPort port{msu, msu_size};
  uint8_t seek[4] = {};
  static int16_t mix[2 * 256];
  for (size_t i = 1; i + 1 < ops_size && i < 1 + 2 * 512; i += 2) {
    const unsigned r = ops[i] & 7;
    const uint16_t reg = (uint16_t)(0x2000 | r);
    if (ops[i] & 8) {
      if (r == 1) {
        port.read_checked();
      } else {
        const uint8_t v = msu1_read(reg);
        if (r >= 2 && v != (uint8_t)"S-MSU1"[r - 2]) __builtin_trap();
      }
    } else {
      msu1_write(reg, ops[i + 1]);
      if (r < 4) seek[r] = ops[i + 1];
      if (r == 3) port.position = (uint64_t)seek[0] | (uint64_t)seek[1] << 8 | (uint64_t)seek[2] << 16 | (uint64_t)seek[3] << 24;
    }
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
    Msu1Record taken, again;
    msu1_capture(&taken);
    msu1_restore(taken);
    msu1_capture(&again);
    if (memcmp(&taken, &again, sizeof taken) != 0) __builtin_trap();
    port.position = taken.data_open ? taken.data_position : 0;
    for (int k = 0; k < 8; k++) port.read_checked();
    msu1_read(0x2000);
    msu1_mix(mix, 256);
  }
  msu1_init(nullptr);  // closes the files
  remove(track_path.c_str());
  return 0;
}
