// Boot of a title variant: the ROM patch forms (IPS and IPS32) and their
// refusals, the patch step's checks (module, target digest, patch file,
// copier header), the boot pokes through the bus, and the registry's
// current variant.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/rom_patch.h"
#include "core/module_registry.h"
#include "core/snes.h"
#include "core/variant_boot.h"
#include "core/variant_registry.h"
#include "support/nonregular_files.h"
#include "support/test_support.h"

namespace {

std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

struct PatchCase {
  const char *name;
  std::string patch;
  size_t rom_size;
  bool ok;
  std::string want;  // the patched image (ok) or the reason
};

TEST(RomPatch, FormsAndRefusals) {
  const std::string rom = "ABCDEFGH";
  const PatchCase cases[] = {
      {"ips record", std::string("PATCH\x00\x00\x02\x00\x02xyEOF", 15), 8, true, "ABxyEFGH"},
      {"ips run", std::string("PATCH\x00\x00\x01\x00\x00\x00\x03zEOF", 16), 8, true, "AzzzEFGH"},
      {"ips grows", std::string("PATCH\x00\x00\x0A\x00\x01!EOF", 14), 8, true, std::string("ABCDEFGH\0\0!", 11)},
      {"ips32 record", std::string("IPS32\x00\x00\x00\x07\x00\x01qEEOF", 16), 8, true, "ABCDEFGq"},
      {"only the end", "PATCHEOF", 8, true, "ABCDEFGH"},
      {"empty rom", std::string("PATCH\x00\x00\x00\x00\x01kEOF", 14), 0, true, "k"},
      {"bad magic", "PATCX\x00\x00\x00EOF", 8, false, "not an IPS patch"},
      {"too short", "PAT", 8, false, "not an IPS patch"},
      {"no end", std::string("PATCH\x00\x00\x02\x00\x02xy", 12), 8, false, "the patch is cut short"},
      {"record cut", std::string("PATCH\x00\x00\x02\x00\x05xyEOF", 15), 8, false, "the patch is cut short"},
      {"run cut", std::string("PATCH\x00\x00\x01\x00\x00\x00", 11), 8, false, "the patch is cut short"},
      {"past the limit", std::string("IPS32\x01\x00\x00\x00\x00\x01zEEOF", 16), 8, false,
       "the patched ROM would be too large"},
  };
  for (const PatchCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out = {0xEE};
    const char *why = nullptr;
    const std::vector<uint8_t> patch = bytes(c.patch);
    const bool ok = rom_patch_apply((const uint8_t *)rom.data(), c.rom_size, patch.data(), patch.size(), out, &why);
    ASSERT_EQ(ok, c.ok) << (why ? why : "");
    if (ok) {
      EXPECT_EQ(out, bytes(c.want));
    } else {
      EXPECT_EQ(std::string(why), c.want);
      EXPECT_EQ(out, std::vector<uint8_t>{0xEE});  // untouched
    }
  }
}

ProgramModule g_boot_module = [] {
  ProgramModule m = {};
  m.id = "boot-test";
  m.second_name = "";
  return m;
}();

struct VariantBoot : ::testing::Test {
  std::string dir;
  TitleVariant variant;
  std::vector<uint8_t> rom;

  void SetUp() override {
    if (!program_module_find("boot-test")) {
      ASSERT_TRUE(program_module_register(&g_boot_module));
    }
    dir = qmtest::make_temp_dir("variant_boot");
    std::memset(&variant, 0, sizeof variant);
    std::snprintf(variant.info.id, sizeof variant.info.id, "hard");
    std::snprintf(variant.info.module, sizeof variant.info.module, "boot-test");
    rom.assign(65536, 0x11);
  }
  void set_patch(const std::string &patch) {
    const std::string path = dir + "/fix.ips";
    ASSERT_TRUE(qmtest::write_file(path, patch.data(), patch.size()));
    std::snprintf(variant.info.patch_path, sizeof variant.info.patch_path, "%s", path.c_str());
  }
  void set_target(const std::vector<uint8_t> &image) {
    digest_sha256(image.data(), image.size(), variant.info.patch_target_sha256);
    variant.info.has_patch_target_sha256 = 1;
  }
  std::string boot(std::vector<uint8_t> &out) {
    char why[1400] = "";
    return variant_boot_patch_rom(&variant, rom.data(), rom.size(), out, why, sizeof why) ? "" : why;
  }
};

TEST_F(VariantBoot, PatchAppliedBehindACopierHeader) {
  set_patch(std::string("PATCH\x00\x00\x04\x00\x02\xAB\xCD" "EOF", 15));
  std::vector<uint8_t> out;
  ASSERT_EQ(boot(out), "");
  ASSERT_EQ(out.size(), rom.size());
  EXPECT_EQ(out[4], 0xAB);
  EXPECT_EQ(out[5], 0xCD);
  EXPECT_EQ(out[6], 0x11);

  // With a copier header the patch and the digest apply behind it and the
  // header stays in front.
  std::vector<uint8_t> body = rom;
  rom.insert(rom.begin(), 512, 0x22);
  set_target(body);
  ASSERT_EQ(boot(out), "");
  ASSERT_EQ(out.size(), rom.size());
  EXPECT_EQ(out[4], 0x22);
  EXPECT_EQ(out[512 + 4], 0xAB);
  EXPECT_EQ(out[512 + 5], 0xCD);
}

TEST_F(VariantBoot, Refusals) {
  std::vector<uint8_t> out = {1};
  // No variant, or one without a patch: nothing to patch.
  char why[64] = "";
  EXPECT_TRUE(variant_boot_patch_rom(nullptr, rom.data(), rom.size(), out, why, sizeof why));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(boot(out), "");
  EXPECT_TRUE(out.empty());

  set_patch(std::string("PATCH\x00\x00\x04\x00\x01\xAB" "EOF", 14));
  std::vector<uint8_t> other(rom.size(), 0x33);
  set_target(other);
  EXPECT_EQ(boot(out), "variant 'hard': its patch was made for another ROM");
  EXPECT_TRUE(out.empty());

  set_target(rom);
  set_patch("not a patch");
  EXPECT_NE(boot(out).find("variant 'hard': cannot apply its patch " + dir + "/fix.ips: not an IPS patch"),
            std::string::npos);

  std::snprintf(variant.info.patch_path, sizeof variant.info.patch_path, "%s/missing.ips", dir.c_str());
  EXPECT_EQ(boot(out), "variant 'hard': cannot read its patch " + dir + "/missing.ips");

  std::snprintf(variant.info.module, sizeof variant.info.module, "elsewhere");
  EXPECT_EQ(boot(out), "variant 'hard' runs the generated module 'elsewhere', which this program does not have");
}

// A FIFO, a link to /dev/zero, a folder or a link to nothing as the patch:
// refused at once, with its kind named.
TEST_F(VariantBoot, SpecialFilesAsThePatch) {
  const std::string path = dir + "/special.ips";
  std::snprintf(variant.info.patch_path, sizeof variant.info.patch_path, "%s", path.c_str());
  for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
    SCOPED_TRACE(special.kind);
    qmtest::make_special_file(special, path);
    std::vector<uint8_t> out = {1};
    const bool missing = std::string(special.kind) == "dangling link";
    EXPECT_EQ(boot(out), "variant 'hard': cannot read its patch " + path +
                             (missing ? "" : std::string(": ") + special.reason));
    EXPECT_TRUE(out.empty());
  }
}

TEST_F(VariantBoot, PokesGoThroughTheBus) {
  static uint8_t wram[131072];
  std::memset(wram, 0, sizeof wram);
  Snes *machine = snes_create(wram);
  ASSERT_NE(machine, nullptr);
  const TitleVariantInfo::BootPoke pokes[] = {{0x7E0100, 0x5A}, {0x7F0002, 0x66}, {0x000200, 0x01}, {0x7E0100, 0x5B}};
  std::memcpy(variant.info.boot_pokes, pokes, sizeof pokes);
  variant.info.boot_poke_count = 4;
  EXPECT_EQ(variant_boot_apply_pokes(machine, &variant), 4);
  EXPECT_EQ(wram[0x100], 0x5B);  // in order: the later poke wins
  EXPECT_EQ(wram[0x10002], 0x66);
  EXPECT_EQ(wram[0x200], 0x01);  // the low-RAM mirror of bank $00
  // A count outside 0 to 8 is held to it.
  variant.info.boot_poke_count = -3;
  EXPECT_EQ(variant_boot_apply_pokes(machine, &variant), 0);
  variant.info.boot_poke_count = 40;
  EXPECT_EQ(variant_boot_apply_pokes(machine, &variant), 8);
  EXPECT_EQ(variant_boot_apply_pokes(nullptr, &variant), 0);
  EXPECT_EQ(variant_boot_apply_pokes(machine, nullptr), 0);
  snes_destroy(machine);
}

TitleVariantInfo info_with_id(const char *id) {
  TitleVariantInfo info;
  std::memset(&info, 0, sizeof info);
  std::snprintf(info.id, sizeof info.id, "%s", id);
  return info;
}

TEST(VariantCurrent, SelectAndDrop) {
  variant_drop_packages();
  EXPECT_EQ(variant_current(), nullptr);
  TitleVariantInfo a = info_with_id("a"), b = info_with_id("b");
  ASSERT_NE(variant_add_package(&a), nullptr);
  ASSERT_NE(variant_add_package(&b), nullptr);
  EXPECT_EQ(variant_current(), nullptr);  // adding selects nothing
  ASSERT_NE(variant_select("b"), nullptr);
  EXPECT_STREQ(variant_current()->info.id, "b");
  EXPECT_EQ(variant_select("zzz"), nullptr);
  EXPECT_EQ(variant_current(), nullptr);
  EXPECT_EQ(variant_select(nullptr), nullptr);

  // Dropping the package entries: with no entry left, none is current.
  variant_select("a");
  variant_drop_packages();
  EXPECT_EQ(variant_current(), nullptr);

  // A current builtin entry stays current across the drop; a current
  // package entry gives way to the first remaining entry.
  TitleVariant *one = variant_find_or_add("one");
  std::snprintf(one->info.id, sizeof one->info.id, "one");
  one->builtin = 1;
  ASSERT_NE(variant_add_package(&a), nullptr);
  TitleVariant *two = variant_find_or_add("two");
  std::snprintf(two->info.id, sizeof two->info.id, "two");
  two->builtin = 1;
  variant_select("two");
  variant_drop_packages();
  ASSERT_NE(variant_current(), nullptr);
  EXPECT_STREQ(variant_current()->info.id, "two");
  ASSERT_NE(variant_add_package(&b), nullptr);
  variant_select("b");
  variant_drop_packages();
  ASSERT_NE(variant_current(), nullptr);
  EXPECT_STREQ(variant_current()->info.id, "one");
}

}  // namespace
