// Rollback snapshots and run-ahead: capture then load restores the machine
// byte for byte and the guest goes on as it would have; broken or foreign
// snapshots are refused before anything is touched; run-ahead shows the
// frames ahead, leaves no trace of them and keeps the run deterministic.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/apu_clock.h"
#include "core/cpu_state.h"
#include "base/digest.h"
#include "core/frame.h"
#include "core/snes.h"
#include "snapshots/rollback.h"
#include "snapshots/runahead.h"
#include "snapshots/state_file.h"
#include "support/state_seal.h"
#include "support/headless.h"
#include "support/test_support.h"
#include "title/title.h"
#include "snapshots/snapshot_switches.h"

namespace {

// Sizes the buffer for the largest snapshot, then cuts it to what the save wrote. The exact length
// matters: the refusal test finds its bytes by counting back from the end. A failed save fails the
// expectation but still returns a vector, empty if the save returned 0.
std::vector<uint8_t> take_snapshot() {
  std::vector<uint8_t> buf(snes_snapshot_size_bound());
  const size_t n = snes_snapshot_save(buf.data(), buf.size());
  EXPECT_GT(n, SNAPSHOT_BLOCK_TAIL);
  buf.resize(n);
  return buf;
}

// The block as raw bytes, so two captures can be compared whole. The block is static, so bytes a
// capture leaves alone hold the same value from one call to the next.
std::vector<uint8_t> block_bytes() {
  static RollbackBlock b;
  snes_rollback_capture(&b);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&b);
  std::vector<uint8_t> v(p, p + sizeof b);
  // The work-RAM pointer is the live one, not part of the state.
  std::memset(v.data() + 8 + offsetof(CpuState, ram), 0, sizeof(void *));
  return v;
}

// The state with the S-DSP output ring blanked: the ring is the sound
// already produced, which a rollback keeps as it stands. The CRC-32 at the
// very end covers the ring, so it is blanked too.
std::vector<uint8_t> state_bytes() {
  // The call with a null buffer only asks for the size; the second call writes, and the vector is
  // cut to what it returns.
  std::vector<uint8_t> v(snes_state_save_mem(nullptr, 0));
  v.resize(snes_state_save_mem(v.data(), v.size()));
  // The offset is a fixed sum of the sizes in front of the ring. If anything before it changes
  // size, this sum must change too, or the wrong bytes are blanked.
  constexpr size_t kRingAt = 8 + 24 + 65576 + 884, kRingBytes = 4 * DSP_RING_FRAMES + 12;
  if (v.size() >= kRingAt + kRingBytes) std::memset(v.data() + kRingAt, 0, kRingBytes);
  if (v.size() >= 4) std::memset(v.data() + v.size() - 4, 0, 4);
  return v;
}

// A copy rather than a view, so the ring can be compared after a load has run.
std::vector<uint8_t> ring_bytes() {
  static DspRingSnapshot r;
  dsp_ring_save(&g_snes->apu.dsp, &r);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&r);
  return std::vector<uint8_t>(p, p + sizeof r);
}

// One chained CRC over work RAM, sound RAM and the master clock, cheap enough for every frame. A
// difference elsewhere shows only once it reaches one of these.
uint32_t machine_digest() {
  uint32_t c = digest_crc32(g_ram, kWramSize);
  c = digest_crc32_update(c, g_snes->apu.ram, 65536);
  c = digest_crc32_update(c, &g_cpu.master_cycles, sizeof g_cpu.master_cycles);
  return c;
}

uint32_t picture_digest() {
  const uint32_t *px = qmtest::headless_render();
  return digest_crc32(px, sizeof(uint32_t) * qmtest::kHeadlessWidth * qmtest::kHeadlessHeight);
}

// The order matters: the run-ahead picture test takes the second entry by index.
std::vector<std::string> public_roms(const std::string &shared) {
  return {shared + "/testdata/roms/CPUTest/CPU/ADC/CPUADC.sfc", shared + "/testdata/roms/SPC700/Twinkle/Twinkle.sfc"};
}

void boot(const std::string &path) {
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(path, {}, &error)) << error;
}

// The host's picture callback as the tests see it.
struct Captures {
  std::vector<int> flags;
  std::vector<uint32_t> pictures;
  std::vector<uint8_t> skip_at_final;
};
// Each call leaves a flag, but only the final one of a turn leaves a picture. With one call for
// the real frame and one for the shown frame, turn k owns flags 2k and 2k + 1, and picture k.
void record_capture(void *context, int final_frame) {
  Captures *c = static_cast<Captures *>(context);
  c->flags.push_back(final_frame);
  if (final_frame) {
    c->skip_at_final.push_back(g_snes->skip_render);
    c->pictures.push_back(picture_digest());
  }
}

// Hands run-ahead the address of its own captures member, so a scope must stay where it was made.
// The reset comes first in the constructor, as it would drop the callback and frame count set
// after it; in the destructor it detaches the callback before captures goes away.
struct RunaheadScope {
  Captures captures;
  RunaheadScope(int frames) {
    runahead_reset_for_tests();
    runahead_set_frame_capture(record_capture, &captures);
    runahead_set_frames(frames);
  }
  ~RunaheadScope() {
    runahead_reset_for_tests();
    runahead_free();
  }
};

int g_post_frames;
void count_post_frame(uint32_t, uint8_t *) { g_post_frames++; }

// A variable so that a test can change the size the title reports while its hooks stay installed.
size_t g_extra_size = 8;
size_t extra_size_hook() { return g_extra_size; }
void extra_write_hook(uint8_t *dst, size_t size) { std::memset(dst, 0xA5, size); }
// Ignores the bytes; that the hook is there at all is what lets a snapshot with an extra load.
void extra_read_hook(const uint8_t *, size_t) {}

}  // namespace

TEST(Rollback, CaptureThenLoadRestoresEveryRecordAndTheGuestGoesOn) {
  QM_REQUIRE_SHARED(shared);
  std::vector<std::string> roms = public_roms(shared);
  roms.push_back(qmtest::fixture_rom("sram_counter"));
  roms.push_back(qmtest::fixture_rom("sound_pmon_echo"));
  roms.push_back(qmtest::fixture_rom("music8"));
  for (const std::string &rom : roms) {
    SCOPED_TRACE(rom);
    boot(rom);
    qmtest::headless_run(40, 0, true);
    // Block, state and snapshot are all taken at the same point, with no frame between them, so
    // the first two say what the load must bring back.
    const std::vector<uint8_t> block = block_bytes();
    const std::vector<uint8_t> state = state_bytes();
    const std::vector<uint8_t> snap = take_snapshot();
    const uint64_t changes = snes_state_change_count();
    std::vector<uint32_t> first;
    for (int k = 0; k < 60; k++) {
      qmtest::headless_run(1, k & 0x80, true);
      first.push_back(machine_digest());
    }
    // Taken after the 60 frames, not with the snapshot: a load that wound the ring back would show
    // up as a difference.
    const std::vector<uint8_t> ring = ring_bytes();
    ASSERT_TRUE(snes_snapshot_load(snap.data(), snap.size()));
    EXPECT_EQ(snes_state_change_count(), changes) << "a snapshot load is not a state load";
    EXPECT_TRUE(ring_bytes() == ring) << "the sound output ring stays as it was";
    EXPECT_EQ(block_bytes(), block) << "the timing block comes back byte for byte";
    EXPECT_EQ(state_bytes(), state) << "the component records come back byte for byte";
    for (int k = 0; k < 60; k++) {
      qmtest::headless_run(1, k & 0x80, true);
      ASSERT_EQ(machine_digest(), first[k]) << "frame " << k << " after the load";
    }
  }
}

// Takes the state and frame counter before the first bad load and compares them after the last, so
// a refusal that had already written something would be caught.
TEST(Rollback, BrokenOrForeignSnapshotsAreRefusedUntouched) {
  boot(qmtest::fixture_rom("coproc_dsp1"));
  qmtest::headless_run(5);
  const std::vector<uint8_t> foreign = take_snapshot();
  boot(qmtest::fixture_rom("sram_counter"));
  qmtest::headless_run(7);
  std::vector<uint8_t> snap = take_snapshot();
  const std::vector<uint8_t> state = state_bytes();
  const uint32_t frame = frame_counter;
  EXPECT_FALSE(snes_snapshot_load(foreign.data(), foreign.size())) << "another cartridge kind";
  struct Case {
    const char *what;
    size_t offset_from_end;  // byte changed, counted back from the end
  } cases[] = {{"magic", sizeof(RollbackBlock)}, {"version", sizeof(RollbackBlock) - 4},
               {"extra length", SNAPSHOT_BLOCK_TAIL - 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so exactly one bit is wrong each time.
    std::vector<uint8_t> bad = snap;
    bad[bad.size() - c.offset_from_end] ^= 0x40;
    EXPECT_FALSE(snes_snapshot_load(bad.data(), bad.size()));
  }
  EXPECT_FALSE(snes_snapshot_load(snap.data(), SNAPSHOT_BLOCK_TAIL));
  EXPECT_FALSE(snes_snapshot_load(nullptr, snap.size()));
  // Last of the refusals because snap itself is the target buffer, and nothing loads it
  // afterwards.
  EXPECT_FALSE(snes_snapshot_save(snap.data(), snap.size() - 1)) << "too small a buffer";
  EXPECT_EQ(state_bytes(), state);
  EXPECT_EQ(frame_counter, frame);
}

TEST(Rollback, TitleExtraTravelsWithTheSnapshot) {
  boot(qmtest::fixture_rom("sram_counter"));
  // The hooks go into a local copy of the title's record, and the global pointer is turned to it.
  // It must be turned back before the test returns, since the copy lives on the stack.
  GameInfo info = *g_game_info;
  const GameInfo *saved = g_game_info;
  info.snapshot_extra_size = extra_size_hook;
  info.snapshot_extra_write = extra_write_hook;
  info.snapshot_extra_read = extra_read_hook;
  g_game_info = &info;
  qmtest::headless_run(3);
  const std::vector<uint8_t> snap = take_snapshot();
  // The snapshot's state goes without the cartridge and check records.
  EXPECT_EQ(snap.size(), state_bytes().size() - qmtest::kStateSeal + g_extra_size + SNAPSHOT_BLOCK_TAIL);
  EXPECT_TRUE(snes_snapshot_load(snap.data(), snap.size()));
  info.snapshot_extra_read = nullptr;
  EXPECT_FALSE(snes_snapshot_load(snap.data(), snap.size())) << "an extra nobody reads";
  g_game_info = saved;
}

TEST(Runahead, FrameCountFromTheEnvironmentIsClamped) {
  struct Case {
    const char *value;
    int frames;
  } cases[] = {{"9", 4}, {"-3", 0}, {"2", 2}, {"", 2}};
  runahead_reset_for_tests();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    setenv("QUILLMOOR_RUNAHEAD", c.value, 1);
    // The order is fixed: the switches are read from the environment here, and run-ahead then
    // takes its count from them. The limits are 0 and 4, so 9 gives 4 and -3 gives 0.
    snapshot_switches_load();
    runahead_init_from_env();
    EXPECT_EQ(runahead_frames(), c.frames);
  }
  unsetenv("QUILLMOOR_RUNAHEAD");
  snapshot_switches_load();
  // The setter clamps by itself as well, without the environment.
  runahead_set_frames(7);
  EXPECT_EQ(runahead_frames(), 4);
  runahead_reset_for_tests();
}

TEST(Runahead, ShowsTheFramesAheadAndRollsBackToTheRealOne) {
  QM_REQUIRE_SHARED(shared);
  const std::string rom = public_roms(shared)[1];
  constexpr int kTurns = 80, kPress = 30;
  auto input = [](int k) { return k >= kPress ? 0x80 : 0; };
  // The plain run: the real frames and their pictures.
  boot(rom);
  std::vector<uint32_t> real, pictures;
  // Four frames more than the turns: the last turn, 79, shows frame 83 at four frames ahead.
  for (int k = 0; k < kTurns + 4; k++) {
    snes_run_frame(input(k));
    pictures.push_back(picture_digest());
    real.push_back(machine_digest());
  }
  for (int frames = 1; frames <= 4; frames++) {
    SCOPED_TRACE(frames);
    boot(rom);
    RunaheadScope scope(frames);
    for (int k = 0; k < kTurns; k++) {
      ASSERT_EQ(runahead_run_frame(input(k)), 1);
      ASSERT_EQ(machine_digest(), real[k]) << "turn " << k << " ends on the real frame";
      ASSERT_EQ(frame_counter, (uint32_t)(k + 1));
    }
    const Captures &c = scope.captures;
    ASSERT_EQ(c.pictures.size(), (size_t)kTurns);
    for (int k = 0; k < kTurns; k++) {
      // With 4 frames ahead, turns 26 to 29 are left out: they show frames 30 to 33, where the
      // plain run already has the press. Turn 25 shows frame 29 and is still compared.
      if (k + frames >= kPress && k < kPress) continue;  // the speculation guessed the old input
      EXPECT_EQ(c.pictures[k], pictures[k + frames]) << "turn " << k << " shows frame " << k + frames;
      EXPECT_EQ(c.skip_at_final[k], 0) << "the last speculative frame renders";
    }
    for (int k = 0; k < kTurns; k++) {
      EXPECT_EQ(c.flags[2 * k], 0) << "the real frame's render hook before the snapshot";
      EXPECT_EQ(c.flags[2 * k + 1], 1) << "the full picture step after the last speculative frame";
    }
  }
}

TEST(Runahead, SpeculativeFramesLeaveNoTrace) {
  boot(qmtest::fixture_rom("sram_counter"));
  qmtest::headless_run(10);
  RunaheadScope scope(3);
  // Installed after the ten warm-up frames, so only frames from the loop below are counted.
  post_frame_hook = count_post_frame;
  g_post_frames = 0;
  const uint64_t changes = snes_state_change_count();
  for (int k = 0; k < 20; k++) {
    snes_run_frame(0);
    const uint32_t ring = dsp_ring_write_index_get();
    const uint32_t frame = frame_counter;
    // Compare the run-ahead turn with a plain frame from the same point.
    const std::vector<uint8_t> snap = take_snapshot();
    snes_run_frame(0);
    const uint32_t plain_ring = dsp_ring_write_index_get();
    // Copied out because the load below puts the older battery RAM back.
    const std::vector<uint8_t> plain_sram(g_snes->cart.sram, g_snes->cart.sram + g_snes->cart.sram_size);
    ASSERT_TRUE(snes_snapshot_load(snap.data(), snap.size()));
    // A snapshot load leaves the output ring alone, so the write index is put back by hand.
    // Without it the run-ahead turn would start one frame of sound further on than the plain frame
    // did.
    dsp_ring_write_index_set(ring);
    ASSERT_EQ(runahead_run_frame(0), 1);
    EXPECT_EQ(frame_counter, frame + 1);
    EXPECT_EQ(dsp_ring_write_index_get(), plain_ring) << "the speculative samples are dropped";
    EXPECT_EQ(std::vector<uint8_t>(g_snes->cart.sram, g_snes->cart.sram + g_snes->cart.sram_size), plain_sram);
  }
  // Three real frames a turn: the one before the snapshot, the plain one, and the real frame
  // inside the run-ahead turn. Its three speculative frames must not count.
  EXPECT_EQ(g_post_frames, 20 * 3) << "the frame-dump hook sees real frames only";
  EXPECT_EQ(snes_state_change_count(), changes);
  EXPECT_FALSE(g_snes->apu.dsp.output_suppressed);
  post_frame_hook = nullptr;
}

TEST(Runahead, SwitchesItselfOffOnRefusalsAndWithoutACallback) {
  boot(qmtest::fixture_rom("sram_counter"));
  GameInfo info = *g_game_info;
  const GameInfo *saved = g_game_info;
  info.snapshot_extra_size = extra_size_hook;
  info.snapshot_extra_write = extra_write_hook;
  info.snapshot_extra_read = extra_read_hook;
  g_game_info = &info;
  {
    RunaheadScope scope(2);
    // With the extra hooks installed, a size of 0 makes each turn a refusal. The real frame still
    // runs, so the call goes on returning 1.
    g_extra_size = 0;
    for (int k = 0; k < RUNAHEAD_REFUSAL_LIMIT - 1; k++) ASSERT_EQ(runahead_run_frame(0), 1);
    EXPECT_EQ(runahead_frames(), 2) << "119 refusals keep run-ahead on";
    ASSERT_EQ(runahead_run_frame(0), 1);
    EXPECT_EQ(runahead_frames(), 0) << "the 120th switches it off";
    g_extra_size = 8;
    runahead_set_frames(2);
    EXPECT_EQ(runahead_run_frame(0), 1);
    EXPECT_EQ(runahead_frames(), 2);
  }
  g_game_info = saved;
  runahead_reset_for_tests();
  runahead_set_frames(1);
  // Two rounds with no reset between them: the message is expected in the first and must be absent
  // in the second. Run-ahead drops to 0 frames each time, so it is switched on again at the end of
  // a round.
  for (int round = 0; round < 2; round++) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(runahead_run_frame(0), 0) << "the caller runs the frame itself";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("host provided no frame capture") != std::string::npos, round == 0) << err;
    EXPECT_EQ(runahead_frames(), 0);
    runahead_set_frames(1);
  }
  runahead_reset_for_tests();
}
