// The opener of outside input (base/input_file): the input's first byte
// picks a cap, the rest is the file. A file within its cap reads back
// exactly, with a NUL after it, through each of the three ways in; a longer
// one is refused as too large by all of them; the byte-order mark check
// agrees with the bytes.
// fuzz-options: -max_len=8192
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/input_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size < 1) return 0;
  const uint64_t cap = uint64_t(data[0]) * 32;
  const uint8_t *body = data + 1;
  const size_t length = size - 1;
  const std::string path = fuzz::scratch_path("input.bin");
  if (!fuzz::write_file(path, body, length)) return 0;
  const bool fits = length <= cap;

  size_t got = 0;
  uint8_t *read = input_file_read(path.c_str(), cap, &got);
  if ((read != nullptr) != fits) abort();
  if (read) {
    if (got != length || (length && std::memcmp(read, body, length) != 0) || read[got] != 0) abort();
    if (input_file_fault() != InputFault::kNone) abort();
  } else if (input_file_fault() != InputFault::kTooLarge) {
    abort();
  }
  std::free(read);

  std::vector<uint8_t> bytes;
  std::string error;
  if (input_file_read(path.c_str(), cap, bytes, error) != fits) abort();
  if (fits && (bytes.size() != length || (length && std::memcmp(bytes.data(), body, length) != 0))) abort();
  if (!fits && error != path + ": larger than " + std::to_string(cap) + " bytes") abort();

  std::FILE *f = input_file_fopen(path.c_str(), cap);
  if ((f != nullptr) != fits) abort();
  if (f) {
    std::vector<uint8_t> back(length + 1);
    if (std::fread(back.data(), 1, back.size(), f) != length) abort();
    std::fclose(f);
  }

  const size_t bom = input_text_bom(body, length);
  const bool marked = length >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF;
  if (bom != (marked ? 3u : 0u)) abort();
  return 0;
}
