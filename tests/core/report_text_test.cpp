// The report's text made without stdio: its number forms against printf's,
// and the machine's sections through a sink and through a stdio stream.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/aot.h"
#include "core/bridge.h"
#include "core/cpu_state.h"
#include "core/interp_cpu.h"
#include "core/report_text.h"
#include "support/test_support.h"

namespace {

// The reference text. 512 bytes hold even the longest finite double, which has 309 digits before
// the point.
std::string printf_fixed4(double v) {
  char buf[512];
  snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

// Builds the string from the returned length, so a refusal (length 0) becomes an empty string and
// fails the comparison with printf.
std::string fixed4(double v) {
  char buf[64];
  size_t n = report_fixed4(v, buf, sizeof buf);
  return std::string(buf, n);
}

// Both texts must match in sign and special forms too, so -0.0 keeps its minus. As examples of
// ties, 0.03125 gives 0.0312 because 2 is even, and 0.09375 gives 0.0938 because 7 is odd.
TEST(ReportText, FixedFourDecimalsAsPrintf) {
  const double kValues[] = {
      0.0, -0.0, 100.0, 50.0, 1.0, 99.0, 12.5,
      100.0 / 3, 200.0 / 3, 100.0 - 100.0 / 3, 100.0 / 7, 100.0 / 9,
      // Ties of the exact binary value go to the even digit.
      0.03125, 0.09375, 1.03125, 99.96875, 0.15625, 0.5, 0.0625 / 2,
      // Close to half of the last decimal's unit, on either side.
      0.00005, 0.000049999, 0.000050001, 0.00015, 0.00025, 12.34565, 1.00005, 2.00015,
      99.99995, 99.999949999, 99.999950001, 9.99995, 0.99995, 0.99994999,
      // Tiny, subnormal and large values.
      1e-20, 1e-300, 5e-324, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
      -1.5, -0.00005, -99.99995, 123456789.123456789, 4503599627370495.5, 9007199254740993.0, 1e18,
      18446744073709549568.0,  // the largest double below 2^64
      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
  };
  for (double v : kValues) EXPECT_EQ(fixed4(v), printf_fixed4(v)) << v;
}

// The report's own figures: 100 * interpreted / all cycles over a spread of
// counts, and what is left of 100 beside it.
TEST(ReportText, FixedFourDecimalsOfTheSharesAsPrintf) {
  // Xorshift generator with a fixed seed, so a failing pair comes up again on the next run. The
  // seed must not be zero, since the shifts and XORs would then yield zero forever.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int checked = 0;
  for (int k = 0; k < 20000; k++) {
    // Runs from 1 to 63, which keeps the shift below in the range 1 to 63 and spreads the totals
    // over all magnitudes.
    const int bits = 1 + k % 63;
    // The lowest bit is forced on so that the total is never zero and can be divided by.
    const uint64_t all = (next() >> (64 - bits)) | 1;
    // One case in five puts the part within 3 of the total, to get shares close to 100; the others
    // take any part from 0 to the total. all + 1 cannot overflow, as all stays below 2^63.
    const uint64_t part = k % 5 == 0 ? all - (next() % (all < 4 ? all : 4)) : next() % (all + 1);
    double pct = 100.0 * (double)part / (double)all;
    // Rounding in the product and the division can carry the result just past 100 although part
    // never exceeds all; without the cap, rest could turn negative.
    if (pct > 100) pct = 100;
    const double rest = 100 - pct;
    ASSERT_EQ(fixed4(pct), printf_fixed4(pct)) << part << " of " << all;
    ASSERT_EQ(fixed4(rest), printf_fixed4(rest)) << part << " of " << all;
    checked++;
  }
  EXPECT_EQ(checked, 20000);
}

// Refusal means a return of 0. It concerns finite values that are too large and buffers that are
// too short; infinities and NaN are written, as the table above requires.
TEST(ReportText, FixedFourDecimalsRefusesWhatItCannotWrite) {
  char buf[16];
  // 2^64 and above.
  EXPECT_EQ(report_fixed4(18446744073709551616.0, buf, sizeof buf), 0u);
  EXPECT_EQ(report_fixed4(-1e300, buf, sizeof buf), 0u);
  // Room for the text and its NUL, or nothing.
  EXPECT_EQ(report_fixed4(100.0, buf, 9), 8u);
  // "100.0000" has 8 characters, so 9 bytes are just enough with the NUL. At 8 bytes nothing is
  // counted as written, rather than a shortened number.
  EXPECT_STREQ(buf, "100.0000");
  EXPECT_EQ(report_fixed4(100.0, buf, 8), 0u);
}

// The digit count is a minimum width, not a limit: 0x12 at 6 digits gives 000012, but 0x1234567 at
// 6 digits keeps all seven.
TEST(ReportText, IntegerFormsAsPrintf) {
  struct Case {
    uint64_t v;
    int digits;
  } cases[] = {{0, 6}, {0x12, 6}, {0xABCDEF, 6}, {0x1234567, 6}, {UINT64_MAX, 6}, {5, 1}, {0, 1}};
  for (const Case &c : cases) {
    char want[64];
    snprintf(want, sizeof want, "%llu|%0*llX", (unsigned long long)c.v, c.digits, (unsigned long long)c.v);
    ReportLine line;
    line.u(c.v).s("|").hex(c.v, c.digits);
    EXPECT_STREQ(line.buf, want);
  }
  // INT64_MIN is the hard case, since its magnitude does not fit in an int64_t.
  const int64_t signed_cases[] = {0, 1, -1, 2147483647, -2147483648LL, INT64_MAX, INT64_MIN};
  for (int64_t v : signed_cases) {
    char want[32];
    snprintf(want, sizeof want, "%lld", (long long)v);
    ReportLine line;
    EXPECT_STREQ(line.i(v).buf, want);
  }
}

TEST(ReportText, LineDropsWhatDoesNotFit) {
  ReportLine line;
  const std::string long_text(400, 'x');
  // The text fills the buffer up to its NUL, so the 7 finds no room. This holds while buf has at
  // most 403 bytes; a larger one needs a longer long_text.
  line.s("ab").s(long_text.c_str()).u(7);
  EXPECT_EQ(line.len, sizeof line.buf - 1);
  EXPECT_EQ(std::string(line.buf), "ab" + long_text.substr(0, sizeof line.buf - 3));
}

// Sink callback: ctx is the std::string that collects the text, and appending lets a section
// arrive in several pieces.
void append(void *ctx, const char *text) { static_cast<std::string *>(ctx)->append(text); }

// Runs a stdio writer into memory. A section has to stay under 1024 bytes, or its end is lost.
std::string through_file(void (*write)(FILE *)) {
  char buf[1024] = {0};
  FILE *f = fmemopen(buf, sizeof buf, "w");
  EXPECT_NE(f, nullptr);
  if (!f) return "";
  write(f);
  // Closing flushes the stream; before that, buf may not hold the text yet.
  fclose(f);
  return buf;
}

// The machine's figures for one case of "execution_share", put back after.
class ExecutionShare : public ::testing::Test {
 protected:
  // These figures are process-wide globals which the test overwrites directly.
  void SetUp() override {
    saved_cpu_ = g_cpu;
    saved_frame_ = frame_counter;
    saved_insns_ = g_interp_total_instructions;
    saved_cycles_ = g_interp_total_cycles;
  }
  void TearDown() override {
    g_cpu = saved_cpu_;
    frame_counter = saved_frame_;
    g_interp_total_instructions = saved_insns_;
    g_interp_total_cycles = saved_cycles_;
  }
  CpuState saved_cpu_;
  uint32_t saved_frame_ = 0;
  uint64_t saved_insns_ = 0, saved_cycles_ = 0;
};

// The percentages are literals, so the share arithmetic is checked and not merely repeated: 1 of 3
// cycles gives 33.3333 and leaves 66.6667. Frame 0x80000000 must print as -2147483648.
TEST_F(ExecutionShare, SinkAndFileGiveThePrintfText) {
  struct Case {
    uint32_t frame;
    uint64_t insns, interp_cycles, cpu_cycles, master_cycles;
    const char *pct, *aot;
  } cases[] = {
      {0, 0, 0, 0, 0, "0.0000", "0.0000"},                        // nothing run: both 0
      {12, 7, 1, 3, 4000, "33.3333", "66.6667"},                  //
      {60, 900, 1000, 1000, 1357824, "100.0000", "0.0000"},       // all interpreted
      {5, 10, 2000, 1000, 8000, "100.0000", "0.0000"},            // more than all: at most 100
      {0x80000000u, 1, 1, 32, 9, "3.1250", "96.8750"},            // the frame as signed
      {3, UINT64_MAX, 1, UINT64_MAX, UINT64_MAX, "0.0000", "100.0000"},
  };
  for (const Case &c : cases) {
    frame_counter = c.frame;
    g_interp_total_instructions = c.insns;
    g_interp_total_cycles = c.interp_cycles;
    g_cpu.cpu_cycles = c.cpu_cycles;
    g_cpu.master_cycles = c.master_cycles;
    char want[512];
    snprintf(want, sizeof want,
             "  \"execution_share\": {\"frame\": %d, \"interp_insns\": %llu, \"interp_cycles\": %llu, \"cpu_cycles\": "
             "%llu, \"master_cycles\": %llu, \"interp_cycle_pct\": %s, \"aot_cycle_pct\": %s},\n",
             (int)c.frame, (unsigned long long)c.insns, (unsigned long long)c.interp_cycles,
             (unsigned long long)c.cpu_cycles, (unsigned long long)c.master_cycles, c.pct, c.aot);
    std::string sunk;
    write_execution_share(ReportSink{append, &sunk});
    EXPECT_EQ(sunk, want) << c.frame;
    EXPECT_EQ(through_file(report_execution_share), want) << c.frame;
  }
}

// The other sections are fixed texts: the same through a sink as through a
// stream.
TEST(ReportText, MachineSectionsThroughASinkAsThroughAFile) {
  struct Case {
    void (*sink_form)(const ReportSink &);
    void (*file_form)(FILE *);
  } cases[] = {
      {runtime_write_stack_balance, runtime_report_stack_balance},
      {runtime_write_unresolved_abandons, runtime_report_unresolved_abandons},
      {aot_write_dispatch_log, aot_report_dispatch_log},
  };
  for (const Case &c : cases) {
    std::string sunk;
    c.sink_form(ReportSink{append, &sunk});
    // Without this, two forms that both wrote nothing would pass as equal.
    EXPECT_FALSE(sunk.empty());
    EXPECT_EQ(sunk, through_file(c.file_form));
  }
}

}  // namespace
