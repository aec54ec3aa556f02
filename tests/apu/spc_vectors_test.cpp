// Per-instruction SPC700 vectors: registers and memory from "initial", one
// instruction, then registers, memory and the cycle count against "final".
// The boot ROM overlay is off; vectors that touch $00F0-$00FF (the I/O
// registers, plain RAM in the vectors) are skipped.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chips/apu/apu.h"
#include "support/test_support.h"

namespace {

// A small JSON reader, enough for the vector files.
struct Json {
  enum Kind { Null, Num, Str, Arr, Obj } kind = Null;
  double num = 0;
  std::string str;
  std::vector<Json> items;                 // array items / object values
  std::vector<std::string> keys;           // object keys
  const Json &operator[](const char *k) const {
    static const Json none;
    for (size_t i = 0; i < keys.size(); i++)
      if (keys[i] == k) return items[i];
    return none;
  }
  int i() const { return (int)num; }
};

struct Parser {
  const char *p;
  void ws() {
    while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') p++;
  }
  Json value() {
    ws();
    Json j;
    if (*p == '[') {
      j.kind = Json::Arr;
      p++;
      ws();
      if (*p == ']') { p++; return j; }
      for (;;) {
        j.items.push_back(value());
        ws();
        if (*p == ',') { p++; continue; }
        p++;  // ']'
        return j;
      }
    }
    if (*p == '{') {
      j.kind = Json::Obj;
      p++;
      ws();
      if (*p == '}') { p++; return j; }
      for (;;) {
        ws();
        Json k = value();
        ws();
        p++;  // ':'
        j.keys.push_back(k.str);
        j.items.push_back(value());
        ws();
        if (*p == ',') { p++; continue; }
        p++;  // '}'
        return j;
      }
    }
    if (*p == '"') {
      j.kind = Json::Str;
      p++;
      while (*p && *p != '"') j.str += *p++;
      p++;
      return j;
    }
    if (*p == 'n') { p += 4; return j; }
    j.kind = Json::Num;
    char *end;
    j.num = std::strtod(p, &end);
    p = end;
    return j;
  }
};

bool touches_io(const Json &t) {
  for (const char *side : {"initial", "final"})
    for (const Json &e : t[side]["ram"].items)
      if ((e.items[0].i() & 0xFFF0) == 0x00F0) return true;
  for (const Json &c : t["cycles"].items)
    if (c.items[0].kind == Json::Num && (c.items[0].i() & 0xFFF0) == 0x00F0) return true;
  return false;
}

// Deliberate differences from the vectors, with the rule each follows.
// SLEEP ($EF) and STOP ($FF): the processor halts after 3 cycles (the
// vectors record 7 bus cycles of the halted processor).
bool cycle_count_exempt(int op) { return op == 0xEF || op == 0xFF; }

}  // namespace

TEST(SpcVectors, AllOpcodes) {
  QM_REQUIRE_SHARED(shared);
  std::string dir = shared + "/testdata/vectors/spc700/";
  std::unique_ptr<Apu, void (*)(Apu *)> apu(apu_create(), apu_destroy);
  ASSERT_TRUE(apu);
  int run = 0, skipped = 0, failed = 0, files = 0;
  for (int op = 0; op < 256; op++) {
    char name[16];
    std::snprintf(name, sizeof name, "%02x.json", op);
    std::vector<uint8_t> text = qmtest::read_file(dir + name);
    if (text.empty()) continue;
    files++;
    text.push_back(0);
    Parser ps{(const char *)text.data()};
    Json tests = ps.value();
    for (const Json &t : tests.items) {
      if (touches_io(t)) {
        skipped++;
        continue;
      }
      run++;
      Apu *a = apu.get();
      apu_reset(a);
      a->ipl_readable = 0;
      const Json &in = t["initial"];
      for (const Json &e : in["ram"].items) a->ram[e.items[0].i()] = (uint8_t)e.items[1].i();
      Spc *s = &a->spc;
      s->pc = (uint16_t)in["pc"].i();
      s->a = (uint8_t)in["a"].i();
      s->x = (uint8_t)in["x"].i();
      s->y = (uint8_t)in["y"].i();
      s->sp = (uint8_t)in["sp"].i();
      spc_set_psw(s, (uint8_t)in["psw"].i());
      s->stopped = 0;
      uint32_t cycles = spc_step(s);
      const Json &fin = t["final"];
      std::string diff;
      auto cmp = [&](const char *what, int got, int want) {
        if (got != want) {
          char b[64];
          std::snprintf(b, sizeof b, " %s=%02x(want %02x)", what, got, want);
          diff += b;
        }
      };
      cmp("pc", s->pc, fin["pc"].i());
      cmp("a", s->a, fin["a"].i());
      cmp("x", s->x, fin["x"].i());
      cmp("y", s->y, fin["y"].i());
      cmp("sp", s->sp, fin["sp"].i());
      cmp("psw", spc_get_psw(s), fin["psw"].i());
      for (const Json &e : fin["ram"].items) {
        char w[16];
        std::snprintf(w, sizeof w, "[%04x]", e.items[0].i());
        cmp(w, a->ram[e.items[0].i()], e.items[1].i());
      }
      if (!cycle_count_exempt(op)) cmp("cycles", (int)cycles, (int)t["cycles"].items.size());
      if (!diff.empty()) {
        if (++failed <= 40) ADD_FAILURE() << t["name"].str << ":" << diff;
      }
    }
  }
  std::printf("spc700 vectors: %d files, %d run, %d skipped (I/O page), %d failed\n", files, run,
              skipped, failed);
  EXPECT_EQ(files, 256);
  EXPECT_EQ(failed, 0);
}
