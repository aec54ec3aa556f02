// Runs the fixture that calls the title's IRQ entry once with the generated
// module "main" and once with no module, and compares registers and memory.
// A minimal stepping loop stands in for the interpreter bridge: after a JSL
// or JSR (the return address pushed), a target with a generated body is run
// through the dispatch and interpretation resumes after the call.
#include <cstring>
#include <vector>

#include "core/aot.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/interp_cpu.h"
#include "core/module_registry.h"
#include "core/runtime.h"
#include "core/snes.h"
#include "support/test_support.h"
#include "title/title.h"

namespace {

uint8_t bus_read8(void *, uint32_t a) { return cpu_read8(&g_cpu, (uint8_t)(a >> 16), (uint16_t)a); }
void bus_write8(void *, uint32_t a, uint8_t v) {
  cpu_write8(&g_cpu, (uint8_t)(a >> 16), (uint16_t)a, v);
}

void to_state(const InterpCpu *c) {
  g_cpu.A = c->a;
  g_cpu.X = c->x;
  g_cpu.Y = c->y;
  g_cpu.S = c->s;
  g_cpu.D = c->d;
  g_cpu.DB = c->db;
  g_cpu.PB = c->pb;
  g_cpu.m = c->flag_m;
  g_cpu.x = c->flag_x;
  g_cpu.e = c->flag_e;
  g_cpu.n = c->flag_n;
  g_cpu.v = c->flag_v;
  g_cpu.z = c->flag_z;
  g_cpu.c = c->flag_c;
  g_cpu.i = c->flag_i;
  g_cpu.d = c->flag_d;
  g_cpu.P = interp_pack_p(c);
}

void from_state(InterpCpu *c) {
  c->a = g_cpu.A;
  c->x = g_cpu.X;
  c->y = g_cpu.Y;
  c->s = g_cpu.S;
  c->d = g_cpu.D;
  c->db = g_cpu.DB;
  c->pb = g_cpu.PB;
  c->flag_m = g_cpu.m;
  c->flag_x = g_cpu.x;
  c->flag_e = g_cpu.e;
  c->flag_n = g_cpu.n;
  c->flag_v = g_cpu.v;
  c->flag_z = g_cpu.z;
  c->flag_c = g_cpu.c;
  c->flag_i = g_cpu.i;
  c->flag_d = g_cpu.d;
}

struct RunResult {
  InterpCpu regs;
  std::vector<uint8_t> ram;
  int aot_calls = 0;
  bool finished = false;
};

RunResult run_fixture(const std::vector<uint8_t> &rom, const ProgramModule *module) {
  RunResult r;
  runtime_reset_for_tests();
  cpu_state_init(&g_cpu, g_ram);
  memset(g_ram, 0, kWramSize);
  Snes *machine = snes_create(g_ram);
  g_snes = machine;
  EXPECT_TRUE(cart_load(&machine->cart, kCartLoRom, rom.data(), (int32_t)rom.size(), 0));
  aot_set_module(module);

  InterpCpu *cpu = interp_create(nullptr, bus_read8, bus_write8);
  interp_reset(cpu);
  title_configure_main_interp(cpu);
  for (int step = 0; step < 10000 && !cpu->waiting && !cpu->stopped; step++) {
    uint32_t pc24 = ((uint32_t)cpu->pb << 16) | cpu->pc;
    uint8_t op = bus_read8(nullptr, pc24);
    interp_step(cpu);
    if (op != 0x22 && op != 0x20) continue;
    uint32_t target = ((uint32_t)cpu->pb << 16) | cpu->pc;
    to_state(cpu);
    if (!aot_entry_available(&g_cpu, target)) continue;
    r.aot_calls++;
    EXPECT_EQ(aot_call(&g_cpu, target, op == 0x22 ? 3 : 2), 0u);
    from_state(cpu);
    uint32_t resume = (pc24 + (op == 0x22 ? 4 : 3) + aot_return_adjust(target)) & 0xFFFFFF;
    cpu->pb = (uint8_t)(resume >> 16);
    cpu->pc = (uint16_t)resume;
  }
  r.finished = g_ram[0x0109] == 0xA5;
  r.regs = *cpu;
  r.ram.assign(g_ram, g_ram + kWramSize);
  interp_destroy(cpu);
  cart_free(&machine->cart);
  snes_destroy(machine);
  g_snes = nullptr;
  aot_set_module(program_module_find("main"));
  return r;
}

TEST(TitleIrqDifferential, GeneratedAndInterpretedAgree) {
  std::vector<uint8_t> rom = qmtest::read_file(qmtest::fixture_rom("title_irq_call"));
  ASSERT_EQ(rom.size(), 0x8000u);
  const ProgramModule *main_module = program_module_find("main");
  ASSERT_NE(main_module, nullptr);

  RunResult gen = run_fixture(rom, main_module);
  RunResult interp = run_fixture(rom, nullptr);
  ASSERT_TRUE(gen.finished);
  ASSERT_TRUE(interp.finished);
  EXPECT_EQ(gen.aot_calls, 1);
  EXPECT_EQ(interp.aot_calls, 0);

  const InterpCpu &a = gen.regs, &b = interp.regs;
  EXPECT_EQ(a.a, b.a);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.s, b.s);
  EXPECT_EQ(a.d, b.d);
  EXPECT_EQ(a.db, b.db);
  EXPECT_EQ(a.pb, b.pb);
  EXPECT_EQ(a.pc, b.pc);
  EXPECT_EQ(interp_pack_p(&a), interp_pack_p(&b));
  EXPECT_EQ(a.flag_e, b.flag_e);
  EXPECT_TRUE(gen.ram == interp.ram);

  // What the fixture stored after the call: X and Y with their high bytes
  // cleared (P = $7F: m = x = 1), the stack back where it was before the
  // pushes, P = $7D (z cleared by the transfers before PHP), program bank $80.
  const uint8_t *ram = interp.ram.data();
  EXPECT_EQ(ram[0x0100] | (ram[0x0101] << 8), 0x1234);
  EXPECT_EQ(ram[0x0102], 0x78);
  EXPECT_EQ(ram[0x0103], 0xBC);
  EXPECT_EQ(ram[0x0104] | (ram[0x0105] << 8), 0x1FFF);
  EXPECT_EQ(ram[0x0106], 0x7D);
  EXPECT_EQ(ram[0x0107], 0x00);
  EXPECT_EQ(ram[0x0108], 0x80);
}

}  // namespace
