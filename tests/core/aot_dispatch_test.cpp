#include <cstring>
#include <string>
#include <vector>

#include "core/aot.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/coproc_roles.h"
#include "core/cpu_state.h"
#include "core/module_registry.h"
#include "core/runtime.h"
#include "core/snes.h"
#include "support/test_support.h"

namespace {

// ---- a fixture module: bodies that record which variant ran ----
int g_last_mode = -1;
uint8_t g_last_kind = 0xFF;
uint32_t g_calls = 0;

template <int Mode>
uint32_t body(CpuState *cpu) {
  g_last_mode = Mode;
  g_last_kind = cpu->entry_kind;
  g_calls++;
  return 0x100 + Mode;
}

const AotEntry kFixtureEntries[] = {
    {0x008123, {body<0>, body<1>, body<2>, body<3>}, 0},
    {0x00C000, {nullptr, body<1>, nullptr, body<3>}, 2},  // only the x=1 variants
    {0x7E2000, {body<0>, body<1>, body<2>, body<3>}, 0},  // work RAM, guarded
    {0x7E3000, {body<0>, body<1>, body<2>, body<3>}, 0},  // work RAM, no guard row
    {0x80C100, {body<0>, body<1>, body<2>, body<3>}, 3},
};
const uint8_t kGuardedCode[4] = {0xA9, 0x01, 0x60, 0xEA};
RamGuard g_fixture_guards[] = {
    {0x7E2000, 4, 0},  // hash filled in by the test
    {0xFFFFFFFFu, 0, 0},
};
ProgramModule g_fixture = {
    "fixture", "", kFixtureEntries, 5, g_fixture_guards, 2, 0, {0}, "", "",
};

void set_mode(CpuState *c, int m, int x) {
  c->m = (uint8_t)m;
  c->x = (uint8_t)x;
}

class AotDispatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_fixture_guards[0].hash = fnv1a32(kGuardedCode, 4);
    if (!program_module_find("fixture")) {
      ASSERT_TRUE(program_module_register(&g_fixture));
    }
  }
  void SetUp() override {
    runtime_reset_for_tests();
    cpu_state_init(&g_cpu, g_ram);
    memset(g_ram, 0, kWramSize);
    aot_set_module(program_module_find("fixture"));
    g_last_mode = -1;
    g_last_kind = 0xFF;
    g_calls = 0;
  }
  void TearDown() override {
    if (machine_) {
      cart_free(&machine_->cart);
      snes_destroy(machine_);
      machine_ = nullptr;
    }
    g_snes = nullptr;
  }
  // A machine with a 32 KiB cartridge of the given type.
  void make_machine(CartType type) {
    machine_ = snes_create(g_ram);
    ASSERT_NE(machine_, nullptr);
    g_snes = machine_;
    std::vector<uint8_t> rom(0x8000);
    for (size_t i = 0; i < rom.size(); i++) rom[i] = (uint8_t)i;
    ASSERT_TRUE(cart_load(&machine_->cart, type, rom.data(), (int32_t)rom.size(), 0));
  }
  Snes *machine_ = nullptr;
};

TEST(Fnv1a, PublishedVectors) {
  EXPECT_EQ(fnv1a32("", 0), 0x811C9DC5u);
  EXPECT_EQ(fnv1a32("a", 1), 0xE40C292Cu);
  EXPECT_EQ(fnv1a32("foobar", 6), 0xBF9CF968u);
  uint32_t h = kFnv1aBasis;
  for (char ch : std::string("foobar")) h = fnv1a32_step(h, (uint8_t)ch);
  EXPECT_EQ(h, 0xBF9CF968u);
}

TEST_F(AotDispatch, EachModeRunsItsOwnVariantWithTheEntryKind) {
  for (int mode = 0; mode < 4; mode++) {
    set_mode(&g_cpu, mode >> 1, mode & 1);
    ASSERT_TRUE(aot_entry_available(&g_cpu, 0x008123)) << mode;
    EXPECT_EQ(aot_call(&g_cpu, 0x008123, (uint8_t)(2 + (mode & 1))), 0x100u + mode);
    EXPECT_EQ(g_last_mode, mode);
    EXPECT_EQ(g_last_kind, 2 + (mode & 1));
    EXPECT_EQ(g_cpu.entry_kind, 2 + (mode & 1));
  }
  // High bits of the address are ignored.
  EXPECT_TRUE(aot_entry_available(&g_cpu, 0xFF008123));
}

TEST_F(AotDispatch, MissingVariantOrRowIsNotAvailable) {
  set_mode(&g_cpu, 1, 0);
  EXPECT_FALSE(aot_entry_available(&g_cpu, 0x00C000));
  EXPECT_EQ(aot_call(&g_cpu, 0x00C000, 2), 0u);
  EXPECT_EQ(g_calls, 0u);
  EXPECT_STREQ(aot_dispatch_reason(0x00C000, 2), "missing_exact_variant");
  set_mode(&g_cpu, 1, 1);
  EXPECT_TRUE(aot_entry_available(&g_cpu, 0x00C000));
  EXPECT_EQ(aot_call(&g_cpu, 0x00C000, 2), 0x103u);
  EXPECT_FALSE(aot_entry_available(&g_cpu, 0x008124));
  EXPECT_EQ(aot_find_entry(0x008124), nullptr);
  EXPECT_STREQ(aot_dispatch_reason(0x009999, 3), "missing_entry");
  EXPECT_STREQ(aot_dispatch_reason(0x008123, 3), "compiled_entry_available_check_policy");
}

TEST_F(AotDispatch, MirrorRetryWithoutMachine) {
  // No machine: a system-bank address at $8000 and above counts as mirrored.
  set_mode(&g_cpu, 0, 0);
  EXPECT_TRUE(rom_mirror_same(0x808123));
  EXPECT_TRUE(aot_entry_available(&g_cpu, 0x808123));
  EXPECT_EQ(aot_call(&g_cpu, 0x808123, 3), 0x100u);
  EXPECT_EQ(g_last_kind, 3);
  // Below $8000 and in banks with bit 6 set only HiROM mirrors count.
  EXPECT_FALSE(rom_mirror_same(0x800123));
  EXPECT_FALSE(rom_mirror_same(0xC08123));
  // The return adjust needs the same ROM byte, which needs a machine.
  EXPECT_EQ(aot_return_adjust(0x80C100), 3);
  EXPECT_EQ(aot_return_adjust(0x00C000), 2);
  EXPECT_EQ(aot_return_adjust(0x00C100), 0);
}

TEST_F(AotDispatch, MirrorRetryOnLoRomMapsToTheSameByte) {
  make_machine(kCartLoRom);
  set_mode(&g_cpu, 1, 1);
  EXPECT_TRUE(rom_mirror_same(0x808123));
  EXPECT_TRUE(aot_entry_available(&g_cpu, 0x808123));
  EXPECT_EQ(aot_call(&g_cpu, 0x808123, 2), 0x103u);
  EXPECT_TRUE(aot_entry_available(&g_cpu, 0x00C100));  // and the other way round
  EXPECT_EQ(aot_return_adjust(0x00C100), 3);
  EXPECT_STREQ(aot_dispatch_reason(0x808123, 3), "compiled_entry_available_check_policy");
  EXPECT_FALSE(hirom_mirror_same(0x408123));  // not a HiROM cartridge
}

TEST_F(AotDispatch, HiRomMirrorOfUpperBanks) {
  make_machine(kCartHiRom);
  EXPECT_TRUE(hirom_mirror_same(0x400123));
  EXPECT_TRUE(hirom_mirror_same(0xC08123));
  EXPECT_FALSE(hirom_mirror_same(0x7E0123));  // work RAM
  EXPECT_FALSE(hirom_mirror_same(0xFE0123));  // outside $C0-$FD
  EXPECT_FALSE(hirom_mirror_same(0x000123));
}

// A cartridge whose $80 banks map elsewhere than the $00 banks.
int64_t split_map(void *, uint8_t bank, uint16_t addr) {
  if (addr < 0x8000) return -1;
  return (bank & 0x80 ? 0x4000 : 0) + (addr & 0x3FFF);
}
int g_chip_token;
void *fake_create(Cart *) { return &g_chip_token; }

TEST_F(AotDispatch, NoMirrorRetryWhenTheBanksMapApart) {
  static CoprocRoles roles = {};
  roles.name = "split";
  roles.create = fake_create;
  roles.map_rom = split_map;
  coproc_set_roles(kCartSa1, &roles);
  make_machine(kCartSa1);
  ASSERT_EQ(machine_->cart.roles, &roles);
  set_mode(&g_cpu, 0, 1);
  EXPECT_FALSE(rom_mirror_same(0x808123));
  EXPECT_FALSE(aot_entry_available(&g_cpu, 0x808123));
  EXPECT_EQ(aot_call(&g_cpu, 0x808123, 2), 0u);
  EXPECT_EQ(g_calls, 0u);
  EXPECT_EQ(aot_return_adjust(0x00C100), 0);
  EXPECT_STREQ(aot_dispatch_reason(0x808123, 1), "missing_entry");
  // The exact address still dispatches.
  EXPECT_TRUE(aot_entry_available(&g_cpu, 0x008123));
}

// Captures standard error around a block.
struct StderrCapture {
  StderrCapture() { ::testing::internal::CaptureStderr(); }
  std::string take() { return ::testing::internal::GetCapturedStderr(); }
};

TEST_F(AotDispatch, RamGuardPassMismatchAndMissing) {
  set_mode(&g_cpu, 1, 1);
  memcpy(g_ram + 0x2000, kGuardedCode, 4);
  {
    StderrCapture cap;
    EXPECT_FALSE(ram_guard_refuses(&g_cpu, 0x7E2000));
    EXPECT_TRUE(aot_entry_available(&g_cpu, 0x7E2000));
    EXPECT_EQ(aot_call(&g_cpu, 0x7E2000, 3), 0x103u);
    EXPECT_EQ(cap.take(), "");
  }
  EXPECT_EQ(g_cpu.open_bus, 0xEA);  // the hash read the bytes through the bus
  EXPECT_STREQ(aot_dispatch_reason(0x7E2000, 3), "compiled_entry_available_check_policy");

  // Changed code: refused, logged at counts 1, 2, 4 and 8.
  g_ram[0x2001] = 0x02;
  uint32_t got = fnv1a32("\xA9\x02\x60\xEA", 4);
  char expect_line[256];
  std::string expected;
  for (int n : {1, 2, 4, 8}) {
    snprintf(expect_line, sizeof expect_line,
             "[ram-guard] $7E2000 live WRAM bytes no longer match the recompiled snapshot "
             "(expected FNV %08X, got %08X); running interpreter floor [x%d]\n",
             g_fixture_guards[0].hash, got, n);
    expected += expect_line;
  }
  {
    StderrCapture cap;
    for (int i = 0; i < 9; i++) EXPECT_TRUE(ram_guard_refuses(&g_cpu, 0x7E2000));
    EXPECT_EQ(cap.take(), expected);
  }
  EXPECT_FALSE(aot_entry_available(&g_cpu, 0x7E2000));  // refusal 10
  EXPECT_EQ(aot_call(&g_cpu, 0x7E2000, 2), 0u);         // refusal 11
  EXPECT_EQ(ram_guard_site_hits(0x7E2000), 12u);
  EXPECT_STREQ(aot_dispatch_reason(0x7E2000, 0), "ram_guard_mismatch");

  // A body in work RAM without a guard row.
  {
    StderrCapture cap;
    for (int i = 0; i < 8; i++) EXPECT_FALSE(aot_entry_available(&g_cpu, 0x7E3000));
    std::string text = cap.take();
    std::string line =
        "[ram-guard] $7E3000 has an AOT body but no guard record; refusing to bounce, running "
        "interpreter floor [x";
    EXPECT_EQ(text, line + "1]\n" + line + "2]\n" + line + "4]\n" + line + "8]\n");
  }
  EXPECT_STREQ(aot_dispatch_reason(0x7E3000, 0), "ram_guard_missing");
  // Outside banks $7E/$7F nothing is refused or hashed.
  EXPECT_FALSE(ram_guard_refuses(&g_cpu, 0x002000));
  EXPECT_EQ(ram_guard_find(0x7E2000), &g_fixture_guards[0]);
  EXPECT_EQ(ram_guard_find(0x7E2001), nullptr);
}

TEST_F(AotDispatch, ThirtyThirdSiteSharesTheFirstCounter) {
  // Fresh addresses in bank $7F (the other tests use $7E sites).
  uint64_t first = ram_guard_site_hits(0x7F0000);
  int used = 1;
  // Fill the remaining slots (other tests in this binary may have used some).
  uint32_t a = 0x7F0001;
  for (; used < 40; used++, a++) {
    if (ram_guard_site_hits(a) != 1) break;  // shares the first slot: the table is full
  }
  ASSERT_LT(used, 40);
  // Every further new address counts into the first slot's counter.
  uint64_t before = ram_guard_site_hits(a + 100);
  uint64_t after = ram_guard_site_hits(a + 200);
  EXPECT_EQ(after, before + 1);
  EXPECT_GT(after, first);
}

TEST_F(AotDispatch, ModuleFromAnotherRomIsNotDispatched) {
  static ProgramModule recorded = {
      "recorded", "", kFixtureEntries, 5, g_fixture_guards, 2, 0x8000, {0}, "", "",
  };
  recorded.rom_sha256[0] = 0xAB;
  uint8_t other[32] = {0x11};
  aot_set_module(&recorded);
  set_mode(&g_cpu, 1, 1);
  {
    StderrCapture cap;
    aot_bind_rom(0x8000, other);
    aot_bind_rom(0x8000, other);  // logged once only
    std::string text = cap.take();
    EXPECT_EQ(text.find("[program-module] module 'recorded' was generated from another ROM"), 0u)
        << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  }
  EXPECT_TRUE(aot_module_blocked());
  EXPECT_FALSE(aot_entry_available(&g_cpu, 0x008123));
  EXPECT_EQ(aot_call(&g_cpu, 0x008123, 2), 0u);
  // The matching ROM dispatches again.
  aot_bind_rom(0x8000, recorded.rom_sha256);
  EXPECT_FALSE(aot_module_blocked());
  EXPECT_TRUE(aot_entry_available(&g_cpu, 0x008123));
  // A module without a record dispatches whatever ROM is loaded.
  aot_set_module(&g_fixture);
  aot_bind_rom(0x8000, other);
  EXPECT_FALSE(aot_module_blocked());
  EXPECT_TRUE(aot_entry_available(&g_cpu, 0x008123));
  // No module: nothing is dispatched.
  aot_set_module(nullptr);
  EXPECT_FALSE(aot_entry_available(&g_cpu, 0x008123));
  EXPECT_STREQ(aot_dispatch_reason(0x008123, 0), "missing_entry");
}

TEST(AotReport, DispatchLogMember) {
  char buf[256] = {0};
  FILE *f = fmemopen(buf, sizeof buf, "w");
  aot_report_dispatch_log(f);
  fclose(f);
  EXPECT_STREQ(buf, "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n");
}

}  // namespace
