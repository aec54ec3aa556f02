/*
 * Reduces each frame of a headless run to checksums and counts, and names the first frame where
 * two such runs part. The coverage callbacks get no context argument, so they gather into the
 * shared g_feed, which a CoverageFeedScope starts and clears and record_frames copies into each
 * record. The scope must therefore be open before record_frames is called for the feed fields to
 * be filled.
 */
#include "support/frame_record.h"

#include "base/digest.h"
#include "chips/apu/dsp.h"
#include "chips/ppu.h"
#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/cpu_state.h"
#include "core/snes.h"
#include "snapshots/state_file.h"
#include "support/headless.h"

namespace qmtest {

const char *const kFrameCounterNames[kFrameCounters] = {
    "interp_step_total", "interp_write_count", "volatile_read_count", "volatile_change_count", "other_read_count",
    "io_touch_count",    "cpu_cycles",         "master_cycles",       "edge records",          "quiescent exits"};

namespace {

struct Feed {
  uint64_t digest = 0, records = 0;
} g_feed;

void feed(uint64_t v) {
  // FNV-1a over the eight bytes, lowest first; taking them by shifts keeps the digest the same on
  // hosts of either byte order.
  for (int i = 0; i < 8; i++) g_feed.digest = (g_feed.digest ^ (uint8_t)(v >> (8 * i))) * 0x100000001B3ull;
  g_feed.records++;
}
bool feed_on() { return true; }
void feed_cost(uint32_t pc24, int mode, int emulation, uint32_t cycles) {
  // The address sits from bit 32 up, mode in bits 24-31, emulation in 16-23 and cycles in the low
  // 16. The masks stop a negative mode or a large cycle count from spilling into its neighbours:
  // address 0x008000, mode 1, emulation 0 and 6 cycles make 0x0000800001000006.
  feed((uint64_t)pc24 << 32 | (uint64_t)(mode & 0xFF) << 24 | (uint64_t)(emulation & 0xFF) << 16 | (cycles & 0xFFFF));
}
void feed_discovery(uint32_t site, uint32_t target, int mode, int kind) {
  // For a 24-bit site the complement sets the top byte to 0xFF, where a cost word with a 24-bit
  // address has 0, so the two kinds can't be confused. One discovery adds two to the record count.
  feed(~((uint64_t)site << 32 | target));
  feed((uint64_t)(uint32_t)mode << 8 | (uint32_t)kind);
}

void read_counters(uint64_t *c) {
  // Keep this order in step with kFrameCounterNames: frame_difference uses one index for both, and
  // callers compare a prefix of the list, so moving an entry also changes what they compare.
  const uint64_t v[kFrameCounters] = {interp_step_total,     interp_write_count, volatile_read_count,
                                      volatile_change_count, other_read_count,   io_touch_count,
                                      g_cpu.cpu_cycles,      g_cpu.master_cycles, g_bridge_edge_count,
                                      interp_quiescent_count()};
  for (int i = 0; i < kFrameCounters; i++) c[i] = v[i];
}

}  // namespace

CoverageFeedScope::CoverageFeedScope() : before_(machine_services()) {
  // Starting from a copy keeps the services not replaced below working as before; before_ stays
  // untouched for the destructor to put back.
  MachineServices capture = before_;
  capture.coverage_enabled = feed_on;
  capture.coverage_cpu_cost = feed_cost;
  capture.coverage_interpreted_discovery = feed_discovery;
  capture.coverage_flush_journal = nullptr;
  capture.coverage_checkpoint = nullptr;
  machine_set_services(&capture);
  // The FNV-1a starting value. There is one g_feed for all scopes, so a second scope opened inside
  // another would restart the digest, and clear it on leaving.
  g_feed = Feed{0xCBF29CE484222325ull, 0};
}

CoverageFeedScope::~CoverageFeedScope() {
  machine_set_services(&before_);
  g_feed = Feed{};
}

void take_sound(std::vector<int16_t> *out) {
  Dsp *dsp = &g_snes->apu.dsp;
  // The count is taken once and used for both the peeks and the consume, so exactly the pairs
  // copied out are removed.
  const uint32_t n = dsp_ring_occupancy(dsp);
  out->reserve(out->size() + 2 * n);
  for (uint32_t i = 0; i < n; i++) {
    int16_t l, r;
    dsp_ring_peek(dsp, i, &l, &r);
    out->push_back(l);
    out->push_back(r);
  }
  dsp_ring_consume(dsp, n);
}

uint32_t take_sound_crc() {
  std::vector<int16_t> s;
  take_sound(&s);
  return s.empty() ? 0 : digest_crc32(s.data(), s.size() * sizeof(int16_t));
}

void record_frames(int frames, std::vector<FrameRecord> *out, const FrameRecordPlan &plan) {
  // The bridge's counts are the process's: each run counts from here.
  uint64_t base[kFrameCounters];
  read_counters(base);
  std::vector<uint8_t> bytes;
  constexpr size_t kPictureBytes = sizeof(uint32_t) * kHeadlessWidth * kHeadlessHeight;
  for (int f = 0; f < frames; f++) {
    // Frames past the end hold the last word: with pads {5, 7}, frame 0 gets 5 and frames 1, 2 and
    // on get 7.
    const int32_t pad = plan.pads.empty() ? 0 : plan.pads[(size_t)f < plan.pads.size() ? f : plan.pads.size() - 1];
    if (plan.before_frame) plan.before_frame(f);
    headless_run(1, pad, true);
    FrameRecord rec{};
    rec.picture_crc = digest_crc32(headless_pixels(), kPictureBytes);
    if (plan.both_renderers) {
      // The same frame again with the fast renderer, then the flags as the
      // picture pass had them.
      headless_set_render_flags(kPpuRenderFast);
      rec.fast_picture_crc = digest_crc32(headless_render(), kPictureBytes);
      headless_set_render_flags(0);
    }
    // Draining the ring every frame limits each CRC to that frame's samples; the first also covers
    // whatever was in the ring before the run.
    rec.sound_crc = take_sound_crc();
    // (The snapshot form: a saved file's form ends with the CRC-32 of all its
    // bytes before it, and the CRC-32 of bytes followed by their own CRC-32
    // is the same for any bytes.)
    bytes.resize(snes_state_save_snapshot_mem(nullptr, 0));
    // The call above, without a buffer, gives the size to allocate; this one fills the buffer, and
    // its return value sets the length that is hashed.
    bytes.resize(snes_state_save_snapshot_mem(bytes.data(), bytes.size()));
    rec.state_size = (uint32_t)bytes.size();
    rec.state_crc = digest_crc32(bytes.data(), bytes.size());
    read_counters(rec.counters);
    // Counts are running totals, not per-frame steps: with a base of 1000, readings of 1300 and
    // 1650 are stored as 300 and 650. A difference can thus carry into later frames, as it can in
    // the feed digest, which is why the first differing frame is the one to look at.
    for (int i = 0; i < kFrameCounters; i++) rec.counters[i] -= base[i];
    rec.feed_digest = g_feed.digest;
    rec.feed_records = g_feed.records;
    out->push_back(rec);
  }
}

std::string frame_difference(const std::vector<FrameRecord> &a, const std::vector<FrameRecord> &b, int counters,
                             int *frame) {
  if (frame) *frame = 0;
  for (size_t f = 0; f < a.size() && f < b.size(); f++) {
    const FrameRecord &x = a[f], &y = b[f];
    std::string what;
    if (x.state_crc != y.state_crc || x.state_size != y.state_size) what += " state";
    if (x.picture_crc != y.picture_crc) what += " picture";
    if (x.fast_picture_crc != y.fast_picture_crc) what += " fast renderer's picture";
    if (x.sound_crc != y.sound_crc) what += " sound";
    if (x.feed_digest != y.feed_digest || x.feed_records != y.feed_records)
      what += " coverage feed(" + std::to_string(x.feed_records) + " vs " + std::to_string(y.feed_records) + " records)";
    for (int i = 0; i < counters && i < kFrameCounters; i++)
      if (x.counters[i] != y.counters[i])
        what += std::string(" ") + kFrameCounterNames[i] + "(" + std::to_string(x.counters[i]) + " vs " +
                std::to_string(y.counters[i]) + ")";
    if (what.empty()) continue;
    if (frame) *frame = (int)f + 1;
    return "frame " + std::to_string(f + 1) + " differs:" + what;
  }
  // Reached only when all the frames both runs have agree. The frame reported is the first one the
  // shorter run lacks: 4 for lengths 3 and 5.
  if (a.size() != b.size()) {
    if (frame) *frame = (int)(a.size() < b.size() ? a.size() : b.size()) + 1;
    return "the runs made " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + " frames";
  }
  return "";
}

uint64_t bridge_rings_digest() {
  uint64_t h = 0xCBF29CE484222325ull;
  // Multiplying by an odd constant loses nothing modulo 2^64, so once two digests differ, equal
  // words mixed in later can't bring them together. The order of the words counts too.
  const auto mix = [&h](uint64_t v) { h = (h ^ v) * 0x9E3779B97F4A7C15ull; };
  mix(interp_edge_count());
  mix(interp_resume_event_count());
  BridgeEdge e;
  // The ring's reader ends the loop by returning false once index i has no record.
  for (uint32_t i = 0; interp_edge_recent(i, &e); i++) {
    mix((uint64_t)e.from << 32 | e.to);
    mix((uint64_t)e.first_frame << 32 | e.last_frame);
    mix((uint64_t)e.count << 32 | (uint32_t)e.s << 16 | (uint32_t)e.kind << 8 | e.opcode);
  }
  ResumeEvent r;
  for (uint32_t i = 0; interp_resume_event_recent(i, &r); i++) {
    mix((uint64_t)r.old_pc << 32 | r.new_pc);
    mix((uint64_t)r.frame << 32 | (uint32_t)r.s << 16 | r.reason);
    mix((uint64_t)r.kind << 16 | (uint32_t)r.interp_depth << 8 | r.sched_depth);
  }
  return h;
}

}  // namespace qmtest
