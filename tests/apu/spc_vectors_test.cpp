// Per-instruction SPC700 vectors: registers and memory from "initial", one
// instruction, then registers, memory and the cycle count against "final".
// Each vector runs twice: through spc_step (the careful fetch, byte by byte
// through the bus) and through a batched run of the unit of as many cycles
// as the instruction takes (which fetches from RAM directly where the
// instruction's bytes are plain RAM).
// The boot ROM overlay is off; vectors that touch $00F0-$00FF (the I/O
// registers, plain RAM in the vectors) are skipped.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chips/apu/apu.h"
#include "support/json_value.h"
#include "support/test_support.h"

namespace {

using qmtest::JsonValue;

bool touches_io(const JsonValue &t) {
  for (const char *side : {"initial", "final"})
    for (const JsonValue &e : t[side]["ram"].items)
      if ((e.items[0].integer() & 0xFFF0) == 0x00F0) return true;
  for (const JsonValue &c : t["cycles"].items)
    if (c.items[0].kind == JsonValue::kNumber && (c.items[0].integer() & 0xFFF0) == 0x00F0) return true;
  return false;
}

// Deliberate differences from the vectors, with the rule each follows.
// SLEEP ($EF) and STOP ($FF): the processor halts after 3 cycles (the
// vectors record 7 bus cycles of the halted processor).
bool cycle_count_exempt(int op) { return op == 0xEF || op == 0xFF; }

}  // namespace

namespace {

struct VectorRun {
  int files = 0, run = 0, skipped = 0, failed = 0;
  int careful = 0;  // vectors whose bytes lie outside plain RAM ($0000-$00FF, $FFBE-)
};

// Every vector through `batched` (a run of the unit) or spc_step.
void run_vectors(const std::string &dir, bool batched, VectorRun *out) {
  std::unique_ptr<Apu, void (*)(Apu *)> apu(apu_create(), apu_destroy);
  ASSERT_TRUE(apu);
  for (int op = 0; op < 256; op++) {
    char name[16];
    std::snprintf(name, sizeof name, "%02x.json", op);
    std::vector<uint8_t> text = qmtest::read_file(dir + name);
    if (text.empty()) continue;
    out->files++;
    JsonValue tests;
    ASSERT_TRUE(qmtest::parse_json(std::string(text.begin(), text.end()), &tests)) << name << ": not valid JSON";
    for (const JsonValue &t : tests.items) {
      if (touches_io(t)) {
        out->skipped++;
        continue;
      }
      out->run++;
      Apu *a = apu.get();
      apu_reset(a);
      a->ipl_readable = 0;
      const JsonValue &in = t["initial"];
      for (const JsonValue &e : in["ram"].items) a->ram[e.items[0].integer()] = (uint8_t)e.items[1].integer();
      Spc *s = &a->spc;
      s->pc = (uint16_t)in["pc"].integer();
      s->a = (uint8_t)in["a"].integer();
      s->x = (uint8_t)in["x"].integer();
      s->y = (uint8_t)in["y"].integer();
      s->sp = (uint8_t)in["sp"].integer();
      spc_set_psw(s, (uint8_t)in["psw"].integer());
      s->stopped = 0;
      if (s->pc < 0x0100 || s->pc > 0xFFBD) out->careful++;
      uint32_t cycles;
      if (batched) {
        // The instruction begins on the run's first cycle, away from a
        // sample (the timers are off); the run ends where it ends.
        cycles = cycle_count_exempt(op) ? 3 : (uint32_t)t["cycles"].items.size();
        a->cycles_left = 0;
        a->cycle_counter = 1;
        apu_step_cycles(a, cycles);
        if (a->cycles_left != 0) cycles = 0;  // did not end on time
      } else {
        cycles = spc_step(s);
      }
      const JsonValue &fin = t["final"];
      std::string diff;
      auto cmp = [&](const char *what, int got, int want) {
        if (got != want) {
          char b[64];
          std::snprintf(b, sizeof b, " %s=%02x(want %02x)", what, got, want);
          diff += b;
        }
      };
      cmp("pc", s->pc, fin["pc"].integer());
      cmp("a", s->a, fin["a"].integer());
      cmp("x", s->x, fin["x"].integer());
      cmp("y", s->y, fin["y"].integer());
      cmp("sp", s->sp, fin["sp"].integer());
      cmp("psw", spc_get_psw(s), fin["psw"].integer());
      for (const JsonValue &e : fin["ram"].items) {
        char w[16];
        std::snprintf(w, sizeof w, "[%04x]", (unsigned)e.items[0].integer());
        cmp(w, a->ram[e.items[0].integer()], e.items[1].integer());
      }
      if (!cycle_count_exempt(op)) cmp("cycles", (int)cycles, (int)t["cycles"].items.size());
      if (!diff.empty()) {
        if (++out->failed <= 40) ADD_FAILURE() << (batched ? "batched " : "") << t["name"].text << ":" << diff;
      }
    }
  }
}

}  // namespace

TEST(SpcVectors, AllOpcodes) {
  QM_REQUIRE_SHARED(shared);
  const std::string dir = shared + "/testdata/vectors/spc700/";
  VectorRun r;
  run_vectors(dir, false, &r);
  std::printf("spc700 vectors: %d files, %d run, %d skipped (I/O page), %d failed\n", r.files, r.run, r.skipped,
              r.failed);
  EXPECT_EQ(r.files, 256);
  EXPECT_EQ(r.failed, 0);
}

TEST(SpcVectors, AllOpcodesInBatchedRuns) {
  QM_REQUIRE_SHARED(shared);
  const std::string dir = shared + "/testdata/vectors/spc700/";
  VectorRun r;
  const uint64_t careful0 = apu_careful_steps;
  run_vectors(dir, true, &r);
  const uint64_t careful = apu_careful_steps - careful0;
  std::printf("spc700 vectors in batched runs: %d run, %d failed, %llu through the careful fetch\n", r.run, r.failed,
              (unsigned long long)careful);
  EXPECT_EQ(r.files, 256);
  EXPECT_EQ(r.failed, 0);
  // Only the vectors outside plain RAM took the careful fetch: all the
  // others ran through the direct one.
  EXPECT_EQ(careful, (uint64_t)r.careful);
  EXPECT_GT(r.run - r.careful, 10000);
}
