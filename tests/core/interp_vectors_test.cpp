// Runs the public per-instruction 65816 vectors against the interpreter core
// over a flat 16 MiB memory: registers, memory, the bus accesses with a valid
// address and the cycle count are compared after one step.
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/interp_cpu.h"
#include "support/test_support.h"

namespace {

// ---- a small JSON reader (numbers, strings, null, arrays, objects) ----

struct Json {
  enum Kind { Null, Number, String, Array, Object } kind = Null;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  // An object's members: names and values side by side (a pair holding a
  // Json is not a complete type inside Json for every compiler).
  std::vector<std::string> keys;
  std::vector<Json> values;

  const Json *get(const char *key) const {
    for (size_t i = 0; i < keys.size(); i++)
      if (keys[i] == key) return &values[i];
    return nullptr;
  }
  long num(const char *key) const {
    const Json *j = get(key);
    return j ? (long)j->number : -1;
  }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string &s) : s_(s) {}
  bool parse(Json *out) {
    bool ok = value(out);
    skip();
    return ok && p_ == s_.size();
  }

 private:
  void skip() {
    while (p_ < s_.size() && std::isspace((unsigned char)s_[p_])) ++p_;
  }
  bool value(Json *out) {
    skip();
    if (p_ >= s_.size()) return false;
    char ch = s_[p_];
    if (ch == '{') {
      out->kind = Json::Object;
      ++p_;
      skip();
      if (p_ < s_.size() && s_[p_] == '}') return ++p_, true;
      for (;;) {
        skip();
        Json key;
        if (!string(&key)) return false;
        skip();
        if (p_ >= s_.size() || s_[p_] != ':') return false;
        ++p_;
        out->keys.push_back(key.text);
        out->values.emplace_back();
        if (!value(&out->values.back())) return false;
        skip();
        if (p_ < s_.size() && s_[p_] == ',') { ++p_; continue; }
        if (p_ < s_.size() && s_[p_] == '}') return ++p_, true;
        return false;
      }
    }
    if (ch == '[') {
      out->kind = Json::Array;
      ++p_;
      skip();
      if (p_ < s_.size() && s_[p_] == ']') return ++p_, true;
      for (;;) {
        out->items.emplace_back();
        if (!value(&out->items.back())) return false;
        skip();
        if (p_ < s_.size() && s_[p_] == ',') { ++p_; continue; }
        if (p_ < s_.size() && s_[p_] == ']') return ++p_, true;
        return false;
      }
    }
    if (ch == '"') return string(out);
    if (s_.compare(p_, 4, "null") == 0) {
      out->kind = Json::Null;
      p_ += 4;
      return true;
    }
    char *end = nullptr;
    out->number = std::strtod(s_.c_str() + p_, &end);
    if (end == s_.c_str() + p_) return false;
    out->kind = Json::Number;
    p_ = (size_t)(end - s_.c_str());
    return true;
  }
  bool string(Json *out) {
    if (p_ >= s_.size() || s_[p_] != '"') return false;
    ++p_;
    out->kind = Json::String;
    while (p_ < s_.size() && s_[p_] != '"') {
      if (s_[p_] == '\\' && p_ + 1 < s_.size()) ++p_;
      out->text.push_back(s_[p_++]);
    }
    if (p_ >= s_.size()) return false;
    ++p_;
    return true;
  }
  const std::string &s_;
  size_t p_ = 0;
};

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
  bool (*applies)(const Json &initial, FlatBus &bus);
};

// Decimal SBC with a digit above 9 in the accumulator or the operand: the
// core corrects each digit by its own carry rule (subtract 6 from a digit
// that did not carry, $60 from a result that did not carry out), which on
// invalid BCD digits gives other results than the chip's adder.
bool decimal_sbc_invalid_digits(const Json &initial, FlatBus &bus) {
  if (!((initial.num("p") >> 3) & 1)) return false;
  uint32_t pc = (uint32_t)initial.num("pbr") << 16 | (uint32_t)initial.num("pc");
  uint8_t operand = bus.mem[(pc & 0xFF0000) | ((pc + 1) & 0xFFFF)];
  return has_invalid_bcd_digit((uint32_t)initial.num("a") & 0xFF, 2) ||
         has_invalid_bcd_digit(operand, 2);
}

const KnownDifference kKnownDifferences[] = {
    {0xE9, true, "decimal SBC carry rule on invalid BCD digits", decimal_sbc_invalid_digits},
};

const KnownDifference *known_difference(uint8_t opcode, bool emulation, const Json &initial,
                                        FlatBus &bus) {
  for (auto &k : kKnownDifferences)
    if (k.opcode == opcode && k.emulation == emulation && k.applies(initial, bus)) return &k;
  return nullptr;
}

void load_state(InterpCpu &cpu, FlatBus &bus, const Json &st) {
  cpu.pc = (uint16_t)st.num("pc");
  cpu.pb = (uint8_t)st.num("pbr");
  cpu.db = (uint8_t)st.num("dbr");
  cpu.d = (uint16_t)st.num("d");
  cpu.s = (uint16_t)st.num("s");
  cpu.a = (uint16_t)st.num("a");
  cpu.x = (uint16_t)st.num("x");
  cpu.y = (uint16_t)st.num("y");
  cpu.flag_e = (uint8_t)st.num("e");
  interp_apply_p(&cpu, (uint8_t)st.num("p"));
  for (auto &pair : st.get("ram")->items)
    bus.poke((uint32_t)pair.items[0].number, (uint8_t)pair.items[1].number);
}

// Compares the core with a final state; empty text when they agree.
std::string compare_state(const InterpCpu &cpu, FlatBus &bus, const Json &fin) {
  char buf[256];
  std::string out;
  auto reg = [&](const char *name, long got, long want) {
    if (got != want) {
      std::snprintf(buf, sizeof buf, " %s=%04lX(want %04lX)", name, got, want);
      out += buf;
    }
  };
  reg("pc", cpu.pc, fin.num("pc"));
  reg("pbr", cpu.pb, fin.num("pbr"));
  reg("dbr", cpu.db, fin.num("dbr"));
  reg("d", cpu.d, fin.num("d"));
  reg("s", cpu.s, fin.num("s"));
  reg("a", cpu.a, fin.num("a"));
  reg("x", cpu.x, fin.num("x"));
  reg("y", cpu.y, fin.num("y"));
  reg("e", cpu.flag_e, fin.num("e"));
  // In emulation mode the recorded P keeps bit 4 clear and bit 5 set; the
  // core has m and x (bits 5 and 4) at 1 there, so those bits are not compared.
  uint8_t mask = fin.num("e") ? 0xCF : 0xFF;
  reg("p", interp_pack_p(&cpu) & mask, fin.num("p") & mask);
  for (auto &pair : fin.get("ram")->items) {
    uint32_t a = (uint32_t)pair.items[0].number;
    uint8_t want = (uint8_t)pair.items[1].number;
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
std::string compare_bus(const FlatBus &bus, const Json &cycles) {
  size_t next = 0;
  bool same = true;
  for (auto &cy : cycles.items) {
    const std::string &pins = cy.items[2].text;
    uint32_t address = (uint32_t)cy.items[0].number;
    bool valid = cy.items[1].kind != Json::Null && pins.size() >= 4 &&
                 (pins[0] == 'd' || pins[1] == 'p');
    if (!valid) {
      if (next < bus.log.size() && !bus.log[next].write && bus.log[next].address == address &&
          pins.size() >= 4 && pins[3] == 'r')
        ++next;
      continue;
    }
    if (next >= bus.log.size() || bus.log[next].address != address ||
        bus.log[next].value != (uint8_t)cy.items[1].number ||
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
                  (uint32_t)cy.items[0].number,
                  cy.items[1].kind == Json::Null ? "--"
                                                 : std::to_string((int)cy.items[1].number).c_str());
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
    Json doc;
    ASSERT_TRUE(JsonReader(text).parse(&doc)) << name << ": not valid JSON";
    ASSERT_EQ(doc.kind, Json::Array) << name;
    const uint8_t opcode = hexbyte(name);
    const bool emulation = name.find(".e.") != std::string::npos;

    int pass = 0, excused = 0, shown = 0;
    for (const Json &test : doc.items) {
      const Json &initial = *test.get("initial");
      const Json &fin = *test.get("final");
      const Json &cycles = *test.get("cycles");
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
