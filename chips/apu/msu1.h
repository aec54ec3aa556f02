// MSU-1: the audio and data expansion reached through $2000-$2007. It streams
// a data file ("<base>.msu") byte by byte and plays numbered 44.1 kHz stereo
// tracks ("<base>-<n>.pcm", optionally headed by "MSU1" and a loop point) with
// volume and repeat, mixed into the host's buffer by the audio producer.
//
// Off unless the QUILLMOOR_MSU1 setting (the machine hands it over) is set: "1", "on", "auto" or "true" (any case)
// take the base from the ROM path; any other value is the base itself, or a
// folder holding a pack whose base is then detected. File names are matched
// without regard to letter case.
//
// Register accesses run on the emulation thread and take the audio lock;
// msu1_mix runs on the audio thread inside audio_produce (lock held). Files
// are opened and buffers allocated only on the emulation side.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int MSU1_PATH_MAX = 1024;

struct Msu1State {
  uint8_t enabled;
  uint8_t base_from_rom;  // the base comes from the ROM path once known
  uint8_t base_known;
  char base[MSU1_PATH_MAX];
  FILE *track;
  uint32_t loop_point;   // frames
  uint32_t data_offset;  // 8 with the "MSU1" header, else 0
  uint8_t playing, repeat, error;
  uint8_t volume;
  uint8_t track_low;     // last value written to $2004
  FILE *data;
  uint8_t data_attempted;
  uint8_t seek[4];
  uint8_t track_selected;  // a track was asked for through $2005
  uint16_t track_number;   // the one asked for last
};

// What a save state keeps of the MSU-1: the data file's read position, the
// track asked for and the place in it, and the registers. Fixed layout (it
// goes into files).
struct Msu1Record {
  uint32_t magic;  // kMsu1RecordMagic
  uint16_t version;
  uint16_t size;  // sizeof(Msu1Record)
  uint8_t seek[4];
  uint32_t data_position;
  uint8_t data_open;  // the data file was opened and is read at data_position
  uint8_t track_low;
  uint16_t track_number;
  uint8_t track_selected;
  uint8_t playing, repeat, volume;
  uint32_t track_frame;  // the next frame of the track the mixer takes
  uint32_t reserved;
  double mix_fraction;  // the mixer's place between two frames
};
static_assert(sizeof(Msu1Record) == 40, "Msu1Record is a file format");
constexpr uint32_t kMsu1RecordMagic = 0x3155534Du;  // "MSU1"
constexpr uint16_t kMsu1RecordVersion = 1;

// The record of the MSU-1 as it stands (takes the audio lock).
void msu1_capture(Msu1Record *out);
// Puts the MSU-1 where the record says: the data file reopened at its
// position, the track reopened at its frame (a file no longer there reads as
// the missing track). Does nothing while the MSU-1 is off. Takes the audio
// lock.
void msu1_restore(const Msu1Record &record);

// The one block (read access for tests and diagnostics; hold the audio lock).
const Msu1State &msu1_state();

// Closes open files, clears the block (volume 255) and takes the
// QUILLMOOR_MSU1 value `setting` (null or empty: off).
// Prints "[MSU-1] enabled: base='...'" to standard output when enabled.
void msu1_init(const char *setting);
// The ROM's path, for a base taken from it (extension cut off).
void msu1_set_rom_path(const char *path);
// Enabled with a known base: the bus maps $2000-$2007 to the MSU-1 only then.
bool msu1_active();
uint8_t msu1_read(uint16_t addr);
void msu1_write(uint16_t addr, uint8_t value);
// Adds the playing track to `frames` interleaved stereo frames at the host
// output rate.
void msu1_mix(int16_t *buffer, int frames);
// When the base names a folder, replaces it by the pack's base found there.
void msu1_autodetect_base();

// Optional replacement of the track file name: fills `out` (capacity bytes)
// for the base and track number and returns true. Nothing installs one.
typedef bool (*Msu1PathResolver)(void *ctx, const char *base, unsigned track, char *out,
                                 size_t capacity);
void msu1_set_path_resolver(Msu1PathResolver fn, void *ctx);
