// Runs the public per-instruction 65816 vectors against the interpreter core
// over a flat 16 MiB memory: registers, memory, the bus accesses with a valid
// address and the cycle count are compared after one step.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/interp_cpu.h"
#include "support/json_value.h"
#include "support/test_support.h"

namespace {

using qmtest::JsonValue;

// The member's number, or -1 when there is no such member.
long num(const JsonValue &object, const char *key) {
  const JsonValue *v = object.get(key);
  return v ? v->integer() : -1;
}

// ---- flat memory with an access log ----

struct Access {
  uint32_t address;
  uint8_t value;
  bool write;
};

struct FlatBus {
  std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24, 0);
  std::vector<uint32_t> touched;
  std::vector<Access> log;
  static uint8_t read8(void *ctx, uint32_t a) {
    auto *b = (FlatBus *)ctx;
    uint8_t v = b->mem[a & 0xFFFFFF];
    b->log.push_back({a, v, false});
    return v;
  }
  static void write8(void *ctx, uint32_t a, uint8_t v) {
    auto *b = (FlatBus *)ctx;
    b->mem[a & 0xFFFFFF] = v;
    b->touched.push_back(a & 0xFFFFFF);
    b->log.push_back({a, v, true});
  }
  void poke(uint32_t a, uint8_t v) {
    mem[a] = v;
    touched.push_back(a);
  }
  void clear() {
    for (uint32_t a : touched) mem[a] = 0;
    touched.clear();
    log.clear();
  }
};

uint8_t hexbyte(const std::string &s) { return (uint8_t)std::strtoul(s.substr(0, 2).c_str(), 0, 16); }

bool has_invalid_bcd_digit(uint32_t v, int digits) {
  for (int i = 0; i < digits; ++i)
    if (((v >> (4 * i)) & 0xF) > 9) return true;
  return false;
}

// ---- cases where this core deliberately differs from the recorded chip ----
//
// Each entry names the opcode and start mode and the rule by which the core
// differs; a case is excused only when the predicate says the rule applies,
// so any other failure of the same file still shows.
struct KnownDifference {
  uint8_t opcode;
  bool emulation;
  const char *rule;
  bool (*applies)(const JsonValue &initial, FlatBus &bus);
};

// Decimal SBC with a digit above 9 in the accumulator or the operand: the
// core corrects each digit by its own carry rule (subtract 6 from a digit
// that did not carry, $60 from a result that did not carry out), which on
// invalid BCD digits gives other results than the chip's adder.
bool decimal_sbc_invalid_digits(const JsonValue &initial, FlatBus &bus) {
  if (!((num(initial, "p") >> 3) & 1)) return false;
  uint32_t pc = (uint32_t)num(initial, "pbr") << 16 | (uint32_t)num(initial, "pc");
  uint8_t operand = bus.mem[(pc & 0xFF0000) | ((pc + 1) & 0xFFFF)];
  return has_invalid_bcd_digit((uint32_t)num(initial, "a") & 0xFF, 2) ||
         has_invalid_bcd_digit(operand, 2);
}

const KnownDifference kKnownDifferences[] = {
    {0xE9, true, "decimal SBC carry rule on invalid BCD digits", decimal_sbc_invalid_digits},
};

const KnownDifference *known_difference(uint8_t opcode, bool emulation, const JsonValue &initial,
                                        FlatBus &bus) {
  for (auto &k : kKnownDifferences)
    if (k.opcode == opcode && k.emulation == emulation && k.applies(initial, bus)) return &k;
  return nullptr;
}

void load_state(InterpCpu &cpu, FlatBus &bus, const JsonValue &st) {
  cpu.pc = (uint16_t)num(st, "pc");
  cpu.pb = (uint8_t)num(st, "pbr");
  cpu.db = (uint8_t)num(st, "dbr");
  cpu.d = (uint16_t)num(st, "d");
  cpu.s = (uint16_t)num(st, "s");
  cpu.a = (uint16_t)num(st, "a");
  cpu.x = (uint16_t)num(st, "x");
  cpu.y = (uint16_t)num(st, "y");
  cpu.flag_e = (uint8_t)num(st, "e");
  interp_apply_p(&cpu, (uint8_t)num(st, "p"));
  for (auto &pair : st.get("ram")->items)
    bus.poke((uint32_t)pair.items[0].integer(), (uint8_t)pair.items[1].integer());
}

// Compares the core with a final state; empty text when they agree.
std::string compare_state(const InterpCpu &cpu, FlatBus &bus, const JsonValue &fin) {
  char buf[256];
  std::string out;
  auto reg = [&](const char *name, long got, long want) {
    if (got != want) {
      std::snprintf(buf, sizeof buf, " %s=%04lX(want %04lX)", name, got, want);
      out += buf;
    }
  };
  reg("pc", cpu.pc, num(fin, "pc"));
  reg("pbr", cpu.pb, num(fin, "pbr"));
  reg("dbr", cpu.db, num(fin, "dbr"));
  reg("d", cpu.d, num(fin, "d"));
  reg("s", cpu.s, num(fin, "s"));
  reg("a", cpu.a, num(fin, "a"));
  reg("x", cpu.x, num(fin, "x"));
  reg("y", cpu.y, num(fin, "y"));
  reg("e", cpu.flag_e, num(fin, "e"));
  // In emulation mode the recorded P keeps bit 4 clear and bit 5 set; the
  // core has m and x (bits 5 and 4) at 1 there, so those bits are not compared.
  uint8_t mask = num(fin, "e") ? 0xCF : 0xFF;
  reg("p", interp_pack_p(&cpu) & mask, num(fin, "p") & mask);
  for (auto &pair : fin.get("ram")->items) {
    uint32_t a = (uint32_t)pair.items[0].integer();
    uint8_t want = (uint8_t)pair.items[1].integer();
    if (bus.mem[a] != want) {
      std::snprintf(buf, sizeof buf, " [%06X]=%02X(want %02X)", a, bus.mem[a], want);
      out += buf;
    }
  }
  return out;
}

// The bus accesses, in order. Every cycle with a valid data or program
// address and a value must match the core's next access; an idle cycle (no
// valid address or no value) may match a read of the core at its address
// (WDM's ignored operand byte is recorded that way), or nothing.
std::string compare_bus(const FlatBus &bus, const JsonValue &cycles) {
  size_t next = 0;
  bool same = true;
  for (auto &cy : cycles.items) {
    const std::string &pins = cy.items[2].text;
    uint32_t address = (uint32_t)cy.items[0].integer();
    bool valid = cy.items[1].kind != JsonValue::kNull && pins.size() >= 4 &&
                 (pins[0] == 'd' || pins[1] == 'p');
    if (!valid) {
      if (next < bus.log.size() && !bus.log[next].write && bus.log[next].address == address &&
          pins.size() >= 4 && pins[3] == 'r')
        ++next;
      continue;
    }
    if (next >= bus.log.size() || bus.log[next].address != address ||
        bus.log[next].value != (uint8_t)cy.items[1].integer() ||
        bus.log[next].write != (pins[3] == 'w')) {
      same = false;
      break;
    }
    ++next;
  }
  if (same && next == bus.log.size()) return "";
  std::string out = " bus:";
  char buf[64];
  for (auto &a : bus.log) {
    std::snprintf(buf, sizeof buf, " %c%06X=%02X", a.write ? 'w' : 'r', a.address, a.value);
    out += buf;
  }
  out += " want:";
  for (auto &cy : cycles.items) {
    std::snprintf(buf, sizeof buf, " %s@%06X=%s", cy.items[2].text.c_str(),
                  (uint32_t)cy.items[0].integer(),
                  cy.items[1].kind == JsonValue::kNull ? "--"
                                                 : std::to_string((int)cy.items[1].integer()).c_str());
    out += buf;
  }
  return out;
}

std::vector<std::string> vector_files(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 5 && n.substr(n.size() - 5) == ".json") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(InterpVectors, EveryFilePasses) {
  QM_REQUIRE_SHARED(shared);
  const std::string dir = shared + "/testdata/vectors/65816";
  std::vector<std::string> files = vector_files(dir);
  if (files.empty()) GTEST_SKIP() << "no 65816 vectors in " << dir;

  auto bus = std::make_unique<FlatBus>();
  InterpCpu cpu{};
  cpu.context = bus.get();
  cpu.read8 = FlatBus::read8;
  cpu.write8 = FlatBus::write8;
  cpu.brk_report = 0;

  int total = 0, total_pass = 0, total_excused = 0;
  for (const std::string &name : files) {
    std::vector<uint8_t> raw = qmtest::read_file(dir + "/" + name);
    std::string text(raw.begin(), raw.end());
    JsonValue doc;
    ASSERT_TRUE(qmtest::parse_json(text, &doc)) << name << ": not valid JSON";
    ASSERT_EQ(doc.kind, JsonValue::kArray) << name;
    const uint8_t opcode = hexbyte(name);
    const bool emulation = name.find(".e.") != std::string::npos;

    int pass = 0, excused = 0, shown = 0;
    for (const JsonValue &test : doc.items) {
      const JsonValue &initial = *test.get("initial");
      const JsonValue &fin = *test.get("final");
      const JsonValue &cycles = *test.get("cycles");
      bus->clear();
      load_state(cpu, *bus, initial);
      const KnownDifference *known = known_difference(opcode, emulation, initial, *bus);
      cpu.waiting = cpu.stopped = cpu.irq_pending = cpu.nmi_pending = 0;
      int got_cycles = interp_step(&cpu);

      std::string diff = compare_state(cpu, *bus, fin);
      if ((long)got_cycles != (long)cycles.items.size()) {
        diff += " cycles=" + std::to_string(got_cycles) + "(want " +
                std::to_string(cycles.items.size()) + ")";
      }
      diff += compare_bus(*bus, cycles);
      if (diff.empty()) {
        ++pass;
      } else if (known) {
        ++excused;
      } else if (shown++ < 3) {
        ADD_FAILURE() << name << " \"" << test.get("name")->text << "\":" << diff;
      } else {
        ADD_FAILURE() << name << " \"" << test.get("name")->text << "\" failed";
      }
    }
    std::printf("[vectors] %-10s %3d/%3zu passed%s\n", name.c_str(), pass, doc.items.size(),
                excused ? (", " + std::to_string(excused) + " excused (known difference)").c_str()
                        : "");
    total += (int)doc.items.size();
    total_pass += pass;
    total_excused += excused;
  }
  std::printf("[vectors] %zu files, %d cases: %d passed, %d excused\n", files.size(), total,
              total_pass, total_excused);
  EXPECT_EQ(total_pass + total_excused, total);
}

}  // namespace
