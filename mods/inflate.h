// Raw DEFLATE (RFC 1951) decoder for the deflated entries of package
// archives. Strict: it never writes past the announced size, refuses
// malformed Huffman codes and succeeds only when the final block ends with
// exactly the announced number of bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Most code lengths one table is built from (288 literal/length codes plus
// the 32 distance codes a dynamic block sends in one run).
constexpr size_t INFLATE_MAX_SYMBOLS = 320;

// One canonical Huffman code: how many symbols have each length 0 to 15, and
// the symbols of non-zero length in the order of their canonical codes (by
// length, then by symbol value).
struct HuffmanTable {
  uint16_t counts[16] = {};
  uint16_t symbols[INFLATE_MAX_SYMBOLS] = {};
  uint16_t symbol_count = 0;
};

// Builds the table of one code from its code lengths. Fails for a length
// above 15, for a code without any codes, for an over-subscribed code and for
// more than INFLATE_MAX_SYMBOLS lengths; incomplete codes are accepted.
bool inflate_build_table(std::span<const uint8_t> lengths, HuffmanTable &table);

// Decodes one raw DEFLATE stream that must produce exactly `expected_size`
// bytes. `out` is emptied and holds the decoded bytes; on false its content
// is unspecified. The output grows as data is decoded, never past
// `expected_size`, so an announced size the stream does not back costs no
// memory. Bytes after the final block are ignored.
bool inflate_raw(const uint8_t *data, size_t length, size_t expected_size, std::vector<uint8_t> &out);

// Receives the decoded bytes of a stream in order, piece by piece; returning
// false stops the decoding, which then fails.
using InflateSink = std::function<bool(std::span<const uint8_t>)>;

// The same decoding with the bytes handed to `sink` as they come instead of
// kept: memory stays at a window of a few hundred KiB whatever the size. The
// verdict is that of `inflate_raw`; on false the sink may have received part
// of the output, which the caller discards.
bool inflate_raw_stream(const uint8_t *data, size_t length, size_t expected_size, const InflateSink &sink);
