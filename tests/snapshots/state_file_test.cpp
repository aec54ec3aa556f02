// Save states in memory: the byte map of the body, save/change/load with the
// guest continuing as it would have, the refusals that leave the machine as
// it was, older layouts, the frame number, the dry run that touches nothing,
// and the identity wrapper.
#include <cstdio>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/state_stream.h"
#include "core/cpu_state.h"
#include "core/frame.h"
#include "core/input_ports.h"
#include "core/sched.h"
#include "core/snes.h"
#include "snapshots/state_file.h"
#include "support/headless.h"
#include "support/state_seal.h"
#include "support/test_support.h"
#include "title/title.h"

namespace {

// The sizes are the bytes each block takes in the file, in file order. Together they make 297443,
// the body size the byte map test checks before it adds the cartridge's SRAM.
constexpr size_t kCpuBlock = 24, kApu = 65576, kDsp = 33664, kSpc = 15, kDma = 222, kPpu = 66664, kTiming = 96,
                 kWram = 131072, kPort = 4, kLatches = 7, kInput = 58, kNmi = 1,
                 kPpuLatches = 40;
// Resume record, sound clock (no writes queued), machine registers, cartridge
// record, check.
constexpr size_t kTrailer = 112 + 128 + 24 + qmtest::kStateSeal;
// The 8 bytes ahead of the CPU block are the magic and the version word, so the APU block starts
// at 32.
constexpr size_t kOffApu = 8 + kCpuBlock;
constexpr size_t kOffDma = kOffApu + kApu + kDsp + kSpc;
constexpr size_t kOffPpu = kOffDma + kDma;
// SRAM is the last block with a fixed offset, 166173. Its size depends on the cartridge, so
// whatever follows is placed by the functions below instead of by constants.
constexpr size_t kOffSram = kOffPpu + kPpu;

// Asks for the size with a null buffer, then writes into a buffer of exactly that size. A refused
// save measures 0 and writes 0, so the result is an empty vector and the comparison still passes;
// callers that need a state have to check for that.
std::vector<uint8_t> save_state() {
  size_t need = snes_state_save_mem(nullptr, 0);
  std::vector<uint8_t> out(need);
  size_t n = snes_state_save_mem(out.data(), out.size());
  EXPECT_EQ(n, need) << "a measured size equals the real write";
  out.resize(n);
  return out;
}

void boot_fixture(const char *name) {
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom(name), {}, &error)) << error;
}

// The last byte is cast before its shift because a set top bit would not fit a signed int. Bytes
// CD AB 01 00 read as 0x1ABCD.
uint32_t le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
void put32(uint8_t *p, uint32_t v) {
  for (int k = 0; k < 4; k++) p[k] = uint8_t(v >> (8 * k));
}

// Reads the booted cartridge, so this and the offsets built on it hold only after a boot and
// change with the fixture.
size_t sram_size() { return (size_t)g_snes->cart.sram_size; }
size_t off_timing() { return kOffSram + sram_size(); }
size_t off_wram() { return off_timing() + kTiming; }
// Counts from the start of the file, header included. The body alone is 8 bytes less.
size_t body_end() { return off_wram() + kWram + kPort + kLatches + kInput + kNmi + kPpuLatches; }

// Everything a load may change, as one byte string.
std::vector<uint8_t> machine_image() {
  std::vector<uint8_t> img;
  auto add = [&](const void *p, size_t n) {
    const uint8_t *b = (const uint8_t *)p;
    img.insert(img.end(), b, b + n);
  };
  // The machine record has to come first: callers read the start of the image as a Snes and use
  // sizeof(Snes) as the offset of everything else.
  add(g_snes, sizeof(Snes));
  add(g_ram, kWramSize);
  add(&g_input_ports, sizeof g_input_ports);
  add(&g_cpu, sizeof g_cpu);
  // The record holds only a pointer to the SRAM, so a changed SRAM byte would go unnoticed if its
  // contents were not added here. A cartridge without SRAM adds nothing.
  if (g_snes->cart.sram) add(g_snes->cart.sram, sram_size());
  return img;
}

// Chains one CRC over the picture, then the work RAM, then the sound unit's RAM. Two runs that
// show the same picture but differ in memory therefore still get different digests.
uint32_t frame_digest() {
  const uint32_t *px = qmtest::headless_pixels();
  uint32_t c = digest_crc32(px, sizeof(uint32_t) * qmtest::kHeadlessWidth * qmtest::kHeadlessHeight);
  c = digest_crc32_update(c, g_ram, kWramSize);
  c = digest_crc32_update(c, g_snes->apu.ram, 65536);
  return c;
}

std::vector<uint32_t> run_digests(int frames) {
  std::vector<uint32_t> d;
  for (int k = 0; k < frames; k++) {
    // Runs a single frame per digest, so that a comparison can name the first frame at which two
    // runs part.
    qmtest::headless_run(1, 0, true);
    d.push_back(frame_digest());
  }
  return d;
}

}  // namespace

TEST(StateFile, ByteMapPutsEachBlockAtItsOffset) {
  boot_fixture("sram_counter");
  ASSERT_GT(sram_size(), 8u);
  qmtest::headless_run(3);
  // The markers are written after the frames have run and just before the save, so the guest has
  // no chance to overwrite them.
  g_ram[0x1234] = 0xAB;
  g_ram[0x1FFFF] = 0x5C;
  g_snes->ppu.vram[0x100] = 0xCDEF;
  g_snes->apu.ram[0x4321] = 0x99;
  g_snes->cart.sram[5] = 0x77;
  // The value needs 17 bits, so the check further down also covers the third byte of the port's
  // address.
  g_snes->wram_port = 0x1ABCD;
  std::vector<uint8_t> st = save_state();
  ASSERT_EQ(st.size(), body_end() + kTrailer);
  // The 8 header bytes are taken off because body_end() counts them.
  EXPECT_EQ(body_end() - 8, 297443u + sram_size()) << "the body is the sum of its blocks";
  EXPECT_EQ(std::memcmp(st.data(), "SLTR", 4), 0);
  EXPECT_EQ(le32(&st[4]), kStateVersionWritten);
  EXPECT_EQ(st[kOffApu + 0x4321], 0x99);
  EXPECT_EQ(std::memcmp(&st[kOffPpu], "PPU0", 4), 0);
  // The length word leaves out the tag and itself: 66664 - 8 = 66656.
  EXPECT_EQ(le32(&st[kOffPpu + 4]), 66656u);
  // VRAM is the last part of the PPU block: 8 + 64 + 512 + 512 + 32 = 1128 bytes stand before it,
  // and 66664 - 1128 leaves 65536. It is stored as 16-bit words, low byte first, so word 0x100
  // lies at byte 0x200 and 0xCDEF appears as EF, CD.
  const size_t vram = kOffPpu + 8 + 64 + 512 + 512 + 32;
  EXPECT_EQ(st[vram + 0x200], 0xEF);
  EXPECT_EQ(st[vram + 0x201], 0xCD);
  EXPECT_EQ(st[kOffSram + 5], 0x77);
  EXPECT_EQ(st[off_wram() + 0x1234], 0xAB);
  EXPECT_EQ(st[off_wram() + 0x1FFFF], 0x5C);
  EXPECT_EQ(le32(&st[off_wram() + kWram]), 0x1ABCDu);
  EXPECT_EQ(std::memcmp(&st[body_end()], "SCHD", 4), 0) << "the guest resume record follows the body";
  // 112 is the size of the resume record and 128 that of the sound clock, the first two terms of
  // kTrailer.
  EXPECT_EQ(std::memcmp(&st[body_end() + 112 + 128], "MRGS", 4), 0) << "the machine registers follow the sound clock";
}

TEST(StateFile, SaveChangeLoadRestoresEveryRecord) {
  boot_fixture("sram_counter");
  qmtest::headless_run(20);
  // The image and the state are taken with no frame between them, so both describe the same
  // moment.
  const std::vector<uint8_t> before_img = machine_image();
  const std::vector<uint8_t> st = save_state();
  qmtest::headless_run(37, 0x80);
  // Overwrites memory directly on top of the 37 frames, so the load has something to undo even
  // where the guest itself would have changed nothing.
  std::memset(g_ram, 0x5A, 4096);
  g_snes->ppu.vram[7] ^= 0xFFFF;
  // Without a real difference here, a load that did nothing would pass the checks below.
  ASSERT_NE(machine_image(), before_img);
  const uint64_t changes = snes_state_change_count();
  ASSERT_TRUE(snes_state_load_mem(st.data(), st.size()));
  EXPECT_EQ(snes_state_change_count(), changes + 1);
  // Saving again runs the writer over all that was loaded. A field that is saved but not restored
  // shows up as a differing byte.
  EXPECT_EQ(save_state(), st) << "a state saved right after the load is the same state";
  const std::vector<uint8_t> after_img = machine_image();
  // The machine record holds the chips by value; compare it piece by piece.
  EXPECT_EQ(std::memcmp(after_img.data() + sizeof(Snes), before_img.data() + sizeof(Snes),
                        after_img.size() - sizeof(Snes)), 0) << "work RAM, ports, CPU record and SRAM";
  // This cast works because machine_image() puts the Snes record at the start. Pointers inside the
  // copy still lead to live memory, so only members held by value may be compared through it.
  const Snes *was = (const Snes *)before_img.data();
  EXPECT_EQ(std::memcmp(g_snes->ppu.vram, was->ppu.vram, sizeof was->ppu.vram), 0);
  EXPECT_EQ(std::memcmp(&g_snes->ppu.regs, &was->ppu.regs, sizeof was->ppu.regs), 0);
  EXPECT_EQ(std::memcmp(g_snes->apu.ram, was->apu.ram, sizeof was->apu.ram), 0);
  EXPECT_EQ(std::memcmp(g_snes->dma.channels, was->dma.channels, sizeof was->dma.channels), 0);
  // Compares 96 bytes in one run from hpos, which relies on the timing fields standing together in
  // Snes in the order the file has them. A field moved out of that run would no longer be
  // compared.
  EXPECT_EQ(std::memcmp(&g_snes->hpos, &was->hpos, kTiming), 0);
  EXPECT_EQ(g_snes->clock, was->clock);
}

TEST(StateFile, TheGuestContinuesAfterALoadAsAfterTheSave) {
  QM_REQUIRE_SHARED(shared);
  const char *roms[] = {"/testdata/roms/CPUTest/CPU/ADC/CPUADC.sfc", "/testdata/roms/SPC700/Twinkle/Twinkle.sfc"};
  for (const char *rom : roms) {
    SCOPED_TRACE(rom);
    std::string error;
    ASSERT_TRUE(qmtest::headless_boot_file(shared + rom, {}, &error)) << error;
    qmtest::headless_run(45, 0, true);
    // The state is taken 45 frames in. The first 300 digests come from simply running on, the
    // second 300 from loading the state and running again, so any guest state missing from the
    // file can show as a differing frame.
    const std::vector<uint8_t> st = save_state();
    const std::vector<uint32_t> first = run_digests(300);
    ASSERT_TRUE(snes_state_load_mem(st.data(), st.size()));
    const std::vector<uint32_t> second = run_digests(300);
    int first_diff = -1;
    // Stops at the first difference. Later frames build on that one, so only the first tells where
    // the runs parted.
    for (int k = 0; k < 300 && first_diff < 0; k++)
      if (first[k] != second[k]) first_diff = k;
    EXPECT_EQ(first_diff, -1) << "frames differ from frame " << first_diff << " after the load";
  }
}

TEST(StateFile, RefusalsLeaveTheMachineAndTheCounterAlone) {
  boot_fixture("sram_counter");
  qmtest::headless_run(10);
  const std::vector<uint8_t> good = save_state();
  // Moves the machine five frames past the saved state. If one of the damaged copies were loaded
  // after all, the image would change; without these frames it could look untouched.
  qmtest::headless_run(5);
  const std::vector<uint8_t> image = machine_image();
  const uint64_t changes = snes_state_change_count();

  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  {
    std::vector<uint8_t> big = good;
    big.resize(kStateMaxSize + 1);
    cases.push_back({"one byte over 16 MiB", big});
  }
  // The values sit just outside what is accepted: 5 is one below the oldest version that
  // OlderVersionsLoad loads, and kStateVersionWritten + 1 is one above the version a save writes.
  for (uint32_t v : {0u, 5u, kStateVersionWritten + 1, 0xFFFFFFFFu}) {
    std::vector<uint8_t> b = good;
    put32(&b[4], v);
    cases.push_back({"version " + std::to_string(v), b});
  }
  {
    std::vector<uint8_t> b = good;
    std::memcpy(b.data(), "SLP1", 4);
    cases.push_back({"the DSP-1 magic on a plain cartridge", b});
    // push_back copied the vector, so the same buffer can take the next magic without changing the
    // case already stored.
    std::memcpy(b.data(), "XXXX", 4);
    cases.push_back({"another magic", b});
  }
  cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8)});
  cases.push_back({"seven bytes", std::vector<uint8_t>(good.begin(), good.begin() + 7)});
  const struct {
    const char *block;
    // The entries follow the file without gaps from byte 8 to body_end(). A block added to the
    // format needs its row here and its size in the constants at the top.
    size_t start, size;
  } blocks[] = {{"CPU block", 8, kCpuBlock},
                {"APU", kOffApu, kApu},
                {"DSP", kOffApu + kApu, kDsp},
                {"SPC", kOffApu + kApu + kDsp, kSpc},
                {"DMA", kOffDma, kDma},
                {"PPU", kOffPpu, kPpu},
                {"SRAM", kOffSram, sram_size()},
                {"timing", off_timing(), kTiming},
                {"work RAM", off_wram(), kWram},
                {"WRAM port", off_wram() + kWram, kPort},
                {"latches", off_wram() + kWram + kPort, kLatches},
                {"controller ports", off_wram() + kWram + kPort + kLatches, kInput},
                {"NMI flag", body_end() - kPpuLatches - 1, kNmi},
                {"PPU latches", body_end() - kPpuLatches, kPpuLatches}};
  for (const auto &b : blocks) {
    // Cuts each block away whole, in half and one byte short. The CPU block gives lengths 8, 20
    // and 31. For the one-byte NMI flag all three cuts are the same length.
    for (size_t cut : {b.start, b.start + b.size / 2, b.start + b.size - 1}) {
      cases.push_back({std::string("cut inside ") + b.block + " at " + std::to_string(cut),
                       std::vector<uint8_t>(good.begin(), good.begin() + (long)cut)});
    }
  }
  {
    std::vector<uint8_t> b = good;
    // Spoils the first letter of the "PPU0" tag and leaves the length of the file as it was, so
    // this case differs from the cuts above.
    b[kOffPpu] = 'Q';
    cases.push_back({"no PPU tag after the DMA block", b});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(snes_state_load_mem(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(snes_state_change_count(), changes);
    EXPECT_TRUE(machine_image() == image) << "the machine changed";
  }
  // A null pointer is refused even when the size given with it is not zero.
  EXPECT_FALSE(snes_state_load_mem(nullptr, 100));

  // Exactly 16 MiB passes the size test (bytes between the records and the
  // cartridge record are ignored); one more is refused for its size.
  std::vector<uint8_t> full = qmtest::state_unsealed(good);
  // The seal belongs at the end, so it was taken off before growing the state. Room is left for it
  // here, and sealing then brings the total to exactly kStateMaxSize.
  full.resize(kStateMaxSize - qmtest::kStateSeal);
  qmtest::state_seal(full, good);
  ASSERT_EQ(full.size(), kStateMaxSize);
  EXPECT_TRUE(snes_state_load_mem(full.data(), full.size()));
  EXPECT_EQ(snes_state_change_count(), changes + 1);
  full.push_back(0);
  EXPECT_FALSE(snes_state_load_mem(full.data(), full.size()));
  EXPECT_STREQ(snes_state_refusal(), "too large to be a save state");
  // A state without the resume record loads as well.
  std::vector<uint8_t> bare(good.begin(), good.begin() + (long)body_end());
  // The cut at body_end() drops the resume record, the sound clock and the machine registers. Only
  // the seal is put back behind the body.
  qmtest::state_seal(bare, good);
  EXPECT_TRUE(snes_state_load_mem(bare.data(), bare.size()));
  EXPECT_EQ(snes_state_change_count(), changes + 2);
}

namespace {

// The APU credit slot of a timing block before version 13: a double count of
// cycles, where later versions keep whole units.
void put_old_credit(uint8_t *slot, double cycles) { std::memcpy(slot, &cycles, 8); }
// Copies the slot out with memcpy because a byte pointer into the file need not be aligned for a
// 64-bit read.
double units_as_old_credit(const uint8_t *slot) {
  uint64_t units;
  std::memcpy(&units, slot, 8);
  return (double)units / (double)kApuCreditUnitsPerCycle;
}

// The current body rewritten in an older version's layout (the APU credit
// as `old_credit` when given, else the current credit as a double).
std::vector<uint8_t> older_state(const std::vector<uint8_t> &cur, uint32_t version, bool old_blocks,
                                 const double *old_credit = nullptr) {
  // The header and the blocks up to the DMA block are the same in every layout built here, so they
  // are copied in one piece and only the version word is replaced.
  std::vector<uint8_t> out(cur.begin(), cur.begin() + (long)kOffDma);
  put32(&out[4], version);
  const uint8_t *dma = &cur[kOffDma];
  if (old_blocks) {
    // The older DMA block has 216 bytes instead of 222. The first 208 are unchanged, the pace
    // moves from 210 to 208 and the active byte from 214 to 212; the remaining bytes stay zero.
    uint8_t b[216] = {};
    std::memcpy(b, dma, 208);
    std::memcpy(b + 208, dma + 210, 4);  // pace
    b[212] = dma[214];                   // active
    out.insert(out.end(), b, b + 216);
  } else {
    out.insert(out.end(), dma, dma + kDma);
  }
  out.insert(out.end(), cur.begin() + (long)kOffPpu, cur.begin() + (long)off_timing());
  uint8_t t[kTiming];
  std::memcpy(t, &cur[off_timing()], kTiming);
  // The credit is turned into a double before the timing block is rearranged, so both the 96-byte
  // and the 40-byte form carry it in bytes 8 to 15.
  put_old_credit(t + 8, old_credit ? *old_credit : units_as_old_credit(t + 8));
  if (old_blocks) {
    // The older timing block packs the fields into 40 bytes. The first 26 keep their places, the
    // later ones move down (80 to 26, 82 to 27, 84 to 28, 88 to 32), and bytes 30, 31, 38 and 39
    // stay zero.
    uint8_t b[40] = {};
    std::memcpy(b, t, 26);
    b[26] = t[80];
    b[27] = t[82];
    std::memcpy(b + 28, t + 84, 2);
    std::memcpy(b + 32, t + 88, 6);
    out.insert(out.end(), b, b + 40);
  } else {
    out.insert(out.end(), t, t + kTiming);
  }
  out.insert(out.end(), cur.begin() + (long)off_wram(), cur.begin() + (long)(off_wram() + kWram + kPort));
  size_t at = off_wram() + kWram + kPort;
  // From here each block is copied only if the version already had it, while the read position
  // moves on either way because it walks the current layout. Version 9 thus gets the latches and
  // the controller ports but neither the NMI flag nor the PPU latches. Version 6 ends 106 bytes
  // sooner than version 12.
  if (version >= 7) out.insert(out.end(), cur.begin() + (long)at, cur.begin() + (long)(at + kLatches));
  at += kLatches;
  if (version >= 8) out.insert(out.end(), cur.begin() + (long)at, cur.begin() + (long)(at + kInput));
  at += kInput;
  if (version >= 10) out.insert(out.end(), cur.begin() + (long)at, cur.begin() + (long)(at + kNmi));
  at += kNmi;
  if (version >= 12) out.insert(out.end(), cur.begin() + (long)at, cur.begin() + (long)(at + kPpuLatches));
  qmtest::state_seal(out, cur);
  return out;
}

}  // namespace

TEST(StateFile, OlderVersionsLoad) {
  boot_fixture("sram_counter");
  qmtest::headless_run(12);
  // Gives the fields the checks look at known values before the save, so that a restored value can
  // be told from a default.
  g_snes->joy_latch1 = 0x1234;
  g_snes->nmi_flag = 1;
  g_snes->dma.channels[3].a_addr = 0xBEEF;
  g_snes->vpos = 100;
  g_snes->ppu.vram_addr = 0x1234;
  // The part below a whole cycle matters: five master cycles' worth of units must survive the
  // conversion to a double and back.
  g_snes->apu_credit_units = 1234 * kApuCreditUnitsPerCycle + 5 * kApuCreditUnitsPerMaster;
  const std::vector<uint8_t> cur = save_state();
  const std::vector<uint8_t> wram(g_ram, g_ram + kWramSize);
  const struct {
    uint32_t version;
    bool old_blocks;
  } cases[] = {{6, false}, {7, false}, {7, true},  {6, true},
               {8, false}, {9, false}, {10, false}, {11, false}, {12, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + (c.old_blocks ? " with the older blocks" : ""));
    const std::vector<uint8_t> st = older_state(cur, c.version, c.old_blocks);
    qmtest::headless_run(3);
    // Each field gets a value the load has to replace or is required to leave. The NMI flag is set
    // to 1 so that a 0 afterwards proves the load cleared it, and 0x0777 in the VRAM address shows
    // whether the PPU latches were touched.
    g_snes->dma.channels[3].a_addr = 0;
    g_snes->vpos = 3;
    g_snes->nmi_flag = 1;
    g_snes->ppu.vram_addr = 0x0777;
    ASSERT_TRUE(snes_state_load_mem(st.data(), st.size()));
    EXPECT_EQ(std::memcmp(g_ram, wram.data(), kWramSize), 0);
    EXPECT_EQ(g_snes->dma.channels[3].a_addr, 0xBEEF);
    EXPECT_EQ(g_snes->vpos, 100);
    EXPECT_EQ(g_snes->nmi_flag, c.version >= 10 ? 1 : 0) << "before version 10 the NMI flag reads as 0";
    EXPECT_EQ(g_snes->joy_latch1, c.version >= 7 ? 0x1234 : 0) << "latches are zeroed before version 7";
    EXPECT_EQ(g_snes->ppu.vram_addr, c.version >= 12 ? 0x1234 : 0x0777)
        << "states before version 12 leave the PPU's latches as they are";
    EXPECT_EQ(snes_state_version_get(), (int)c.version) << "the file's version stays in force";
    EXPECT_EQ(g_snes->apu_credit_units, 1234 * kApuCreditUnitsPerCycle + 5 * kApuCreditUnitsPerMaster)
        << "the credit comes back as whole units";
  }
  // Each older load left its own version in force. Loading the current state puts kStateVersion
  // back, which the next check confirms.
  ASSERT_TRUE(snes_state_load_mem(cur.data(), cur.size()));
  EXPECT_EQ(snes_state_version_get(), kStateVersion);
  EXPECT_EQ(g_snes->ppu.vram_addr, 0x1234);
}

// States before version 13 hold the APU credit as a double count of cycles,
// the sum of the hand-overs' products with the per-master-cycle ratio. A
// load takes the nearest whole unit, which is the exact credit those
// hand-overs add up to; the machine then goes on as from a current state
// with that credit, and saves it back as the same double in the old version.
TEST(StateFile, AnOldDoubleCreditLoadsAsTheNearestUnit) {
  boot_fixture("sram_counter");
  qmtest::headless_run(4);
  constexpr uint64_t U = kApuCreditUnitsPerCycle, M = kApuCreditUnitsPerMaster;
  // The old hand-overs' sum for pieces of p master cycles (n of them).
  auto old_sum = [](uint64_t p, int n) {
    // Adds the products one by one, as rounding errors collect that way; a single multiplication
    // would not show them. A thousand pieces of 21 master cycles come to about 1004.14 cycles, and
    // the load has to find exactly 21000 * M units.
    double c = 0;
    for (int k = 0; k < n; k++) c += (double)p * 0.0478162566318193;
    return c;
  };
  // Each row pairs a stored double with the units it must become. The value just below 1.0 has to
  // give U, so that a whole cycle can run; cutting off the fraction would lose it. Negative values
  // and NaN become 0, and 25000.25 is held at the cut.
  const struct {
    const char *what;
    double credit;
    uint64_t units;
  } cases[] = {
      {"three master cycles", 3 * 0.0478162566318193, 3 * M},
      {"a sum just short of a whole cycle", std::nextafter(1.0, 0.0), U},
      {"just above a whole cycle", std::nextafter(5.0, 6.0), 5 * U},
      {"a thousand hand-overs of 21 master cycles", old_sum(21, 1000), 21 * 1000 * M},
      {"a half cycle", 0.5, U / 2},
      {"zero", 0.0, 0},
      {"negative", -3.5, 0},
      {"not a number", __builtin_nan(""), 0},
      {"above the cut", 25000.25, kApuCreditCutUnits},
  };
  const std::vector<uint8_t> cur = save_state();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> old = older_state(cur, 12, false, &c.credit);
    ASSERT_TRUE(snes_state_load_mem(old.data(), old.size()));
    // Kept before the catch-up below, which uses the credit up.
    const uint64_t units = g_snes->apu_credit_units;
    EXPECT_EQ(units, c.units);
    // Going on from the old state is going on from a current one with that
    // credit.
    const uint64_t apu_before = g_snes->apu.total_cycles;
    snes_apu_catch_up(g_snes);
    const uint64_t ran_old = g_snes->apu.total_cycles - apu_before;
    const uint64_t left_old = g_snes->apu_credit_units;
    // Returns to the same starting point, so that the second catch-up differs from the first only
    // in where its credit came from.
    ASSERT_TRUE(snes_state_load_mem(cur.data(), cur.size()));
    g_snes->apu_credit_units = units;
    const uint64_t apu_cur = g_snes->apu.total_cycles;
    snes_apu_catch_up(g_snes);
    EXPECT_EQ(g_snes->apu.total_cycles - apu_cur, ran_old);
    EXPECT_EQ(g_snes->apu_credit_units, left_old);
    // Only whole cycles are run, and at most 10000 in one call. The credit of about 1004.14 cycles
    // runs 1004 and keeps the fraction for the next call.
    EXPECT_EQ(ran_old, std::min<uint64_t>(units / U, 10000));
  }
  // Walked in the old version, the slot holds the double, and reads back
  // as the same units.
  ASSERT_TRUE(snes_state_load_mem(cur.data(), cur.size()));
  const uint64_t credit = 7 * U + 3 * M;
  g_snes->apu_credit_units = credit;
  // Puts the older layout in force for the direct calls to snes_serialize, which go through the
  // version setting and not through a file header.
  snes_state_version_set(12);
  // 4 MiB is far more than the body of about 297 KB plus SRAM needs, so the writer cannot run out
  // of room.
  std::vector<uint8_t> body(4u << 20);
  StateStream w = state_stream_mem_writer(body.data(), body.size());
  snes_serialize(g_snes, &w);
  ASSERT_FALSE(w.failed);
  EXPECT_EQ(g_snes->apu_credit_units, credit) << "a write leaves the machine's credit alone";
  // Cleared so that the value checked at the end can only have come out of the buffer. The same
  // function reads or writes depending on the stream it is given.
  g_snes->apu_credit_units = 0;
  StateStream r = state_stream_mem_reader(body.data(), body.size());
  snes_serialize(g_snes, &r);
  // The version setting outlives the stream, so it is changed back before the ASSERT, which would
  // leave the test at once if the read had failed.
  snes_state_version_set(0);
  ASSERT_FALSE(r.failed);
  EXPECT_EQ(g_snes->apu_credit_units, credit);
}

// The frame number travels in the guest resume record; a record written
// before it did (its flag and number zero) leaves the frame number alone.
TEST(StateFile, TheFrameNumberComesBackAndOlderRecordsLeaveItAlone) {
  boot_fixture("sram_counter");
  qmtest::headless_run(12);
  const std::vector<uint8_t> cur = save_state();
  const size_t resume = body_end();
  ASSERT_EQ(le32(&cur[resume]), kSchedGuestMagic);
  // The record is stored with the layout of SchedGuestState, so offsetof finds its fields in the
  // file. Moving a field of that struct changes the file format.
  EXPECT_EQ(cur[resume + offsetof(SchedGuestState, has_frame)], 1);
  EXPECT_EQ(le32(&cur[resume + offsetof(SchedGuestState, frame)]), 12u);
  std::vector<uint8_t> older = cur;
  older[resume + offsetof(SchedGuestState, has_frame)] = 0;
  put32(&older[resume + offsetof(SchedGuestState, frame)], 0);
  // The bytes under the seal have changed, so it has to be made anew or the load would be refused
  // before it came to the record.
  qmtest::state_reseal(older);
  qmtest::headless_run(5);
  ASSERT_EQ(frame_counter, 17u);
  ASSERT_TRUE(snes_state_load_mem(older.data(), older.size())) << snes_state_refusal();
  EXPECT_EQ(frame_counter, 17u) << "an older record leaves the frame number as it was";
  // Takes the count to 19, so the 12 expected after the load cannot be a number left over from
  // before.
  qmtest::headless_run(2);
  ASSERT_TRUE(snes_state_load_mem(cur.data(), cur.size())) << snes_state_refusal();
  EXPECT_EQ(frame_counter, 12u) << "the frame number the state was saved at";
}

TEST(StateFile, TheDryRunChangesNothing) {
  boot_fixture("sram_counter");
  qmtest::headless_run(8);
  const std::vector<uint8_t> good = save_state();
  const std::vector<uint8_t> image = machine_image();
  const uint64_t changes = snes_state_change_count();
  // A fixed seed makes the payloads the same on every run, so the number in a failure message
  // leads back to the same bytes.
  std::mt19937 rng(5);
  int passed = 0;
  // The payloads take turns: random bytes behind a good header, a full-length state with random
  // contents, and the same cut to a random length, 20 of each.
  for (int k = 0; k < 60; k++) {
    std::vector<uint8_t> p;
    if (k % 3 == 0) {
      // Random bytes behind a valid header.
      p.resize(8 + rng() % (good.size() + 4096));
      for (auto &b : p) b = uint8_t(rng());
      std::memcpy(p.data(), good.data(), 8);
    } else {
      // A valid layout with random contents (and sometimes a random length).
      p = good;
      // The header and the PPU block's tag and length are spared, because a wrong tag ends the
      // reading there and the blocks behind it would never be tried.
      for (size_t i = 8; i < p.size(); i++)
        if (i < kOffPpu || i >= kOffPpu + 8) p[i] = uint8_t(rng());
      if (k % 3 == 2) p.resize(8 + rng() % (good.size() - 8));
      // Picks a version from 6 to 10, so the dry run also walks the older layouts. The shortest
      // payload is 8 bytes, which leaves room for this write.
      put32(&p[4], 6 + rng() % 5);
    }
    qmtest::state_seal(p, good);  // so that the dry run is reached
    passed += snes_state_check_mem(p.data(), p.size()) ? 1 : 0;
    ASSERT_TRUE(machine_image() == image) << "payload " << k << " changed the machine";
    ASSERT_EQ(snes_state_change_count(), changes);
  }
  // Guards the test itself: if every payload were turned away early, the unchanged machine would
  // prove little.
  EXPECT_GT(passed, 0) << "some payloads reach the end of the dry run";
}

namespace {

// The hook takes no arguments, so the identity it returns is passed through this variable. The
// gate below works the same way.
const char *g_identity;
const char *identity_hook() { return g_identity; }
bool g_gate_open = true;
bool gate_hook(int) { return g_gate_open; }

// Puts a copy of the title's info with both hooks into force for one scope. g_game_info points
// into this object meanwhile, so it must not be copied or moved. The destructor also resets the
// hooks' variables, so an early return from a test leaves nothing behind for the next.
struct BoundInfo {
  GameInfo info;
  const GameInfo *saved;
  BoundInfo() : info(*qmtest::headless_game_info()), saved(g_game_info) {
    info.state_identity = identity_hook;
    info.save_load_gate = gate_hook;
    g_game_info = &info;
  }
  ~BoundInfo() {
    g_game_info = saved;
    g_identity = nullptr;
    g_gate_open = true;
  }
};

}  // namespace

TEST(StateFile, IdentityWrapperMatrix) {
  boot_fixture("hello_lorom");
  qmtest::headless_run(4);
  BoundInfo bound;
  // 31 characters is the longest identity these cases accept; the one of 32 further down is
  // refused.
  const std::string id31(31, 'k');
  g_identity = nullptr;
  const std::vector<uint8_t> plain = save_state();
  ASSERT_FALSE(plain.empty());

  g_identity = id31.c_str();
  const std::vector<uint8_t> wrapped = save_state();
  // The wrapper adds 52 bytes: a head of 48, after which the plain state follows unchanged, and a
  // CRC of 4 over everything before it.
  ASSERT_EQ(wrapped.size(), plain.size() + 52);
  EXPECT_EQ(std::memcmp(wrapped.data(), "RSGUARD\x01", 8), 0);
  EXPECT_EQ(std::memcmp(wrapped.data() + 48, plain.data(), plain.size()), 0);
  EXPECT_EQ(le32(&wrapped[wrapped.size() - 4]), digest_crc32(wrapped.data(), wrapped.size() - 4));

  const std::string id32(32, 'k');
  const struct {
    const char *name;
    const char *title_identity;
    const std::vector<uint8_t> *state;
    int flip;  // byte to flip, -1 none
    bool loads;
  } cases[] = {
      {"wrapped, same identity", id31.c_str(), &wrapped, -1, true},
      {"wrapped, payload byte flipped", id31.c_str(), &wrapped, 1000, false},
      {"wrapped, CRC flipped", id31.c_str(), &wrapped, (int)wrapped.size() - 1, false},
      {"wrapped, length flipped", id31.c_str(), &wrapped, 8, false},
      {"wrapped, other identity", "other", &wrapped, -1, false},
      {"wrapped, title without identity", nullptr, &wrapped, -1, false},
      {"wrapped, identity of 32 bytes", id32.c_str(), &wrapped, -1, false},
      {"plain, title with identity", id31.c_str(), &plain, -1, false},
      {"plain, title without identity", nullptr, &plain, -1, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = *c.state;
    // Works on a copy, so later cases still see the intact state. Byte 1000 lies in the payload,
    // byte 8 in the length field and the last byte in the CRC.
    if (c.flip >= 0) b[(size_t)c.flip] ^= 0x40;
    g_identity = c.title_identity;
    const uint64_t n = snes_state_change_count();
    EXPECT_EQ(snes_state_load_mem(b.data(), b.size()), c.loads);
    EXPECT_EQ(snes_state_change_count(), n + (c.loads ? 1 : 0));
  }

  g_identity = id32.c_str();
  EXPECT_EQ(snes_state_save_mem(nullptr, 0), 0u) << "an identity of 32 bytes makes every write fail";
  std::vector<uint8_t> buf(wrapped.size() + 64);
  EXPECT_EQ(snes_state_save_mem(buf.data(), buf.size()), 0u);
  g_identity = "";
  EXPECT_EQ(snes_state_save_mem(nullptr, 0), 0u);
  g_identity = id31.c_str();
  // The head alone takes 48 bytes, so a buffer of 40 must fail before any payload is written.
  EXPECT_EQ(snes_state_save_mem(buf.data(), 40), 0u) << "a buffer below the wrapper's head";
  EXPECT_EQ(snes_state_save_mem(buf.data(), wrapped.size() - 1), 0u);
  // With no buffer the call only measures: a payload of 10 bytes plus 52.
  EXPECT_EQ(state_guard_wrap(nullptr, 0, 10, "x"), 62u);
  EXPECT_FALSE(state_guard_id_valid(nullptr));
  EXPECT_TRUE(state_guard_id_valid("a"));
}

TEST(StateFile, TheTitleGateStopsSavesAndLoads) {
  boot_fixture("hello_lorom");
  BoundInfo bound;
  const std::vector<uint8_t> st = save_state();
  g_gate_open = false;
  // The gate stops the measuring call as well, so a caller sees size 0 before it allocates
  // anything.
  EXPECT_EQ(snes_state_save_mem(nullptr, 0), 0u);
  EXPECT_FALSE(snes_state_load_mem(st.data(), st.size()));
  g_gate_open = true;
  // The same bytes load once the gate is open, which shows that the gate alone caused the refusal.
  EXPECT_TRUE(snes_state_load_mem(st.data(), st.size()));
}

TEST(StateFile, HostileValuesAreBroughtIntoRange) {
  boot_fixture("sram_counter");
  qmtest::headless_run(6);
  std::vector<uint8_t> st = save_state();
  const size_t dsp = kOffApu + kApu;
  // Leaves the write index about two thousand million entries ahead of the read index; after the
  // load the distance may be at most 8192.
  put32(&st[dsp + 33652], 0x7FFFFFF0u);  // ring write index far ahead of the read index
  put32(&st[dsp + 33656], 3);
  st[dsp + 128 + 74] = 0xFF;  // voice 0 direct gain
  st[dsp + 128 + 75] = 0xFF;
  const size_t t = off_timing();
  st[t + 0] = st[t + 1] = 0xFF;  // hpos
  st[t + 2] = st[t + 3] = 0xFF;  // vpos
  const uint64_t credit = ~0ull;
  std::memcpy(&st[t + 8], &credit, 8);  // APU credit, in units
  put32(&st[off_wram() + kWram], 0xFFFFFFFFu);  // WRAM port address
  // The resume record with a machine clock far from the CPU's, and a sound
  // clock whose anchor puts the sound unit ages ahead.
  const size_t sched = body_end();
  // A clock value no run of this test could reach, used for both the machine clock and the sound
  // unit's anchor.
  uint64_t far = 1ull << 50;
  std::memcpy(&st[sched + 104], &far, 8);  // machine clock
  const size_t apuc = sched + 112;
  // Confirms that the sound clock starts here before a byte is changed at a fixed distance into
  // it.
  ASSERT_EQ(std::memcmp(&st[apuc], "APUC", 4), 0);
  std::memcpy(&st[apuc + 32], &far, 8);  // anchor_apu
  // With a fresh seal the load gets as far as the values. They are then brought into range and the
  // state is accepted, not refused.
  qmtest::state_reseal(st);
  ASSERT_TRUE(snes_state_load_mem(st.data(), st.size()));
  EXPECT_LT(g_snes->hpos, kLineMaster);
  EXPECT_LT(g_snes->vpos, kFrameLines);
  EXPECT_LE(g_snes->apu_credit_units, kApuCreditCutUnits);
  EXPECT_LE(g_snes->wram_port, 0x1FFFFu);
  EXPECT_LE(g_snes->apu.dsp.ring_write - g_snes->apu.dsp.ring_read, 8192u);
  EXPECT_LE(g_snes->apu.dsp.voice[0].direct_gain, 0x7FF);
  EXPECT_EQ(g_snes->clock, g_cpu.master_cycles) << "a machine clock far from the CPU's is not taken";
  // Measured after the load, so the bound covers only the three frames that follow. Had the anchor
  // been taken as it stands, the sound unit would try to catch up across an enormous distance.
  const uint64_t sound_before = g_snes->apu.total_cycles;
  qmtest::headless_run(3, 0, true);
  // The bound allows four frames of 17088 cycles, 68352 in all, which leaves about one frame of
  // slack.
  EXPECT_LT(g_snes->apu.total_cycles - sound_before, 4u * 17088) << "the sound unit runs about three frames";
}
