/*
 * Keeps one MSU-1 block with its two open files, answers the eight registers from it, and
 * resamples the open track into the host's buffer. Initialisation fixes the base name, or leaves
 * it to the ROM path, and until it is known the registers do nothing. A write to register 5 opens
 * a track, register 7 starts it, and msu1_mix then pulls frames until the track ends or is
 * stopped. Capture and restore move the same state through a fixed record. The mixer's position
 * and carried frames sit in g_mix and must be reset whenever the track changes, which close_track
 * does.
 */
#include "chips/apu/msu1.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "chips/apu/audio_producer.h"
#include "base/input_file.h"
#include "chips/apu/audio_lock.h"

namespace {

Msu1State g_msu;

// Resampling state beside the block; msu1_init leaves it alone.
struct MixState {
  int16_t *frames = nullptr;  // stereo frames
  uint32_t capacity = 0;      // in frames
  // Frames already read from the file that the next chunk still needs, since interpolation looks
  // one frame ahead.
  int16_t carry[8][2];
  uint32_t carry_count = 0;
  double position = 0.0;      // fractional input position
};
MixState g_mix;

Msu1PathResolver g_resolver;
void *g_resolver_ctx;

constexpr size_t kResolvedNameMax = 1056;
constexpr char kIdentity[] = "S-MSU1";

// strncpy leaves no terminator when the source fills the buffer, so one is set; longer paths are
// cut to 1,023 characters.
void copy_path(char *dst, const char *src) {
  std::strncpy(dst, src, MSU1_PATH_MAX - 1);
  dst[MSU1_PATH_MAX - 1] = 0;
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Opens `path` for reading; when no file has exactly that name, takes the
// first entry of its folder whose name matches without regard to case.
FILE *open_nocase(const char *path) {
  // Opened without blocking (a FIFO or a device is no track); the files are
  // read as streams, so any size is taken.
  if (FILE *f = input_file_fopen(path, UINT64_MAX)) return f;
  const char *slash = std::strrchr(path, '/');
  std::string dir = ".";
  if (slash) dir.assign(path, (size_t)(slash - path));
  // Set by count and character: g++ 12 warns (falsely) of an overlap for
  // the assignment of a one-letter text.
  if (slash && dir.empty()) dir.assign(1, '/');
  const char *name = slash ? slash + 1 : path;
  // A path ending in a slash names no file, so there is nothing to look for in the folder.
  if (!*name) return nullptr;
  DIR *d = opendir(dir.c_str());
  if (!d) return nullptr;
  std::vector<std::string> matches;
  while (dirent *e = readdir(d))
    if (strcasecmp(e->d_name, name) == 0) matches.emplace_back(e->d_name);
  closedir(d);
  std::sort(matches.begin(), matches.end());  // a stable choice among case variants
  for (const std::string &m : matches) {
    std::string full = (slash ? dir + "/" : std::string()) + m;
    if (FILE *f = input_file_fopen(full.c_str(), UINT64_MAX)) return f;
  }
  return nullptr;
}

void close_files() {
  if (g_msu.track) std::fclose(g_msu.track);
  if (g_msu.data) std::fclose(g_msu.data);
  g_msu.track = nullptr;
  g_msu.data = nullptr;
}

// Input frames consumed per output frame: 0.91875 at 48,000 Hz. A rate below 1 is treated as
// 44,100, which gives a step of 1 and avoids dividing by zero.
double mix_step() {
  double rate = audio_resampler_output_rate();
  if (rate < 1.0) rate = 44100.0;
  return 44100.0 / rate;
}

// Room for one mixing chunk of up to 1,024 output frames at the current rate.
// Runs on the emulation side when a track starts, never in the mixer.
void reserve_mix_buffer() {
  uint32_t need = (uint32_t)(1024.0 * mix_step()) + 16;
  // The buffer only grows. At 48,000 Hz the need is 940 + 16 = 956 frames.
  if (g_mix.capacity >= need) return;
  int16_t *p = new (std::nothrow) int16_t[(size_t)need * 2];
  if (!p) return;  // keep the old buffer; the mixer works in smaller chunks
  delete[] g_mix.frames;
  g_mix.frames = p;
  g_mix.capacity = need;
}

void open_data_file() {
  // One attempt is made until the flag is cleared, so a missing file does not cost a folder search
  // on every data read.
  if (g_msu.data || g_msu.data_attempted) return;
  g_msu.data_attempted = 1;
  std::string path = std::string(g_msu.base) + ".msu";
  g_msu.data = open_nocase(path.c_str());
}

// No track open: nothing plays and the mixer starts afresh.
void close_track() {
  if (g_msu.track) std::fclose(g_msu.track);
  g_msu.track = nullptr;
  g_msu.playing = 0;
  g_mix.position = 0.0;
  g_msu.error = 0;
  g_mix.carry_count = 0;
}

// Leaves the new track stopped at its first frame; a later write to register 7 must start it. The
// old track is closed first, which also clears the error flag, so a failed open below has to set
// it again.
void select_track(unsigned number) {
  g_msu.track_selected = 1;
  g_msu.track_number = (uint16_t)number;
  close_track();

  char name[kResolvedNameMax + 16];
  bool resolved = false;
  if (g_resolver) {
    char out[kResolvedNameMax];
    std::memset(out, 0, sizeof out);
    // The resolver's name counts only if it is non-empty and terminated inside the buffer;
    // otherwise the default name is used.
    if (g_resolver(g_resolver_ctx, g_msu.base, number, out, sizeof out) && out[0] &&
        std::memchr(out, 0, sizeof out)) {
      std::memcpy(name, out, sizeof out);
      resolved = true;
    }
  }
  if (!resolved) std::snprintf(name, sizeof name, "%s-%u.pcm", g_msu.base, number);

  g_msu.track = open_nocase(name);
  if (!g_msu.track) {
    g_msu.error = 1;
    return;
  }
  uint8_t head[8];
  size_t got = std::fread(head, 1, 8, g_msu.track);
  // Without the full eight-byte header the file is taken as bare samples, so the bytes just read
  // are rewound and played as sound.
  if (got == 8 && std::memcmp(head, "MSU1", 4) == 0) {
    g_msu.loop_point = (uint32_t)head[4] | (uint32_t)head[5] << 8 | (uint32_t)head[6] << 16 |
                       (uint32_t)head[7] << 24;
    g_msu.data_offset = 8;
  } else {
    g_msu.loop_point = 0;
    g_msu.data_offset = 0;
    std::fseek(g_msu.track, 0, SEEK_SET);
  }
  reserve_mix_buffer();
}

// Reads up to `count` stereo frames from the track into `dst`.
uint32_t read_frames(int16_t *dst, uint32_t count) {
  // Counts whole four-byte frames, so a torn frame at the end of the file is dropped.
  size_t got = std::fread(dst, 4, count, g_msu.track);
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < got * 2; i++) dst[i] = (int16_t)__builtin_bswap16((uint16_t)dst[i]);
  }
  return (uint32_t)got;
}

int16_t clamp16(int32_t v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// One mixing pass of n output frames; the buffer holds the frames it needs.
void mix_chunk(int16_t *out, int n, double a) {
  const double f = g_mix.position;
  // c is the input frame left of the last output frame, and m adds its right neighbour. With n =
  // 4, a = 0.91875 and f = 0.5, the last position is 3.256, so c = 3 and m = 5.
  const uint32_t c = (uint32_t)((n - 1) * a + f);
  const uint32_t m = c + 2;
  int16_t *buf = g_mix.frames;

  uint32_t have = std::min(g_mix.carry_count, m);
  std::memcpy(buf, g_mix.carry, (size_t)have * 4);
  have += read_frames(buf + 2 * have, m - have);
  // The seek also clears the stream's end-of-file state. One rewind is made per chunk; if frames
  // are still missing after it, playback stops and silence fills the rest.
  if (have < m && g_msu.repeat) {
    long loop_at = (long)g_msu.data_offset + (long)g_msu.loop_point * 4;
    if (std::fseek(g_msu.track, loop_at, SEEK_SET) == 0)
      have += read_frames(buf + 2 * have, m - have);
  }
  if (have < m) {
    g_msu.playing = 0;
    std::memset(buf + 2 * have, 0, (size_t)(m - have) * 4);
  }

  // At volume 0 only the adding is skipped; the track still advances, so raising the volume later
  // resumes in time.
  if (g_msu.volume != 0) {
    const int vol = g_msu.volume;
    for (int i = 0; i < n; i++) {
      double x = i * a + f;
      uint32_t g = (uint32_t)x;
      double t = x - (double)g;
      uint32_t i0 = std::min(g, c + 1), i1 = std::min(g + 1, c + 1);
      for (int ch = 0; ch < 2; ch++) {
        double s0 = buf[2 * i0 + ch], s1 = buf[2 * i1 + ch];
        int32_t s = (int32_t)(s0 + (s1 - s0) * t);
        // Adds to what the buffer already holds and saturates. Volume 255 is unity; at 128 a
        // sample of 1000 contributes 501.
        out[2 * i + ch] = clamp16(out[2 * i + ch] + s * vol / 255);
      }
    }
  }

  double end = n * a + f;
  // Continuing the example, the chunk ends at 4.175, so frame 4 is carried over and the position
  // becomes 0.175. When the step is large enough to pass the last frame read, g stops at m and the
  // position keeps the whole frames still to skip.
  uint32_t g = std::min(m, (uint32_t)end);
  uint32_t keep = std::min<uint32_t>(m - g, 8);
  std::memcpy(g_mix.carry, buf + 2 * g, (size_t)keep * 4);
  g_mix.carry_count = keep;
  g_mix.position = end - (double)g;
}

struct Candidate {
  std::string name;
  int tracks;
};

// The pack base named by a track file ("<base>-<digits>.pcm"), if any.
bool candidate_of(const char *entry, std::string *out) {
  size_t len = std::strlen(entry);
  // Seven characters is the shortest possible name, such as "a-1.pcm". "song-12.pcm" yields
  // "song"; a name without a dash before its digits is refused.
  if (len < 7 || strcasecmp(entry + len - 4, ".pcm") != 0) return false;
  size_t i = len - 4;
  if (!(entry[i - 1] >= '0' && entry[i - 1] <= '9')) return false;
  while (i > 0 && entry[i - 1] >= '0' && entry[i - 1] <= '9') i--;
  if (i == 0 || entry[i - 1] != '-') return false;
  out->assign(entry, i - 1);
  return true;
}

}  // namespace

const Msu1State &msu1_state() { return g_msu; }

void msu1_init(const char *setting) {
  audio_lock();
  // Must come before the memset, which would lose the open file pointers.
  close_files();
  std::memset(&g_msu, 0, sizeof g_msu);
  g_msu.volume = 255;
  const char *v = setting;
  if (v && *v) {
    g_msu.enabled = 1;
    if (strcasecmp(v, "1") == 0 || strcasecmp(v, "on") == 0 || strcasecmp(v, "auto") == 0 ||
        strcasecmp(v, "true") == 0) {
      g_msu.base_from_rom = 1;
    } else {
      copy_path(g_msu.base, v);
      g_msu.base_known = 1;
      msu1_autodetect_base();
    }
    std::printf("[MSU-1] enabled: base='%s'\n",
                g_msu.base_known ? g_msu.base : "(awaiting ROM path)");
    std::fflush(stdout);
  }
  audio_unlock();
}

void msu1_set_rom_path(const char *path) {
  audio_lock();
  // The first path given sticks until the next msu1_init; later calls change nothing.
  if (g_msu.enabled && g_msu.base_from_rom && !g_msu.base_known && path && *path) {
    copy_path(g_msu.base, path);
    char *dot = std::strrchr(g_msu.base, '.');
    // A dot followed by a separator belongs to a folder name and is left alone, so "/roms.v1/game"
    // stays whole.
    if (dot && !std::strpbrk(dot, "/\\")) *dot = 0;
    g_msu.base_known = 1;
  }
  audio_unlock();
}

bool msu1_active() { return g_msu.enabled && g_msu.base_known; }

uint8_t msu1_read(uint16_t addr) {
  audio_lock();
  uint8_t v = 0;
  if (msu1_active()) {
    unsigned r = addr & 7;
    if (r == 0) {
      // Bit 0 is always set; a repeating track that is playing reads as 0x31.
      v = 1 | (g_msu.error ? 0x08 : 0) | (g_msu.playing ? 0x10 : 0) | (g_msu.repeat ? 0x20 : 0);
    } else if (r == 1) {
      // The first read opens the file. Each read takes one byte and moves on; a missing file or
      // its end reads as 0.
      open_data_file();
      int b = g_msu.data ? std::fgetc(g_msu.data) : EOF;
      v = b == EOF ? 0 : (uint8_t)b;
    } else {
      // Registers 2 to 7 spell the six identity characters.
      v = (uint8_t)kIdentity[r - 2];
    }
  }
  audio_unlock();
  return v;
}

void msu1_write(uint16_t addr, uint8_t value) {
  audio_lock();
  if (msu1_active()) {
    switch (addr & 7) {
      case 0: case 1: case 2:
        g_msu.seek[addr & 7] = value;
        break;
      case 3: {
        // The fourth byte commits the seek, so the three lower ones must be written before it.
        g_msu.seek[3] = value;
        open_data_file();
        if (g_msu.data) {
          uint32_t off = (uint32_t)g_msu.seek[0] | (uint32_t)g_msu.seek[1] << 8 |
                         (uint32_t)g_msu.seek[2] << 16 | (uint32_t)g_msu.seek[3] << 24;
          fseeko(g_msu.data, (off_t)off, SEEK_SET);
        }
        break;
      }
      case 4:
        g_msu.track_low = value;
        break;
      case 5:
        // Writing the high byte selects the track, so the low byte must already be in place: low
        // 2, then high 1, gives track 258.
        select_track((unsigned)value * 256u + g_msu.track_low);
        break;
      case 6:
        g_msu.volume = value;
        break;
      case 7:
        g_msu.repeat = (value >> 1) & 1;
        // Play is refused without an open track, so the status register then shows the device as
        // stopped.
        g_msu.playing = (value & 1) && g_msu.track && !g_msu.error;
        break;
    }
  }
  audio_unlock();
}

void msu1_capture(Msu1Record *out) {
  audio_lock();
  Msu1Record r{};
  r.magic = kMsu1RecordMagic;
  r.version = kMsu1RecordVersion;
  r.size = sizeof r;
  if (msu1_active()) {
    std::memcpy(r.seek, g_msu.seek, 4);
    if (g_msu.data) {
      const off_t at = ftello(g_msu.data);
      r.data_open = 1;
      r.data_position = at > 0 ? (uint32_t)at : 0;
    }
    r.track_low = g_msu.track_low;
    r.track_selected = g_msu.track_selected;
    r.track_number = g_msu.track_number;
    r.playing = g_msu.playing;
    r.repeat = g_msu.repeat;
    r.volume = g_msu.volume;
    if (g_msu.track) {
      const long at = std::ftell(g_msu.track);
      const long frames = at > (long)g_msu.data_offset ? (at - (long)g_msu.data_offset) / 4 : 0;
      // The file position runs ahead of the mixer by the carried frames. At byte 4,008 with a
      // header, 1,000 frames have been read; with one carried, the record says 999.
      r.track_frame = frames > (long)g_mix.carry_count ? (uint32_t)(frames - (long)g_mix.carry_count) : 0;
      r.mix_fraction = g_mix.position;
    }
  } else {
    r.volume = 255;
  }
  *out = r;
  audio_unlock();
}

void msu1_restore(const Msu1Record &r) {
  audio_lock();
  if (msu1_active()) {
    std::memcpy(g_msu.seek, r.seek, 4);
    // The data file: read on from the saved position, or not opened yet.
    if (g_msu.data) std::fclose(g_msu.data);
    g_msu.data = nullptr;
    // Without this the reopening below would be refused as already attempted.
    g_msu.data_attempted = 0;
    if (r.data_open) {
      open_data_file();
      if (g_msu.data) fseeko(g_msu.data, (off_t)r.data_position, SEEK_SET);
    }
    g_msu.track_low = r.track_low;
    if (r.track_selected) {
      // Runs before the flags are restored because it stops playback and resets the mixer. With
      // the carry empty, the seek below alone decides which frame comes next.
      select_track(r.track_number);
      if (g_msu.track) {
        const long at = (long)g_msu.data_offset + (long)r.track_frame * 4;
        if (std::fseek(g_msu.track, at, SEEK_SET) != 0) std::fseek(g_msu.track, (long)g_msu.data_offset, SEEK_SET);
        const double f = r.mix_fraction;
        // A fraction outside 0 to 1, or a NaN, from the record becomes 0 and cannot produce a bad
        // buffer index.
        g_mix.position = (f >= 0.0 && f < 1.0) ? f : 0.0;
      }
    } else {
      close_track();
      g_msu.track_selected = 0;
      g_msu.track_number = 0;
    }
    g_msu.repeat = r.repeat & 1;
    g_msu.playing = (r.playing & 1) && g_msu.track && !g_msu.error;
    g_msu.volume = r.volume;
  }
  audio_unlock();
}

void msu1_mix(int16_t *buffer, int frames) {
  if (!g_msu.enabled || !g_msu.base_known || !g_msu.playing || !g_msu.track) return;
  if (frames <= 0 || !g_mix.frames || g_mix.capacity < 4) return;
  // The rate is read on each call; if it changed since the buffer was reserved, only the chunk
  // size differs. A capacity of 956 at step 0.91875 allows 1,037 output frames.
  const double a = mix_step();
  // Largest chunk whose input frames fit the buffer: trunc((n-1)a + f) + 2 <= capacity.
  int chunk = (int)((double)(g_mix.capacity - 3) / a);
  if (chunk < 1) return;
  // Ends early when the track runs out, leaving the rest of the host's buffer as it was.
  for (int done = 0; done < frames && g_msu.playing;) {
    int n = std::min(chunk, frames - done);
    mix_chunk(buffer + 2 * done, n, a);
    done += n;
  }
}

void msu1_autodetect_base() {
  struct stat st;
  if (stat(g_msu.base, &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // Trailing separators go so that the joined name has just one; the root folder becomes empty and
  // is opened as "/".
  std::string dir = g_msu.base;
  while (!dir.empty() && is_sep(dir.back())) dir.pop_back();
  DIR *d = opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent *e = readdir(d)) names.emplace_back(e->d_name);
  closedir(d);
  // Folder order differs between systems; examine the names in a fixed order.
  std::sort(names.begin(), names.end(), [](const std::string &x, const std::string &y) {
    int c = strcasecmp(x.c_str(), y.c_str());
    return c != 0 ? c < 0 : x < y;
  });
  std::vector<Candidate> cands;
  for (const std::string &n : names) {
    std::string base;
    if (!candidate_of(n.c_str(), &base)) continue;
    auto it = std::find_if(cands.begin(), cands.end(), [&](const Candidate &c) {
      return strcasecmp(c.name.c_str(), base.c_str()) == 0;
    });
    // Spellings that differ only in case count as one pack under the first spelling; after 16
    // packs, new names are ignored but known ones still count.
    if (it != cands.end()) it->tracks++;
    else if (cands.size() < 16) cands.push_back({base, 1});
  }
  const Candidate *best = nullptr;
  // The pack with the most tracks wins, and a tie goes to the first in sorted order.
  for (const Candidate &c : cands)
    if (!best || c.tracks > best->tracks) best = &c;
  if (!best) return;
  char next[MSU1_PATH_MAX];
  int len = std::snprintf(next, sizeof next, "%s/%s", dir.c_str(), best->name.c_str());
  if (len < 0 || len >= MSU1_PATH_MAX) return;  // would not fit: keep the folder
  std::memcpy(g_msu.base, next, (size_t)len + 1);
  std::printf("[MSU-1] pack base auto-detected: %s (%d tracks)\n", g_msu.base, best->tracks);
  std::fflush(stdout);
}

void msu1_set_path_resolver(Msu1PathResolver fn, void *ctx) {
  audio_lock();
  // Takes effect at the next track selection; an open track is not reopened.
  g_resolver = fn;
  g_resolver_ctx = ctx;
  audio_unlock();
}
