// A run split by a load ends as the unbroken run: for each cartridge below a
// save state and an in-process state (as rewind keeps) are taken after
// several frames (early ones fall in the boot's uploads and transfers). The
// save state is loaded into a freshly booted machine and into one that ran
// on to the end, the in-process state into one that ran on, and the run goes
// on. Right after every load the whole state is the one saved, byte for
// byte, and the frame number is the split's; every frame's picture, every
// sample the sound unit made and the whole state at the end must equal the
// unbroken run's.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/digest.h"
#include "chips/apu/dsp.h"
#include "coprocessors/dsp1_asm.h"
#include "coprocessors/sdd1_encoder.h"
#include "core/bridge_internal.h"
#include "core/cpu_state.h"
#include "core/frame.h"
#include "core/input_ports.h"
#include "core/snes.h"
#include "snapshots/state_file.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

struct SplitCase {
  const char *name;
  // The ROM's path (built, or in the public test material).
  std::function<std::string()> rom;
  std::vector<int> splits;  // frames after which a state is taken
  int end;                  // frames of the whole run
  // Set after every boot (before the first frame or the load).
  std::function<void()> setup;
  // The pad word of frame f (both pads); null for none pressed.
  int32_t (*pad)(int f) = nullptr;
  // Changes to the ROM image before it boots; null for none.
  std::function<void(std::vector<uint8_t> &)> patch = nullptr;
  // Run before every boot (switches read at the boot); null for none.
  std::function<void()> before_boot = nullptr;
  // Whether the unbroken run did what the fixture is for (a failed check
  // names the case); null for no check.
  std::function<bool()> ran = nullptr;
};

uint16_t wram16(uint32_t at) { return (uint16_t)(g_ram[at] | g_ram[at + 1] << 8); }

std::string fixture(const char *name) { return qmtest::fixture_rom(name); }
// A public test ROM's path; the test that uses these is skipped when the
// material is absent.
std::string shared_rom(const char *rel) { return qmtest::shared_dir() + "/testdata/roms/" + rel; }

// The hand-assembled DSP-1 firmware the dsp1_port fixture talks to.
std::string dsp1_firmware() {
  static std::string path;
  if (path.empty()) {
    path = qmtest::make_temp_dir("split_dsp1") + "/dsp1.rom";
    const std::vector<uint8_t> img = dsp1asm::image(dsp1asm::port_program(), dsp1asm::port_data(), false);
    if (!qmtest::write_file(path, img.data(), img.size())) path.clear();
  }
  return path;
}

// The sdd1_transfers fixture with its compressed data: 65,536 bytes of tile
// rows at ROM offset $8000 (bank $C0), the image grown to 256 KiB with its
// checksum made again.
uint8_t sdd1_byte(size_t i) { return (uint8_t)(((i >> 4) * 37 + (i & 7)) & ((i >> 9) | 1)); }
uint16_t sdd1_word(size_t w) { return (uint16_t)(sdd1_byte(2 * w) | sdd1_byte(2 * w + 1) << 8); }

void sdd1_image(std::vector<uint8_t> &image) {
  std::vector<uint8_t> data(65536);
  for (size_t i = 0; i < data.size(); i++) data[i] = sdd1_byte(i);
  const std::vector<uint8_t> packed = sdd1test::encode(data, 0, 2);
  image.resize(0x40000, 0);
  if (packed.size() > image.size() - 0x8000) return;
  std::copy(packed.begin(), packed.end(), image.begin() + 0x8000);
  qmtest::fix_lorom_checksum(image);
}

// An MSU-1 pack in a folder of its own: a 64 KiB data file and track 1
// (headed, looping); the switch names its base.
void msu1_pack() {
  static std::string base;
  if (base.empty()) {
    base = qmtest::make_temp_dir("split_msu1") + "/pack";
    std::vector<uint8_t> data(65536);
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)((i * 131) ^ (i >> 8));
    qmtest::write_file(base + ".msu", data.data(), data.size());
    std::vector<uint8_t> pcm = {'M', 'S', 'U', '1', 0, 0, 0, 0};
    for (int i = 0; i < 44100 * 4; i++) pcm.push_back((uint8_t)(i * 7));
    qmtest::write_file(base + "-1.pcm", pcm.data(), pcm.size());
  }
  setenv("QUILLMOOR_MSU1", base.c_str(), 1);
}

// A pad word that changes every few frames, the same in every run.
int32_t busy_pads(int f) {
  const uint32_t a = (uint32_t)(f / 3) * 2654435761u;
  return (int32_t)(((a >> 7) & 0xFFF) | (((a >> 19) & 0xFFF) << 12));
}

void no_multitaps() {
  input_multitap_set(0, false);
  input_multitap_set(1, false);
}

// A held for frames 4-6, 11, 17-18 and 25-27 of every 32 (both pads).
int32_t a_pressed_now_and_then(int f) {
  const int k = f % 32;
  const bool a = (k >= 4 && k <= 6) || k == 11 || k == 17 || k == 18 || (k >= 25 && k <= 27);
  return a ? (0x100 | 0x100 << 12) : 0;
}

struct Run {
  std::vector<uint32_t> pictures;  // CRC-32 of each frame's picture from the first compared frame
  std::vector<int16_t> samples;    // everything the sound unit made from there
  std::vector<uint8_t> state;      // the whole state at the end
  uint64_t apu_credit_units = 0;
};

std::vector<uint8_t> save_state() {
  std::vector<uint8_t> bytes(snes_state_save_mem(nullptr, 0));
  bytes.resize(snes_state_save_mem(bytes.data(), bytes.size()));
  EXPECT_FALSE(bytes.empty());
  return bytes;
}

// What a split keeps of the moment: a save state and an in-process state
// (the form rewind keeps).
struct Taken {
  std::vector<uint8_t> state, own;
};

Taken take() {
  Taken t;
  t.state = save_state();
  t.own.resize(snes_state_save_snapshot_mem(nullptr, 0));
  t.own.resize(snes_state_save_snapshot_mem(t.own.data(), t.own.size()));
  EXPECT_FALSE(t.own.empty());
  return t;
}

// The whole state at the end, the sound unit's fractional credit in it: the
// credit is summed hand-over by hand-over, so a load that moves where the
// APU is handed its cycles shows in its last bits. The credit is kept apart
// too, for a readable message.
void end_state(Run *r) {
  r->apu_credit_units = g_snes->apu_credit_units;
  r->state = save_state();
}

void drain(std::vector<int16_t> *out) {
  Dsp *dsp = &g_snes->apu.dsp;
  const uint32_t n = dsp_ring_occupancy(dsp);
  for (uint32_t i = 0; i < n; i++) {
    int16_t l, r;
    dsp_ring_peek(dsp, i, &l, &r);
    if (out) {
      out->push_back(l);
      out->push_back(r);
    }
  }
  dsp_ring_consume(dsp, n);
}

bool boot(const SplitCase &c) {
  unsetenv("QUILLMOOR_MSU1");
  if (c.before_boot) c.before_boot();
  std::vector<uint8_t> image = qmtest::read_file(c.rom());
  if (c.patch) c.patch(image);
  std::string error;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const bool ok = qmtest::headless_boot(image, {}, &error);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ok) << c.name << ": " << error;
  if (!ok || !g_snes) return false;
  if (c.setup) c.setup();
  drain(nullptr);
  return true;
}

// Frames `from` to `to` (counted from the boot), each with its picture and
// sound recorded into `r`.
void run_frames(const SplitCase &c, int from, int to, Run *r) {
  for (int f = from; f < to; f++) {
    qmtest::headless_run(1, c.pad ? c.pad(f) : 0, true);
    r->pictures.push_back(digest_crc32(qmtest::headless_pixels(),
                                       sizeof(uint32_t) * qmtest::kHeadlessWidth * qmtest::kHeadlessHeight));
    drain(&r->samples);
  }
}

// Where two states differ: the count of bytes and the first few offsets.
std::string differences(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  size_t body = 0;  // the guest resume record follows the body
  for (size_t k = a.size() >= 4 ? a.size() - 4 : 0; k > 8 && !body; k--)
    if (std::memcmp(&a[k], "SCHD", 4) == 0) body = k;
  return qmtest::byte_differences(a, b) + " (the body ends at " + std::to_string(body) + ")";
}

// `split` against the unbroken run's frames from `at` on.
void expect_same_from(const Run &unbroken, int at, const Run &split) {
  ASSERT_EQ(split.pictures.size(), unbroken.pictures.size() - (size_t)at);
  for (size_t k = 0; k < split.pictures.size(); k++)
    EXPECT_EQ(split.pictures[k], unbroken.pictures[at + k]) << "the picture of frame " << at + k + 1;
  // Each frame's samples sit at the same place in both runs when the counts
  // agree; the unbroken run's samples from the split point are its tail.
  ASSERT_LE(split.samples.size(), unbroken.samples.size());
  const std::vector<int16_t> tail(unbroken.samples.end() - (ptrdiff_t)split.samples.size(), unbroken.samples.end());
  EXPECT_TRUE(tail == split.samples) << "the sound after the split differs";
  EXPECT_EQ(split.state.size(), unbroken.state.size());
  EXPECT_TRUE(split.state == unbroken.state)
      << "the end state differs: " << differences(split.state, unbroken.state);
  EXPECT_EQ(split.apu_credit_units, unbroken.apu_credit_units);
}

void check_case(const SplitCase &c) {
  SCOPED_TRACE(c.name);
  ASSERT_FALSE(qmtest::read_file(c.rom()).empty()) << "ROM not found: " << c.rom();
  Run unbroken;
  std::vector<Taken> states;
  std::vector<size_t> samples_at;  // samples of the unbroken run made by each split
  ASSERT_TRUE(boot(c));
  int at = 0;
  for (int s : c.splits) {
    run_frames(c, at, s, &unbroken);
    at = s;
    states.push_back(take());
    samples_at.push_back(unbroken.samples.size());
  }
  run_frames(c, at, c.end, &unbroken);
  end_state(&unbroken);
  if (c.ran) {
    ASSERT_TRUE(c.ran()) << "the fixture did not do its work";
  }
  {
    SCOPED_TRACE("a run that takes no states");
    ASSERT_TRUE(boot(c));
    Run plain;
    run_frames(c, 0, c.end, &plain);
    end_state(&plain);
    expect_same_from(unbroken, 0, plain);
  }
  {
    // The bridge's wait skip changes nothing but the time taken.
    SCOPED_TRACE("a run with the wait skip off");
    ASSERT_TRUE(boot(c));
    bridge_switches();
    g_bridge_sw.wait_skip = false;
    Run stepped;
    run_frames(c, 0, c.end, &stepped);
    end_state(&stepped);
    g_bridge_sw.wait_skip = true;
    expect_same_from(unbroken, 0, stepped);
  }
  const struct {
    const char *name;
    bool own;  // the in-process state, else the save state
    bool fresh;
  } kinds[] = {
      {"a save state loaded into a freshly booted machine", false, true},
      {"a save state loaded into a machine that ran on", false, false},
      {"an in-process state loaded into a machine that ran on", true, false},
  };
  for (size_t k = 0; k < c.splits.size(); k++) {
    const int s = c.splits[k];
    SCOPED_TRACE("split after frame " + std::to_string(s));
    for (const auto &kind : kinds) {
      SCOPED_TRACE(kind.name);
      if (kind.fresh) {
        ASSERT_TRUE(boot(c));
      }
      drain(nullptr);
      const std::vector<uint8_t> &bytes = kind.own ? states[k].own : states[k].state;
      ASSERT_TRUE(snes_state_load_mem(bytes.data(), bytes.size(), kind.own)) << snes_state_refusal();
      drain(nullptr);
      EXPECT_EQ(frame_counter, (uint32_t)s) << "the frame number after the load";
      const std::vector<uint8_t> loaded = save_state();
      EXPECT_TRUE(loaded == states[k].state)
          << "the state right after the load differs: " << differences(loaded, states[k].state);
      Run split;
      run_frames(c, s, c.end, &split);
      end_state(&split);
      EXPECT_EQ(split.samples.size(), unbroken.samples.size() - samples_at[k]) << "samples made after the split";
      expect_same_from(unbroken, s, split);
    }
  }
}

const std::vector<int> kEarly = {1, 2, 3, 5, 8, 13, 24};

std::vector<SplitCase> cases() {
  return {
      {"music with echo and pitch modulation", [] { return fixture("sound_pmon_echo"); }, kEarly, 40, nullptr},
      {"late sound program", [] { return fixture("apu_late"); }, kEarly, 40, nullptr},
      {"eight voices of music with echo", [] { return fixture("music8"); }, kEarly, 40, nullptr},
      {"HDMA on every line", [] { return fixture("sched_hdma"); }, kEarly, 30, nullptr},
      {"HDMA and a general DMA across the frame start", [] { return fixture("hdma_priority"); }, kEarly, 30,
       nullptr},
      {"DMA to VRAM", [] { return fixture("dma_vram"); }, kEarly, 30, nullptr},
      {"timer IRQ", [] { return fixture("sched_irq"); }, kEarly, 30, nullptr},
      {"WAI woken by an IRQ", [] { return fixture("sched_wai_irq"); }, kEarly, 30, nullptr},
      {"raster colour changes", [] { return fixture("raster_cgram"); }, kEarly, 30, nullptr},
      // Interrupt handlers that wait or run long: the states fall while a
      // handler holds its frame.
      {"an IRQ handler that waits for good", [] { return fixture("sched_irq_wai_forever"); }, kEarly, 30, nullptr,
       nullptr, nullptr, nullptr, [] { return wram16(0x16) == 1 && g_cpu.S == 0x1FFB; }},
      {"an IRQ handler woken by the next NMI", [] { return fixture("sched_irq_wai_nmi"); }, kEarly, 30, nullptr,
       nullptr, nullptr, nullptr, [] { return wram16(0x22) == 29 && wram16(0x14) == 0x1FF3; }},
      {"an NMI handler running past the frame", [] { return fixture("sched_nmi_long"); }, kEarly, 30, nullptr,
       nullptr, nullptr, nullptr, [] { return wram16(0x12) == 29 && wram16(0x18) >= 10 && wram16(0x22) > 0; }},
      {"a picture moving every frame", [] { return fixture("motion_frames"); }, kEarly, 40, nullptr},
      {"mode 7 turning under many sprites", [] { return fixture("mode7_sprites"); }, kEarly, 40, nullptr},
      {"pads through the serial ports", [] { return fixture("input_strobe"); }, kEarly, 30, nullptr, busy_pads},
      {"pads with the multitaps", [] { return fixture("input_strobe"); }, kEarly, 30,
       [] {
         input_multitap_set(0, true);
         input_multitap_set(1, true);
       },
       busy_pads},
      // (The multitaps the case before switched on stay on through a boot,
      // and the seats they connected stay connected: the cases after it
      // switch them off before each boot.)
      {"pad latency", [] { return fixture("input_latency"); }, kEarly, 30, nullptr, busy_pads, nullptr, no_multitaps,
       [] { return wram16(0x04) == 1; }},
      // A press of A every few frames: the waits on the automatic read's
      // busy bit and on the pad bits straddle the splits.
      {"pads waited for on the automatic-read registers", [] { return fixture("joypad_wait"); }, kEarly, 30,
       nullptr, a_pressed_now_and_then, nullptr, no_multitaps, [] { return wram16(0x14) == 4; }},
      {"SA-1 busy", [] { return fixture("sa1_busy"); }, kEarly, 30, nullptr},
      {"SA-1 cartridge, CPU waiting", [] { return fixture("coproc_sa1"); }, kEarly, 30, nullptr},
      {"SA-1 beside a beam wait from ROM", [] { return fixture("sa1_beam_wait"); }, kEarly, 30, nullptr},
      {"SA-1 jobs waited for by a flag in BW-RAM", [] { return fixture("sa1_flag_wait"); }, kEarly, 30, nullptr,
       nullptr, nullptr, nullptr, [] { return wram16(0x14) >= 25; }},
      {"SuperFX cartridge, CPU waiting", [] { return fixture("coproc_superfx"); }, kEarly, 30, nullptr},
      {"DSP-1 cartridge, CPU waiting", [] { return fixture("coproc_dsp1"); }, kEarly, 30, nullptr},
      {"SuperFX busy", [] { return fixture("gsu_busy"); }, kEarly, 30, nullptr},
      {"Cx4 programs", [] { return fixture("cx4_programs"); }, kEarly, 30, nullptr},
      {"S-DD1 transfers", [] { return fixture("sdd1_transfers"); }, kEarly, 30,
       nullptr, nullptr, sdd1_image, nullptr,
       [] {
         for (size_t w = 0; w < 32768; w++)
           if (g_snes->ppu.vram[w] != sdd1_word(w)) return false;
         return wram16(0x10) >= 10;
       }},
      {"MSU-1 data read across frames", [] { return fixture("msu1_data"); }, kEarly, 30, nullptr, nullptr, nullptr,
       msu1_pack, [] { return wram16(0x10) > 20000 && (g_ram[0x14] & 0x30) == 0x30; }},
      {"DSP-1 through its ports", [] { return fixture("dsp1_port"); }, kEarly, 30, nullptr, nullptr, nullptr,
       [] { setenv("QUILLMOOR_DSP1_ROM", dsp1_firmware().c_str(), 1); }},
  };
}

// The cases of the public test ROMs.
std::vector<SplitCase> shared_cases() {
  return {
      {"BRR sample", [] { return shared_rom("SPC700/PlayBRRSample/PlayBRRSample.sfc"); }, kEarly, 60, nullptr},
      {"noise", [] { return shared_rom("SPC700/PlayNoise/PlayNoise.sfc"); }, kEarly, 60, nullptr},
      {"tune with envelopes", [] { return shared_rom("SPC700/Twinkle/Twinkle.sfc"); }, {1, 3, 10, 31, 47}, 80,
       nullptr},
      {"window HDMA", [] { return shared_rom("PPU/Window/WindowHDMA/WindowHDMA.sfc"); }, kEarly, 30, nullptr},
      {"mode 7 perspective by HDMA", [] { return shared_rom("PPU/Mode7/Perspective/Perspective.sfc"); }, kEarly, 30,
       nullptr},
      {"SuperFX tests", [] { return shared_rom("CHIP/GSU/GSUTest/MULT/GSUMULT.sfc"); }, kEarly, 30, nullptr},
  };
}

}  // namespace

TEST(SplitRun, EveryCaseEndsAsTheUnbrokenRun) {
  qmtest::EnvKeep dsp1("QUILLMOOR_DSP1_ROM"), msu1("QUILLMOOR_MSU1");
  for (const SplitCase &c : cases()) ASSERT_NO_FATAL_FAILURE(check_case(c));
}

// With the public material here, each of its ROMs must be there too.
TEST(SplitRun, EveryPublicRomCaseEndsAsTheUnbrokenRun) {
  QM_REQUIRE_SHARED(shared);
  for (const SplitCase &c : shared_cases()) ASSERT_NO_FATAL_FAILURE(check_case(c));
}
