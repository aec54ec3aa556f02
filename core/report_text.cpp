/*
 * Turns numbers into text with integer arithmetic and gathers it in fixed buffers for a sink. The
 * digit helper serves both the double formatter and the line builder. The line's numeric methods
 * make a local string and hand it to the string append, the one place that bounds appended text;
 * each append returns the line, so calls chain.
 */
#include "core/report_text.h"

#include <cstring>

namespace {

void file_put(void *ctx, const char *text) { fputs(text, static_cast<FILE *>(ctx)); }

// Decimal digits of v, most significant first; gives their count.
size_t decimal(uint64_t v, char *out) {
  char tmp[20];
  size_t n = 0;
  do {
    tmp[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  for (size_t k = 0; k < n; k++) out[k] = tmp[n - 1 - k];
  return n;
}

}  // namespace

ReportSink report_sink_file(FILE *out) { return ReportSink{file_put, out}; }

size_t report_fixed4(double v, char *out, size_t cap) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int biased = int((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
  char tmp[32];
  size_t n = 0;
  if (negative) tmp[n++] = '-';
  if (biased == 0x7FF) {
    const char *word = fraction ? "nan" : "inf";
    for (size_t k = 0; word[k]; k++) tmp[n++] = word[k];
  } else {
    // v = mantissa * 2^exponent exactly.
    const uint64_t mantissa = biased ? (fraction | (uint64_t(1) << 52)) : fraction;
    // 1075 is the exponent bias 1023 plus the 52 fraction bits; for 2.5 the biased value is 1024,
    // giving -51. Subnormals lack the implicit bit and share the exponent of biased 1.
    const int exponent = (biased ? biased : 1) - 1075;
    uint64_t whole = 0;
    unsigned digits = 0;  // the four decimals, 0..9999
    if (exponent >= 0) {
      // The mantissa is below 2^53, so 11 is the largest shift that stays within 64 bits.
      if (exponent > 11) return 0;  // 2^64 or more
      whole = mantissa << exponent;
    } else if (-exponent <= 113) {
      // Below 2^-60 the value is far under half of the last decimal's unit
      // and rounds to 0; down to there the remainder times 10^4 fits in 128
      // bits.
      const int shift = -exponent;
      using u128 = unsigned __int128;
      const u128 one = u128(1) << shift;
      const u128 m = mantissa;
      whole = shift < 64 ? uint64_t(m >> shift) : 0;
      const u128 scaled = (m & (one - 1)) * 10000;
      digits = unsigned(scaled >> shift);
      const u128 rest = scaled & (one - 1), half = one >> 1;
      // 0.03125 leaves a tie at 312.5 and prints 0.0312; 0.09375 leaves 937.5 and prints 0.0938.
      if (rest > half || (rest == half && (digits & 1))) digits++;
      // 0.99999 rounds up to 10000 here and carries into 1.0000.
      if (digits == 10000) {  // whole is below 2^52 here
        digits = 0;
        whole++;
      }
    }
    n += decimal(whole, tmp + n);
    tmp[n++] = '.';
    tmp[n++] = char('0' + digits / 1000);
    tmp[n++] = char('0' + digits / 100 % 10);
    tmp[n++] = char('0' + digits / 10 % 10);
    tmp[n++] = char('0' + digits % 10);
  }
  if (n + 1 > cap) return 0;
  memcpy(out, tmp, n);
  out[n] = 0;
  return n;
}

ReportLine &ReportLine::s(const char *t) {
  for (size_t k = 0; t && t[k] && len + 1 < sizeof buf; k++) buf[len++] = t[k];
  buf[len] = 0;
  return *this;
}

ReportLine &ReportLine::u(uint64_t v) {
  char tmp[24];
  tmp[decimal(v, tmp)] = 0;
  return s(tmp);
}

ReportLine &ReportLine::i(int64_t v) {
  if (v < 0) {
    s("-");
    // Negating in unsigned arithmetic also covers INT64_MIN, whose magnitude no int64_t can hold.
    return u(uint64_t(0) - uint64_t(v));
  }
  return u(uint64_t(v));
}

// The width is a minimum, so longer values are not cut; 0x2A with 6 digits gives 00002A.
ReportLine &ReportLine::hex(uint64_t v, int digits) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = "0123456789ABCDEF"[v & 15];
    v >>= 4;
  } while (v);
  while (n < digits && n < 23) tmp[n++] = '0';
  char text[24];
  for (int k = 0; k < n; k++) text[k] = tmp[n - 1 - k];
  text[n] = 0;
  return s(text);
}

ReportLine &ReportLine::fixed4(double v) {
  char tmp[32];
  if (report_fixed4(v, tmp, sizeof tmp) == 0) return *this;
  return s(tmp);
}
