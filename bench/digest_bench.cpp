/*
 * Measures CRC-32 and SHA-256 throughput, each over one mebibyte held in memory.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "base/digest.h"

static void BM_Crc32(benchmark::State &state) {
  std::vector<uint8_t> data(1 << 20, 0x5A);
  // The checksum is otherwise unused; without this the compiler could drop the call.
  for (auto _ : state) benchmark::DoNotOptimize(digest_crc32(data.data(), data.size()));
  state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_Crc32);

static void BM_Sha256(benchmark::State &state) {
  std::vector<uint8_t> data(1 << 20, 0x5A);
  uint8_t out[32];
  for (auto _ : state) digest_sha256(data.data(), data.size(), out);
  // Ten iterations count as 10,485,760 bytes.
  state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_Sha256);

BENCHMARK_MAIN();
