// S-DD1: the decompressor's stages, round trips through a test-only
// compressor for every bitplane type and context mode, hand-worked streams,
// the registers, the memory controller and fold, the CPU streams, DMA
// interception inside the machine and the save block.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "coprocessors/sdd1.h"
#include "core/cpu_state.h"
#include "core/snes.h"
#include "sdd1_encoder.h"
#include "base/state_stream.h"

namespace {

// A chip over a 2 MiB ROM whose compressed data goes at $C0:0000 (ROM 0).
struct Chip {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x200000, 0);
  Sdd1 *s = nullptr;
  Chip() {
    s = sdd1_create(rom.data(), (uint32_t)rom.size(), nullptr, 0);
    sdd1_reset(s);
  }
  ~Chip() { sdd1_destroy(s); }
  void put(uint32_t offset, const std::vector<uint8_t> &bytes) {
    std::memcpy(rom.data() + offset, bytes.data(), bytes.size());
  }
  std::vector<uint8_t> decode(uint32_t addr24, uint32_t count) {
    std::vector<uint8_t> out(count ? count : 65536);
    sdd1_decompress(s, addr24, count, out.data());
    return out;
  }
};

TEST(Sdd1Stages, RunCountTable) {
  EXPECT_EQ(sdd1_run_count(0), 0);
  EXPECT_EQ(sdd1_run_count(1), 0);
  EXPECT_EQ(sdd1_run_count(2), 1);
  EXPECT_EQ(sdd1_run_count(3), 0);
  const uint8_t k2[4] = {3, 1, 2, 0};
  for (int j = 0; j < 4; j++) EXPECT_EQ(sdd1_run_count((uint8_t)(4 + j)), k2[j]) << j;
  EXPECT_EQ(sdd1_run_count(0x80), 127);
  EXPECT_EQ(sdd1_run_count(0xFF), 0);
  EXPECT_EQ(sdd1_run_count(0x81), 63);  // j = 1: reversal 64
  // Every entry of a length k is a permutation of 0 .. 2^k - 1.
  for (int k = 1; k < 8; k++) {
    std::vector<int> seen(1 << k, 0);
    for (int j = 0; j < (1 << k); j++) seen[sdd1_run_count((uint8_t)((1 << k) + j))]++;
    for (int v : seen) EXPECT_EQ(v, 1) << k;
  }
}

TEST(Sdd1Stages, EvolutionTransitions) {
  EXPECT_EQ(sdd1_evolution(0).mps_next, 25);
  EXPECT_EQ(sdd1_evolution(0).lps_next, 25);
  EXPECT_EQ(sdd1_evolution(1).lps_next, 1);
  EXPECT_EQ(sdd1_evolution(24).mps_next, 24);
  EXPECT_EQ(sdd1_evolution(24).code, 7);
  EXPECT_EQ(sdd1_evolution(25).code, 0);
  EXPECT_EQ(sdd1_evolution(32).code, 7);
  EXPECT_EQ(sdd1_evolution(32).lps_next, 22);
  EXPECT_EQ(sdd1_evolution(28).lps_next, 8);
  for (int s = 0; s <= 32; s++) {
    EXPECT_LE(sdd1_evolution(s).mps_next, 32);
    EXPECT_LE(sdd1_evolution(s).lps_next, 32);
    EXPECT_LE(sdd1_evolution(s).code, 7);
  }
}

TEST(Sdd1Stages, CodewordReadsAcrossBytes) {
  Chip c;
  c.put(0, {0x01, 0x80, 0xA5});
  uint32_t in = 0xC00000, bp = 7;
  // Bit 7 of the first byte is the escape; three more bits from the next.
  EXPECT_EQ(sdd1_read_codeword(c.s, &in, &bp, 3), 0xC0);
  EXPECT_EQ(in, 0xC00001u);
  EXPECT_EQ(bp, 3u);
  // A zero bit is a one-bit codeword.
  in = 0xC00002;
  bp = 1;
  EXPECT_EQ(sdd1_read_codeword(c.s, &in, &bp, 5) & 0x80, 0);
  EXPECT_EQ(bp, 2u);
  EXPECT_EQ(in, 0xC00002u);
  // Escape at bit 0 with n = 7: eight bits of one byte, then the next byte.
  in = 0xC00002;
  bp = 0;
  EXPECT_EQ(sdd1_read_codeword(c.s, &in, &bp, 7), 0xA5);
  EXPECT_EQ(in, 0xC00003u);
  EXPECT_EQ(bp, 0u);
  // Escape at bit 5 with n = 4: 3 bits here, 2 from the next byte.
  c.put(0x10, {0x07, 0xC0});
  in = 0xC00010;
  bp = 5;
  EXPECT_EQ(sdd1_read_codeword(c.s, &in, &bp, 4) & 0xF8, 0xF8);
  EXPECT_EQ(in, 0xC00011u);
  EXPECT_EQ(bp, 2u);
}

// Worked by hand from the model: a stream that starts with one LPS in
// context 0 flips that context's MPS, so the even bitplane's bits then come
// out as alternating ones.
TEST(Sdd1Decoder, HandWorkedStreams) {
  Chip c;
  for (uint8_t header : {0x08, 0x48, 0x88}) {
    c.put(0, std::vector<uint8_t>(64, 0));
    c.put(0, {header});
    const std::vector<uint8_t> out = c.decode(0xC00000, 4);
    EXPECT_EQ(out[0], 0xAA) << std::hex << (int)header;
    EXPECT_EQ(out[1], 0x00) << std::hex << (int)header;
  }
  c.put(0, {0xC8});
  EXPECT_EQ(c.decode(0xC00000, 1)[0], 0x55) << "type 3: the first bit is bit 0";
  // Nothing but MPS codewords: zeros, whatever the type and mode.
  for (uint8_t header : {0x00, 0x10, 0x20, 0x30, 0x40, 0x80, 0xC0, 0xF0}) {
    c.put(0, std::vector<uint8_t>(64, 0));
    c.put(0, {header});
    const std::vector<uint8_t> out = c.decode(0xC00000, 16);
    for (uint8_t b : out) EXPECT_EQ(b, 0) << std::hex << (int)header;
  }
}

TEST(Sdd1Decoder, RoundTripsEveryTypeAndContextMode) {
  std::mt19937 rng(1234);
  for (int type = 0; type < 4; type++) {
    for (int mode = 0; mode < 4; mode++) {
      for (int kind = 0; kind < 3; kind++) {
        for (uint32_t len : {1u, 2u, 17u, 300u, 4097u}) {
          std::vector<uint8_t> data(len);
          for (uint8_t &b : data) {
            const uint32_t r = rng();
            b = kind == 0 ? (uint8_t)r : kind == 1 ? (uint8_t)((r & 0xF00) ? 0 : r) : (uint8_t)(r & r >> 8 & r >> 16);
          }
          const std::vector<uint8_t> packed = sdd1test::encode(data, type, mode);
          Chip c;
          c.put(0x1000, packed);
          std::vector<uint8_t> out(len);
          const uint32_t end = sdd1_decompress(c.s, 0xC01000, len, out.data());
          ASSERT_EQ(out, data) << "type " << type << " mode " << mode << " kind " << kind << " len " << len;
          EXPECT_LE(end, 0xC01000u + packed.size());
          EXPECT_GE(end, 0xC01000u);
        }
      }
    }
  }
}

TEST(Sdd1Registers, ReadsWritesAndStreams) {
  Chip c;
  EXPECT_EQ(sdd1_read(c.s, 0x4804), 0);
  EXPECT_EQ(sdd1_read(c.s, 0x4807), 3);
  sdd1_write(c.s, 0x4804, 0xFF);
  EXPECT_EQ(sdd1_read(c.s, 0x4804), 0x8F);
  EXPECT_EQ(sdd1_mmc_translate(c.s, 0xC01234), 0xF01234u);
  EXPECT_EQ(sdd1_mmc_offset(c.s, 0xC01234), -1) << "beyond the 2 MiB ROM";
  EXPECT_EQ(sdd1_mmc_read(c.s, 0xC01234), 0);
  sdd1_write(c.s, 0x4808, 0x12);
  EXPECT_EQ(sdd1_read(c.s, 0x4808), 0);
  EXPECT_EQ(sdd1_read(c.s, 0x4802), 0);
  // $4801 with a bit $4800 lacks: no stream, no arming.
  sdd1_write(c.s, 0x4800, 0x01);
  sdd1_write(c.s, 0x4801, 0x02);
  EXPECT_EQ(c.s->streams[1].active, 0);
  sdd1_dma_arm(c.s, 1, 0xC00000, 16);
  EXPECT_FALSE(sdd1_dma_armed(c.s, 1));
  sdd1_write(c.s, 0x4801, 0x01);
  EXPECT_EQ(c.s->streams[0].active, 1);
  sdd1_write(c.s, 0x4801, 0x00);
  EXPECT_EQ(c.s->streams[0].active, 0);
}

TEST(Sdd1Map, BanksAndFold) {
  Chip c;
  c.rom[0x100000 + 0x2345] = 0x77;
  c.rom[0x000000 + 0x2345] = 0x11;
  EXPECT_EQ(sdd1_mmc_read(c.s, 0xC02345), 0x11);
  EXPECT_EQ(sdd1_mmc_read(c.s, 0xD02345), 0x77);
  sdd1_write(c.s, 0x4804, 0x01);
  EXPECT_EQ(sdd1_mmc_read(c.s, 0xC02345), 0x77);
  EXPECT_EQ(sdd1_mmc_offset(c.s, 0xC02345), 0x102345);
  // LoROM fold of $20-$3F by $4805 bit 7 and of $A0-$BF by $4807 bit 7.
  EXPECT_EQ(sdd1_lorom_offset(c.s, 0x20, 0x8000), 0x100000);
  EXPECT_EQ(sdd1_lorom_offset(c.s, 0xA0, 0x8000), 0x100000);
  sdd1_write(c.s, 0x4805, 0x81);
  EXPECT_EQ(sdd1_lorom_offset(c.s, 0x20, 0x8000), sdd1_lorom_offset(c.s, 0x00, 0x8000));
  EXPECT_EQ(sdd1_lorom_offset(c.s, 0x3F, 0x9234), 0x1F * 0x8000 + 0x1234);
  EXPECT_EQ(sdd1_lorom_offset(c.s, 0xA0, 0x8000), 0x100000) << "$A0-$BF follow $4807";
  sdd1_write(c.s, 0x4807, 0x83);
  EXPECT_EQ(sdd1_lorom_offset(c.s, 0xA0, 0x8000), 0);
  EXPECT_EQ(sdd1_lorom_offset(c.s, 0x00, 0x7FFF), -1);
  EXPECT_EQ(sdd1_lorom_offset(c.s, 0x40, 0x8000), -1);
  EXPECT_EQ(sdd1_read(c.s, 0x4805), 0x81);
}

TEST(Sdd1Streams, CpuReadsOfTheSourceServeTheStreamThenPlainRom) {
  Chip c;
  std::vector<uint8_t> data(40);
  for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 7);
  c.put(0x8000, sdd1test::encode(data, 3, 1));
  for (uint16_t r = 0x4322; r <= 0x4326; r++) {
    static const uint8_t v[5] = {0x00, 0x80, 0xC0, 40, 0};
    sdd1_dma_register_write(c.s, r, v[r - 0x4322]);
  }
  EXPECT_EQ(c.s->streams[2].address, 0xC08000u);
  EXPECT_EQ(c.s->streams[2].size, 40);
  uint8_t v = 0;
  EXPECT_FALSE(sdd1_cpu_read(c.s, 0xC08000, &v)) << "not enabled";
  sdd1_write(c.s, 0x4800, 0x04);
  sdd1_write(c.s, 0x4801, 0x04);
  for (size_t i = 0; i < data.size(); i++) {
    ASSERT_TRUE(sdd1_cpu_read(c.s, 0xC08000, &v)) << i;
    EXPECT_EQ(v, data[i]) << i;
  }
  EXPECT_EQ(sdd1_read(c.s, 0x4801), 0) << "the stream's bit is cleared at its end";
  EXPECT_FALSE(sdd1_cpu_read(c.s, 0xC08000, &v));
}

TEST(Sdd1State, SaveBlockRoundTripsAndALoadLeavesNoHalfStream) {
  Chip c;
  std::vector<uint8_t> data(64);
  for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i ^ 0x5A);
  c.put(0x8000, sdd1test::encode(data, 2, 3));
  sdd1_write(c.s, 0x4805, 0x81);
  sdd1_write(c.s, 0x4800, 0x01);
  sdd1_write(c.s, 0x4801, 0x01);
  sdd1_dma_register_write(c.s, 0x4302, 0x00);
  sdd1_dma_register_write(c.s, 0x4303, 0x80);
  sdd1_dma_register_write(c.s, 0x4304, 0xC0);
  sdd1_dma_register_write(c.s, 0x4305, 64);
  sdd1_dma_register_write(c.s, 0x4306, 0);
  uint8_t v = 0;
  for (int i = 0; i < 10; i++) ASSERT_TRUE(sdd1_cpu_read(c.s, 0xC08000, &v));
  sdd1_dma_arm(c.s, 3, 0xC12345, 0);  // bit 3 not enabled: nothing
  c.s->channels[5].armed = 1;
  c.s->channels[5].source = 0xC12345;
  c.s->channels[5].input = 0xC12350;
  c.s->channels[5].remaining = 300;

  StateStream measure = state_stream_mem_writer(nullptr, 0);
  sdd1_serialize(c.s, &measure);
  EXPECT_EQ(measure.position, kSdd1StateSize);
  std::vector<uint8_t> block(kSdd1StateSize);
  StateStream w = state_stream_mem_writer(block.data(), block.size());
  sdd1_serialize(c.s, &w);
  EXPECT_EQ(block[3], 0x81);
  EXPECT_EQ(block[6 + 14 * 5], 1);
  EXPECT_EQ(block[6 + 14 * 5 + 5], 0x50);

  // Read further, then go back to the state.
  for (int i = 0; i < 5; i++) ASSERT_TRUE(sdd1_cpu_read(c.s, 0xC08000, &v));
  StateStream r = state_stream_mem_reader(block.data(), block.size());
  sdd1_serialize(c.s, &r);
  ASSERT_FALSE(r.failed);
  EXPECT_EQ(c.s->map[1], 0x81);
  EXPECT_EQ(c.s->channels[5].input, 0xC12350u);
  EXPECT_EQ(c.s->channels[5].remaining, 300u);
  EXPECT_TRUE(sdd1_dma_armed(c.s, 5)) << "armed, not yet decoded: decodes from its input";
  std::vector<uint8_t> again(kSdd1StateSize);
  StateStream w2 = state_stream_mem_writer(again.data(), again.size());
  sdd1_serialize(c.s, &w2);
  EXPECT_EQ(again, block);
  // The stream starts over from its first byte: no half-stream bytes.
  for (size_t i = 0; i < data.size(); i++) {
    ASSERT_TRUE(sdd1_cpu_read(c.s, 0xC08000, &v)) << i;
    ASSERT_EQ(v, data[i]) << i;
  }
  // A channel whose transfer was under way (decoded, bytes left) is dropped,
  // and the next DMA from the source decodes from the start.
  sdd1_write(c.s, 0x4800, 0x01);
  sdd1_write(c.s, 0x4801, 0x01);
  sdd1_dma_arm(c.s, 0, 0xC08000, 64);
  for (int i = 0; i < 20; i++) sdd1_dma_read(c.s, 0);
  sdd1_serialize(c.s, &(w = state_stream_mem_writer(block.data(), block.size())));
  r = state_stream_mem_reader(block.data(), block.size());
  sdd1_serialize(c.s, &r);
  EXPECT_FALSE(sdd1_dma_armed(c.s, 0));
  sdd1_write(c.s, 0x4801, 0x01);
  sdd1_dma_arm(c.s, 0, 0xC08000, 64);
  for (size_t i = 0; i < data.size(); i++) ASSERT_EQ(sdd1_dma_read(c.s, 0), data[i]) << i;
  EXPECT_EQ(sdd1_read(c.s, 0x4801), 0);
}

// DMA inside the machine: an S-DD1 cartridge decompresses a size-0 transfer
// (65,536 bytes) into VRAM and clears the channel's bit; the same DMA again
// then reads plain ROM through the memory controller.
class Sdd1MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_state_init(&g_cpu, g_ram);
    s_ = snes_create(g_ram);
    ASSERT_NE(s_, nullptr);
    rom_.assign(0x200000, 0);
    std::vector<uint8_t> data(65536);
    std::mt19937 rng(7);
    for (uint8_t &b : data) b = (uint8_t)((rng() & 3) == 0 ? rng() : 0);
    data_ = data;
    const std::vector<uint8_t> packed = sdd1test::encode(data, 0, 2);
    ASSERT_LT(packed.size(), 0x40000u);
    std::memcpy(rom_.data() + 0x140000, packed.data(), packed.size());
    ASSERT_TRUE(cart_load(&s_->cart, kCartSdd1, rom_.data(), (int32_t)rom_.size(), 0));
    ASSERT_NE(s_->cart.coproc, nullptr);
    ASSERT_STREQ(s_->cart.roles->name, "sdd1");
    snes_reset(s_, true);
  }
  void TearDown() override { snes_destroy(s_); }
  void reg(uint32_t addr, uint8_t v) { snes_write(s_, addr, v); }
  void dma_to_vram() {
    reg(0x002115, 0x80);
    reg(0x002116, 0x00);
    reg(0x002117, 0x00);
    reg(0x004300, 0x01);
    reg(0x004301, 0x18);
    reg(0x004302, 0x00);
    reg(0x004303, 0x00);
    reg(0x004304, 0xD4);  // $D4:0000: window $D0-$DF, map 1, ROM $140000
    reg(0x004305, 0x00);
    reg(0x004306, 0x00);
    reg(0x00420B, 0x01);
  }
  uint8_t vram_byte(uint32_t i) const {
    const uint16_t w = s_->ppu.vram[i >> 1];
    return (uint8_t)((i & 1) ? w >> 8 : w);
  }
  Snes *s_ = nullptr;
  std::vector<uint8_t> rom_, data_;
};

TEST_F(Sdd1MachineTest, SizeZeroTransferDecompresses65536BytesAndClearsTheBit) {
  EXPECT_EQ(cart_read(&s_->cart, 0x00, 0x4805), 1);
  reg(0x004800, 0x01);
  reg(0x004801, 0x01);
  dma_to_vram();
  EXPECT_EQ(cart_read(&s_->cart, 0x00, 0x4801), 0);
  for (uint32_t i = 0; i < 65536; i++) ASSERT_EQ(vram_byte(i), data_[i]) << i;
  // Again without writing $4801: plain ROM through the memory controller.
  dma_to_vram();
  for (uint32_t i = 0; i < 4096; i++) ASSERT_EQ(vram_byte(i), rom_[0x140000 + i]) << i;
}

TEST_F(Sdd1MachineTest, CartridgeMappingThroughTheChip) {
  rom_[0x100000] = 0x42;
  s_->cart.rom[0x100000] = 0x42;
  s_->cart.rom[0x000000] = 0x24;
  EXPECT_EQ(cart_read(&s_->cart, 0xD0, 0x0000), 0x42);
  EXPECT_EQ(cart_read(&s_->cart, 0x20, 0x8000), 0x42);
  reg(0x004805, 0x81);
  EXPECT_EQ(cart_read(&s_->cart, 0x20, 0x8000), 0x24) << "folded onto bank $00";
  uint8_t *p = cart_rom_pointer(&s_->cart, 0x20, 0x8000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 0x24);
  p = cart_rom_pointer(&s_->cart, 0xD0, 0x0000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 0x42);
  // A CPU stream below $8000 of banks $C0-$FF is never served.
  for (uint16_t r = 0x4302; r <= 0x4306; r++) {
    static const uint8_t v[5] = {0x00, 0x00, 0xD4, 4, 0};
    reg(r, v[r - 0x4302]);
  }
  reg(0x004800, 0x01);
  reg(0x004801, 0x01);
  EXPECT_EQ(cart_read(&s_->cart, 0xD4, 0x0000), s_->cart.rom[0x140000]);
  EXPECT_EQ(cart_read(&s_->cart, 0x00, 0x4801), 1);
}

}  // namespace
