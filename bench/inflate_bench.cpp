// DEFLATE decoding of a mod package's entry: 64 MiB of text-like data
// (words of a small vocabulary, so every kind of match occurs), deflated by
// zlib at level 6, inflated by our decoder and by zlib. The figure to watch
// is `speed_ratio` of BM_InflateAgainstZlib: our speed as a share of zlib's,
// from each one's best round of thread CPU time. A third or more is the aim.
#include <benchmark/benchmark.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "mods/inflate.h"
#include "support/word_text.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kSize = 64u << 20;


struct Input {
  Bytes data, stream;
};

// Made once: deflating 64 MiB takes longer than inflating it.
const Input &input() {
  static const Input in = [] {
    Input r;
    r.data = qmtest::word_text(kSize, 77);
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    r.stream.resize(deflateBound(&z, r.data.size()) + 64);
    z.next_in = r.data.data();
    z.avail_in = (uInt)r.data.size();
    z.next_out = r.stream.data();
    z.avail_out = (uInt)r.stream.size();
    deflate(&z, Z_FINISH);
    r.stream.resize(z.total_out);
    deflateEnd(&z);
    return r;
  }();
  return in;
}

double thread_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

bool ours(const Input &in, Bytes &out) { return inflate_raw(in.stream.data(), in.stream.size(), kSize, out); }

bool zlibs(const Input &in, Bytes &out) {
  out.resize(kSize + 1);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<uint8_t *>(in.stream.data());
  z.avail_in = (uInt)in.stream.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  const int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

void BM_InflateOurs(benchmark::State &state) {
  const Input &in = input();
  Bytes out;
  for (auto _ : state)
    if (!ours(in, out) || out != in.data) state.SkipWithError("wrong output");
  state.SetBytesProcessed(state.iterations() * (int64_t)kSize);
}
BENCHMARK(BM_InflateOurs)->Unit(benchmark::kMillisecond);

void BM_InflateZlib(benchmark::State &state) {
  const Input &in = input();
  Bytes out;
  for (auto _ : state)
    if (!zlibs(in, out)) state.SkipWithError("zlib failed");
  state.SetBytesProcessed(state.iterations() * (int64_t)kSize);
}
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);

// Both decoders in each round, side by side, so that the ratio comes from
// one stretch of the machine's load.
void BM_InflateAgainstZlib(benchmark::State &state) {
  const Input &in = input();
  Bytes out, zout;
  double best_ours = 1e9, best_zlib = 1e9;
  for (auto _ : state) {
    const double t0 = thread_seconds();
    const bool ok = ours(in, out);
    const double t1 = thread_seconds();
    const bool zok = zlibs(in, zout);
    const double t2 = thread_seconds();
    if (!ok || !zok || out != in.data) {
      state.SkipWithError("wrong output");
      break;
    }
    best_ours = std::min(best_ours, t1 - t0);
    best_zlib = std::min(best_zlib, t2 - t1);
  }
  state.counters["ours_s"] = best_ours;
  state.counters["zlib_s"] = best_zlib;
  state.counters["speed_ratio"] = best_zlib / best_ours;
}
BENCHMARK(BM_InflateAgainstZlib)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
