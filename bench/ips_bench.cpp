// IPS application: a 4 MiB ROM with 20,000 small records, and an empty source
// grown to 4 MiB by records that each extend the output.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "launcher_pages/formats/ips_patch.h"

// Builds synthetic IPS patches and times `ips_apply` on them, once over a full ROM and once from
// no source at all. Records sit `stride` bytes apart and carry four bytes each, so they never
// overlap. The last offsets, 3,999,801 and 4,179,792, stay below 0x454F46, the value at which an
// offset would read as the `EOF` marker.
static std::vector<uint8_t> make_patch(int records, uint32_t stride) {
  std::vector<uint8_t> p = {'P', 'A', 'T', 'C', 'H'};
  for (int i = 0; i < records; i++) {
    const uint32_t off = uint32_t(i) * stride + 1;
    // Big-endian 24-bit offset, 16-bit size of 4, then the data.
    p.insert(p.end(), {uint8_t(off >> 16), uint8_t(off >> 8), uint8_t(off), 0, 4, 1, 2, 3, 4});
  }
  p.insert(p.end(), {'E', 'O', 'F'});
  return p;
}

static void BM_IpsManyRecords(benchmark::State &state) {
  std::vector<uint8_t> rom(4 << 20, 0x5A);
  const auto patch = make_patch(20000, 200);
  for (auto _ : state) {
    uint8_t *out = nullptr;
    size_t n = 0;
    if (!ips_apply(rom.data(), rom.size(), patch.data(), patch.size(), &out, &n)) state.SkipWithError("refused");
    // Each call hands back a new buffer, which the caller frees.
    free(out);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(rom.size()));
}
BENCHMARK(BM_IpsManyRecords);

static void BM_IpsGrowing(benchmark::State &state) {
  const auto patch = make_patch(20000, 209);
  for (auto _ : state) {
    uint8_t *out = nullptr;
    size_t n = 0;
    if (!ips_apply(nullptr, 0, patch.data(), patch.size(), &out, &n)) state.SkipWithError("refused");
    free(out);
  }
}
BENCHMARK(BM_IpsGrowing);

BENCHMARK_MAIN();
