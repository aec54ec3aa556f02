// Controller ports: serial protocol, automatic read, multitap seats, the
// SNES_MULTITAP switch and the save block.
#include <cstring>
#include <memory>
#include <string>

#include "core/input_ports.h"
#include "core/snes.h"
#include "base/state_stream.h"
#include "core/machine_switches.h"
#include "support/test_support.h"

namespace {

// Pad bits in serial order.
enum : uint16_t {
  // Bit n is the button given by serial read n + 1, so B comes first. Twelve buttons fill bits 0
  // to 11, which is why a full pad is 0xFFF in these tests.
  kB = 1 << 0, kY = 1 << 1, kSelect = 1 << 2, kStart = 1 << 3,
  kUp = 1 << 4, kDown = 1 << 5, kLeft = 1 << 6, kRight = 1 << 7,
  kA = 1 << 8, kX = 1 << 9, kL = 1 << 10, kR = 1 << 11,
};

// Each test gets its own Snes, but the port state in g_input_ports is global and outlives it, so
// it has to be cleared around every test.
class InputTest : public ::testing::Test {
 protected:
  // The multitaps go off before the reset because input_reset keeps their setting and derives the
  // connected flags from it. Resetting first would leave flags set for seats 2 and up after a
  // multitap test.
  void SetUp() override {
    m_ = std::make_unique<Snes>();
    input_multitap_set(0, false);
    input_multitap_set(1, false);
    input_reset();
  }
  void TearDown() override {
    input_multitap_set(0, false);
    input_multitap_set(1, false);
    input_reset();
  }
  // One full latch pulse: the falling write captures the pads and starts the shift at the first
  // bit, so reads after it begin with B.
  void strobe() {
    input_latch_write(m_.get(), 1);
    input_latch_write(m_.get(), 0);
  }
  // Sixteen serial reads of one port, bit `line` of each, as a word.
  uint16_t shift16(int port, int line) {
    uint16_t w = 0;
    // The first read lands in bit 0, so the result compares directly with a pad word. The call
    // uses up all sixteen reads, and the next read of that port is the 17th unless a new strobe
    // comes between.
    for (int i = 0; i < 16; ++i)
      w = static_cast<uint16_t>(w | (((input_serial_read(m_.get(), port) >> line) & 1) << i));
    return w;
  }
  std::unique_ptr<Snes> m_;
};

TEST_F(InputTest, SerialSequenceWithoutMultitap) {
  // The word is 0x989, so reads 1, 4, 8, 9 and 12 return 1 and the rest of the sixteen return 0.
  m_->pad1 = kB | kStart | kRight | kA | kR;
  m_->pad2 = kY;
  strobe();
  EXPECT_EQ(m_->joy_latch1, m_->pad1);
  EXPECT_EQ(m_->joy_latch2, kY);
  for (int i = 0; i < 16; ++i) {
    const uint8_t v = input_serial_read(m_.get(), 0);
    EXPECT_EQ(v & 1, (m_->pad1 >> i) & 1) << "bit " << i;
    EXPECT_EQ(v & ~1, 0) << "only bit 0 is driven on a plain pad";
    EXPECT_EQ(m_->joy_count1, i + 1);
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(input_serial_read(m_.get(), 0), 1) << "read " << 17 + i;
  EXPECT_EQ(m_->joy_count1, 16) << "the machine's count stops at 16";
  // Port 2 is independent: its own 16 bits.
  EXPECT_EQ(shift16(1, 0), kY);
  EXPECT_EQ(input_serial_read(m_.get(), 1), 1);
  // Ports beyond 2 and no machine read 1.
  EXPECT_EQ(input_serial_read(m_.get(), 2), 1);
  EXPECT_EQ(input_serial_read(nullptr, 0), 1);
}

TEST_F(InputTest, StrobeHighReadsLiveButtonBAndEdgesLatch) {
  m_->pad1 = kB;
  input_latch_write(m_.get(), 1);
  EXPECT_EQ(m_->joy_strobe, 1);
  EXPECT_EQ(input_serial_read(m_.get(), 0), 1);
  m_->pad1 = kY;  // B released while the strobe is held
  EXPECT_EQ(input_serial_read(m_.get(), 0), 0);
  EXPECT_EQ(input_serial_read(m_.get(), 0), 0) << "the strobe holds the shift position";
  EXPECT_EQ(m_->joy_count1, 0);
  // The falling write latches once more (now Y), a second 0 changes nothing.
  input_latch_write(m_.get(), 0);
  // A is pressed between the two zero writes. Had the second one latched too, shift16 would return
  // 0x0100 instead of the 0x0002 latched on the falling edge.
  m_->pad1 = kA;
  input_latch_write(m_.get(), 0);
  EXPECT_EQ(shift16(0, 0), kY);
}

TEST_F(InputTest, SeatTableForEveryConfiguration) {
  struct Row {
    bool mt1, mt2;
    // [port][line][select 1, select 0]
    int seat[2][2][2];
  } rows[] = {
      {false, false, {{{0, 0}, {-1, -1}}, {{1, 1}, {-1, -1}}}},
      {true, false, {{{0, 2}, {1, 3}}, {{4, 4}, {-1, -1}}}},
      {false, true, {{{0, 0}, {-1, -1}}, {{1, 3}, {2, 4}}}},
      {true, true, {{{0, 2}, {1, 3}}, {{4, 6}, {5, 7}}}},
  };
  // A plain port holds one seat and a multitap port four, so the rows give 1+1, 4+1, 1+4 and 4+4.
  const int counts[] = {2, 5, 5, 8};
  int i = 0;
  for (const Row &r : rows) {
    input_multitap_set(0, r.mt1);
    input_multitap_set(1, r.mt2);
    EXPECT_EQ(input_seat_count(), counts[i++]);
    for (int sel = 1; sel >= 0; --sel) {
      // Bit 6 is the select line of port 1 and bit 7 that of port 2, so 0xC0 and 0x00 switch both
      // ports together.
      input_set_iobit(m_.get(), sel ? 0xC0 : 0x00);
      for (int p = 0; p < 2; ++p)
        for (int l = 0; l < 2; ++l)
          EXPECT_EQ(input_line_seat(p, l), r.seat[p][l][sel ? 0 : 1])
              << "mt " << r.mt1 << r.mt2 << " select " << sel << " port " << p << " line " << l;
    }
  }
}

TEST_F(InputTest, MultitapOnPort2SerialPairsAndConnectedFlag) {
  input_multitap_set(1, true);
  // Every seat gets a different word, such as 0x202 for seat 1 and 0x505 for seat 4, so a read
  // from the wrong seat cannot match by chance.
  for (int s = 0; s < 8; ++s) input_set_pad(s, static_cast<uint16_t>(0x101 * (s + 1)) & 0xFFF);
  m_->pad1 = kX;  // a plain pad on port 1 still latches from the pads table
  // The table's seat 0 gets L while the machine's pad1 holds X, so the port 1 read further down
  // tells which of the two was latched.
  input_set_pad(0, kL);
  // Select line 1 ($4201 bit 7 set): $4017 shows seats 1 and 2.
  input_set_iobit(m_.get(), 0x80);
  EXPECT_EQ(input_read_rdio(), 0x80);
  strobe();
  uint16_t line0 = 0, line1 = 0;
  for (int i = 0; i < 16; ++i) {
    const uint8_t v = input_serial_read(m_.get(), 1);
    line0 = static_cast<uint16_t>(line0 | ((v & 1) << i));
    line1 = static_cast<uint16_t>(line1 | (((v >> 1) & 1) << i));
  }
  EXPECT_EQ(line0, g_input_ports.pads[1]);
  EXPECT_EQ(line1, g_input_ports.pads[2]);
  EXPECT_EQ(input_serial_read(m_.get(), 1), 3) << "17th read: both seats are connected";
  EXPECT_EQ(m_->joy_count2, 0) << "a multitap port does not move the machine's count";
  // Select line 0: the other pair, with its own counter from the same latch.
  input_set_iobit(m_.get(), 0x00);
  // No strobe comes between the two pairs. Seats 3 and 4 still read from their first bit, because
  // the sixteen reads before moved the counter of the other pair alone.
  line0 = line1 = 0;
  for (int i = 0; i < 16; ++i) {
    const uint8_t v = input_serial_read(m_.get(), 1);
    line0 = static_cast<uint16_t>(line0 | ((v & 1) << i));
    line1 = static_cast<uint16_t>(line1 | (((v >> 1) & 1) << i));
  }
  EXPECT_EQ(line0, g_input_ports.pads[3]);
  EXPECT_EQ(line1, g_input_ports.pads[4]);
  // Port 1 has a plain pad: seat 0 from the pads table, not the machine's pad1.
  EXPECT_EQ(shift16(0, 0), kL);
  // During the strobe a multitap port shows line 1 high and line 0 low.
  input_latch_write(m_.get(), 1);
  EXPECT_EQ(input_serial_read(m_.get(), 1), 2);
  // L is bit 10, so the B bit is clear and the plain port reads 0 while the strobe is high.
  EXPECT_EQ(input_serial_read(m_.get(), 0), kL & 1);
}

TEST_F(InputTest, ConnectedFlagReadsZeroForAnUnconnectedSeat) {
  // A seat whose flag is clear reports 0 on the 17th read.
  input_multitap_set(0, true);
  // Switching the multitap on marks seats 0 to 4 as connected, so the flag has to be cleared after
  // that call.
  g_input_ports.seat_connected[3] = 0;
  input_set_iobit(m_.get(), 0x00);  // port 1 select 0: seats 2 and 3
  strobe();
  // These reads use up the sixteen button bits of both lines, which puts the flags on the next
  // read.
  for (int i = 0; i < 16; ++i) input_serial_read(m_.get(), 0);
  EXPECT_EQ(input_serial_read(m_.get(), 0), 1) << "seat 2 connected, seat 3 not";
  EXPECT_EQ(input_serial_read(m_.get(), 0), 3) << "later reads give 1 on both lines";
}

TEST_F(InputTest, AutomaticReadBitOrder) {
  // The registers hold the pad word with its sixteen bits reversed. B, bit 0, becomes bit 15 and
  // shows as 0x80 in $4219; A, bit 8, becomes bit 7 and shows as 0x80 in $4218.
  struct Case {
    uint16_t pad;
    uint8_t r4218, r4219;
  } cases[] = {
      {kB, 0x00, 0x80},       {kY, 0x00, 0x40},      {kSelect, 0x00, 0x20},
      {kStart, 0x00, 0x10},   {kUp, 0x00, 0x08},     {kDown, 0x00, 0x04},
      {kLeft, 0x00, 0x02},    {kRight, 0x00, 0x01},  {kA, 0x80, 0x00},
      {kX, 0x40, 0x00},       {kL, 0x20, 0x00},      {kR, 0x10, 0x00},
  };
  input_set_iobit(m_.get(), 0xC0);  // multitap pairs: seats 0/1 and 4/5
  for (const Case &c : cases) {
    m_->pad1 = c.pad;
    m_->pad2 = c.pad;
    EXPECT_EQ(input_read_auto(m_.get(), 0x4218), c.r4218) << std::hex << c.pad;
    EXPECT_EQ(input_read_auto(m_.get(), 0x4219), c.r4219) << std::hex << c.pad;
    EXPECT_EQ(input_read_auto(m_.get(), 0x421A), c.r4218);
    EXPECT_EQ(input_read_auto(m_.get(), 0x421B), c.r4219);
    // The multitap path gives the same bytes after an automatic read.
    input_multitap_set(0, true);
    input_multitap_set(1, true);
    input_set_pad(0, c.pad);
    input_set_pad(4, c.pad);
    input_auto_read(m_.get());
    EXPECT_EQ(input_read_auto(m_.get(), 0x4218), c.r4218);
    EXPECT_EQ(input_read_auto(m_.get(), 0x4219), c.r4219);
    EXPECT_EQ(input_read_auto(m_.get(), 0x421A), c.r4218) << "port 2 line 0 is seat 4";
    // Both multitaps go off again so that the next case's first four reads take the plain path,
    // which follows pad1 and pad2 live.
    input_multitap_set(0, false);
    input_multitap_set(1, false);
  }
  // The address picks the half of the reversed word: 0x0001 turns into 0x8000, whose high byte
  // 0x80 belongs to $4219 and whose low byte 0x00 belongs to $4218.
  EXPECT_EQ(input_reverse_bits(0x0001, 0x4219), 0x80);
  EXPECT_EQ(input_reverse_bits(0x0001, 0x4218), 0x00);
  EXPECT_EQ(input_reverse_bits(0x8000, 0x4218), 0x01);
}

TEST_F(InputTest, AutoRegistersWithoutMultitapReadLivePads) {
  m_->pad1 = kB;
  EXPECT_EQ(input_read_auto(m_.get(), 0x4218), 0x00);
  EXPECT_EQ(input_read_auto(m_.get(), 0x4219), 0x80) << "before any automatic read";
  input_auto_read(m_.get());
  m_->pad1 = kB;
  EXPECT_EQ(input_read_auto(m_.get(), 0x4219), 0x80);
  m_->pad1 = 0;
  EXPECT_EQ(input_read_auto(m_.get(), 0x4219), 0x00) << "read live, not from the latch";
  m_->pad1 = 0xFFF;
  m_->pad2 = 0xFFF;
  for (uint16_t a = 0x421C; a <= 0x421F; ++a) EXPECT_EQ(input_read_auto(m_.get(), a), 0);
  // Without a machine the automatic registers give 0, whereas a serial read gives 1.
  EXPECT_EQ(input_read_auto(nullptr, 0x4219), 0);
}

TEST_F(InputTest, AutoRegistersWithMultitapWaitForFirstRead) {
  input_multitap_set(1, true);
  for (int s = 0; s < 8; ++s) input_set_pad(s, 0xFFF);
  // One multitap is enough to take both ports off the live path: $4218 and $4219 are 0 too,
  // although every seat has all its buttons held.
  for (uint16_t a = 0x4218; a <= 0x421F; ++a) EXPECT_EQ(input_read_auto(m_.get(), a), 0) << a;
  input_set_iobit(m_.get(), 0x80);
  input_set_pad(1, kB);
  input_set_pad(2, kA);
  input_auto_read(m_.get());
  EXPECT_EQ(g_input_ports.auto_valid, 1);
  EXPECT_EQ(input_read_auto(m_.get(), 0x421B), 0x80) << "port 2 line 0 = seat 1";
  EXPECT_EQ(input_read_auto(m_.get(), 0x421E), 0x80) << "port 2 line 1 = seat 2 (A)";
  EXPECT_EQ(input_read_auto(m_.get(), 0x421C), 0x00) << "port 1 has no line 1";
  EXPECT_EQ(input_read_auto(m_.get(), 0x421D), 0x00);
  // After the automatic read the serial counters of the pair in use sit at 16.
  EXPECT_EQ(m_->joy_count1, 16);
  EXPECT_EQ(m_->joy_count2, 16);
  EXPECT_EQ(input_serial_read(m_.get(), 0), 1);
  EXPECT_EQ(input_serial_read(m_.get(), 1), 3) << "17th bit: connected flags";
  // The other pair's counter stayed at 0.
  input_set_iobit(m_.get(), 0x00);
  EXPECT_EQ(input_serial_read(m_.get(), 1) & 1, g_input_ports.pads[3] & 1);
  // A reset forgets the results but keeps the multitap.
  input_reset();
  EXPECT_TRUE(input_multitap_get(1));
  EXPECT_EQ(input_read_auto(m_.get(), 0x421B), 0);
}

TEST_F(InputTest, MultitapSwitchingAndSeats) {
  EXPECT_EQ(input_seat_count(), 2);
  input_multitap_set(0, true);
  EXPECT_EQ(input_seat_count(), 5);
  // Switching a multitap on sets the flags of the seats now in use, but switching it off clears
  // none. The flags match the seat count again after input_reset, as the end of this test shows.
  for (int s = 0; s < 8; ++s) EXPECT_EQ(g_input_ports.seat_connected[s], s < 5 ? 1 : 0) << s;
  input_multitap_set(0, false);
  EXPECT_EQ(input_seat_count(), 2);
  for (int s = 2; s < 5; ++s) EXPECT_EQ(g_input_ports.seat_connected[s], 1) << "kept: " << s;
  input_multitap_set(2, true);  // no such port
  EXPECT_EQ(input_seat_count(), 2);
  EXPECT_FALSE(input_multitap_get(2));
  EXPECT_FALSE(input_multitap_get(-1));
  input_reset();
  for (int s = 0; s < 8; ++s) EXPECT_EQ(g_input_ports.seat_connected[s], s < 2 ? 1 : 0) << s;
}

TEST_F(InputTest, SetPadMasksAndIgnoresBadSeats) {
  input_set_pad(3, 0xFFFF);
  EXPECT_EQ(g_input_ports.pads[3], 0x0FFF);
  InputPorts before;
  // Comparing a copy of the whole structure also catches a bad seat number that writes into a
  // field next to the pads.
  std::memcpy(&before, &g_input_ports, sizeof before);
  input_set_pad(8, 0x123);
  input_set_pad(-1, 0x123);
  EXPECT_EQ(std::memcmp(&before, &g_input_ports, sizeof before), 0);
}

// Bits 6 and 7 are kept and the other six are dropped, so 0xFF reads back as 0xC0 and 0x3F as 0.
TEST_F(InputTest, IoBitsReadBackAt4213) {
  input_set_iobit(m_.get(), 0x40);
  EXPECT_EQ(input_read_rdio(), 0x40);
  input_set_iobit(m_.get(), 0xFF);
  EXPECT_EQ(input_read_rdio(), 0xC0);
  input_set_iobit(m_.get(), 0x3F);
  EXPECT_EQ(input_read_rdio(), 0x00);
}

TEST_F(InputTest, SaveBlockIs58BytesAndRoundTrips) {
  input_multitap_set(1, true);
  input_set_pad(2, 0xABC);
  input_set_iobit(m_.get(), 0x80);
  input_auto_read(m_.get());
  uint8_t buf[64];
  // The filler makes an overrun visible: byte 58, the first after the block, must still be 0xEE.
  std::memset(buf, 0xEE, sizeof buf);
  StateStream w = state_stream_mem_writer(buf, sizeof buf);
  input_serialize(&w);
  EXPECT_EQ(w.position, 58u);
  // Pads come first, two bytes per seat with the low byte leading, so seat 2 with 0xABC lies at
  // offset 4 as BC 0A.
  EXPECT_EQ(buf[4], 0xBC);
  EXPECT_EQ(buf[5], 0x0A);
  EXPECT_EQ(buf[25], 1) << "multitap on port 2";
  EXPECT_EQ(buf[27], 1) << "iobit[1]";
  EXPECT_EQ(buf[56], 1) << "auto_valid";
  EXPECT_EQ(buf[58], 0xEE);
  InputPorts saved;
  std::memcpy(&saved, &g_input_ports, sizeof saved);
  // The live state is changed before loading, so the comparison below passes only if the reader
  // really puts the saved values back. input_serialize works both ways, and the kind of stream
  // decides the direction.
  input_multitap_set(1, false);
  input_reset();
  StateStream r = state_stream_mem_reader(buf, 58);
  input_serialize(&r);
  EXPECT_EQ(std::memcmp(&saved, &g_input_ports, sizeof saved), 0);
  EXPECT_TRUE(input_multitap_get(1)) << "the block carries the multitap configuration";
  input_serialize(nullptr);  // no stream: nothing
}

TEST_F(InputTest, MultitapSwitchTexts) {
  struct Case {
    const char *text;
    bool ok;
    int mt1, mt2;
    const char *message;
  } cases[] = {
      {"both", true, 1, 1, "quillmoor: multitap port1=1 port2=1 (8 seats)\n"},
      {"off", true, 0, 0, "quillmoor: multitap port1=0 port2=0 (2 seats)\n"},
      {"port1", true, 1, 0, "quillmoor: multitap port1=1 port2=0 (5 seats)\n"},
      {"none", true, 0, 0, "quillmoor: multitap port1=0 port2=0 (2 seats)\n"},
      {"2", true, 0, 1, "quillmoor: multitap port1=0 port2=1 (5 seats)\n"},
      {"0", true, 0, 0, "quillmoor: multitap port1=0 port2=0 (2 seats)\n"},
      {"1", true, 1, 0, "quillmoor: multitap port1=1 port2=0 (5 seats)\n"},
      {"port2", true, 0, 1, "quillmoor: multitap port1=0 port2=1 (5 seats)\n"},
      {"8", true, 1, 1, "quillmoor: multitap port1=1 port2=1 (8 seats)\n"},
      {"Both", false, 1, 1,
       "SNES_MULTITAP=Both not understood (expected port1, port2, both, or off) — ignoring\n"},
      {"foo", false, 1, 1,
       "SNES_MULTITAP=foo not understood (expected port1, port2, both, or off) — ignoring\n"},
      {"", false, 1, 1, ""},
      {nullptr, false, 1, 1, ""},
  };
  // The setting carries over from row to row, so the order matters. "8" switches both multitaps
  // on, and the refused texts after it expect 1 and 1 because they must leave that alone. Matching
  // is case-sensitive, and an empty or absent text is refused without a message.
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    const bool ok = input_multitap_apply_switch(c.text);
    const std::string out = testing::internal::GetCapturedStderr();
    const char *label = c.text ? c.text : "(none)";
    EXPECT_EQ(ok, c.ok) << label;
    EXPECT_EQ(input_multitap_get(0), c.mt1 != 0) << label;
    EXPECT_EQ(input_multitap_get(1), c.mt2 != 0) << label;
    EXPECT_EQ(out, c.message) << label;
  }
}

// The once-only state lasts for the whole process and input_reset does not rearm it, so no test
// that runs earlier in this binary may call input_multitap_switch_once.
TEST_F(InputTest, MultitapSwitchReadOnceFromEnvironment) {
  setenv("SNES_MULTITAP", "8", 1);
  machine_switches_load();
  testing::internal::CaptureStderr();
  input_multitap_switch_once();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quillmoor: multitap port1=1 port2=1 (8 seats)\n");
  EXPECT_EQ(input_seat_count(), 8);
  // The multitaps are switched off by hand, so a second application of the switch would show as 5
  // seats instead of 2.
  input_multitap_set(0, false);
  input_multitap_set(1, false);
  setenv("SNES_MULTITAP", "port1", 1);
  machine_switches_load();
  testing::internal::CaptureStderr();
  input_multitap_switch_once();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "applied on the first call only";
  EXPECT_EQ(input_seat_count(), 2);
  // Clearing the variable is not enough, because the loaded copy would keep "port1" for later
  // tests until the switches are loaded again.
  unsetenv("SNES_MULTITAP");
  machine_switches_load();
}

}  // namespace
