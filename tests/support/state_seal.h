// States made by hand in tests: the cartridge record and the check record
// that end every written state, taken off and put back around a change.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/digest.h"
#include "snapshots/state_file.h"
#include "support/test_support.h"

namespace qmtest {

constexpr size_t kStateCartRecord = 16, kStateCheckRecord = 12;
constexpr size_t kStateSeal = kStateCartRecord + kStateCheckRecord;

// The state without its last two records.
inline std::vector<uint8_t> state_unsealed(const std::vector<uint8_t> &st) {
  return std::vector<uint8_t>(st.begin(), st.end() - (long)kStateSeal);
}

// Appends the cartridge record of the written state `from`, then a check
// record over the result.
inline void state_seal(std::vector<uint8_t> &bytes, const std::vector<uint8_t> &from) {
  const size_t at = from.size() - kStateSeal;
  bytes.insert(bytes.end(), from.begin() + (long)at, from.begin() + (long)(at + kStateCartRecord));
  const uint32_t length = (uint32_t)(bytes.size() + kStateCheckRecord);
  const uint8_t head[8] = {'Q', 'M', 'C', 'K', (uint8_t)length, (uint8_t)(length >> 8), (uint8_t)(length >> 16),
                           (uint8_t)(length >> 24)};
  bytes.insert(bytes.end(), head, head + 8);
  const uint32_t crc = digest_crc32(bytes.data(), bytes.size());
  for (int k = 0; k < 4; k++) bytes.push_back((uint8_t)(crc >> (8 * k)));
}

// A written state changed in place (its length kept): the check made again.
inline void state_reseal(std::vector<uint8_t> &st) {
  std::vector<uint8_t> from = st;
  st = state_unsealed(st);
  state_seal(st, from);
}

// The test process takes the cartridge identity the program gives the ROM
// file (the CRC-32 of its data without a copier header), so that it reads
// the program's states of that ROM.
inline void state_identity_of_rom(const std::string &rom) {
  const std::vector<uint8_t> image = read_file(rom);
  const size_t skip = image.size() % 1024 == 512 ? 512 : 0;
  snes_state_set_cartridge_crc(digest_crc32(image.data() + skip, image.size() - skip));
}

}  // namespace qmtest
