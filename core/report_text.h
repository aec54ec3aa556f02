// Text of the machine's sections of the post-mortem report. The report is
// also written from a crash handler, so the text is made without stdio,
// locks or allocation: each section hands its lines, in pieces, to a sink.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Where a section's text goes: `put` takes one NUL-terminated piece.
struct ReportSink {
  void (*put)(void *ctx, const char *text);
  void *ctx;
};

// A sink that writes to a stdio stream (never from a crash handler).
ReportSink report_sink_file(FILE *out);

// Writes `v` as printf's "%.4f" does (digits of the exact binary value,
// ties to even) into `out` with a NUL after it. Takes any value whose
// magnitude is below 2^64, and infinities and NaNs; gives the length, or 0
// when the value is larger or the text does not fit in `cap`.
size_t report_fixed4(double v, char *out, size_t cap);

// One piece of text built in fixed storage; what does not fit is dropped.
struct ReportLine {
  char buf[320];
  size_t len = 0;
  ReportLine() { buf[0] = 0; }
  ReportLine &s(const char *t);
  ReportLine &u(uint64_t v);                // as "%llu"
  ReportLine &i(int64_t v);                 // as "%lld"
  ReportLine &hex(uint64_t v, int digits);  // as "%0*llX"
  ReportLine &fixed4(double v);             // as "%.4f"
  void emit(const ReportSink &sink) const { sink.put(sink.ctx, buf); }
};
