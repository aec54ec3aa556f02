#include "launcher_pages/ips_patch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

void put_be(Bytes *b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; i--) b->push_back(uint8_t(v >> (8 * i)));
}

struct PatchBuilder {
  Bytes b;
  int width;
  explicit PatchBuilder(bool ips32) : b(bytes_of(ips32 ? "IPS32" : "PATCH")), width(ips32 ? 4 : 3) {}
  PatchBuilder &data(uint64_t offset, const Bytes &d) {
    put_be(&b, offset, width);
    put_be(&b, d.size(), 2);
    b.insert(b.end(), d.begin(), d.end());
    return *this;
  }
  PatchBuilder &run(uint64_t offset, unsigned count, uint8_t value) {
    put_be(&b, offset, width);
    put_be(&b, 0, 2);
    put_be(&b, count, 2);
    b.push_back(value);
    return *this;
  }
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
  EXPECT_EQ(out, (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0x11}));
  // A run record with count 0 beyond the end extends to its offset.
  ASSERT_TRUE(apply(src, PatchBuilder(false).run(12, 0, 0x55).eof().b, &out));
  EXPECT_EQ(out.size(), 12u);
  EXPECT_EQ(out[8], 0);
  EXPECT_EQ(out[11], 0);
  // A run that extends the output.
  ASSERT_TRUE(apply(src, PatchBuilder(true).run(6, 4, 0xEE).eof().b, &out));
  EXPECT_EQ(out, (Bytes{0, 1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(Ips, EmptySourceGrowsByDoubling) {
  Bytes out;
  PatchBuilder p(false);
  for (int i = 0; i < 64; i++) p.data(uint64_t(i) * 1000, {uint8_t(i)});
  ASSERT_TRUE(apply({}, p.eof().b, &out));
  ASSERT_EQ(out.size(), 63001u);
  for (int i = 0; i < 64; i++) EXPECT_EQ(out[size_t(i) * 1000], uint8_t(i));
  EXPECT_EQ(out[1], 0);
  ASSERT_TRUE(apply({}, PatchBuilder(false).eof().b, &out));
  EXPECT_TRUE(out.empty());
}

TEST(Ips, MissingMarkerAndShortRecords) {
  const Bytes src = {0, 0, 0, 0};
  Bytes out;
  // The last record ends exactly at the end: accepted without a marker.
  ASSERT_TRUE(apply(src, PatchBuilder(false).data(1, {7}).b, &out));
  EXPECT_EQ(out, (Bytes{0, 7, 0, 0}));
  // Fewer bytes than a marker after a record: complete.
  ASSERT_TRUE(apply(src, PatchBuilder(false).data(1, {7}).raw({1, 2}).b, &out));
  // Three or more bytes that do not form a record: refused.
  EXPECT_FALSE(apply(src, PatchBuilder(false).data(1, {7}).raw({0, 0, 1}).b, &out));
  EXPECT_FALSE(apply(src, PatchBuilder(false).data(1, {7}).raw({0, 0, 1, 0}).b, &out));
  // Data running past the patch, a run record cut short.
  EXPECT_FALSE(apply(src, PatchBuilder(false).raw({0, 0, 1, 0, 5, 1, 2}).b, &out));
  EXPECT_FALSE(apply(src, PatchBuilder(false).raw({0, 0, 1, 0, 0, 0, 2}).b, &out));
  EXPECT_FALSE(apply(src, PatchBuilder(true).raw({0, 0, 0, 1, 0, 0, 0}).b, &out));
}

TEST(Ips, MarkerAsAnOffset) {
  const Bytes src(16, 0);
  Bytes out;
  // At 0x454F46 ("EOF") a classic record is read as the end marker...
  ASSERT_TRUE(apply(src, PatchBuilder(false).data(0x454F46, {1}).b, &out));
  EXPECT_EQ(out, src);
  // ... but an IPS32 record at that offset is a record.
  ASSERT_TRUE(apply(src, PatchBuilder(true).data(0x454F46, {1}).eof().b, &out));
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
  const Bytes patch = PatchBuilder(false).data(0x10, {1, 2, 3}).run(0x7F0, 32, 0xEE).eof().b;

  uint8_t *a = nullptr, *b = nullptr;
  size_t an = 0, bn = 0;
  ASSERT_TRUE(ips_apply_rom(game.data(), game.size(), patch.data(), patch.size(), &a, &an));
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
  EXPECT_NE(buf, nullptr);
  EXPECT_EQ(n, 0u);
  free(buf);
  EXPECT_FALSE(launcher_read_file((dir + "/missing").c_str(), &buf, &n));
}
