#include "mods/inflate.h"

#include <bit>
#include <cstring>
#include <memory>

// Codes are decoded through lookup tables built from each HuffmanTable: a
// primary table indexed by the next few input bits and, for longer codes,
// subtables hanging off it. Every entry tells how many bits its code takes,
// so a code that runs past the end of the input is caught by comparing that
// count with the bits actually held. Bit patterns that no code owns (in an
// incomplete code) and symbols that have no meaning are marked bad and fail
// the stream, exactly as a bit-by-bit walk over the canonical code would.

namespace {

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Lookup entry: bits 0-4 the code's total length in bits, 5-7 the kind, 8-11
// the extra bits that follow (for a subtable link: the subtable's index
// bits), 16-31 the value (literal, base length or distance, subtable start).
enum : uint32_t { KIND_LITERAL = 0, KIND_BASE = 1, KIND_END = 2, KIND_SUBTABLE = 3, KIND_BAD = 4 };

constexpr uint32_t make_entry(uint32_t bits, uint32_t kind, uint32_t extra, uint32_t value) {
  return bits | kind << 5 | extra << 8 | value << 16;
}
constexpr uint32_t kBadEntry = make_entry(0, KIND_BAD, 0, 0);

inline uint32_t entry_bits(uint32_t e) { return e & 31; }
inline uint32_t entry_kind(uint32_t e) { return (e >> 5) & 7; }
inline uint32_t entry_extra(uint32_t e) { return (e >> 8) & 15; }
inline uint32_t entry_value(uint32_t e) { return e >> 16; }

constexpr unsigned LITLEN_BITS = 10;
constexpr unsigned DISTANCE_BITS = 8;
constexpr unsigned CODELEN_BITS = 7;  // code-length codes are at most 7 bits long
// Room for the worst case: every long code in a subtable of its own of the
// largest size.
constexpr size_t LITLEN_ENTRIES = (size_t(1) << LITLEN_BITS) + 288 * (size_t(1) << (15 - LITLEN_BITS));
constexpr size_t DISTANCE_ENTRIES = (size_t(1) << DISTANCE_BITS) + 32 * (size_t(1) << (15 - DISTANCE_BITS));
constexpr size_t CODELEN_ENTRIES = size_t(1) << CODELEN_BITS;

enum class Alphabet { litlen, distance, codelen };

uint32_t symbol_entry(Alphabet alphabet, unsigned symbol, unsigned bits) {
  switch (alphabet) {
    case Alphabet::litlen:
      if (symbol < 256) return make_entry(bits, KIND_LITERAL, 0, symbol);
      if (symbol == 256) return make_entry(bits, KIND_END, 0, 0);
      if (symbol <= 285) return make_entry(bits, KIND_BASE, kLengthExtra[symbol - 257], kLengthBase[symbol - 257]);
      return kBadEntry;  // 286 and 287 have no meaning
    case Alphabet::distance:
      if (symbol < 30) return make_entry(bits, KIND_BASE, kDistanceExtra[symbol], kDistanceBase[symbol]);
      return kBadEntry;  // 30 and 31 have no meaning
    case Alphabet::codelen:
      return make_entry(bits, KIND_LITERAL, 0, symbol);
  }
  return kBadEntry;
}

unsigned reverse_bits(unsigned code, unsigned length) {
  unsigned r = 0;
  for (unsigned i = 0; i < length; i++) r |= ((code >> i) & 1u) << (length - 1 - i);
  return r;
}

bool build_lookup(const HuffmanTable &table, Alphabet alphabet, unsigned primary_bits, uint32_t *entries,
                  size_t capacity) {
  const size_t primary = size_t(1) << primary_bits;
  for (size_t i = 0; i < primary; i++) entries[i] = kBadEntry;

  // Canonical codes in the order of `symbols`.
  uint16_t codes[INFLATE_MAX_SYMBOLS];
  uint8_t lengths[INFLATE_MAX_SYMBOLS];
  unsigned code = 0;
  size_t n = 0;
  for (unsigned len = 1; len <= 15; len++) {
    for (unsigned c = 0; c < table.counts[len]; c++) {
      if (n >= INFLATE_MAX_SYMBOLS) return false;
      codes[n] = (uint16_t)code++;
      lengths[n] = (uint8_t)len;
      n++;
    }
    code <<= 1;
  }
  if (n != table.symbol_count) return false;

  size_t next = primary;
  size_t i = 0;
  while (i < n) {
    unsigned len = lengths[i];
    if (len <= primary_bits) {
      uint32_t e = symbol_entry(alphabet, table.symbols[i], len);
      for (size_t idx = reverse_bits(codes[i], len); idx < primary; idx += size_t(1) << len) entries[idx] = e;
      i++;
      continue;
    }
    // Codes sharing their first primary_bits bits are consecutive in
    // canonical order; the last of them is the longest.
    unsigned prefix = codes[i] >> (len - primary_bits);
    size_t end = i;
    unsigned longest = len;
    while (end < n && (unsigned)(codes[end] >> (lengths[end] - primary_bits)) == prefix) longest = lengths[end++];
    unsigned sub_bits = longest - primary_bits;
    size_t sub_size = size_t(1) << sub_bits;
    if (next + sub_size > capacity) return false;
    for (size_t k = 0; k < sub_size; k++) entries[next + k] = kBadEntry;
    entries[reverse_bits(prefix, primary_bits)] = make_entry(primary_bits, KIND_SUBTABLE, sub_bits, (uint32_t)next);
    for (; i < end; i++) {
      unsigned rest = lengths[i] - primary_bits;
      unsigned low = codes[i] & ((1u << rest) - 1);
      uint32_t e = symbol_entry(alphabet, table.symbols[i], lengths[i]);
      for (size_t idx = reverse_bits(low, rest); idx < sub_size; idx += size_t(1) << rest) entries[next + idx] = e;
    }
    next += sub_size;
  }
  return true;
}

struct BitReader {
  const uint8_t *in;
  const uint8_t *end;
  uint64_t buf;    // bits not yet consumed, the next one in bit 0
  unsigned count;  // how many of them are valid (at most 63)
};

// Tops the buffer up to at least 56 valid bits while input remains. The fast
// form loads eight bytes at once; bits above `count` then already hold the
// next input byte's low bits, which the next load writes again unchanged.
inline void refill(BitReader &r) {
  if (r.end - r.in >= 8) {
    uint64_t word;
    std::memcpy(&word, r.in, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    r.buf |= word << r.count;
    r.in += (63 - r.count) >> 3;
    r.count |= 56;
  } else {
    while (r.count < 56 && r.in < r.end) {
      r.buf |= (uint64_t)*r.in++ << r.count;
      r.count += 8;
    }
  }
}

inline void consume(BitReader &r, unsigned bits) {
  r.buf >>= bits;
  r.count -= bits;
}

inline bool read_bits(BitReader &r, unsigned bits, uint32_t &value) {
  if (r.count < bits) {
    refill(r);
    if (r.count < bits) return false;
  }
  value = (uint32_t)(r.buf & ((uint64_t(1) << bits) - 1));
  consume(r, bits);
  return true;
}

// One entry for the next code; false when no code owns the bits or the code
// runs past the end of the input.
inline bool decode(BitReader &r, const uint32_t *entries, unsigned primary_bits, uint32_t &entry) {
  uint32_t e = entries[r.buf & ((uint64_t(1) << primary_bits) - 1)];
  if (entry_kind(e) == KIND_SUBTABLE)
    e = entries[entry_value(e) + ((r.buf >> primary_bits) & ((uint64_t(1) << entry_extra(e)) - 1))];
  if (entry_kind(e) == KIND_BAD || entry_bits(e) > r.count) return false;
  consume(r, entry_bits(e));
  entry = e;
  return true;
}

struct Tables {
  uint32_t litlen[LITLEN_ENTRIES];
  uint32_t distance[DISTANCE_ENTRIES];
};

bool build_tables(std::span<const uint8_t> litlen_lengths, std::span<const uint8_t> distance_lengths,
                  Tables &tables) {
  HuffmanTable table;
  if (!inflate_build_table(litlen_lengths, table) ||
      !build_lookup(table, Alphabet::litlen, LITLEN_BITS, tables.litlen, LITLEN_ENTRIES))
    return false;
  if (!inflate_build_table(distance_lengths, table) ||
      !build_lookup(table, Alphabet::distance, DISTANCE_BITS, tables.distance, DISTANCE_ENTRIES))
    return false;
  return true;
}

const Tables &fixed_tables() {
  static const std::unique_ptr<Tables> tables = [] {
    auto t = std::make_unique<Tables>();
    uint8_t litlen[288], distance[32];
    for (int i = 0; i < 288; i++) litlen[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    for (int i = 0; i < 32; i++) distance[i] = 5;
    build_tables(litlen, distance, *t);
    return t;
  }();
  return *tables;
}

bool read_dynamic_header(BitReader &r, Tables &tables) {
  uint32_t hlit, hdist, hclen;
  if (!read_bits(r, 5, hlit) || !read_bits(r, 5, hdist) || !read_bits(r, 4, hclen)) return false;
  const unsigned litlen_count = hlit + 257, total = litlen_count + hdist + 1;

  uint8_t codelen_lengths[19] = {};
  for (unsigned i = 0; i < hclen + 4; i++) {
    uint32_t v;
    if (!read_bits(r, 3, v)) return false;
    codelen_lengths[kCodeLengthOrder[i]] = (uint8_t)v;
  }
  HuffmanTable codelen;
  uint32_t codelen_entries[CODELEN_ENTRIES];
  if (!inflate_build_table(codelen_lengths, codelen) ||
      !build_lookup(codelen, Alphabet::codelen, CODELEN_BITS, codelen_entries, CODELEN_ENTRIES))
    return false;

  uint8_t lengths[INFLATE_MAX_SYMBOLS];
  unsigned n = 0;
  while (n < total) {
    refill(r);
    uint32_t e;
    if (!decode(r, codelen_entries, CODELEN_BITS, e)) return false;
    unsigned symbol = entry_value(e);
    if (symbol < 16) {
      lengths[n++] = (uint8_t)symbol;
      continue;
    }
    uint32_t extra;
    unsigned repeat;
    uint8_t value = 0;
    if (symbol == 16) {
      if (n == 0 || !read_bits(r, 2, extra)) return false;
      value = lengths[n - 1];
      repeat = 3 + extra;
    } else if (symbol == 17) {
      if (!read_bits(r, 3, extra)) return false;
      repeat = 3 + extra;
    } else if (symbol == 18) {
      if (!read_bits(r, 7, extra)) return false;
      repeat = 11 + extra;
    } else {
      return false;
    }
    if (n + repeat > total) return false;
    std::memset(lengths + n, value, repeat);
    n += repeat;
  }
  return build_tables(std::span<const uint8_t>(lengths, litlen_count),
                      std::span<const uint8_t>(lengths + litlen_count, hdist + 1), tables);
}

// Copies `length` bytes from `distance` back; overlapping copies repeat the
// most recent bytes. The caller has checked both against the buffer.
inline void copy_match(uint8_t *out, size_t pos, size_t distance, size_t length, size_t capacity) {
  uint8_t *dst = out + pos;
  const uint8_t *src = dst - distance;
  if (distance >= 8 && capacity - pos >= length + 8) {
    // Eight bytes at a time; the last step may write up to seven bytes past
    // the match, inside the buffer, which later output overwrites.
    uint8_t *stop = dst + length;
    do {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
    } while (dst < stop);
  } else if (distance == 1) {
    std::memset(dst, *src, length);
  } else {
    for (size_t i = 0; i < length; i++) dst[i] = src[i];
  }
}

// The output as it grows: `buf` holds `cap` usable bytes, of which the
// first `pos` are decoded and not yet handed on; `flushed` bytes went to the
// sink before them. Decoding to memory (no sink), the buffer grows by
// doubling as data is decoded, never past `limit` (the announced size), so a
// stream that ends early has cost memory in proportion to what it held.
// Decoding to a sink, the buffer is a window of fixed size: when it is full,
// all but the last kWindowKeep bytes (the farthest a match reaches back) go to
// the sink and those move to its start.
constexpr size_t kWindowKeep = 32768;
constexpr size_t kWindowSize = 256 * 1024;  // above kWindowKeep + the longest stored block (65,535)

struct Output {
  std::vector<uint8_t> &bytes;
  uint8_t *buf;
  size_t pos;
  size_t cap;
  size_t limit;
  const InflateSink *sink = nullptr;
  size_t flushed = 0;
};

// Hands the decoded bytes but the last `keep` to the sink.
bool output_flush(Output &o, size_t keep) {
  if (o.pos <= keep) return true;
  const size_t out = o.pos - keep;
  if (!(*o.sink)(std::span<const uint8_t>(o.buf, out))) return false;
  std::memmove(o.buf, o.buf + out, keep);
  o.flushed += out;
  o.pos = keep;
  return true;
}

// Room for `more` bytes past `pos`; false when they would pass the limit or
// the sink refuses what it is handed. `pos` may change (the window slides).
bool output_reserve(Output &o, size_t more) {
  if (more > o.limit - o.flushed - o.pos) return false;
  if (o.pos + more <= o.cap) return true;
  if (o.sink) return output_flush(o, o.pos < kWindowKeep ? o.pos : kWindowKeep) && o.pos + more <= o.cap;
  const size_t need = o.pos + more;
  size_t cap = o.cap < 65536 ? 65536 : o.cap;
  while (cap < need && cap <= o.limit / 2) cap *= 2;
  if (cap < need || cap > o.limit) cap = o.limit;
  o.bytes.reserve(cap);
  o.bytes.resize(cap);
  o.buf = o.bytes.data();
  o.cap = cap;
  return true;
}

bool inflate_block(BitReader &r, const Tables &tables, Output &o) {
  // Kept in locals: the byte stores below may alias anything in `o`.
  uint8_t *buf = o.buf;
  size_t pos = o.pos, cap = o.cap;
  auto grow = [&](size_t more) {
    o.pos = pos;
    const bool room = output_reserve(o, more);
    buf = o.buf;
    pos = o.pos;
    cap = o.cap;
    return room;
  };
  bool ok = false;
  for (;;) {
    refill(r);
    uint32_t e;
    if (!decode(r, tables.litlen, LITLEN_BITS, e)) break;
    uint32_t kind = entry_kind(e);
    if (kind == KIND_LITERAL) {
      if (pos >= cap && !grow(1)) break;
      buf[pos++] = (uint8_t)entry_value(e);
      continue;
    }
    if (kind == KIND_END) {
      ok = true;
      break;
    }

    unsigned extra = entry_extra(e);
    if (extra > r.count) break;
    size_t length = entry_value(e) + (size_t)(r.buf & ((uint64_t(1) << extra) - 1));
    consume(r, extra);

    if (r.count < 28) refill(r);
    if (!decode(r, tables.distance, DISTANCE_BITS, e)) break;
    extra = entry_extra(e);
    if (extra > r.count) break;
    size_t distance = entry_value(e) + (size_t)(r.buf & ((uint64_t(1) << extra) - 1));
    consume(r, extra);

    if (distance > pos) break;
    if (length > cap - pos && !grow(length)) break;
    copy_match(buf, pos, distance, length, cap);
    pos += length;
  }
  o.pos = pos;
  return ok;
}

bool inflate_stored(BitReader &r, Output &o) {
  // Drop the rest of the current byte, then read straight from the input.
  consume(r, r.count & 7);
  r.in -= r.count >> 3;
  r.buf = 0;
  r.count = 0;
  if (r.end - r.in < 4) return false;
  unsigned len = r.in[0] | r.in[1] << 8, nlen = r.in[2] | r.in[3] << 8;
  r.in += 4;
  if ((len ^ 0xFFFFu) != nlen || len > o.limit - o.flushed - o.pos) return false;
  if ((size_t)(r.end - r.in) < len) return false;
  if (len) {
    if (!output_reserve(o, len)) return false;
    std::memcpy(o.buf + o.pos, r.in, len);
  }
  r.in += len;
  o.pos += len;
  return true;
}

}  // namespace

bool inflate_build_table(std::span<const uint8_t> lengths, HuffmanTable &table) {
  if (lengths.size() > INFLATE_MAX_SYMBOLS) return false;
  uint16_t counts[16] = {};
  for (uint8_t len : lengths) {
    if (len > 15) return false;
    counts[len]++;
  }
  if (counts[0] == lengths.size()) return false;  // no codes at all
  int available = 1;
  for (int len = 1; len <= 15; len++) {
    available = available * 2 - counts[len];
    if (available < 0) return false;  // over-subscribed
  }
  uint16_t offsets[16] = {};
  for (int len = 1; len < 15; len++) offsets[len + 1] = offsets[len] + counts[len];
  std::memcpy(table.counts, counts, sizeof counts);
  for (size_t symbol = 0; symbol < lengths.size(); symbol++)
    if (lengths[symbol]) table.symbols[offsets[lengths[symbol]]++] = (uint16_t)symbol;
  table.symbol_count = (uint16_t)(lengths.size() - counts[0]);
  return true;
}

namespace {

// Decodes block after block into `o`; true when a final block ended with
// exactly the announced number of bytes.
bool inflate_blocks(const uint8_t *data, size_t length, Output &o) {
  BitReader r{data, data + length, 0, 0};
  std::unique_ptr<Tables> dynamic;
  for (;;) {
    uint32_t header;
    if (!read_bits(r, 3, header)) return false;
    bool final_block = header & 1;
    uint32_t type = header >> 1;
    bool block_ok = false;
    if (type == 0) {
      block_ok = inflate_stored(r, o);
    } else if (type == 1) {
      block_ok = inflate_block(r, fixed_tables(), o);
    } else if (type == 2) {
      if (!dynamic) dynamic = std::make_unique<Tables>();
      block_ok = read_dynamic_header(r, *dynamic) && inflate_block(r, *dynamic, o);
    }
    if (!block_ok) return false;
    if (final_block) return o.flushed + o.pos == o.limit;
  }
}

}  // namespace

bool inflate_raw(const uint8_t *data, size_t length, size_t expected_size, std::vector<uint8_t> &out) {
  out.clear();
  Output o{out, out.data(), 0, 0, expected_size};
  const bool ok = inflate_blocks(data, length, o);
  out.resize(o.pos);
  return ok;
}

bool inflate_raw_stream(const uint8_t *data, size_t length, size_t expected_size, const InflateSink &sink) {
  std::vector<uint8_t> window(expected_size < kWindowSize ? expected_size : kWindowSize);
  Output o{window, window.data(), 0, window.size(), expected_size, &sink};
  return inflate_blocks(data, length, o) && output_flush(o, 0);
}
