// Raw DEFLATE decoding of arbitrary bytes: the first three bytes give the
// announced size (17 bits, below 128 KiB), the rest is the stream. The
// streamed decoding gives the same verdict and, on success, the same bytes,
// never more than announced. Also builds a code table from the stream bytes
// taken as code lengths.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mods/inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const size_t expected = (size_t)data[0] | (size_t)data[1] << 8 | (size_t)(data[2] & 1) << 16;
  std::vector<uint8_t> out;
  const bool whole = inflate_raw(data + 3, size - 3, expected, out);
  if (whole && out.size() != expected) __builtin_trap();
  if (out.size() > expected) __builtin_trap();

  std::vector<uint8_t> streamed;
  const bool streamed_ok = inflate_raw_stream(data + 3, size - 3, expected, [&](std::span<const uint8_t> piece) {
    if (piece.empty() || streamed.size() + piece.size() > expected) __builtin_trap();
    streamed.insert(streamed.end(), piece.begin(), piece.end());
    return true;
  });
  if (streamed_ok != whole || (whole && streamed != out)) __builtin_trap();

  uint8_t lengths[INFLATE_MAX_SYMBOLS];
  size_t n = size - 3 < INFLATE_MAX_SYMBOLS ? size - 3 : INFLATE_MAX_SYMBOLS;
  for (size_t i = 0; i < n; i++) lengths[i] = data[3 + i] & 15;
  HuffmanTable table;
  inflate_build_table(std::span<const uint8_t>(lengths, n), table);
  return 0;
}
