// Save-state writers and the loader. The body is one walk of snes_serialize
// over a StateStream; writing and reading use the same walk. After the body
// and the title's extra bytes come the guest resume record (the CPU record,
// the frame scheduler's resume state and the frame number), the sound unit's
// clock and the machine registers (FastROM, HDMA, the coprocessor's clock),
// which put the guest back at the instruction it was at with the sound unit
// and the coprocessor on the same schedule; a state without them loads all
// the same.
// Last come the cartridge record (the CRC-32 of the ROM data and the
// cartridge kind of the machine that wrote the state) and the check record
// (the state's length and the CRC-32 of every byte before it): a state from
// another cartridge, and a file cut short, lengthened or changed anywhere, is
// refused before anything changes. Rollback snapshots, which never leave the
// process, go without these two records.
//
// The loader never touches the machine before the payload has passed a dry
// run: the same walk over a skip stream, on a scratch copy of the machine
// record, which catches truncated and misaligned bodies.
#include "snapshots/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "chips/apu/apu.h"
#include "chips/apu/audio_producer.h"
#include "chips/apu/msu1.h"
#include "core/apu_clock.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/cart_type.h"
#include "core/dma.h"
#include "core/cpu_state.h"
#include "base/digest.h"
#include "core/frame.h"
#include "base/input_file.h"
#include "base/output_file.h"
#include "core/sched.h"
#include "core/snes.h"
#include "chips/apu/audio_lock.h"
#include "snapshots/rollback.h"
#include "snapshots/saves_sram.h"
#include "base/state_stream.h"
#include "title/title.h"

namespace {

uint64_t g_state_changes;

const uint8_t kGuardMagic[8] = {'R', 'S', 'G', 'U', 'A', 'R', 'D', 0x01};

// The scratch machine record of the dry run, allocated once.
Snes *g_scratch;

// Why the last load or save did not happen ("" after a success), with room
// for a file's name.
char g_refusal[320];
bool g_refusal_io;  // the refusal is a failure to read or write, not the file's content

bool refuse(const char *format, ...) __attribute__((format(printf, 1, 2)));
bool refuse(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(g_refusal, sizeof g_refusal, format, ap);
  va_end(ap);
  g_refusal_io = false;
  return false;
}

bool io_failure(const char *what, int err) {
  std::snprintf(g_refusal, sizeof g_refusal, "%s%s%s", what, err ? ": " : "", err ? std::strerror(err) : "");
  g_refusal_io = true;
  return false;
}

// A failed step of the one file writer: its reason, naming the file where
// it is not the slot file itself (the temporary file, a link's target).
bool output_failure(const char *what) {
  if (output_file_fault() == OutputFault::kFailed) return io_failure(what, output_file_errno());
  std::snprintf(g_refusal, sizeof g_refusal, "%s: %s", what, output_file_error());
  g_refusal_io = true;
  return false;
}

// The cartridge that wrote a state: the CRC-32 of its ROM data (when the host
// gave one) and its kind.
struct CartIdRecord {
  uint32_t magic;  // kCartIdMagic
  uint16_t version;
  uint16_t size;  // sizeof(CartIdRecord)
  uint32_t rom_crc;
  uint8_t kind;     // CartType
  uint8_t has_crc;  // 0: the writer knew no ROM CRC-32
  uint8_t reserved[2];
};
static_assert(sizeof(CartIdRecord) == 16, "CartIdRecord is a file format");
constexpr uint32_t kCartIdMagic = 0x44494D51u;  // "QMID"
constexpr uint16_t kCartIdVersion = 1;

// The very last bytes of a state: its whole length and the CRC-32 of every
// byte before the CRC field.
struct StateCheckRecord {
  uint32_t magic;  // kStateCheckMagic
  uint32_t length;
  uint32_t crc;
};
static_assert(sizeof(StateCheckRecord) == 12, "StateCheckRecord is a file format");
constexpr uint32_t kStateCheckMagic = 0x4B434D51u;  // "QMCK"

bool g_cart_crc_known;
uint32_t g_cart_crc;

CartIdRecord current_cart_id() {
  CartIdRecord r{};
  r.magic = kCartIdMagic;
  r.version = kCartIdVersion;
  r.size = sizeof r;
  r.rom_crc = g_cart_crc_known ? g_cart_crc : 0;
  r.has_crc = g_cart_crc_known ? 1 : 0;
  r.kind = g_snes ? (uint8_t)g_snes->cart.type : 0;
  return r;
}

bool gate_allows(int is_load) {
  return !(g_game_info && g_game_info->save_load_gate && !g_game_info->save_load_gate(is_load));
}

const char *title_identity() {
  if (!g_game_info || !g_game_info->state_identity) return nullptr;
  return g_game_info->state_identity();
}

bool cart_has_dsp1(const Snes *s) {
  return s->cart.coproc && (s->cart.type == kCartDsp1 || s->cart.type == kCartDsp1HiRom);
}

uint32_t state_magic(const Snes *s) { return cart_has_dsp1(s) ? kStateMagicDsp1 : kStateMagic; }

uint32_t le32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void put_le32(uint8_t *p, uint32_t v) {
  for (int k = 0; k < 4; k++) p[k] = (uint8_t)(v >> (8 * k));
}

bool ppu_tag_at(StateStream *st, size_t offset) {
  uint8_t probe[8];
  if (!st->peek || !st->peek(st, offset, probe, sizeof probe)) return false;
  return std::memcmp(probe, "PPU0", 4) == 0 && le32(probe + 4) == kPpuStateBlockSize - 8;
}

// The sound unit's clock beside the guest resume record: how guest time maps
// onto APU time, the CPU-to-APU port writes still waiting, and the frame
// clock the next frame's APU target counts from. Followed by `pending`
// queued writes (ApuPortWrite, 16 bytes each).
struct ApuClockRecord {
  uint32_t magic;  // kApuClockMagic
  uint16_t version;
  uint16_t size;  // sizeof(ApuClockRecord)
  uint32_t pending;
  uint8_t anchor_valid;
  uint8_t frame_clock_started;
  uint8_t reserved[2];
  uint64_t total_cycles, anchor_guest, anchor_apu, last_guest, last_stamp;
  uint64_t frame_start, frame_origin, target_at_frame_start, target_at_frame_end, cycles_granted;
  uint64_t io_touches, apu_touches, apu_touches_credited, reference_master;
};
static_assert(sizeof(ApuClockRecord) == 128, "ApuClockRecord is a file format");
constexpr uint32_t kApuClockMagic = 0x43555041u;  // "APUC"
constexpr uint16_t kApuClockVersion = 1;

ApuPortQueueSnapshot g_queue;  // scratch of the record's reader and writer
DspRingSnapshot g_ring;        // the output ring across a rollback snapshot load

void apu_clock_transfer_out(Apu *apu, StateStream *st) {
  apu_owed_settle();
  ApuClockRecord r{};
  r.magic = kApuClockMagic;
  r.version = kApuClockVersion;
  r.size = sizeof r;
  apu_save_port_queue(apu, &g_queue);
  uint32_t pending = g_queue.write_index - g_queue.read_index;
  if (pending > APU_QUEUE_SIZE) pending = 0;
  r.pending = pending;
  r.anchor_valid = g_queue.anchor_valid;
  r.frame_clock_started = apu_frame_clock_started_flag ? 1 : 0;
  r.total_cycles = g_queue.total_cycles;
  r.anchor_guest = g_queue.anchor_guest;
  r.anchor_apu = g_queue.anchor_apu;
  r.last_guest = g_queue.last_guest;
  r.last_stamp = g_queue.last_stamp;
  r.frame_start = frame_start_master;
  r.frame_origin = frame_origin_master;
  r.target_at_frame_start = apu_target_at_frame_start;
  r.target_at_frame_end = apu_target_at_frame_end;
  r.cycles_granted = apu_cycles_granted;
  r.io_touches = io_touch_count;
  r.apu_touches = apu_touch_count;
  r.apu_touches_credited = apu_touch_credited;
  r.reference_master = apu_reference_master;
  st->transfer(st, &r, sizeof r);
  for (uint32_t k = 0; k < pending; k++)
    st->transfer(st, &g_queue.entries[(g_queue.read_index + k) % APU_QUEUE_SIZE], sizeof(ApuPortWrite));
}

// Reads the record when the stream holds a whole one; false (nothing read)
// otherwise. The queued writes land in g_queue.
bool apu_clock_read(StateStream *st, ApuClockRecord *r) {
  if (!st->peek || !st->peek(st, 0, r, sizeof *r)) return false;
  if (r->magic != kApuClockMagic || r->version != kApuClockVersion || r->size != sizeof *r ||
      r->pending > APU_QUEUE_SIZE)
    return false;
  if (st->capacity - st->position < sizeof *r + (size_t)r->pending * sizeof(ApuPortWrite)) return false;
  st->transfer(st, r, sizeof *r);
  for (uint32_t k = 0; k < r->pending; k++) st->transfer(st, &g_queue.entries[k], sizeof(ApuPortWrite));
  return !st->failed;
}

int64_t signed_gap(uint64_t a, uint64_t b) { return (int64_t)(a - b); }
bool near(uint64_t a, uint64_t b, uint64_t limit) {
  const int64_t g = signed_gap(a, b);
  return g >= -(int64_t)limit && g <= (int64_t)limit;
}

// A record that cannot come from this moment of the machine (with the CPU
// record already restored) is not taken: the sound unit then maps guest time
// afresh at its next port write, as after a state without the record. A
// taken record keeps every run and every queued write within two frames of
// the sound unit's time.
// The longest the CPU can be held by one general DMA: eight channels of
// 65,536 bytes at 8 master cycles each, with room for their set-up.
constexpr uint64_t kLongestDmaMaster = 8ull * (65536ull * 8 + 64);

bool apu_clock_consistent(const ApuClockRecord &r) {
  const uint64_t m = g_cpu.master_cycles;
  const uint64_t apu_window = 2ull * kApuCyclesPerFrame;
  // The frame in progress began at most two frames before the CPU's clock,
  // more when a DMA started late in it held the CPU past the frame's end;
  // its sound target moved on with it.
  const uint64_t longest_frame = 2ull * kFrameMaster + kLongestDmaMaster;
  const uint64_t longest_frame_apu = (uint64_t)kApuCyclesPerFrame * longest_frame / kFrameMaster;
  const int64_t since_frame_start = signed_gap(m, r.frame_start);
  if (since_frame_start < -(int64_t)(2ull * kFrameMaster) || since_frame_start > (int64_t)longest_frame)
    return false;
  if (!near(r.target_at_frame_end, r.target_at_frame_start, longest_frame_apu)) return false;
  const uint64_t d = m > r.frame_start ? m - r.frame_start : 0;
  const uint64_t target = r.target_at_frame_start + (uint64_t)kApuCyclesPerFrame * d / kFrameMaster;
  if (r.anchor_valid && !near(target + r.anchor_apu - r.anchor_guest, r.total_cycles, apu_window)) return false;
  // Stamps lie in the past or at most two frames ahead.
  if (signed_gap(r.last_stamp, r.total_cycles) > (int64_t)apu_window) return false;
  for (uint32_t k = 0; k < r.pending; k++)
    if (signed_gap(g_queue.entries[k].cycle, r.total_cycles) > (int64_t)apu_window) return false;
  return true;
}

void apu_clock_apply(Apu *apu, const ApuClockRecord &r) {
  apu_owed_settle();
  for (uint32_t k = 0; k < r.pending; k++) g_queue.entries[k].port &= 3;
  g_queue.read_index = 0;
  g_queue.write_index = r.pending;
  g_queue.total_cycles = r.total_cycles;
  g_queue.anchor_guest = r.anchor_guest;
  g_queue.anchor_apu = r.anchor_apu;
  g_queue.last_guest = r.last_guest;
  g_queue.last_stamp = r.last_stamp;
  g_queue.anchor_valid = r.anchor_valid ? 1 : 0;
  apu_restore_port_queue(apu, &g_queue);
  apu_frame_clock_started_flag = r.frame_clock_started != 0;
  frame_start_master = r.frame_start;
  frame_origin_master = r.frame_origin;
  apu_target_at_frame_start = r.target_at_frame_start;
  apu_target_at_frame_end = r.target_at_frame_end;
  apu_cycles_granted = r.cycles_granted;
  io_touch_count = r.io_touches;
  apu_touch_count = r.apu_touches;
  apu_touch_credited = r.apu_touches_credited;
  apu_reference_master = r.reference_master;
}

// The registers that change timing or mapping but live outside the body's
// blocks, and the coprocessor's clock stamp, written after the sound unit's
// clock: FastROM ($420D bit 0), the last HDMAEN ($420C) and the HDMA channels
// still to be initialised.
struct MachineRegsRecord {
  uint32_t magic;  // kMachineRegsMagic
  uint16_t version;
  uint16_t size;  // sizeof(MachineRegsRecord)
  uint8_t fastrom;
  uint8_t hdmaen;
  uint8_t hdma_init_mask;
  uint8_t has_chip_clock;
  uint8_t reserved[4];
  uint64_t chip_clock;
};
static_assert(sizeof(MachineRegsRecord) == 24, "MachineRegsRecord is a file format");
constexpr uint32_t kMachineRegsMagic = 0x5347524Du;  // "MRGS"
constexpr uint16_t kMachineRegsVersion = 1;

void machine_regs_transfer_out(Snes *s, StateStream *st) {
  MachineRegsRecord r{};
  r.magic = kMachineRegsMagic;
  r.version = kMachineRegsVersion;
  r.size = sizeof r;
  r.fastrom = fastrom_enabled ? 1 : 0;
  r.hdmaen = hdmaen_last;
  r.hdma_init_mask = dma_get_hdma_init_mask(&s->dma);
  r.has_chip_clock = cart_clock_stamp(&s->cart, &r.chip_clock) ? 1 : 0;
  st->transfer(st, &r, sizeof r);
}

// Reads the record when the stream holds one; false (nothing read) otherwise.
bool machine_regs_read(StateStream *st, MachineRegsRecord *r) {
  if (!st->peek || !st->peek(st, 0, r, sizeof *r)) return false;
  if (r->magic != kMachineRegsMagic || r->version != kMachineRegsVersion || r->size != sizeof *r) return false;
  st->transfer(st, r, sizeof *r);
  return !st->failed;
}

void machine_regs_apply(Snes *s, const MachineRegsRecord &r) {
  fastrom_enabled = (r.fastrom & 1) != 0;
  hdmaen_last = r.hdmaen;
  hdma_enable_latch = r.hdmaen;
  dma_set_hdma_init_mask(&s->dma, r.hdma_init_mask);
}

// The MSU-1's record, written after the machine registers while the MSU-1
// is on.
void msu1_transfer_out(StateStream *st) {
  if (!msu1_active()) return;
  Msu1Record r;
  msu1_capture(&r);
  st->transfer(st, &r, sizeof r);
}

// Reads the record when the stream holds one; false (nothing read) otherwise.
bool msu1_record_read(StateStream *st, Msu1Record *r) {
  if (!st->peek || !st->peek(st, 0, r, sizeof *r)) return false;
  if (r->magic != kMsu1RecordMagic || r->version != kMsu1RecordVersion || r->size != sizeof *r) return false;
  st->transfer(st, r, sizeof *r);
  return !st->failed;
}

// The walk after the header: body, the title's extra, then the guest resume
// record, the sound unit's clock, the machine registers and the MSU-1.
void write_walk(Snes *s, StateStream *st) {
  snes_state_version_set((int)kStateVersionWritten);
  snes_serialize(s, st);
  if (g_game_info && g_game_info->state_extra_write) g_game_info->state_extra_write(st);
  sched_serialize(st);
  apu_clock_transfer_out(&s->apu, st);
  machine_regs_transfer_out(s, st);
  msu1_transfer_out(st);
}

// The cartridge record and the check record, after everything else. `start`
// is the first byte of the state (its header); the check covers all bytes
// from there (a measuring stream only counts them).
void checked_trailer_out(StateStream *st, uint8_t *start) {
  CartIdRecord id = current_cart_id();
  st->transfer(st, &id, sizeof id);
  StateCheckRecord check{kStateCheckMagic, 0, 0};
  if (st->failed || st->position > UINT32_MAX - sizeof check) {
    st->failed = 1;
    return;
  }
  const size_t at = st->position;
  check.length = (uint32_t)(at + sizeof check);
  st->transfer(st, &check, sizeof check);
  if (st->failed || !start) return;
  put_le32(start + at + 8, digest_crc32(start, at + 8));
}

// Takes the cartridge and check records off the end of a payload: true with
// `*n` the length before them. A state without them is refused, except one
// the process made itself (`own`, or a rollback snapshot), which never
// carries them.
bool take_checked_trailer(const uint8_t *p, size_t *n, bool own) {
  size_t len = *n;
  if (len < kStateHeaderSize + sizeof(StateCheckRecord) || le32(p + len - 12) != kStateCheckMagic) {
    if (own || snapshot_loading) return true;
    return refuse("damaged, or saved by an older version");
  }
  if (le32(p + len - 8) != len) return refuse("damaged (its length is wrong)");
  if (le32(p + len - 4) != digest_crc32(p, len - 4)) return refuse("damaged (checksum mismatch)");
  len -= sizeof(StateCheckRecord);
  CartIdRecord r;
  if (len < kStateHeaderSize + sizeof r) return refuse("damaged (no cartridge record)");
  std::memcpy(&r, p + len - sizeof r, sizeof r);
  if (r.magic != kCartIdMagic || r.size != sizeof r) return refuse("damaged (no cartridge record)");
  if (r.version != kCartIdVersion) return refuse("saved by a newer version");
  const CartIdRecord mine = current_cart_id();
  if (r.kind != mine.kind) return refuse("from another kind of cartridge (%s)", cart_type_name(r.kind));
  if (r.has_crc != mine.has_crc || r.rom_crc != mine.rom_crc) {
    if (r.has_crc) return refuse("from another cartridge (CRC-32 %08X)", (unsigned)r.rom_crc);
    return refuse("from another cartridge");
  }
  *n = len - sizeof r;
  return true;
}

// The resume record, when the bytes at the stream's position hold one.
bool resume_record_ahead(StateStream *st) {
  SchedGuestState probe;
  if (!st->peek || !st->peek(st, 0, &probe, sizeof probe)) return false;
  return probe.magic == kSchedGuestMagic && probe.version == kSchedGuestVersion &&
         probe.size == sizeof(SchedGuestState);
}

// Steps 1 to 5 of a load: size, gate, identity, header, title checks. On
// success gives the state payload and its version.
bool check_payload(const uint8_t *data, size_t length, const uint8_t **payload, size_t *payload_length,
                   uint32_t *version, bool own = false) {
  g_refusal[0] = 0;
  if (!data) return refuse("no data");
  if (length > kStateMaxSize) return refuse("too large to be a save state");
  if (!gate_allows(1)) return refuse("the game does not allow loading now");
  if (!g_snes) return refuse("no machine");
  const uint8_t *p = nullptr;
  size_t n = 0;
  if (!state_guard_unwrap(data, length, title_identity(), &p, &n) || !p) return refuse("made for another game");
  if (n < kStateHeaderSize) return refuse(n == 0 ? "empty" : "too short to be a save state");
  const uint32_t magic = le32(p), v = le32(p + 4);
  if (magic != state_magic(g_snes)) {
    if (magic == kStateMagic || magic == kStateMagicDsp1) return refuse("from another kind of cartridge");
    return refuse("not a save state");
  }
  if (v < kStateVersionOldest || v > kStateVersionWritten) return refuse("unsupported version %u", (unsigned)v);
  if (g_game_info) {
    if (g_game_info->min_state_version > 0 && v < (uint32_t)g_game_info->min_state_version)
      return refuse("too old for this game (version %u)", (unsigned)v);
    if (g_game_info->state_validator && !g_game_info->state_validator(p, n)) return refuse("refused by the game");
  }
  if (!take_checked_trailer(p, &n, own)) return false;
  *payload = p;
  *payload_length = n;
  *version = v;
  return true;
}

// Step a of the dry run on the scratch record (copied from the live one by
// the caller): the CPU block, the APU, the DMA block in either layout, then
// the PPU tag, which the stream is left at.
bool structure_walk(const uint8_t *p, size_t n, uint32_t version, StateStream *st) {
  *st = StateStream{};
  st->transfer = state_stream_skip_transfer;
  st->peek = state_stream_mem_peek;
  st->buffer = const_cast<uint8_t *>(p);
  st->capacity = n;
  st->position = kStateHeaderSize;
  snes_cpu_block_transfer(&g_scratch->cpu_block, st);
  apu_serialize(&g_scratch->apu, st);
  if (version <= 7 && ppu_tag_at(st, kDmaStateSizeOld))
    st->transfer(st, nullptr, kDmaStateSizeOld);
  else
    dma_serialize(&g_scratch->dma, st);
  return !st->failed && ppu_tag_at(st, 0);
}

bool scratch_ready() {
  if (!g_scratch) {
    g_scratch = (Snes *)std::malloc(sizeof(Snes));
    if (!g_scratch) return false;
  }
  std::memcpy((void *)g_scratch, (const void *)g_snes, sizeof(Snes));
  return true;
}

// The dry run (under the audio lock, with `remembered` the version in force):
// the walk over a skip stream, on a scratch copy of the machine record. The
// skip stream moves no data, so nothing live is written.
bool dry_run(const uint8_t *p, size_t n, uint32_t version, int remembered) {
  if (!scratch_ready()) return refuse("out of memory");
  StateStream st{};
  // a. Structure: CPU block, APU, DMA (either layout), then the PPU tag.
  if (!structure_walk(p, n, version, &st)) return refuse("cut short or misaligned");
  // b. The whole body in the file's version.
  st.position = kStateHeaderSize;
  snes_state_version_set((int)version);
  snes_serialize(g_scratch, &st);
  snes_state_version_set(remembered);
  if (st.failed) return refuse("cut short or misaligned");
  return true;
}

}  // namespace

uint64_t snes_state_change_count() { return g_state_changes; }
void snes_state_change_bump() { g_state_changes++; }

// ---- identity wrapper ----------------------------------------------------------

bool state_guard_id_valid(const char *identity) {
  if (!identity || !identity[0]) return false;
  return std::strlen(identity) <= kStateIdentityMax;
}

size_t state_guard_wrap(uint8_t *buffer, size_t capacity, size_t payload_length, const char *identity) {
  if (!state_guard_id_valid(identity)) return 0;
  if (payload_length > SIZE_MAX - kStateGuardOverhead) return 0;
  const size_t total = payload_length + kStateGuardOverhead;
  if (!buffer) return total;
  if (capacity < total) return 0;
  std::memcpy(buffer, kGuardMagic, 8);
  const uint64_t l = payload_length;
  for (int k = 0; k < 8; k++) buffer[8 + k] = (uint8_t)(l >> (8 * k));
  std::memset(buffer + 16, 0, 32);
  std::memcpy(buffer + 16, identity, std::strlen(identity));
  put_le32(buffer + kStateGuardHead + payload_length, digest_crc32(buffer, kStateGuardHead + payload_length));
  return total;
}

bool state_guard_unwrap(const uint8_t *data, size_t length, const char *identity, const uint8_t **out_payload,
                        size_t *out_length) {
  if (!data || !out_payload || !out_length) return false;
  if (length >= 8 && std::memcmp(data, kGuardMagic, 8) == 0) {
    if (!state_guard_id_valid(identity) || length < kStateGuardOverhead) return false;
    uint64_t l = 0;
    for (int k = 0; k < 8; k++) l |= (uint64_t)data[8 + k] << (8 * k);
    if (l != (uint64_t)(length - kStateGuardOverhead)) return false;
    uint8_t id[32] = {};
    std::memcpy(id, identity, std::strlen(identity));
    if (std::memcmp(data + 16, id, 32) != 0) return false;
    const size_t body_end = kStateGuardHead + (size_t)l;
    if (le32(data + body_end) != digest_crc32(data, body_end)) return false;
    *out_payload = data + kStateGuardHead;
    *out_length = (size_t)l;
    return true;
  }
  if (identity) return false;
  *out_payload = data;
  *out_length = length;
  return true;
}

// ---- writers -----------------------------------------------------------------

namespace {

// A state into memory; `checked` adds the cartridge and check records.
size_t state_write_mem(uint8_t *buffer, size_t capacity, bool checked) {
  if (!gate_allows(0)) return refuse("the game does not allow saving now"), 0;
  if (!g_snes) return 0;
  const char *identity = title_identity();
  size_t reserve = 0;
  if (identity) {
    if (!state_guard_id_valid(identity)) return 0;
    reserve = kStateGuardHead;
    if (buffer && capacity < reserve) return 0;
  }
  uint8_t *start = buffer ? buffer + reserve : nullptr;
  StateStream st = state_stream_mem_writer(start, buffer ? capacity - reserve : 0);
  StateHeader h{kStateMagic, kStateVersionWritten};
  h.magic = state_magic(g_snes);
  st.transfer(&st, &h, sizeof h);
  audio_lock();
  write_walk(g_snes, &st);
  audio_unlock();
  if (checked) checked_trailer_out(&st, start);
  if (st.failed) return 0;
  if (identity) return state_guard_wrap(buffer, capacity, st.position, identity);
  return st.position;
}

}  // namespace

size_t snes_state_save_mem(uint8_t *buffer, size_t capacity) { return state_write_mem(buffer, capacity, true); }

size_t snes_state_save_snapshot_mem(uint8_t *buffer, size_t capacity) {
  return state_write_mem(buffer, capacity, false);
}


bool snes_state_save_file(const char *path) {
  g_refusal[0] = 0;
  if (!path || !*path) return refuse("no file name");
  if (!gate_allows(0)) return refuse("the game does not allow saving now");
  if (!g_snes) return refuse("no machine");
  // The check record covers the whole state, so it is built in memory and
  // written in one piece.
  const bool quiet = title_identity() != nullptr;
  const size_t need = snes_state_save_mem(nullptr, 0);
  if (need == 0) return refuse("the state could not be built");
  uint8_t *bytes = (uint8_t *)std::malloc(need);
  if (!bytes) return io_failure("out of memory", 0);
  const size_t n = snes_state_save_mem(bytes, need);
  if (n != need) {
    std::free(bytes);
    return refuse("the state could not be built");
  }
  // A fresh temporary file beside the slot file (or the file a link at its
  // name points to), renamed over it once whole and on disk.
  static OutputFile out;  // large names: kept off the stack
  if (!output_file_begin(out, path)) {
    std::free(bytes);
    if (!quiet) {
      std::printf("Failed fopen for save: %s\n", path);
      std::fflush(stdout);
    }
    return output_failure("cannot write");
  }
  const int fault = saves_fault("write");
  bool ok = fault == 0 && output_file_write(out, bytes, n);
  std::free(bytes);
  if (fault == 2) {
    // A killed process: the partial ".tmp" stays, the old file is whole.
    close(out.fd);
    out.fd = -1;
    return io_failure("stopped", 0);
  }
  if (ok && saves_fault("sync") != 0) {
    ok = false;
    output_file_abort(out);
    io_failure("cannot write", EIO);
  } else if (ok) {
    ok = output_file_finish(out);
    if (!ok) output_failure("cannot write");
  } else {
    if (fault == 0) output_failure("cannot write");
    else io_failure("cannot write", EIO);
    output_file_abort(out);
  }
  if (!ok) {
    if (!quiet) {
      std::printf("Save write error: %s\n", path);
      std::fflush(stdout);
    }
    return false;
  }
  const int rename_fault = saves_fault("rename");
  if (rename_fault == 2) return io_failure("stopped", 0);
  if (rename_fault != 0 || !output_file_publish(out)) {
    if (rename_fault != 0) {
      ::unlink(out.temp);
      io_failure("cannot replace the slot file", EIO);
    } else {
      output_failure("cannot replace the slot file");
    }
    if (!quiet) {
      std::printf("Save write error: %s\n", path);
      std::fflush(stdout);
    }
    return false;
  }
  output_file_sync_folder(out);
  return true;
}

// ---- loader ------------------------------------------------------------------

bool snes_state_check_records(const uint8_t *data, size_t length) {
  const uint8_t *p;
  size_t n;
  uint32_t version;
  return check_payload(data, length, &p, &n, &version);
}

bool snes_state_check_mem(const uint8_t *data, size_t length) {
  const uint8_t *p;
  size_t n;
  uint32_t version;
  if (!check_payload(data, length, &p, &n, &version)) return false;
  audio_lock();
  const int remembered = snes_state_version_get();
  const bool ok = dry_run(p, n, version, remembered);
  snes_state_version_set(remembered);
  audio_unlock();
  return ok;
}

bool snes_state_load_mem(const uint8_t *data, size_t length, bool own) {
  const uint8_t *p;
  size_t n;
  uint32_t version;
  if (!check_payload(data, length, &p, &n, &version, own)) return false;
  audio_lock();
  const int remembered = snes_state_version_get();
  if (!dry_run(p, n, version, remembered)) {
    snes_state_version_set(remembered);
    audio_unlock();
    return false;
  }
  // The real pass. A rollback snapshot load keeps the sound output ring as
  // it stands: what was already produced is not produced again.
  Snes *s = g_snes;
  if (snapshot_loading) dsp_ring_save(&s->apu.dsp, &g_ring);
  StateStream st = state_stream_mem_reader(p, n);
  st.position = kStateHeaderSize;
  snes_state_version_set((int)version);
  snes_serialize(s, &st);
  if (g_game_info && g_game_info->state_extra_read && !st.failed && st.position < st.capacity)
    g_game_info->state_extra_read(&st, (int)version);
  SchedGuestState resume{};
  ApuClockRecord apu_clock{};
  MachineRegsRecord regs{};
  Msu1Record msu{};
  bool have_resume = false, have_apu_clock = false, have_regs = false, have_msu = false;
  if (!st.failed && resume_record_ahead(&st)) {
    st.transfer(&st, &resume, sizeof resume);
    have_resume = !st.failed;
    if (have_resume) have_apu_clock = apu_clock_read(&st, &apu_clock);
    if (have_apu_clock) have_regs = machine_regs_read(&st, &regs);
    if (have_regs) have_msu = msu1_record_read(&st, &msu);
  }
  if (snapshot_loading) dsp_ring_restore(&s->apu.dsp, &g_ring);
  if (st.failed) {
    audio_unlock();
    return refuse("cut short or misaligned");
  }
  // A rollback snapshot load keeps the sound output going as it was.
  if (!snapshot_loading) audio_resampler_reset();
  // The records after the body and the range checks, still under the lock.
  s->clock = g_cpu.master_cycles;
  const uint64_t master_before = g_cpu.master_cycles;
  if (have_resume && sched_restore(&resume)) {
    // A clock pair that cannot come from one machine (its clock more than a
    // frame ahead of the CPU's) is not taken: the machine then counts from
    // the CPU's clock. One behind it is closed by the next frame, as in the
    // run that saved it.
    const uint64_t a = s->clock, b = g_cpu.master_cycles;
    if (a > b && a - b > kFrameMaster) s->clock = g_cpu.master_cycles;
    if (have_apu_clock && apu_clock_consistent(apu_clock)) {
      apu_clock_apply(&s->apu, apu_clock);
    } else {
      // Without the sound unit's clock the CPU's clock moved alone: the frame
      // clock moves with it, as if no time had passed for the sound unit.
      const uint64_t moved = g_cpu.master_cycles - master_before;
      frame_start_master += moved;
      frame_origin_master += moved;
      apu_reference_master += moved;
    }
  }
  // Beam position and APU credit bound the machine's loops: a state gets
  // them in range.
  if (s->hpos >= kLineMaster) s->hpos = 0;
  if (s->vpos >= kFrameLines) s->vpos = 0;
  if (s->apu_credit_units > kApuCreditCutUnits) s->apu_credit_units = 0;
  s->wram_port &= 0x1FFFF;
  if (have_regs) machine_regs_apply(s, regs);
  // A state without the MSU-1's record leaves the MSU-1 as it is.
  if (have_msu) msu1_restore(msu);
  // The coprocessor goes on from its own stamp once the machine clock is
  // back, or from the machine clock when the state has no stamp of this
  // timeline.
  cart_clock_rebase(&s->cart, have_regs && regs.has_chip_clock ? &regs.chip_clock : nullptr);
  audio_unlock();
  if (!snapshot_loading) audio_voice_reset();
  ppu_reset_sprite_tracking(&s->ppu);
  ppu_replay_rebase(&s->ppu);
  if (g_game_info && g_game_info->post_load) g_game_info->post_load();
  // A rollback snapshot load is not a state load.
  if (!snapshot_loading) g_state_changes++;
  return true;
}

uint8_t *snes_state_read_file(const char *path, size_t *length) {
  g_refusal[0] = 0;
  *length = 0;
  if (!path) return io_failure("no file name", 0), nullptr;
  size_t size = 0;
  uint8_t *bytes = input_file_read(path, kStateMaxSize, &size);
  if (!bytes) {
    switch (input_file_fault()) {
      case InputFault::kMissing:
        if (std::strcmp(input_file_reason(), "no such file") != 0) return refuse("%s", input_file_reason()), nullptr;
        return io_failure("cannot open", ENOENT), nullptr;
      case InputFault::kNotRegular: return refuse("%s", input_file_reason()), nullptr;
      case InputFault::kTooLarge: return refuse("too large to be a save state"), nullptr;
      default: return io_failure(input_file_reason(), 0), nullptr;
    }
  }
  if (size < 1) {
    std::free(bytes);
    return refuse("empty"), nullptr;
  }
  *length = size;
  return bytes;
}

int snes_state_battery_differs(const uint8_t *data, size_t length, bool own) {
  const uint8_t *p;
  size_t n;
  uint32_t version;
  if (!check_payload(data, length, &p, &n, &version, own)) return -1;
  const Cart &cart = g_snes->cart;
  if (!cart.sram || cart.sram_size <= 0) return 0;
  audio_lock();
  StateStream st{};
  const bool walked = scratch_ready() && structure_walk(p, n, version, &st);
  audio_unlock();
  if (!walked) return refuse("cut short or misaligned"), -1;
  // The cartridge's RAM follows the PPU block.
  const size_t at = st.position + kPpuStateBlockSize;
  if (at > n || n - at < (size_t)cart.sram_size) return refuse("cut short or misaligned"), -1;
  return std::memcmp(p + at, cart.sram, (size_t)cart.sram_size) != 0 ? 1 : 0;
}

bool snes_state_load_file(const char *path) {
  if (!path) return io_failure("no file name", 0);
  if (!gate_allows(1)) return refuse("the game does not allow loading now");
  size_t length = 0;
  uint8_t *bytes = snes_state_read_file(path, &length);
  if (!bytes) return false;
  // A load that gives the cartridge other battery RAM keeps the RAM it
  // replaces first; without that copy it does not happen.
  const bool changes_battery =
      !snapshot_loading && snes_state_battery_differs(bytes, length) == 1 && snes_state_check_mem(bytes, length);
  const char *why = "";
  if (changes_battery && !saves_keep_before_load(nullptr, &why)) {
    std::free(bytes);
    std::snprintf(g_refusal, sizeof g_refusal, "cannot keep the battery RAM it replaces: %s", why);
    g_refusal_io = true;
    return false;
  }
  const bool ok = snes_state_load_mem(bytes, length);
  std::free(bytes);
  if (ok && changes_battery) saves_note_state_loaded();
  return ok;
}

const char *snes_state_refusal() { return g_refusal[0] ? g_refusal : "unknown reason"; }
void snes_state_set_refusal(const char *why, bool io) {
  std::snprintf(g_refusal, sizeof g_refusal, "%s", why ? why : "");
  g_refusal_io = io;
}
bool snes_state_refusal_is_io() { return g_refusal_io; }

void snes_state_set_cartridge_crc(uint32_t crc32) {
  g_cart_crc_known = true;
  g_cart_crc = crc32;
}

void snes_state_forget_cartridge() {
  g_cart_crc_known = false;
  g_cart_crc = 0;
}
