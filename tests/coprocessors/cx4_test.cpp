// Cx4 on a chip driven directly: the computed data ROM and its file check,
// the status byte, the clock, the arithmetic flags, shifts, the register
// file, the bus, the vectors and the save block.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "coprocessors/cx4.h"
#include "base/digest.h"
#include "base/state_stream.h"
#include "support/test_support.h"

namespace {

// A chip over a 64 KiB ROM whose first bytes hold a program (bus $00:8000,
// the cache base), with 8 KiB of SRAM.
struct Chip {
  // The chip reads and writes these buffers in place, so a test may change a byte after
  // construction, but must not resize them.
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000, 0);
  std::vector<uint8_t> sram = std::vector<uint8_t>(0x2000, 0);
  Cx4 *x = nullptr;
  // Passing false for data_rom leaves the table unset and its ready flag clear, for the tests of
  // loading and of the RDROM warning.
  explicit Chip(const std::vector<uint16_t> &program = {}, bool data_rom = true) {
    for (size_t i = 0; i < program.size(); i++) {
      // Instruction words are stored low byte first, so word i takes ROM bytes 2i and 2i + 1.
      rom[i * 2] = (uint8_t)program[i];
      rom[i * 2 + 1] = (uint8_t)(program[i] >> 8);
    }
    x = cx4_create(rom.data(), (uint32_t)rom.size(), sram.data(), (uint32_t)sram.size());
    if (data_rom) {
      cx4_synthesize_data_rom(x->data_rom);
      x->data_rom_ready = 1;
    }
    // The program base is a 24-bit address written low byte first: $00, $80, $00 give $00:8000,
    // which is ROM offset 0.
    cx4_write(x, 0x7F49, 0x00);
    cx4_write(x, 0x7F4A, 0x80);
    cx4_write(x, 0x7F4B, 0x00);
  }
  ~Chip() { cx4_destroy(x); }
  // Starts the program at PC 0 and runs the chip for a guest millisecond.
  void run(uint8_t pc = 0) {
    // The page is set to 0 first, because the write to $7F4F is what starts a halted chip.
    cx4_write(x, 0x7F4D, 0);
    cx4_write(x, 0x7F4E, 0);
    cx4_write(x, 0x7F4F, pc);
    // cx4_run_until takes an absolute time, so the clock accumulates and a second run() gets a
    // millisecond of its own.
    now += 21477;
    cx4_run_until(x, now);
  }
  uint64_t now = 0;
};

constexpr uint16_t kHalt = 0xFC00;

TEST(Cx4DataRom, ClosedFormEdgesAndTheWholeTable) {
  uint32_t e[1024];
  cx4_synthesize_data_rom(e);
  // Entry k of the first part is 2^23 / k. Entry 0 has no quotient and holds all ones.
  EXPECT_EQ(e[0], 0xFFFFFFu);
  EXPECT_EQ(e[1], 0x800000u);
  // 2^23 / 255 is 32896.50, cut to 32896 = $8080: the fraction is dropped.
  EXPECT_EQ(e[255], 0x008080u);
  EXPECT_EQ(e[256], 0u);
  EXPECT_EQ(e[257], 0x100000u);
  EXPECT_EQ(e[260], 0x200000u) << "sqrt(4 x 2^40)";
  EXPECT_EQ(e[512], 0u);
  // Entry 64 of 128 stands for half of 90 degrees: 0.70710678 x 2^24, cut to a whole number, is
  // $B504F3.
  EXPECT_EQ(e[512 + 64], 0xB504F3u) << "sin 45 degrees";
  EXPECT_EQ(e[640 + 64], 0x2AAAAAu) << "asin 1/2 scaled by 2^24 / pi";
  // The tangent is scaled by 2^16: 0.41421 x 65536 is 27145.9, again cut and not rounded.
  EXPECT_EQ(e[768 + 32], 27145u) << "tan 22.5 degrees";
  EXPECT_EQ(e[768 + 64], 0x010000u);
  // 1.0 x 2^24 would need a 25th bit, so the entry is held at the largest 24-bit value.
  EXPECT_EQ(e[896], 0xFFFFFFu) << "cos 0 limited to 24 bits";
  for (uint32_t v : e) EXPECT_LE(v, 0xFFFFFFu);
  // The checksum runs over three bytes per entry, low byte first, so it does not depend on the
  // host's byte order.
  uint8_t bytes[3072];
  for (int k = 0; k < 1024; k++) {
    bytes[k * 3] = (uint8_t)e[k];
    bytes[k * 3 + 1] = (uint8_t)(e[k] >> 8);
    bytes[k * 3 + 2] = (uint8_t)(e[k] >> 16);
  }
  // Recorded from this synthesis; a change in the closed forms or in the
  // platform's libm shows here.
  EXPECT_EQ(digest_crc32(bytes, sizeof bytes), 0xb6e76a6au);
}

// ---- the data-ROM file ----

class Cx4DataRomFile : public testing::Test {
 protected:
  // Works in an empty temporary directory because the firmware names are looked up relative to the
  // current one; a cx4.rom in the tester's own directory would change the log.
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    dir_ = qmtest::make_temp_dir("cx4rom");
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    unsetenv("QUILLMOOR_CX4_ROM");
    cx4_synthesize_data_rom(table_);
    // Builds a matching file image: entry k occupies bytes 3k to 3k + 2, low byte first, 3,072
    // bytes in all.
    for (int k = 0; k < 1024; k++) {
      good_.push_back((uint8_t)table_[k]);
      good_.push_back((uint8_t)(table_[k] >> 8));
      good_.push_back((uint8_t)(table_[k] >> 16));
    }
  }
  // Goes back to the old directory, since the working directory is shared by all tests of the
  // process.
  void TearDown() override {
    unsetenv("QUILLMOOR_CX4_ROM");
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
  }
  // `chosen` is the QUILLMOOR_CX4_ROM setting the machine hands over.
  std::string load(const char *path = nullptr, const char *chosen = nullptr) {
    // Returns what one load logged. The load must report 1 even when a file is refused, because
    // the synthesized table then serves. The same chip is kept, so a test may load repeatedly.
    testing::internal::CaptureStderr();
    EXPECT_EQ(cx4_load_firmware(chip_.x, chosen, path), 1);
    return testing::internal::GetCapturedStderr();
  }
  std::string old_cwd_, dir_;
  uint32_t table_[1024];
  std::vector<uint8_t> good_;
  // Created without a data ROM, so that the table the tests see comes from cx4_load_firmware.
  Chip chip_{{}, false};
};

const char kSynthesized[] =
    "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is required)\n";

TEST_F(Cx4DataRomFile, NoFileIsFine) {
  EXPECT_EQ(load(), kSynthesized);
  EXPECT_EQ(chip_.x->data_rom_ready, 1u);
  EXPECT_EQ(chip_.x->data_rom[1], 0x800000u);
  // Without a chip there is nothing to fill, and the call reports 0.
  EXPECT_EQ(cx4_load_firmware(nullptr, nullptr, nullptr), 0);
}

TEST_F(Cx4DataRomFile, ShortFileIsRefusedLongOneComparedOnItsStart) {
  // One byte short of 1,024 x 3. A refused file counts as absent, so the usual synthesis message
  // follows the refusal.
  std::vector<uint8_t> shortfile(good_.begin(), good_.begin() + 3071);
  ASSERT_TRUE(qmtest::write_file("cx4.rom", shortfile.data(), shortfile.size()));
  EXPECT_EQ(load(), "[cx4] cx4.rom is 3071 bytes, expected 3072 \xE2\x80\x94 ignoring\n" + std::string(kSynthesized));
  std::vector<uint8_t> longfile = good_;
  // Only the first 3,072 bytes are compared, so the $EE padding after them causes no mismatch.
  longfile.resize(4000, 0xEE);
  ASSERT_TRUE(qmtest::write_file("cx4.rom", longfile.data(), longfile.size()));
  EXPECT_EQ(load(), "[cx4] data ROM synthesis VERIFIED bit-exact against cx4.rom (1024/1024)\n");
}

TEST_F(Cx4DataRomFile, DifferingFileWins) {
  std::vector<uint8_t> file = good_;
  // Flips the lowest bit of entry 10.
  file[10 * 3] ^= 1;
  // Replaces the top byte of entry 700. Both changes must really alter their entries, as the
  // message expects a count of 2 with entry 10 as the first.
  file[700 * 3 + 2] = 0x12;
  ASSERT_TRUE(qmtest::write_file("cx4.data.rom", file.data(), file.size()));
  char expect[1024];
  snprintf(expect, sizeof expect,
           "\n[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] 2 of 1024 synthesized entries differ from cx4.data.rom (first "
           "at 10:\n[cx4] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n[cx4] This means the "
           "closed-form model is wrong on this platform's\n[cx4] libm \xE2\x80\x94 please report it; see "
           "tests/test_cx4_datarom.\n\n",
           table_[10], table_[10] ^ 1);
  EXPECT_EQ(load(), expect);
  EXPECT_EQ(chip_.x->data_rom[10], table_[10] ^ 1);
  // The low 16 bits stay as synthesized and the top byte is the file's.
  EXPECT_EQ(chip_.x->data_rom[700], (table_[700] & 0xFFFF) | 0x120000);
  EXPECT_EQ(chip_.x->data_rom[11], table_[11]);
}

TEST_F(Cx4DataRomFile, SearchOrder) {
  ASSERT_EQ(mkdir("firmware", 0755), 0);
  ASSERT_EQ(mkdir("games", 0755), 0);
  // The directory of the cartridge comes last in the search, so this file is found only while no
  // other exists.
  ASSERT_TRUE(qmtest::write_file("games/cx4.rom", good_.data(), good_.size()));
  EXPECT_NE(load("games/cart.sfc").find("against games/cx4.rom"), std::string::npos);
  // Listed from lowest to highest priority. Earlier files stay in place, so each pass shows that
  // the new name wins over all those before it.
  const char *names[] = {"firmware/cx4.rom", "cx4.data.rom", "cx4.rom"};
  for (const char *n : names) {
    ASSERT_TRUE(qmtest::write_file(n, good_.data(), good_.size()));
    EXPECT_EQ(load("games/cart.sfc"),
              std::string("[cx4] data ROM synthesis VERIFIED bit-exact against ") + n + " (1024/1024)\n");
  }
  ASSERT_TRUE(qmtest::write_file("mine.bin", good_.data(), good_.size()));
  EXPECT_EQ(load(nullptr, "mine.bin"), "[cx4] data ROM synthesis VERIFIED bit-exact against mine.bin (1024/1024)\n");
  // A chosen file of the wrong size is refused, and the load then goes on with the ordinary
  // search, which finds cx4.rom.
  std::vector<uint8_t> tiny(5, 0);
  ASSERT_TRUE(qmtest::write_file("tiny.bin", tiny.data(), tiny.size()));
  EXPECT_EQ(load(nullptr, "tiny.bin"), "[cx4] tiny.bin is 5 bytes, expected 3072 \xE2\x80\x94 ignoring\n"
                    "[cx4] data ROM synthesis VERIFIED bit-exact against cx4.rom (1024/1024)\n");
}

// ---- status, start and clock ----

TEST(Cx4Control, StatusAfterResetAndAfterAStart) {
  Chip c({0x0800});  // JMP 0: runs for ever
  EXPECT_EQ(cx4_read(c.x, 0x7F53), 0x00);
  EXPECT_EQ(cx4_read(c.x, 0x6F5E), 0x00) << "also at $6Fxx";
  c.run();
  EXPECT_EQ(cx4_read(c.x, 0x7F53), 0x40) << "running, I clear";
  EXPECT_EQ(cx4_read(c.x, 0x7F58), 0x00);
  EXPECT_EQ(cx4_read(c.x, 0x7F5A), 0x00);
  // Writing $7F4F while the program runs changes only the start PC.
  cx4_write(c.x, 0x7F4D, 0x12);
  cx4_write(c.x, 0x7F4F, 0x34);
  EXPECT_EQ(cx4_read(c.x, 0x7F4F), 0x34);
  EXPECT_EQ(c.x->pb, 0);
  // The one-word loop leaves the PC at 0, or at 1 if the chip stopped between fetch and jump. Had
  // the write restarted the program, it would be near $34.
  EXPECT_LE(c.x->pc, 1);
  // $7F53 stops it.
  cx4_write(c.x, 0x7F53, 0);
  EXPECT_EQ(cx4_read(c.x, 0x7F53), 0x00);
  // Suspend: enable with its duration; $7F5D ends it.
  cx4_write(c.x, 0x7F57, 0);
  // The register address selects the duration: $7F57 gives 64, while $7F55, used in the clock test
  // below, gives 0.
  EXPECT_EQ(c.x->suspend_duration, 64);
  EXPECT_EQ(cx4_read(c.x, 0x7F53), 0x01);
  cx4_write(c.x, 0x7F5D, 0);
  EXPECT_EQ(cx4_read(c.x, 0x7F53), 0x00);
}

TEST(Cx4Control, HaltRaisesTheLineUnlessDisabled) {
  Chip c({kHalt});
  // Bit 0 set disables the IRQ. It is written before the start, since HALT looks at it when it
  // executes.
  cx4_write(c.x, 0x7F51, 1);
  c.run();
  EXPECT_TRUE(c.x->halt);
  EXPECT_FALSE(cx4_irq_pending(c.x)) << "HALT with the IRQ disabled";
  cx4_write(c.x, 0x7F51, 0);
  c.run();
  EXPECT_TRUE(cx4_irq_pending(c.x));
  EXPECT_EQ(cx4_read(c.x, 0x7F53), 0x02);
  // The status flag and the interrupt line are separate: this write clears the flag alone, and the
  // line needs $7F51.
  cx4_write(c.x, 0x7F5E, 0);
  EXPECT_EQ(cx4_read(c.x, 0x7F53), 0x00) << "$7F5E clears I";
  EXPECT_TRUE(cx4_irq_pending(c.x)) << "but the line stays";
  cx4_write(c.x, 0x7F51, 1);
  EXPECT_FALSE(cx4_irq_pending(c.x)) << "$7F51 bit 0 clears the line";
  EXPECT_FALSE(cx4_irq_pending(nullptr));
}

TEST(Cx4Clock, IdleChipBanksNoTimeAndTheRemainderIsCarried) {
  Chip c({kHalt});
  // An hour of master clock in one call. An idle chip must drop this time, or it would run an
  // hour's worth of cycles at its next start.
  cx4_run_until(c.x, 21477272ull * 3600);
  EXPECT_EQ(c.x->pending_cycles, 0) << "halted and idle: nothing owed";
  // Sets the time back to 0, so that the next two calls advance by exactly one master cycle each.
  c.x->clock_stamp = 0;
  c.x->clock_remainder = 0;
  cx4_write(c.x, 0x7F55, 0);  // suspended with duration 0: stays busy waiting
  cx4_run_until(c.x, 1);
  // Each master cycle adds 20,000,000 to the remainder, and a chip cycle falls due once it reaches
  // 21,477,272. After one master cycle none is due.
  EXPECT_EQ(c.x->clock_remainder, 20000000u) << "one master cycle is 20/21.48 of a chip cycle";
  EXPECT_EQ(c.x->pending_cycles, 0);
  cx4_run_until(c.x, 2);
  // 40,000,000 - 21,477,272 leaves 18,522,728 carried over, so no fraction is lost between calls.
  EXPECT_EQ(c.x->clock_remainder, 20000000u * 2 - 21477272u);
  EXPECT_EQ(c.x->pending_cycles, 0) << "the owed cycle was spent waiting";
  // Re-based to the master clock at reset.
  uint64_t master = 21477272ull * 600;
  // The source already stands at 600 seconds. Reset must take that as the new starting point, or
  // the next run would try to catch up on all of it.
  c.x->clock_source = &master;
  cx4_reset(c.x);
  EXPECT_EQ(c.x->clock_stamp, master);
}

// ---- arithmetic ----

TEST(Cx4Alu, SubtractionOverflowIsFormedAsForAnAddition) {
  struct SubCase {
    uint32_t x, y, r;
    uint8_t n, z, c, v;
  };
  // C is 1 when there is no borrow. V is set when both operands have the same sign and the result
  // has the other: 0 - 1 gives $FFFFFF from two positive operands, so V is 1.
  const SubCase cases[] = {
      {0x000000, 0x000001, 0xFFFFFF, 1, 0, 0, 1},  // no signed overflow, V set by the rule
      {0x800000, 0x000001, 0x7FFFFF, 0, 0, 1, 0},  // signed overflow, V clear by the rule
      {0x123456, 0x123456, 0x000000, 0, 1, 1, 0},
      {0x000005, 0x000003, 0x000002, 0, 0, 1, 0},
      {0x7FFFFF, 0xFFFFFF, 0x800000, 1, 0, 0, 0},
  };
  for (const SubCase &t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.x << " - " << t.y);
    Chip c;
    // Called directly, without a program, so the flags seen are those of this one subtraction.
    EXPECT_EQ(cx4_sub(c.x, t.x, t.y), t.r);
    EXPECT_EQ(c.x->n, t.n);
    EXPECT_EQ(c.x->z, t.z);
    EXPECT_EQ(c.x->c, t.c);
    EXPECT_EQ(c.x->v, t.v);
  }
}

TEST(Cx4Alu, AddCompareAndSkip) {
  // $FFFFFF + 1 and $7FFFFF + 1; a compare with SKIP; a compare with a jump.
  Chip c({0x6060, 0x8401, 0xE062,  // A = GPR0 ; A += 1 ; GPR2 = A
          0x6061, 0x8401, 0xE063,  // A = GPR1 ; A += 1 ; GPR3 = A
          0x6405, 0x4C05,          // A = 5 ; CMP 5 - A: Z set, A kept
          0x2601,                  // SKIP if Z = 1
          0x6477,                  // skipped
          0xE064,                  // GPR4 = A
          0x6403, 0x4D01,          // A = 3 ; CMP 1 - (A << 1) = 1 - 6: borrow
          0x1410,                  // JMP if N is set to $10
          kHalt, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0,
          0x64EE, 0xE065, kHalt});  // $10
  // Loads GPR0 with $FFFFFF and GPR1 with $7FFFFF through the register window, three bytes each,
  // low byte first.
  cx4_write(c.x, 0x7F80, 0xFF);
  cx4_write(c.x, 0x7F81, 0xFF);
  cx4_write(c.x, 0x7F82, 0xFF);
  cx4_write(c.x, 0x7F83, 0xFF);
  cx4_write(c.x, 0x7F84, 0xFF);
  cx4_write(c.x, 0x7F85, 0x7F);
  c.run();
  // $FFFFFF + 1 wraps to 0 within 24 bits.
  EXPECT_EQ(c.x->gpr[2], 0u);
  EXPECT_EQ(c.x->gpr[3], 0x800000u);
  EXPECT_EQ(c.x->gpr[4], 5u) << "the SKIP passed over the load";
  // A jump not taken would meet the HALT right after it, and GPR5 would never receive $EE.
  EXPECT_EQ(c.x->gpr[5], 0xEEu) << "the conditional jump was taken";
  EXPECT_EQ(c.x->c, 0) << "1 - 6 borrows";
  EXPECT_EQ(c.x->a, 0xEEu);
}

TEST(Cx4Alu, ShiftCountsOfTwentyFourAndAbove) {
  struct ShiftCase {
    uint16_t op;  // immediate form
    uint32_t a;
    unsigned count;
    uint32_t r;
  };
  // A count of 24 still shifts: ASR fills with the sign, LSR and SHL leave 0, and ROR makes a full
  // turn back to the start. ROR by 4 moves the low digit to the top, so $123456 becomes $612345.
  const ShiftCase cases[] = {
      {0xCC00, 0x800000, 24, 0xFFFFFF}, {0xCC00, 0x400000, 24, 0x000000}, {0xCC00, 0x800000, 4, 0xF80000},
      {0xC400, 0x800000, 24, 0x000000}, {0xC400, 0x800000, 4, 0x080000}, {0xD400, 0x123456, 24, 0x123456},
      {0xD400, 0x123456, 4, 0x612345},  {0xDC00, 0x123456, 24, 0x000000}, {0xDC00, 0x123456, 4, 0x234560},
  };
  for (const ShiftCase &t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.op << " of " << t.a << " by " << std::dec << t.count);
    // The program loads A from GPR0, shifts it by the count in the low bits of the opcode, and
    // stores it in GPR1.
    Chip c({0x6060, (uint16_t)(t.op | t.count), 0xE061, kHalt});
    c.x->gpr[0] = t.a;
    c.run();
    EXPECT_EQ(c.x->gpr[1], t.r);
  }
  for (uint16_t op : {0xC400, 0xCC00, 0xD400, 0xDC00}) {
    // Counts from 25 to 31 fit the five-bit field but exceed the register width; all four shifts
    // then leave A unchanged.
    for (unsigned count = 25; count <= 31; count++) {
      SCOPED_TRACE(testing::Message() << std::hex << op << " by " << std::dec << count);
      Chip imm({0x6060, (uint16_t)(op | count), 0xE061, kHalt});
      imm.x->gpr[0] = 0x812345;
      imm.run();
      EXPECT_EQ(imm.x->gpr[1], 0x812345u);
      // The register form takes the count from a register, AND 31.
      Chip reg({0x6060, (uint16_t)((op - 0x400) | 0x62), 0xE061, kHalt});
      reg.x->gpr[0] = 0x812345;
      // Adds 32 so that the mask matters: 57 AND 31 is 25, which is one of the counts that shift
      // nothing.
      reg.x->gpr[2] = 32 + count;
      reg.run();
      EXPECT_EQ(reg.x->gpr[1], 0x812345u);
    }
  }
}

// ---- register file, bus, data ROM reads ----

TEST(Cx4Registers, ConstantsGprWindowAndBusRead) {
  Chip c({0x6480, 0xDC08, 0xE013,  // MAR = $8000
          0x602E, 0x1C00, 0x6003,  // bus read of MAR into MDR ; WAIT ; A = MDR
          0xE060,                  // GPR0 = A
          0x7401, 0x6008, 0xE061,  // RDROM 1 ; GPR1 = ROM
          0x6055, 0xE062,          // GPR2 = constant $55
          0x6050, 0xE063,          // GPR3 = register $50 (0)
          kHalt});
  // A value other than 0, so the 0 expected below proves that the program wrote GPR3.
  c.x->gpr[3] = 7;
  c.run();
  // The first program word is $6480, stored low byte first, so the bus read at $8000 finds $80.
  EXPECT_EQ(c.x->gpr[0], 0x80u) << "the first ROM byte (the program's own)";
  EXPECT_EQ(c.x->gpr[1], 0x800000u);
  EXPECT_EQ(c.x->gpr[2], 0xFFFF00u);
  EXPECT_EQ(c.x->gpr[3], 0u);
  const uint32_t consts[15] = {0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0x800000, 0x7FFFFF, 0x008000,
                               0x007FFF, 0xFF7FFF, 0xFFFF7F, 0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};
  for (int r = 0; r < 15; r++) EXPECT_EQ(cx4_register_read(c.x, (uint8_t)(0x51 + r)), consts[r]);
  // GPR bytes through the window: $7F80 + 3n + byte, mirrored at $7FC0.
  c.x->gpr[5] = 0xABCDEF;
  // Offset 15 is 3 x 5 + 0, the low byte of GPR5. The next two reads take offsets 16 and 17
  // through the mirror and through $6Fxx.
  EXPECT_EQ(cx4_read(c.x, 0x7F8F), 0xEF);
  EXPECT_EQ(cx4_read(c.x, 0x7FD0), 0xCD);
  EXPECT_EQ(cx4_read(c.x, 0x6F91), 0xAB);
  cx4_write(c.x, 0x7FEF, 0x12);
  // $7FEF is offset 47 of the mirror, 3 x 15 + 2, so the byte lands on top of GPR15.
  EXPECT_EQ(c.x->gpr[15], 0x120000u);
  // Offset 48 is the first one past GPR15's last byte.
  EXPECT_EQ(cx4_read(c.x, 0x7FB0), 0x00) << "outside the register window";
}

TEST(Cx4Registers, RdromBeforeTheDataRomWarnsOnce) {
  Chip c({0x7401, 0x7402, kHalt}, false);
  testing::internal::CaptureStderr();
  // Two runs of two RDROM instructions make four early reads, yet the message may appear once
  // only.
  c.run();
  c.run();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[cx4] RDROM executed before the HG51B S169 data ROM was initialized \xE2\x80\x94\n"
            "[cx4] every result derived from it will be wrong (reading zeros).\n"
            "[cx4] Call cx4_load_firmware() during cartridge initialization.\n");
  EXPECT_EQ(c.x->rom, 0u);
}

TEST(Cx4Bus, AreasAndTheSnesWindow) {
  Chip c;
  // A bank contributes 32 KiB, so bank 1, $8123 is ROM offset $8000 + $123. Bank 3 gives $18123,
  // which wraps to the same offset in 64 KiB.
  c.rom[0x8123] = 0x42;  // bank 1, $8123
  EXPECT_EQ(cx4_bus_read(c.x, 0x018123), 0x42);
  EXPECT_EQ(cx4_bus_read(c.x, 0xC18123), 0x42) << "banks $C0-$FF";
  EXPECT_EQ(cx4_bus_read(c.x, 0x038123), 0x42) << "mirrored over the ROM size";
  cx4_bus_write(c.x, 0x710010, 0x99);
  EXPECT_EQ(c.sram[0x10], 0x99) << "bank $71 folds onto the 8 KiB SRAM";
  EXPECT_EQ(cx4_bus_read(c.x, 0x700010), 0x99);
  cx4_bus_write(c.x, 0x006123, 0x55);
  EXPECT_EQ(cx4_read(c.x, 0x7123), 0x55) << "data RAM at $6000 and $7000";
  EXPECT_EQ(*cx4_ram_pointer(c.x, 0x6123), 0x55);
  // The data RAM window is $6000 to $6BFF; the addresses just past either end yield no pointer.
  EXPECT_EQ(cx4_ram_pointer(c.x, 0x6C00), nullptr);
  EXPECT_EQ(cx4_ram_pointer(c.x, 0x5FFF), nullptr);
  EXPECT_EQ(cx4_bus_read(c.x, 0x405000), 0) << "elsewhere";
  cx4_bus_write(c.x, 0x007F60, 0x77);
  EXPECT_EQ(c.x->vectors[0], 0x77) << "registers through the chip's own bus";
  // Vectors at $FFE0-$FFFF come from $7F60-$7F7F.
  cx4_write(c.x, 0x7F6C, 0x34);
  EXPECT_EQ(cx4_vector_read(c.x, 0xFFEC), 0x34);
  // Vector reads go to the register $8080 below the address, so $FFC8 reads $7F48, just as $FFEC
  // reads $7F6C.
  EXPECT_EQ(cx4_vector_read(c.x, 0xFFC8), cx4_read(c.x, 0x7F48));
  EXPECT_FALSE(cx4_busy(c.x));
  cx4_write(c.x, 0x7F48, 1);
  EXPECT_TRUE(cx4_busy(c.x)) << "a cache load while halted";
  EXPECT_EQ(cx4_read(c.x, 0x7F53), 0xC0);
}

TEST(Cx4Stack, CallAtAFullStackDropsTheOldest) {
  // A whole page of 256 words, so the nine calls and the HALT all lie in the page loaded first.
  std::vector<uint16_t> prog(256, 0);
  for (int k = 0; k < 9; k++) prog[k] = (uint16_t)(0x2800 | (k + 1));  // CALL k+1
  prog[9] = kHalt;
  Chip c(prog);
  c.run();
  // The call at k pushes k + 1, and entry 0 is the newest. The ninth push drops return address 1,
  // leaving 9 down to 2.
  for (int k = 0; k < 8; k++) EXPECT_EQ(c.x->stack[k], (uint32_t)(9 - k)) << k;
}

// ---- save block ----

TEST(Cx4State, BlockRoundTripsAtItsExactSize) {
  Chip c({0x64AB, 0xE061, 0x2803, kHalt, 0x3C00});
  c.run();
  // Distinct values in fields the program does not set, so that a field saved at the wrong offset
  // shows up below.
  c.x->ram[0x7FF] = 0x5A;
  c.x->vectors[31] = 0x99;
  c.x->dma_length = 0x1234;
  c.x->bus_address = 0x123456;
  c.x->pending_cycles = -7;
  // A writer without a buffer stores nothing and only advances its position, which measures the
  // block.
  StateStream m = state_stream_mem_writer(nullptr, 0);
  cx4_serialize(c.x, &m);
  EXPECT_EQ(m.position, kCx4StateSize);
  std::vector<uint8_t> a(kCx4StateSize), b(kCx4StateSize);
  StateStream w = state_stream_mem_writer(a.data(), a.size());
  cx4_serialize(c.x, &w);
  EXPECT_EQ(a[512], 0xAB) << "program cache first (the program went to page 1)";
  EXPECT_EQ(a[1024 + 0x7FF], 0x5A) << "data RAM at 1,024";
  EXPECT_EQ(a[4140 + 4], 0xAB) << "GPR1 at 4,144";
  EXPECT_EQ(a[4209], 1) << "halt";
  EXPECT_EQ(a[4212 + 31], 0x99) << "vectors at 4,212";
  EXPECT_EQ(a[4280], 0x34) << "DMA length at 4,280";
  EXPECT_EQ(a[4288 + 2], 0x12) << "bus address at 4,288";
  // The CALL sits at PC 2, so its return address is 3.
  EXPECT_EQ(a[4292], 0x03) << "call stack at 4,292: PB 0, PC 3";
  EXPECT_EQ(a[4324], 1) << "irq_pending";
  EXPECT_EQ((int8_t)a[4325], -7) << "pending cycles at 4,325";
  Chip d;
  uint64_t master = 5000000;
  // Set before the load, because loading takes the clock stamp from this source.
  d.x->clock_source = &master;
  StateStream r = state_stream_mem_reader(a.data(), a.size());
  cx4_serialize(d.x, &r);
  EXPECT_EQ(r.position, kCx4StateSize);
  EXPECT_EQ(d.x->clock_stamp, master) << "re-based at load";
  EXPECT_EQ(d.x->data_rom[1], 0x800000u) << "the data ROM is not part of the block";
  StateStream w2 = state_stream_mem_writer(b.data(), b.size());
  cx4_serialize(d.x, &w2);
  // Saving the loaded chip again must give the same bytes, so no saved field may be skipped or
  // altered on loading.
  EXPECT_EQ(a, b);
  // A foreign block is held inside the chip's ranges and runs safely.
  std::vector<uint8_t> bad(kCx4StateSize, 0xFF);
  StateStream r2 = state_stream_mem_reader(bad.data(), bad.size());
  cx4_serialize(d.x, &r2);
  // Values too large for their field are cut on loading: the page is 0 or 1, A has 24 bits and PB
  // has 15.
  EXPECT_EQ(d.x->cache_page, 1);
  EXPECT_EQ(d.x->a, 0xFFFFFFu);
  EXPECT_EQ(d.x->pb, 0x7FFF);
  master += 100000;
  // There is nothing to compare: the test passes if the chip gets through 100,000 master cycles
  // from this state.
  cx4_run_until(d.x, master);
}

}  // namespace
