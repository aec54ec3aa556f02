/*
 * Measures a 32-bit and a 16-bit value with a bufferless writer, then writes them to memory and
 * reads them back.
 */
#include <cstring>
#include <vector>

#include "base/state_stream.h"
#include "support/test_support.h"

TEST(StateStream, MemoryRoundTripMeasureAndPeek) {
  uint32_t a = 0xA1B2C3D4;
  uint16_t b = 0x5566;
  // With no buffer the writer only counts: 4 + 2 bytes give position 6 without failing.
  StateStream m = state_stream_mem_writer(nullptr, 0);
  state_xfer(&m, a);
  state_xfer(&m, b);
  EXPECT_EQ(m.position, 6u);
  EXPECT_FALSE(m.failed);

  std::vector<uint8_t> buf(6);
  StateStream w = state_stream_mem_writer(buf.data(), buf.size());
  state_xfer(&w, a);
  state_xfer(&w, b);
  EXPECT_FALSE(w.failed);
  EXPECT_EQ(w.peek, nullptr);

  StateStream r = state_stream_mem_reader(buf.data(), buf.size());
  uint16_t peeked = 0;
  EXPECT_TRUE(r.peek(&r, 4, &peeked, 2));
  EXPECT_EQ(peeked, 0x5566);
  // Two bytes from offset 5 would need byte 6, past the six-byte buffer.
  EXPECT_FALSE(r.peek(&r, 5, &peeked, 2));
  uint32_t a2 = 0;
  uint16_t b2 = 0;
  state_xfer(&r, a2);
  state_xfer(&r, b2);
  EXPECT_EQ(a2, a);
  EXPECT_EQ(b2, b);
  state_xfer(&r, b2);  // past the end
  EXPECT_TRUE(r.failed);
}
