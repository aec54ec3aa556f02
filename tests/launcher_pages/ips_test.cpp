/*
 * Checks IPS and IPS32 patching with patches assembled byte by byte in memory. PatchBuilder chains
 * records into a patch, apply() runs ips_apply on it, and the tests compare the result with bytes
 * worked out by hand. One table also sends its patches through the start-up patcher,
 * rom_patch_apply, which must give the same verdict and bytes. The last tests cover images with a
 * 512-byte copier header, the naming and writing of the .msu1 copy, and file reading.
 */
#include "launcher_pages/formats/ips_patch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/rom_patch.h"
#include "files_support.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Appends the low n bytes of v, highest first, as IPS stores its numbers: 0x454F46 with n = 3
// gives 45 4F 46. Higher bytes of v are dropped without notice, so a value must fit its field.
void put_be(Bytes *b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; i--) b->push_back(uint8_t(v >> (8 * i)));
}

// Offsets take 3 bytes in the classic form and 4 in IPS32, while sizes and run counts take 2 in
// both. The end marker is added only by eof(), which lets a test build a patch that stops too
// early.
struct PatchBuilder {
  Bytes b;
  int width;
  explicit PatchBuilder(bool ips32) : b(bytes_of(ips32 ? "IPS32" : "PATCH")), width(ips32 ? 4 : 3) {}
  // The data must hold 1 to 65535 bytes: a size of 0 would turn the record into a run, and a
  // larger one does not fit the field.
  PatchBuilder &data(uint64_t offset, const Bytes &d) {
    put_be(&b, offset, width);
    put_be(&b, d.size(), 2);
    b.insert(b.end(), d.begin(), d.end());
    return *this;
  }
  // A size of 0 marks a run; a 2-byte count and the byte to repeat follow. In the classic form
  // run(5, 2, 0xCC) is 00 00 05 00 00 00 02 CC.
  PatchBuilder &run(uint64_t offset, unsigned count, uint8_t value) {
    put_be(&b, offset, width);
    put_be(&b, 0, 2);
    put_be(&b, count, 2);
    b.push_back(value);
    return *this;
  }
  // The marker is as wide as an offset, because a reader meets it in the place where the next
  // record's offset would stand.
  PatchBuilder &eof() {
    const std::string m = width == 3 ? "EOF" : "EEOF";
    b.insert(b.end(), m.begin(), m.end());
    return *this;
  }
  PatchBuilder &raw(const Bytes &d) {
    b.insert(b.end(), d.begin(), d.end());
    return *this;
  }
};

// On refusal both out parameters must still hold the values set here; the pointer 0x1 is only
// compared, never followed. On success the result is copied into *out and the buffer freed, so the
// tests never own raw memory.
bool apply(const Bytes &src, const Bytes &patch, Bytes *out) {
  uint8_t *o = reinterpret_cast<uint8_t *>(0x1);  // untouched on failure
  size_t n = 12345;
  const bool ok = ips_apply(src.empty() ? nullptr : src.data(), src.size(), patch.data(), patch.size(), &o, &n);
  if (!ok) {
    EXPECT_EQ(o, reinterpret_cast<uint8_t *>(0x1));
    EXPECT_EQ(n, 12345u);
    return false;
  }
  out->assign(o, o + n);
  free(o);
  return true;
}

}  // namespace

TEST(Ips, HeaderOnlyAndRefusals) {
  const Bytes src = {1, 2, 3, 4};
  Bytes out;
  ASSERT_TRUE(apply(src, PatchBuilder(false).eof().b, &out));
  EXPECT_EQ(out, src);
  ASSERT_TRUE(apply(src, PatchBuilder(true).eof().b, &out));
  EXPECT_EQ(out, src);
  // Too short for its kind, a foreign header, shorter than a header.
  EXPECT_FALSE(apply(src, bytes_of("PATCHEO"), &out));
  // IPS32 needs at least nine bytes, five of header and four of marker; this patch has eight.
  EXPECT_FALSE(apply(src, bytes_of("IPS32EEO"), &out));
  EXPECT_FALSE(apply(src, bytes_of("PATCX" "EOF"), &out));
  EXPECT_FALSE(apply(src, bytes_of("PATC"), &out));
  // Bytes after the marker are ignored.
  ASSERT_TRUE(apply(src, PatchBuilder(false).data(0, {9}).eof().raw({1, 2, 3, 4, 5, 6}).b, &out));
  EXPECT_EQ(out, (Bytes{9, 2, 3, 4}));
}

TEST(Ips, RecordsAndExtension) {
  const Bytes src = {0, 1, 2, 3, 4, 5, 6, 7};
  Bytes out;
  ASSERT_TRUE(apply(src, PatchBuilder(false).data(2, {0xAA, 0xBB}).run(5, 2, 0xCC).eof().b, &out));
  EXPECT_EQ(out, (Bytes{0, 1, 0xAA, 0xBB, 4, 0xCC, 0xCC, 7}));
  // A data record past the end zero-fills the gap.
  ASSERT_TRUE(apply(src, PatchBuilder(false).data(10, {0x11}).eof().b, &out));
  // The source ends at 8, so bytes 8 and 9 become 0 before the one at 10, eleven bytes in all.
  EXPECT_EQ(out, (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0x11}));
  // A run record with count 0 beyond the end extends to its offset.
  ASSERT_TRUE(apply(src, PatchBuilder(false).run(12, 0, 0x55).eof().b, &out));
  // Offset 12 plus count 0 gives a size of 12. Bytes 8 to 11 are zeros and the value 0x55 is never
  // written.
  EXPECT_EQ(out.size(), 12u);
  EXPECT_EQ(out[8], 0);
  EXPECT_EQ(out[11], 0);
  // A run that extends the output.
  ASSERT_TRUE(apply(src, PatchBuilder(true).run(6, 4, 0xEE).eof().b, &out));
  // The run covers 6 to 9: two bytes are overwritten and two are appended.
  EXPECT_EQ(out, (Bytes{0, 1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(Ips, EmptySourceGrowsByDoubling) {
  Bytes out;
  PatchBuilder p(false);
  // Each record starts beyond the end left by the one before, so the output has to grow again and
  // again. The last offset is 63000, hence 63001 bytes, and the check of every thousandth byte
  // shows that growing keeps what was written earlier.
  for (int i = 0; i < 64; i++) p.data(uint64_t(i) * 1000, {uint8_t(i)});
  ASSERT_TRUE(apply({}, p.eof().b, &out));
  ASSERT_EQ(out.size(), 63001u);
  for (int i = 0; i < 64; i++) EXPECT_EQ(out[size_t(i) * 1000], uint8_t(i));
  EXPECT_EQ(out[1], 0);
  // No source and no records is still a success, with an empty output.
  ASSERT_TRUE(apply({}, PatchBuilder(false).eof().b, &out));
  EXPECT_TRUE(out.empty());
}

TEST(Ips, MissingMarkerAndShortRecords) {
  const Bytes src = {0, 0, 0, 0};
  Bytes out;
  // A patch that stops without its end marker is cut short, wherever it stops.
  EXPECT_FALSE(apply(src, PatchBuilder(false).data(1, {7}).b, &out));
  // The leftovers get longer from line to line: two bytes of an offset, a whole offset without a
  // size, an offset with half a size, and three of the four IPS32 marker bytes.
  EXPECT_FALSE(apply(src, PatchBuilder(false).data(1, {7}).raw({1, 2}).b, &out));
  EXPECT_FALSE(apply(src, PatchBuilder(false).data(1, {7}).raw({0, 0, 1}).b, &out));
  EXPECT_FALSE(apply(src, PatchBuilder(false).data(1, {7}).raw({0, 0, 1, 0}).b, &out));
  EXPECT_FALSE(apply(src, PatchBuilder(true).data(1, {7}).raw({'E', 'E', 'O'}).b, &out));
  ASSERT_TRUE(apply(src, PatchBuilder(false).data(1, {7}).eof().b, &out));
  EXPECT_EQ(out, (Bytes{0, 7, 0, 0}));
  // Data running past the patch, a run record cut short.
  EXPECT_FALSE(apply(src, PatchBuilder(false).raw({0, 0, 1, 0, 5, 1, 2}).b, &out));
  // Size 0 announces a run, but the value byte after its count is absent. In the IPS32 line below
  // even the count is only half there.
  EXPECT_FALSE(apply(src, PatchBuilder(false).raw({0, 0, 1, 0, 0, 0, 2}).b, &out));
  EXPECT_FALSE(apply(src, PatchBuilder(true).raw({0, 0, 0, 1, 0, 0, 0}).b, &out));
}

// The launcher's applier and the start-up patcher are one reader: on every
// patch they agree on the verdict and the bytes, and neither produces more
// than the cartridge size limit.
TEST(Ips, BothPatchersAgree) {
  const Bytes src = {0, 1, 2, 3, 4, 5, 6, 7};
  const uint64_t limit = kRomPatchMaxSize;
  struct Case {
    const char *what;
    Bytes patch;
    bool ok;
  };
  // At the limit the end of a record counts, not its start: one byte at limit - 1 ends exactly at
  // the limit and passes, while a run of 3 from limit - 2 ends one past it and fails. "marker as
  // an offset" succeeds without eof() because its offset is itself read as the marker.
  const Case cases[] = {
      {"header and marker", PatchBuilder(false).eof().b, true},
      {"IPS32 header and marker", PatchBuilder(true).eof().b, true},
      {"data and run", PatchBuilder(false).data(2, {9, 9}).run(5, 2, 0xCC).eof().b, true},
      {"grows the image", PatchBuilder(true).data(20, {1}).run(30, 4, 2).eof().b, true},
      {"run of 0 past the end", PatchBuilder(false).run(12, 0, 0x55).eof().b, true},
      {"marker as an offset", PatchBuilder(false).data(0x454F46, {1}).b, true},
      {"ends exactly at the limit", PatchBuilder(true).data(limit - 1, {1}).eof().b, true},
      {"one byte past the limit", PatchBuilder(true).data(limit, {1}).eof().b, false},
      {"run past the limit", PatchBuilder(true).run(limit - 2, 3, 1).eof().b, false},
      {"no end marker", PatchBuilder(false).data(1, {7}).b, false},
      {"two bytes after the last record", PatchBuilder(false).data(1, {7}).raw({1, 2}).b, false},
      {"record cut short", PatchBuilder(false).raw({0, 0, 1, 0, 5, 1, 2}).b, false},
      {"foreign header", bytes_of("PATCX" "EOF"), false},
      {"shorter than a header", bytes_of("PATC"), false},
      {"header alone", bytes_of("PATCH"), false},
      // 20 bytes asking for 4 GiB.
      {"IPS32 record ending at 4 GiB", PatchBuilder(true).data(0xFFFFFFFB, {1, 2, 3, 4, 5}).eof().b, false},
      {"IPS32 run ending past 4 GiB", PatchBuilder(true).run(0xFFFFFFFF, 0xFFFF, 1).eof().b, false},
  };
  // Guards the fixed index 15, used again below; a row added earlier in the table must move it.
  // The size is 5 header, 4 offset, 2 size, 5 data and 4 marker bytes. The record ends at
  // 0xFFFFFFFB + 5, which is 2^32 and would wrap to 0 in 32 bits.
  ASSERT_EQ(cases[15].patch.size(), 20u);
  for (const Case &c : cases) {
    Bytes launcher;
    const bool launcher_ok = apply(src, c.patch, &launcher);
    // Starts with a stray byte, so a patcher that appends instead of replacing the contents fails
    // the comparison.
    std::vector<uint8_t> startup = {0xA5};
    const char *why = nullptr;
    const bool startup_ok = rom_patch_apply(src.data(), src.size(), c.patch.data(), c.patch.size(), startup, &why);
    EXPECT_EQ(launcher_ok, c.ok) << c.what;
    EXPECT_EQ(startup_ok, c.ok) << c.what << ": " << (why ? why : "");
    if (launcher_ok && startup_ok) {
      EXPECT_TRUE(launcher == startup) << c.what;
    }
    if (launcher_ok) {
      EXPECT_LE(launcher.size(), limit) << c.what;
    }
  }
  // The 4 GiB request is refused before anything is allocated for it.
  Bytes out;
  // Starts as true, so only a real refusal satisfies the check after the measurement.
  bool ok = true;
  const long growth = qmtest::peak_memory_growth_kib([&] { ok = apply(src, cases[15].patch, &out); });
  if (growth < 0) GTEST_SKIP() << "the system does not report peak memory";
  EXPECT_FALSE(ok);
  EXPECT_LT(growth, 1024) << growth << " KiB";
}

TEST(Ips, MarkerAsAnOffset) {
  const Bytes src(16, 0);
  Bytes out;
  // At 0x454F46 ("EOF") a classic record is read as the end marker...
  ASSERT_TRUE(apply(src, PatchBuilder(false).data(0x454F46, {1}).b, &out));
  EXPECT_EQ(out, src);
  // ... but an IPS32 record at that offset is a record.
  ASSERT_TRUE(apply(src, PatchBuilder(true).data(0x454F46, {1}).eof().b, &out));
  // As four bytes the offset is 00 45 4F 46, which is not the marker, so the byte is written and
  // the output ends one past it.
  ASSERT_EQ(out.size(), 0x454F47u);
  EXPECT_EQ(out.back(), 1);
  // And "EEOF" as an IPS32 offset ends that patch.
  ASSERT_TRUE(apply(src, PatchBuilder(true).data(0x45454F46, {1}).b, &out));
  EXPECT_EQ(out, src);
}

TEST(Ips, CopierHeaderGivesTheSameGame) {
  Bytes game(2048);
  for (size_t i = 0; i < game.size(); i++) game[i] = uint8_t(i * 7);
  Bytes headered(512, 0x5A);
  headered.insert(headered.end(), game.begin(), game.end());
  // The run goes from 0x7F0 to 0x810, 16 bytes beyond the 2048 of the game, so growth is tested
  // behind a header too.
  const Bytes patch = PatchBuilder(false).data(0x10, {1, 2, 3}).run(0x7F0, 32, 0xEE).eof().b;

  uint8_t *a = nullptr, *b = nullptr;
  size_t an = 0, bn = 0;
  ASSERT_TRUE(ips_apply_rom(game.data(), game.size(), patch.data(), patch.size(), &a, &an));
  // Patch offsets count from the first game byte, not from the start of the file: offset 0x10
  // lands at 0x210 here.
  ASSERT_TRUE(ips_apply_rom(headered.data(), headered.size(), patch.data(), patch.size(), &b, &bn));
  ASSERT_EQ(bn, an + 512);
  EXPECT_EQ(memcmp(b, headered.data(), 512), 0);  // the header stays in place
  EXPECT_EQ(memcmp(a, b + 512, an), 0);           // the same game bytes
  EXPECT_EQ(a[0x10], 1);
  EXPECT_EQ(a[0x80F], 0xEE);
  EXPECT_EQ(an, 0x810u);
  free(a);
  free(b);
}

TEST(Ips, Msu1Names) {
  // The mark goes before the last dot of the file name. A dot in a folder name does not count, so
  // "a.b/Game" gets it at the end, but a leading dot does, which turns ".hidden" into
  // ".msu1.hidden".
  const struct {
    const char *rom, *want;
  } cases[] = {{"roms/Game.sfc", "roms/Game.msu1.sfc"},
               {"Game", "Game.msu1"},
               {"a.b/Game", "a.b/Game.msu1"},
               {"C:\\roms\\My.Game.smc", "C:\\roms\\My.Game.msu1.smc"},
               {"dir/.hidden", "dir/.msu1.hidden"}};
  char out[600];
  for (const auto &c : cases) {
    launcher_msu1_patch_name(c.rom, out, sizeof out);
    EXPECT_STREQ(out, c.want);
  }
}

TEST(Ips, PatchedCopyWrittenBesideTheRom) {
  const std::string dir = qmtest::make_temp_dir("msu1_copy");
  Bytes rom(1024, 0x11);
  const Bytes patch = PatchBuilder(false).data(4, {0x99}).eof().b;
  ASSERT_TRUE(qmtest::write_file(dir + "/Game.sfc", rom.data(), rom.size()));
  ASSERT_TRUE(qmtest::write_file(dir + "/p.ips", patch.data(), patch.size()));
  char made[600];
  ASSERT_TRUE(launcher_write_msu1_copy((dir + "/Game.sfc").c_str(), (dir + "/p.ips").c_str(), made, sizeof made));
  EXPECT_EQ(std::string(made), dir + "/Game.msu1.sfc");
  const Bytes got = qmtest::read_file(made);
  ASSERT_EQ(got.size(), 1024u);
  EXPECT_EQ(got[4], 0x99);
  // A broken patch writes nothing.
  const Bytes bad = bytes_of("PATCH\x00\x00");
  ASSERT_TRUE(qmtest::write_file(dir + "/bad.ips", bad.data(), bad.size()));
  ASSERT_TRUE(qmtest::write_file(dir + "/Other.sfc", rom.data(), rom.size()));
  EXPECT_FALSE(launcher_write_msu1_copy((dir + "/Other.sfc").c_str(), (dir + "/bad.ips").c_str(), made, sizeof made));
  EXPECT_FALSE(lptest::exists(dir + "/Other.msu1.sfc"));
}

TEST(Ips, ReadFile) {
  const std::string dir = qmtest::make_temp_dir("launcher_read_file");
  ASSERT_TRUE(qmtest::write_file(dir + "/empty", "", 0));
  uint8_t *buf = nullptr;
  size_t n = 99;
  ASSERT_TRUE(launcher_read_file((dir + "/empty").c_str(), &buf, &n));
  // An empty file is a success with size 0 and a real buffer, so a caller can tell it from a
  // failure and frees it as usual.
  EXPECT_NE(buf, nullptr);
  EXPECT_EQ(n, 0u);
  free(buf);
  EXPECT_FALSE(launcher_read_file((dir + "/missing").c_str(), &buf, &n));
}
