// A run broken by a state load goes on exactly as the unbroken run: for a
// plain cartridge playing music and for each clocked coprocessor, a state
// resumed in a freshly booted machine, an earlier state loaded in a running
// one, a rewind commit and run-ahead all end with the same memories as the
// unbroken run at the same frame. Run-ahead produces the shown frames' sound
// once and the look-ahead frames' not at all; a refused load changes nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coprocessors/cx4.h"
#include "coprocessors/dsp1.h"
#include "coprocessors/dsp1_asm.h"
#include "coprocessors/gsu.h"
#include "coprocessors/sa1.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/frame.h"
#include "core/sched.h"
#include "core/snes.h"
#include "snapshots/rewind.h"
#include "snapshots/rollback.h"
#include "snapshots/runahead.h"
#include "snapshots/state_file.h"
#include "support/frame_record.h"
#include "support/headless.h"
#include "support/test_support.h"
#include "snapshots/snapshot_switches.h"

namespace {

struct Cartridge {
  const char *name;
  const char *fixture;
  bool dsp1_firmware;  // boots with the hand-assembled DSP-1 firmware
};

const Cartridge kCartridges[] = {
    {"plain with music", "sound_pmon_echo", false},
    {"plain with eight voices of music", "music8", false},
    {"SA-1", "sa1_busy", false},
    {"SuperFX", "gsu_busy", false},
    {"DSP-1", "dsp1_port", true},
    {"Cx4", "cx4_programs", false},
};

// The frames of every case: the state is taken after kSaveAt frames, the
// running machine goes on to kLaterAt before it goes back, and every run is
// compared after kEndAt frames.
constexpr int kSaveAt = 100;
constexpr int kLaterAt = 150;
constexpr int kEndAt = 200;

std::string dsp1_firmware_path() {
  static std::string path;
  if (path.empty()) {
    const std::string dir = qmtest::make_temp_dir("continuity");
    path = dir + "/dsp1.rom";
    const std::vector<uint8_t> img = dsp1asm::image(dsp1asm::port_program(), dsp1asm::port_data(), false);
    if (!qmtest::write_file(path, img.data(), img.size())) path.clear();
  }
  return path;
}

bool boot(const Cartridge &c) {
  qmtest::EnvKeep keep("QUILLMOOR_DSP1_ROM");
  if (c.dsp1_firmware) setenv("QUILLMOOR_DSP1_ROM", dsp1_firmware_path().c_str(), 1);
  std::string error;
  testing::internal::CaptureStderr();
  const bool ok = qmtest::headless_boot_file(qmtest::fixture_rom(c.fixture), {}, &error);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ok) << c.fixture << ": " << error;
  return ok && g_snes;
}

std::vector<uint8_t> save_state() {
  std::vector<uint8_t> bytes(snes_state_save_mem(nullptr, 0));
  const size_t n = snes_state_save_mem(bytes.data(), bytes.size());
  EXPECT_EQ(n, bytes.size());
  bytes.resize(n);
  return bytes;
}

// What the comparison covers: the guest-visible memories, the coprocessor's
// progress and the whole state as written.
struct Memories {
  std::vector<uint8_t> wram, cart_ram, vram, cgram, oam, aram, state;
  // The sound unit's fractional credit, for a machine whose sound unit is
  // clocked by credit (no port write yet): it is summed hand-over by
  // hand-over, so a load that moves where the APU is handed its cycles
  // shows in its last bits. It is in the whole state, and kept apart too
  // for a readable message.
  uint64_t apu_credit_units = 0;
  bool clocked = false;
  uint64_t chip_clock = 0;  // master time the coprocessor has run to
};

Memories memories() {
  Memories m;
  Snes *s = g_snes;
  m.wram.assign(g_ram, g_ram + kWramSize);
  if (s->cart.sram) m.cart_ram.assign(s->cart.sram, s->cart.sram + s->cart.sram_size);
  const uint8_t *vram = reinterpret_cast<const uint8_t *>(s->ppu.vram);
  m.vram.assign(vram, vram + sizeof s->ppu.vram);
  const uint8_t *cgram = reinterpret_cast<const uint8_t *>(s->ppu.cgram);
  m.cgram.assign(cgram, cgram + sizeof s->ppu.cgram);
  const uint8_t *oam = reinterpret_cast<const uint8_t *>(s->ppu.oam_low);
  m.oam.assign(oam, oam + sizeof s->ppu.oam_low);
  m.oam.insert(m.oam.end(), s->ppu.oam_high_table, s->ppu.oam_high_table + sizeof s->ppu.oam_high_table);
  m.aram.assign(s->apu.ram, s->apu.ram + sizeof s->apu.ram);
  m.apu_credit_units = s->apu_credit_units;
  m.state = save_state();
  m.clocked = cart_clock_stamp(&s->cart, &m.chip_clock);
  return m;
}

size_t bytes_differing(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  size_t n = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  for (size_t k = 0; k < a.size() && k < b.size(); k++) n += a[k] != b[k];
  return n;
}

void expect_same(const Memories &want, const Memories &got) {
  EXPECT_EQ(bytes_differing(want.wram, got.wram), 0u) << "work RAM";
  EXPECT_EQ(bytes_differing(want.cart_ram, got.cart_ram), 0u) << "cartridge RAM";
  EXPECT_EQ(bytes_differing(want.vram, got.vram), 0u) << "VRAM";
  EXPECT_EQ(bytes_differing(want.cgram, got.cgram), 0u) << "CGRAM";
  EXPECT_EQ(bytes_differing(want.oam, got.oam), 0u) << "OAM";
  EXPECT_EQ(bytes_differing(want.aram, got.aram), 0u) << "audio RAM";
  EXPECT_EQ(bytes_differing(want.state, got.state), 0u) << "the whole state";
  EXPECT_EQ(want.apu_credit_units, got.apu_credit_units) << "the sound unit's credit";
  EXPECT_EQ(want.clocked, got.clocked);
  EXPECT_EQ(want.chip_clock, got.chip_clock) << "the coprocessor's clock";
}

// The unbroken run of a cartridge: its state after kSaveAt frames and its
// memories after kEndAt.
struct Unbroken {
  std::vector<uint8_t> state_at_save;
  Memories end;
};

bool unbroken(const Cartridge &c, Unbroken *u) {
  if (!boot(c)) return false;
  qmtest::headless_run(kSaveAt);
  u->state_at_save = save_state();
  qmtest::headless_run(kEndAt - kSaveAt);
  u->end = memories();
  return true;
}

void keep_rewind(int depth, int interval) {
  snes_rewind_free();
  setenv("QUILLMOOR_REWIND", "1", 1);
  setenv("QUILLMOOR_REWIND_DEPTH", std::to_string(depth).c_str(), 1);
  setenv("QUILLMOOR_REWIND_INTERVAL", std::to_string(interval).c_str(), 1);
  snapshot_switches_load();
  testing::internal::CaptureStderr();
  snes_rewind_configure();
  testing::internal::GetCapturedStderr();
}

void on_picture(void *, int) {}

struct RunaheadScope {
  explicit RunaheadScope(int frames, RunaheadCaptureFn fn = on_picture) {
    runahead_reset_for_tests();
    runahead_set_frame_capture(fn, nullptr);
    testing::internal::CaptureStderr();
    runahead_set_frames(frames);
    testing::internal::GetCapturedStderr();
  }
  ~RunaheadScope() {
    runahead_reset_for_tests();
    runahead_free();
  }
};

void run_ahead_frames(int frames) {
  testing::internal::CaptureStderr();
  for (int k = 0; k < frames; k++) ASSERT_EQ(runahead_run_frame(0), 1);
  testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(StateContinuity, EveryLoadKindGoesOnAsTheUnbrokenRun) {
  qmtest::EnvKeep rewind("QUILLMOOR_REWIND"), depth("QUILLMOOR_REWIND_DEPTH"),
      interval("QUILLMOOR_REWIND_INTERVAL");
  for (const Cartridge &c : kCartridges) {
    SCOPED_TRACE(c.name);
    Unbroken u;
    ASSERT_TRUE(unbroken(c, &u));
    {
      SCOPED_TRACE("state resumed in a freshly started machine");
      ASSERT_TRUE(boot(c));
      ASSERT_TRUE(snes_state_load_mem(u.state_at_save.data(), u.state_at_save.size()));
      qmtest::headless_run(kEndAt - kSaveAt);
      expect_same(u.end, memories());
    }
    {
      SCOPED_TRACE("earlier state loaded in the running machine");
      ASSERT_TRUE(boot(c));
      qmtest::headless_run(kSaveAt);
      const std::vector<uint8_t> earlier = save_state();
      qmtest::headless_run(kLaterAt - kSaveAt);
      ASSERT_TRUE(snes_state_load_mem(earlier.data(), earlier.size()));
      qmtest::headless_run(kEndAt - kSaveAt);
      expect_same(u.end, memories());
    }
    {
      SCOPED_TRACE("rewind, then continue");
      ASSERT_TRUE(boot(c));
      constexpr int kInterval = 5;
      keep_rewind(20, kInterval);
      for (int f = 0; f < kLaterAt; f++) {
        qmtest::headless_run(1);
        snes_rewind_capture();
      }
      ASSERT_EQ(snes_rewind_begin(), 1);
      // The newest snapshot was taken after frame kLaterAt, each older one
      // kInterval frames before.
      for (int k = 0; k < (kLaterAt - kSaveAt) / kInterval; k++) snes_rewind_step(-1);
      ASSERT_EQ(snes_rewind_selection(), (kLaterAt - kSaveAt) / kInterval);
      const uint64_t changes = snes_state_change_count();
      snes_rewind_commit();
      snes_rewind_free();
      ASSERT_EQ(snes_state_change_count(), changes + 1) << "the commit loaded the snapshot";
      qmtest::headless_run(kEndAt - kSaveAt);
      expect_same(u.end, memories());
    }
    {
      SCOPED_TRACE("run-ahead 2 against run-ahead 0");
      ASSERT_TRUE(boot(c));
      RunaheadScope ahead(2);
      run_ahead_frames(kEndAt);
      EXPECT_EQ(runahead_frames(), 2) << "run-ahead stayed on";
      expect_same(u.end, memories());
    }
  }
}

namespace {

// The samples the host takes from the output ring after every frame, and
// also while the look-ahead frames run.
std::vector<int16_t> g_heard;
void drain_ring() { qmtest::take_sound(&g_heard); }
// The shown frame's picture comes after the look-ahead frames, before the
// rollback: the audio thread may well have drained the ring by then.
void drain_on_picture(void *, int final_frame) {
  if (final_frame) drain_ring();
}

std::vector<int16_t> heard_over(int frames, int ahead) {
  g_heard.clear();
  if (!boot(kCartridges[0])) return {};
  RunaheadScope scope(ahead, drain_on_picture);
  testing::internal::CaptureStderr();
  for (int k = 0; k < frames; k++) {
    if (ahead > 0)
      runahead_run_frame(0);
    else
      snes_run_frame(0);
    drain_ring();
  }
  testing::internal::GetCapturedStderr();
  return g_heard;
}

}  // namespace

TEST(StateContinuity, RunaheadProducesTheShownFramesSoundOnce) {
  constexpr int kFrames = 150;
  const std::vector<int16_t> plain = heard_over(kFrames, 0);
  const std::vector<int16_t> ahead = heard_over(kFrames, 2);
  ASSERT_GT(plain.size(), 2u * 500 * kFrames) << "about 534 stereo frames a frame";
  size_t loud = 0;
  for (int16_t v : plain) loud += v != 0;
  ASSERT_GT(loud, plain.size() / 10) << "the fixture plays";
  EXPECT_EQ(ahead.size(), plain.size());
  EXPECT_TRUE(ahead == plain) << bytes_differing(std::vector<uint8_t>((const uint8_t *)ahead.data(),
                                                                       (const uint8_t *)(ahead.data() + ahead.size())),
                                                  std::vector<uint8_t>((const uint8_t *)plain.data(),
                                                                       (const uint8_t *)(plain.data() + plain.size())))
                              << " bytes differ";
}

namespace {

// Where the body ends: the guest resume record follows it.
size_t body_end(const std::vector<uint8_t> &state) {
  const uint8_t magic[4] = {'S', 'C', 'H', 'D'};
  for (size_t k = state.size() - 4; k > kStateHeaderSize; k--)
    if (std::memcmp(&state[k], magic, 4) == 0) return k;
  return 0;
}

// The coprocessor's whole record as it sits in memory, also the parts no
// state holds.
std::vector<uint8_t> chip_record() {
  const Cart &c = g_snes->cart;
  size_t n = 0;
  switch (c.type) {
    case kCartSa1: n = sizeof(Sa1); break;
    case kCartSuperFx: n = sizeof(Gsu); break;
    case kCartDsp1:
    case kCartDsp1HiRom: n = sizeof(Dsp1); break;
    case kCartCx4: n = sizeof(Cx4); break;
    default: break;
  }
  const uint8_t *p = static_cast<const uint8_t *>(c.coproc);
  return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

}  // namespace

TEST(StateContinuity, RefusedLoadChangesNothing) {
  for (const Cartridge &c : kCartridges) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(boot(c));
    qmtest::headless_run(20);
    const std::vector<uint8_t> earlier = save_state();
    qmtest::headless_run(10);
    const size_t end = body_end(earlier);
    ASSERT_GT(end, 0u);
    // The load comes between two catch-ups: the clock has moved on and the
    // coprocessor has not followed yet.
    g_cpu.bus_clock += 1000;
    const Memories before = memories();
    const std::vector<uint8_t> chip = chip_record();
    const uint64_t changes = snes_state_change_count();
    const uint64_t clock = g_cpu.bus_clock;
    uint64_t stamp = 0;
    const bool clocked = cart_clock_stamp(&g_snes->cart, &stamp);
    // Cut inside the body's last block: every block before it is walked by
    // the trial pass, which then finds the body short.
    EXPECT_FALSE(snes_state_load_mem(earlier.data(), end - 1));
    EXPECT_EQ(snes_state_change_count(), changes);
    EXPECT_EQ(g_cpu.bus_clock, clock);
    if (clocked) {
      uint64_t after = 0;
      ASSERT_TRUE(cart_clock_stamp(&g_snes->cart, &after));
      EXPECT_EQ(after, stamp) << "the coprocessor's clock";
    }
    EXPECT_EQ(bytes_differing(chip, chip_record()), 0u) << "the coprocessor's record";
    expect_same(before, memories());
  }
}

TEST(StateContinuity, FastRomSettingTravelsWithTheState) {
  ASSERT_TRUE(boot(kCartridges[0]));
  qmtest::headless_run(5);
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "on" : "off");
    fastrom_enabled = fast;
    const std::vector<uint8_t> state = save_state();
    ASSERT_TRUE(boot(kCartridges[0]));
    fastrom_enabled = !fast;
    ASSERT_TRUE(snes_state_load_mem(state.data(), state.size()));
    EXPECT_EQ(fastrom_enabled, fast);
  }
}
