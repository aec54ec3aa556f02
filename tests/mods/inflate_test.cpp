// The DEFLATE decoder against zlib (streams zlib writes, and zlib's own
// decoding of them), against a plain bit-by-bit decoder of canonical codes
// (on damaged streams, where both must agree on every verdict), and on
// hand-written streams for each rule of the format.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "mods/inflate.h"
#include "support/test_support.h"
#include "support/word_text.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- zlib as the oracle ----

Bytes zlib_deflate(const Bytes &in, int level, int strategy = Z_DEFAULT_STRATEGY, int mem_level = 8) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, mem_level, strategy), Z_OK);
  Bytes out(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<Bytes::value_type *>(in.data());
  z.avail_in = (uInt)in.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Several blocks: flushes between pieces and a change of level and strategy
// half-way.
Bytes zlib_deflate_pieces(const Bytes &in, size_t piece, int flush) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, in.size()) * 2 + 4096);
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  size_t pos = 0;
  int round = 0;
  while (pos < in.size()) {
    size_t n = std::min(piece, in.size() - pos);
    z.next_in = const_cast<Bytes::value_type *>(in.data() + pos);
    z.avail_in = (uInt)n;
    pos += n;
    if (++round == 3) deflateParams(&z, 1, Z_FIXED);
    if (round == 5) deflateParams(&z, 0, Z_DEFAULT_STRATEGY);
    if (round == 7) deflateParams(&z, 9, Z_HUFFMAN_ONLY);
    int rc = deflate(&z, pos < in.size() ? flush : Z_FINISH);
    if (pos < in.size()) {
      EXPECT_TRUE(rc == Z_OK || rc == Z_BUF_ERROR) << rc;
    } else {
      EXPECT_EQ(rc, Z_STREAM_END);
    }
  }
  if (in.empty()) { EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END); }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool zlib_inflate(const Bytes &in, size_t expected, Bytes &out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  out.assign(expected + 1, 0);
  z.next_in = const_cast<Bytes::value_type *>(in.data());
  z.avail_in = (uInt)in.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END && out.size() == expected;
}

// ---- inputs ----

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  for (auto &b : v) b = (uint8_t)rng();
  return v;
}


Bytes own_executable(size_t limit) {
  std::ifstream f("/proc/self/exe", std::ios::binary);
  Bytes v((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (v.size() > limit) v.resize(limit);
  return v;
}

// ---- a bit-by-bit decoder of canonical codes, as plain as it gets ----

struct RefBits {
  const Bytes &d;
  size_t bit = 0;
  bool get(unsigned n, unsigned &v) {
    v = 0;
    for (unsigned i = 0; i < n; i++) {
      if (bit >= d.size() * 8) return false;
      v |= ((d[bit / 8] >> (bit % 8)) & 1u) << i;
      bit++;
    }
    return true;
  }
};

// A canonical code of its own (no table code of the decoder's): how many
// codes each length has, and the symbols in code order, shortest first and
// by symbol within a length.
struct RefCode {
  int counts[16] = {};
  std::vector<unsigned> symbols;
};

// The code of `n` lengths (0 = no code). Refused as the format's decoders
// refuse it: a length above 15, no code at all, more codes than the lengths
// leave room for (over-subscribed), more lengths than any alphabet has. A
// code with room to spare (incomplete) is taken.
bool ref_code(const uint8_t *lengths, size_t n, RefCode &code) {
  code = RefCode{};
  for (size_t i = 0; i < n; i++) {
    if (lengths[i] > 15) return false;
    if (lengths[i]) code.counts[lengths[i]]++;
  }
  long room = 1;  // codes still free at the current length
  for (int len = 1; len <= 15; len++) {
    room = 2 * room - code.counts[len];
    if (room < 0) return false;
  }
  for (int len = 1; len <= 15; len++)
    for (size_t i = 0; i < n; i++)
      if (lengths[i] == len) code.symbols.push_back((unsigned)i);
  return !code.symbols.empty();
}

bool ref_symbol(const RefCode &t, RefBits &r, unsigned &symbol) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= 15; len++) {
    unsigned b;
    if (!r.get(1, b)) return false;
    code |= (int)b;
    int count = t.counts[len];
    if (code - first < count) {
      if ((size_t)(index + code - first) >= t.symbols.size()) return false;
      symbol = t.symbols[(size_t)(index + code - first)];
      return true;
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return false;
}

bool ref_inflate(const Bytes &in, size_t expected, Bytes &out) {
  static const unsigned lbase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const unsigned lextra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static const unsigned dbase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                     193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static const unsigned dextra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  out.clear();
  RefBits r{in};
  for (;;) {
    unsigned final_block, type;
    if (!r.get(1, final_block) || !r.get(2, type)) return false;
    if (type == 3) return false;
    if (type == 0) {
      r.bit = (r.bit + 7) / 8 * 8;
      unsigned len, nlen;
      if (!r.get(16, len) || !r.get(16, nlen) || (len ^ 0xFFFF) != nlen || out.size() + len > expected) return false;
      for (unsigned i = 0; i < len; i++) {
        unsigned v;
        if (!r.get(8, v)) return false;
        out.push_back((uint8_t)v);
      }
    } else {
      RefCode lit, dist;
      if (type == 1) {
        uint8_t l[288], d[32];
        for (int i = 0; i < 288; i++) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        std::fill(d, d + 32, 5);
        ref_code(l, 288, lit);
        ref_code(d, 32, dist);
      } else {
        unsigned hlit, hdist, hclen;
        if (!r.get(5, hlit) || !r.get(5, hdist) || !r.get(4, hclen)) return false;
        uint8_t cl[19] = {};
        for (unsigned i = 0; i < hclen + 4; i++) {
          unsigned v;
          if (!r.get(3, v)) return false;
          cl[order[i]] = (uint8_t)v;
        }
        RefCode clt;
        if (!ref_code(cl, 19, clt)) return false;
        std::vector<uint8_t> lengths;
        unsigned total = hlit + 257 + hdist + 1;
        while (lengths.size() < total) {
          unsigned s, x;
          if (!ref_symbol(clt, r, s)) return false;
          if (s < 16) {
            lengths.push_back((uint8_t)s);
            continue;
          }
          unsigned rep;
          uint8_t val = 0;
          if (s == 16) {
            if (lengths.empty() || !r.get(2, x)) return false;
            val = lengths.back();
            rep = 3 + x;
          } else if (s == 17) {
            if (!r.get(3, x)) return false;
            rep = 3 + x;
          } else {
            if (!r.get(7, x)) return false;
            rep = 11 + x;
          }
          if (lengths.size() + rep > total) return false;
          lengths.insert(lengths.end(), rep, val);
        }
        if (!ref_code(lengths.data(), hlit + 257, lit) || !ref_code(lengths.data() + hlit + 257, hdist + 1, dist))
          return false;
      }
      for (;;) {
        unsigned s;
        if (!ref_symbol(lit, r, s)) return false;
        if (s < 256) {
          if (out.size() >= expected) return false;
          out.push_back((uint8_t)s);
          continue;
        }
        if (s == 256) break;
        if (s > 285) return false;
        unsigned x, ds;
        if (!r.get(lextra[s - 257], x)) return false;
        size_t length = lbase[s - 257] + x;
        if (!ref_symbol(dist, r, ds) || ds > 29 || !r.get(dextra[ds], x)) return false;
        size_t distance = dbase[ds] + x;
        if (distance > out.size() || out.size() + length > expected) return false;
        for (size_t i = 0; i < length; i++) out.push_back(out[out.size() - distance]);
      }
    }
    if (final_block) return out.size() == expected;
  }
}

// ---- writing streams by hand ----

struct BitWriter {
  Bytes bytes;
  unsigned used = 0;  // bits used in the last byte
  void bits(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; i++) {
      if (used == 0) bytes.push_back(0);
      bytes.back() |= (uint8_t)(((value >> i) & 1u) << used);
      used = (used + 1) & 7;
    }
  }
  // Huffman codes go out most significant bit first.
  void code(uint32_t code, unsigned len) {
    for (unsigned i = len; i-- > 0;) bits((code >> i) & 1u, 1);
  }
  void align() { used = 0; }
};

void fixed_symbol(BitWriter &w, unsigned s) {
  if (s < 144)
    w.code(0x30 + s, 8);
  else if (s < 256)
    w.code(0x190 + s - 144, 9);
  else if (s < 280)
    w.code(s - 256, 7);
  else
    w.code(0xC0 + s - 280, 8);
}

const unsigned kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const unsigned kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const unsigned kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const unsigned kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

unsigned length_symbol(unsigned length) {
  unsigned i = 28;
  while (kLenBase[i] > length) i--;
  return i;
}
unsigned distance_symbol(unsigned distance) {
  unsigned i = 29;
  while (kDistBase[i] > distance) i--;
  return i;
}

void fixed_match(BitWriter &w, unsigned length, unsigned distance) {
  unsigned ls = length_symbol(length);
  fixed_symbol(w, 257 + ls);
  w.bits(length - kLenBase[ls], kLenExtra[ls]);
  unsigned ds = distance_symbol(distance);
  w.code(ds, 5);
  w.bits(distance - kDistBase[ds], kDistExtra[ds]);
}

void stored_block(BitWriter &w, bool final_block, const Bytes &data, uint16_t nlen_xor = 0xFFFF) {
  w.bits(final_block, 1);
  w.bits(0, 2);
  w.align();
  w.bits((uint32_t)data.size(), 16);
  w.bits((uint32_t)data.size() ^ nlen_xor, 16);
  for (uint8_t b : data) w.bits(b, 8);
}

// Canonical codes of a set of lengths.
std::vector<uint32_t> canonical_codes(const std::vector<uint8_t> &lengths) {
  unsigned count[16] = {}, next[16] = {};
  for (uint8_t l : lengths) count[l]++;
  count[0] = 0;
  unsigned code = 0;
  for (int b = 1; b < 16; b++) {
    code = (code + count[b - 1]) << 1;
    next[b] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); s++)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

// A dynamic block header that sends every code length as a plain symbol,
// with all 19 code-length codes 5 bits long.
void dynamic_header(BitWriter &w, bool final_block, const std::vector<uint8_t> &litlen,
                    const std::vector<uint8_t> &dist) {
  w.bits(final_block, 1);
  w.bits(2, 2);
  w.bits((uint32_t)litlen.size() - 257, 5);
  w.bits((uint32_t)dist.size() - 1, 5);
  w.bits(15, 4);
  for (int i = 0; i < 19; i++) w.bits(5, 3);
  // Code-length symbol s has canonical code s (19 codes of 5 bits).
  for (uint8_t l : litlen) w.code(l, 5);
  for (uint8_t l : dist) w.code(l, 5);
}

struct Verdict {
  bool ok;
  Bytes out;
};
// The bytes a streamed decoding hands on, and its verdict.
Verdict run_streamed(const Bytes &stream, size_t expected) {
  Verdict v;
  v.ok = inflate_raw_stream(stream.data(), stream.size(), expected, [&](std::span<const uint8_t> piece) {
    v.out.insert(v.out.end(), piece.begin(), piece.end());
    return true;
  });
  return v;
}

// Decodes to memory and, as a check on every case, streamed: both must give
// the same verdict and, on success, the same bytes.
Verdict run(const Bytes &stream, size_t expected) {
  Verdict v;
  v.ok = inflate_raw(stream.data(), stream.size(), expected, v.out);
  if (expected <= (size_t(64) << 20)) {
    Verdict streamed = run_streamed(stream, expected);
    EXPECT_EQ(streamed.ok, v.ok) << "streamed verdict, " << stream.size() << " bytes in, " << expected << " out";
    if (v.ok && streamed.ok) { EXPECT_TRUE(streamed.out == v.out) << "streamed bytes"; }
  }
  return v;
}

}  // namespace

TEST(InflateTable, Build) {
  HuffmanTable t;
  const uint8_t over15[] = {16, 1};
  const uint8_t none[] = {0, 0, 0};
  const uint8_t oversubscribed[] = {1, 1, 1};
  const uint8_t oversubscribed_deep[] = {2, 2, 2, 3, 3, 3};
  EXPECT_FALSE(inflate_build_table(over15, t));
  EXPECT_FALSE(inflate_build_table(none, t));
  EXPECT_FALSE(inflate_build_table(std::span<const uint8_t>(), t));
  EXPECT_FALSE(inflate_build_table(oversubscribed, t));
  EXPECT_FALSE(inflate_build_table(oversubscribed_deep, t));
  std::vector<uint8_t> too_many(INFLATE_MAX_SYMBOLS + 1, 9);
  EXPECT_FALSE(inflate_build_table(too_many, t));

  // Incomplete codes of any shape are accepted.
  const uint8_t single[] = {0, 0, 1};
  ASSERT_TRUE(inflate_build_table(single, t));
  EXPECT_EQ(t.symbol_count, 1);
  EXPECT_EQ(t.symbols[0], 2);
  const uint8_t lone_long[] = {15};
  EXPECT_TRUE(inflate_build_table(lone_long, t));

  // Symbols in canonical order: by length, then by value.
  const uint8_t mixed[] = {3, 3, 3, 3, 3, 2, 4, 4};
  ASSERT_TRUE(inflate_build_table(mixed, t));
  EXPECT_EQ(t.counts[0], 0);
  EXPECT_EQ(t.counts[2], 1);
  EXPECT_EQ(t.counts[3], 5);
  EXPECT_EQ(t.counts[4], 2);
  EXPECT_EQ(t.symbol_count, 8);
  const uint16_t order[] = {5, 0, 1, 2, 3, 4, 6, 7};
  EXPECT_TRUE(std::equal(order, order + 8, t.symbols));
}

TEST(InflateStreams, HandWrittenCases) {
  const Bytes a = {'A'};
  {
    BitWriter w;
    stored_block(w, true, {});
    Verdict v = run(w.bytes, 0);
    EXPECT_TRUE(v.ok);
    EXPECT_TRUE(v.out.empty());
    EXPECT_FALSE(run(w.bytes, 1).ok);
  }
  {
    BitWriter w;
    stored_block(w, true, {1, 2, 3}, 0xFFFE);
    EXPECT_FALSE(run(w.bytes, 3).ok) << "NLEN not the complement";
  }
  {
    BitWriter w;
    stored_block(w, false, {1, 2, 3});
    EXPECT_FALSE(run(w.bytes, 3).ok) << "no final block";
  }
  {
    BitWriter w;
    stored_block(w, true, {1, 2, 3});
    EXPECT_FALSE(run(w.bytes, 2).ok) << "stored block longer than expected";
  }
  {
    // One literal, then length 258 at distance 1: 259 copies of the byte.
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    fixed_symbol(w, 'A');
    fixed_match(w, 258, 1);
    fixed_symbol(w, 256);
    Verdict v = run(w.bytes, 259);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.out, Bytes(259, 'A'));
    EXPECT_FALSE(run(w.bytes, 260).ok) << "one byte short";
    EXPECT_FALSE(run(w.bytes, 258).ok) << "one byte over";
    Bytes trailing = w.bytes;
    trailing.insert(trailing.end(), {0xFF, 0x00, 0x12});
    EXPECT_TRUE(run(trailing, 259).ok) << "trailing bytes";
    Bytes z;
    EXPECT_TRUE(zlib_inflate(w.bytes, 259, z));
  }
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    fixed_symbol(w, 'A');
    fixed_match(w, 3, 2);
    fixed_symbol(w, 256);
    EXPECT_FALSE(run(w.bytes, 4).ok) << "distance before the first byte";
  }
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    fixed_symbol(w, 'A');
    fixed_symbol(w, 'B');
    EXPECT_FALSE(run(w.bytes, 2).ok) << "block without end";
  }
  for (unsigned bad : {286u, 287u}) {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    fixed_symbol(w, 'A');
    fixed_symbol(w, bad);
    w.code(0, 5);
    fixed_symbol(w, 256);
    EXPECT_FALSE(run(w.bytes, 4).ok) << "length symbol " << bad;
  }
  for (unsigned bad : {30u, 31u}) {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    fixed_symbol(w, 'A');
    fixed_symbol(w, 257);
    w.code(bad, 5);
    fixed_symbol(w, 256);
    EXPECT_FALSE(run(w.bytes, 4).ok) << "distance symbol " << bad;
  }
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(3, 2);
    EXPECT_FALSE(run(w.bytes, 0).ok) << "block type 3";
  }
  EXPECT_FALSE(run({}, 0).ok) << "no input at all";

  // Dynamic blocks. Literal/length code: 'a' and end of block, 1 bit each.
  std::vector<uint8_t> lit(257, 0);
  lit['a'] = 1;
  lit[256] = 1;
  {
    BitWriter w;
    dynamic_header(w, true, lit, {0});
    w.code(0, 1);
    w.code(1, 1);
    EXPECT_FALSE(run(w.bytes, 1).ok) << "distance code without codes";
  }
  {
    BitWriter w;
    dynamic_header(w, true, lit, {1});
    w.code(0, 1);
    w.code(0, 1);
    w.code(1, 1);
    Verdict v = run(w.bytes, 2);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.out, Bytes(2, 'a'));
  }
  {
    // Incomplete literal/length code: 'a' 2 bits, end 2 bits, codes 10 and
    // 11 unassigned.
    std::vector<uint8_t> inc(257, 0);
    inc['a'] = 2;
    inc[256] = 2;
    BitWriter w;
    dynamic_header(w, true, inc, {1});
    w.code(0, 2);
    w.code(1, 2);
    Verdict v = run(w.bytes, 1);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.out, Bytes(1, 'a'));
    BitWriter u;
    dynamic_header(u, true, inc, {1});
    u.code(0, 2);
    u.code(2, 2);  // unassigned
    EXPECT_FALSE(run(u.bytes, 1).ok);
  }
  {
    // 288 literal/length lengths and 32 distance lengths are allowed.
    std::vector<uint8_t> big(288, 0);
    big['a'] = 1;
    big[256] = 1;
    std::vector<uint8_t> dist(32, 0);
    dist[0] = 1;
    BitWriter w;
    dynamic_header(w, true, big, dist);
    w.code(0, 1);
    w.code(1, 1);
    EXPECT_TRUE(run(w.bytes, 1).ok);
  }
  {
    // Code-length symbol 16 first.
    BitWriter w;
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(0, 5);
    w.bits(0, 5);
    w.bits(15, 4);
    for (int i = 0; i < 19; i++) w.bits(5, 3);
    w.code(16, 5);
    w.bits(0, 2);
    for (int i = 0; i < 300; i++) w.code(1, 5);
    EXPECT_FALSE(run(w.bytes, 0).ok);
  }
  {
    // A repeat running past the total.
    BitWriter w;
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(0, 5);
    w.bits(0, 5);
    w.bits(15, 4);
    for (int i = 0; i < 19; i++) w.bits(5, 3);
    w.code(18, 5);
    w.bits(127, 7);  // 138 zeros
    w.code(18, 5);
    w.bits(127, 7);  // 276
    EXPECT_FALSE(run(w.bytes, 0).ok);
  }
}

// The announced size is a bound, not an allocation: streams that announce
// gigabytes and hold little cost memory in proportion to what they hold,
// whether they end early, end with too few bytes or are cut off.
TEST(InflateMemory, AnnouncedSizeIsNotAllocated) {
  const size_t announced = size_t(3) << 30;
  struct Case {
    const char *what;
    Bytes stream;
    size_t decoded;  // bytes the stream really holds
  };
  std::vector<Case> cases;
  {
    BitWriter w;
    stored_block(w, true, {1, 2, 3});
    cases.push_back({"stored final block, three bytes", w.bytes, 3});
  }
  {
    BitWriter w;
    stored_block(w, false, Bytes(1000, 7));
    cases.push_back({"stored block, then the input ends", w.bytes, 1000});
  }
  {
    // One literal and 4,000 runs of 258: about 1 MiB from 2 KiB of input.
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    fixed_symbol(w, 'A');
    for (int i = 0; i < 4000; i++) fixed_match(w, 258, 1);
    fixed_symbol(w, 256);
    cases.push_back({"fixed block of long runs", w.bytes, 1 + 4000 * 258});
  }
  {
    BitWriter w;
    w.bits(0, 1);
    w.bits(1, 2);
    fixed_symbol(w, 'A');
    for (int i = 0; i < 40; i++) fixed_match(w, 258, 1);
    cases.push_back({"fixed block cut off", w.bytes, 0});
  }
  bool measured = true;
  for (const Case &c : cases) {
    Verdict v{};
    const long growth = qmtest::peak_memory_growth_kib([&] { v = run(c.stream, announced); });
    EXPECT_FALSE(v.ok) << c.what;
    if (c.decoded) {
      EXPECT_EQ(v.out.size(), c.decoded) << c.what;
    }
    // Room for the doubling output and the decoder's tables, far below 3 GiB.
    if (growth >= 0) {
      EXPECT_LT(growth, 16 * 1024) << c.what << ": " << growth << " KiB";
    } else {
      measured = false;
    }
    v.out = Bytes();
  }
  // The same long runs with their true size decode whole.
  Verdict exact = run(cases[2].stream, cases[2].decoded);
  ASSERT_TRUE(exact.ok);
  EXPECT_EQ(exact.out, Bytes(cases[2].decoded, 'A'));
  if (!measured) GTEST_SKIP() << "the system does not report peak memory: the verdicts are checked, the memory bound is not";
}

TEST(InflateStreams, LargestDistances) {
  // A fixed block of 32,768 literals, then matches reaching the full window.
  Bytes data = random_bytes(32768, 7);
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  for (uint8_t b : data) fixed_symbol(w, b);
  Bytes expected = data;
  for (unsigned distance : {32768u, 32767u, 24577u, 24576u, 16385u, 8193u}) {
    fixed_match(w, 258, distance);
    for (int i = 0; i < 258; i++) expected.push_back(expected[expected.size() - distance]);
  }
  fixed_symbol(w, 256);
  Verdict v = run(w.bytes, expected.size());
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.out, expected);
  Bytes z;
  ASSERT_TRUE(zlib_inflate(w.bytes, expected.size(), z));
  EXPECT_EQ(z, expected);
}

TEST(InflateZlib, DecodesWhatZlibWrites) {
  struct Input {
    const char *name;
    Bytes data;
  };
  std::vector<Input> inputs = {
      {"empty", {}},
      {"one byte", {42}},
      {"random", random_bytes(200000, 1)},
      {"text", qmtest::word_text(1 << 20, 2)},
      {"zeros", Bytes(300000, 0)},
      {"executable", own_executable(3 << 20)},
  };
  // A long repeat of a block just under the window, to reach zlib's
  // farthest distances.
  Bytes window = random_bytes(32000, 3), repeated;
  for (int i = 0; i < 4; i++) repeated.insert(repeated.end(), window.begin(), window.end());
  inputs.push_back({"window repeat", repeated});

  struct Mode {
    int level, strategy;
  };
  const Mode modes[] = {{0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY}, {6, Z_DEFAULT_STRATEGY},
                        {9, Z_DEFAULT_STRATEGY}, {6, Z_FIXED},            {6, Z_HUFFMAN_ONLY},
                        {6, Z_RLE},              {6, Z_FILTERED}};
  for (const Input &in : inputs) {
    for (const Mode &m : modes) {
      Bytes stream = zlib_deflate(in.data, m.level, m.strategy);
      Verdict v = run(stream, in.data.size());
      EXPECT_TRUE(v.ok) << in.name << " level " << m.level << " strategy " << m.strategy;
      EXPECT_TRUE(v.out == in.data) << in.name << " level " << m.level << " strategy " << m.strategy;
      if (!in.data.empty()) {
        EXPECT_FALSE(run(stream, in.data.size() - 1).ok) << in.name;
        EXPECT_FALSE(run(stream, in.data.size() + 1).ok) << in.name;
      }
    }
    for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH}) {
      Bytes stream = zlib_deflate_pieces(in.data, 40000, flush);
      Verdict v = run(stream, in.data.size());
      EXPECT_TRUE(v.ok && v.out == in.data) << in.name << " flush " << flush;
    }
  }
}

// Every proper prefix of a stream runs out of input somewhere and fails,
// whatever the block kind.
TEST(InflateZlib, TruncatedStreamsFail) {
  Bytes text = qmtest::word_text(6000, 5);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
    for (int level : {0, 6}) {
      Bytes stream = zlib_deflate(text, level, strategy);
      for (size_t n = 0; n < stream.size(); n++) {
        Bytes prefix(stream.begin(), stream.begin() + (ptrdiff_t)n);
        ASSERT_FALSE(run(prefix, text.size()).ok) << "prefix " << n << " of " << stream.size();
      }
      ASSERT_TRUE(run(stream, text.size()).ok);
    }
  }
}

// Damaged streams: the table-driven decoder and the bit-by-bit walk must
// agree on every verdict and every output.
TEST(InflateReference, AgreesOnDamagedStreams) {
  std::mt19937 rng(99);
  const Bytes text = qmtest::word_text(20000, 11), noise = random_bytes(3000, 12);
  // Each stream with the size it decodes to, so that every set compares
  // outputs as well as refusals.
  const std::vector<std::pair<Bytes, size_t>> streams = {
      {zlib_deflate(text, 6), text.size()},           {zlib_deflate(text, 9, Z_FIXED), text.size()},
      {zlib_deflate(text, 6, Z_HUFFMAN_ONLY), text.size()}, {zlib_deflate(text, 1, Z_RLE), text.size()},
      {zlib_deflate(noise, 6), noise.size()}};
  int accepted = 0, total = 0;
  for (size_t set = 0; set < streams.size(); set++) {
    const Bytes &base = streams[set].first;
    int accepted_here = 0;
    for (int round = 0; round < 400; round++) {
      Bytes damaged = base;
      int flips = 1 + (int)(rng() % 3);
      for (int f = 0; f < flips; f++) {
        // Mostly in the block headers, where the codes are defined.
        size_t at = rng() % 3 == 0 ? rng() % damaged.size() : rng() % std::min<size_t>(damaged.size(), 80);
        damaged[at] ^= (uint8_t)(1u << (rng() % 8));
      }
      if (rng() % 4 == 0) damaged.resize(rng() % damaged.size());
      size_t expected = streams[set].second + (rng() % 3) - 1;
      Bytes ref_out;
      bool ref_ok = ref_inflate(damaged, expected, ref_out);
      Verdict v = run(damaged, expected);
      ASSERT_EQ(v.ok, ref_ok) << "set " << set << " round " << round;
      if (ref_ok) { ASSERT_EQ(v.out, ref_out) << "set " << set << " round " << round; }
      accepted_here += ref_ok;
      total++;
    }
    EXPECT_GT(accepted_here, 0) << "set " << set << " only ever compared refusals";
    accepted += accepted_here;
  }
  RecordProperty("accepted", accepted);
  EXPECT_LT(accepted, total);
}

// Random dynamic codes, complete and incomplete, long codes included: the
// decoder must read exactly what was written.
TEST(InflateReference, RandomDynamicCodes) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 300; round++) {
    // Random lengths, lengthened until the code is not over-subscribed.
    auto make_lengths = [&](size_t n, unsigned density, unsigned max_len) {
      std::vector<uint8_t> l(n, 0);
      for (auto &x : l)
        if (rng() % 100 < density) x = (uint8_t)(1 + rng() % max_len);
      auto kraft = [&] {
        uint64_t sum = 0;
        for (uint8_t x : l)
          if (x) sum += 1ull << (15 - x);
        return sum;
      };
      while (kraft() > (1ull << 15)) {
        size_t i = rng() % n;
        if (l[i] && l[i] < 15) l[i]++;
      }
      return l;
    };
    std::vector<uint8_t> lit = make_lengths(257 + rng() % 32, 40 + rng() % 60, 15);
    lit[256] = lit[256] ? lit[256] : 15;
    std::vector<uint8_t> dist = make_lengths(1 + rng() % 32, 30 + rng() % 70, 15);
    if (std::all_of(dist.begin(), dist.end(), [](uint8_t x) { return x == 0; })) dist[0] = 1;
    // The forced lengths may over-subscribe a code: such a round is left out.
    RefCode check;
    if (!ref_code(lit.data(), lit.size(), check) || !ref_code(dist.data(), dist.size(), check)) continue;

    std::vector<uint32_t> lc = canonical_codes(lit), dc = canonical_codes(dist);
    std::vector<unsigned> literals, lengths_ok, dists_ok;
    for (unsigned s = 0; s < 256; s++)
      if (lit[s]) literals.push_back(s);
    for (unsigned s = 257; s < std::min<size_t>(lit.size(), 286); s++)
      if (lit[s]) lengths_ok.push_back(s);
    for (unsigned s = 0; s < std::min<size_t>(dist.size(), 30); s++)
      if (dist[s]) dists_ok.push_back(s);
    if (literals.empty()) continue;

    BitWriter w;
    dynamic_header(w, true, lit, dist);
    Bytes expected;
    for (int k = 0; k < 400; k++) {
      if (!lengths_ok.empty() && !dists_ok.empty() && rng() % 3 == 0) {
        unsigned ls = lengths_ok[rng() % lengths_ok.size()];
        unsigned ds = dists_ok[rng() % dists_ok.size()];
        unsigned lx = kLenExtra[ls - 257] ? rng() % (1u << kLenExtra[ls - 257]) : 0;
        unsigned dx = kDistExtra[ds] ? rng() % (1u << kDistExtra[ds]) : 0;
        size_t distance = kDistBase[ds] + dx, length = kLenBase[ls - 257] + lx;
        if (distance > expected.size()) continue;
        w.code(lc[ls], lit[ls]);
        w.bits(lx, kLenExtra[ls - 257]);
        w.code(dc[ds], dist[ds]);
        w.bits(dx, kDistExtra[ds]);
        for (size_t i = 0; i < length; i++) expected.push_back(expected[expected.size() - distance]);
      } else {
        unsigned s = literals[rng() % literals.size()];
        w.code(lc[s], lit[s]);
        expected.push_back((uint8_t)s);
      }
    }
    w.code(lc[256], lit[256]);
    Verdict v = run(w.bytes, expected.size());
    ASSERT_TRUE(v.ok) << "round " << round;
    ASSERT_EQ(v.out, expected) << "round " << round;
    Bytes ref_out;
    ASSERT_TRUE(ref_inflate(w.bytes, expected.size(), ref_out));
  }
}

// A large entry (many times the window, tables rebuilt over many blocks)
// decodes to exactly what zlib deflated. Its speed against zlib is a figure of
// bench/inflate_bench.cpp (BM_InflateAgainstZlib).
TEST(InflateStreams, EightMiBEntryDecodesWhole) {
  const size_t size = 8u << 20;
  Bytes data = qmtest::word_text(size, 77);
  Bytes stream = zlib_deflate(data, 6);
  Bytes out;
  ASSERT_TRUE(inflate_raw(stream.data(), stream.size(), size, out));
  EXPECT_TRUE(out == data);
}

// Streamed, a large entry costs a window, not its size: 32 MiB of text and
// of one repeated byte decode with the peak memory a few hundred KiB above
// the input, the bytes arriving in order and in pieces no larger than the
// window.
TEST(InflateMemory, StreamedEntryCostsAWindow) {
  const size_t size = size_t(32) << 20;
  struct Case {
    const char *what;
    Bytes stream;
    uint32_t crc;
  };
  std::vector<Case> cases;
  {
    Bytes data = qmtest::word_text(size, 5);
    cases.push_back({"text", zlib_deflate(data, 6), (uint32_t)crc32(0, data.data(), (uInt)data.size())});
  }
  {
    Bytes data(size, 'z');
    cases.push_back({"one byte repeated", zlib_deflate(data, 9), (uint32_t)crc32(0, data.data(), (uInt)data.size())});
  }
  for (const Case &c : cases) {
    uLong crc = crc32(0, nullptr, 0);
    size_t total = 0, largest = 0, pieces = 0;
    bool ok = false;
    const long growth = qmtest::peak_memory_growth_kib([&] {
      ok = inflate_raw_stream(c.stream.data(), c.stream.size(), size, [&](std::span<const uint8_t> piece) {
        crc = crc32(crc, piece.data(), (uInt)piece.size());
        total += piece.size();
        largest = std::max(largest, piece.size());
        pieces++;
        return true;
      });
    });
    if (growth < 0) GTEST_SKIP() << "the system does not report peak memory";
    EXPECT_TRUE(ok) << c.what;
    EXPECT_EQ(total, size) << c.what;
    EXPECT_EQ((uint32_t)crc, c.crc) << c.what;
    EXPECT_LE(largest, size_t(256) << 10) << c.what;
    EXPECT_GE(pieces, size / (size_t(256) << 10)) << c.what;
    EXPECT_LT(growth, 2 * 1024) << c.what << ": " << growth << " KiB";
    RecordProperty(std::string("peak growth KiB, ") + c.what, (int)growth);
  }
}

// A sink that refuses stops the decoding at once: the stream fails and no
// piece comes after the refused one; each piece continues the output.
TEST(InflateStreams, SinkRefusalStops) {
  const Bytes data = qmtest::word_text(4 << 20, 9);
  const Bytes stream = zlib_deflate(data, 6);
  for (size_t refuse_at : {size_t(1), size_t(3), size_t(0)}) {  // 0: never refuses
    size_t calls = 0, total = 0;
    const bool ok = inflate_raw_stream(stream.data(), stream.size(), data.size(), [&](std::span<const uint8_t> p) {
      EXPECT_LE(total + p.size(), data.size());
      if (total + p.size() <= data.size()) { EXPECT_EQ(std::memcmp(p.data(), data.data() + total, p.size()), 0); }
      total += p.size();
      return ++calls != refuse_at;
    });
    if (refuse_at) {
      EXPECT_FALSE(ok) << refuse_at;
      EXPECT_EQ(calls, refuse_at);
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(total, data.size());
      EXPECT_GT(calls, 3u);
    }
  }
}
