// Mod packages through the real program: a package built here (a patch and
// a boot-poke variant) installed into "mods/preloaded" and enabled in
// state.toml, against the public test ROM.
#include <filesystem>
#include <string>
#include <vector>

#include "mods/installer.h"
#include "mods/mod_fixture.h"
#include "mods/mod_runtime_state.h"
#include "mods/zip_fixture.h"
#include "support/program_run.h"
#include "support/test_support.h"
#include "title/title.h"

namespace {

namespace fs = std::filesystem;
using qmtest::RunResult;
using qmtest::run_program;

// An IPS patch that rewrites a few bytes at the start of the ROM.
std::string ips_patch() {
  std::string p = "PATCH";
  p += std::string("\x00\x00\x10\x00\x04", 5);
  p += "\xEA\xEA\xEA\xEA";
  p += "EOF";
  return p;
}

std::string package_manifest(const std::string &rom_sha) {
  return "format_version = 1\n"
         "id = \"test.recolor\"\n"
         "version = \"1.0.0\"\n"
         "name = \"Recolour\"\n"
         "[[target]]\n"
         "game_id = \"" + std::string(g_title_descriptor.id) + "\"\n"
         "rom_sha256 = \"" + rom_sha + "\"\n"
         "[[feature]]\n"
         "id = \"recolor\"\n"
         "name = \"Recolour\"\n"
         "[[patch]]\n"
         "feature = \"recolor\"\n"
         "id = \"colors\"\n"
         "file = \"patches/colors.ips\"\n"
         "target_sha256 = \"" + rom_sha + "\"\n"
         "[[variant]]\n"
         "feature = \"recolor\"\n"
         "id = \"recolored\"\n"
         "module = \"main\"\n"
         "patch = \"colors\"\n"
         "boot_pokes = \"0x7E0100=1\"\n";
}

const char *kEnabledState =
    "format_version = 1\n\n[[package]]\nid = \"test.recolor\"\nversion = \"1.0.0\"\n\n"
    "[[feature]]\npackage_id = \"test.recolor\"\nid = \"recolor\"\nenabled = true\n";

RunResult run_rom(const std::string &dir, const std::string &rom) {
  return run_program(dir, {"--no-launcher", rom},
                     {"QUILLMOOR_RUN_FRAMES=40", "QUILLMOOR_FRAME_BMP=" + dir + "/frame.bmp",
                      "QUILLMOOR_FRAME_BMP_FRAME=30"});
}

TEST(ModsProgram, InstalledAndEnabledPackageAgainstThePublicRom) {
  QM_REQUIRE_SHARED(shared);
  const std::string rom = shared + "/testdata/roms/HelloWorld/HelloWorld.sfc";
  if (!fs::exists(rom)) GTEST_SKIP() << "public test ROM missing: " << rom;
  std::string rom_sha;
  ASSERT_TRUE(mod_rom_identity(rom, rom_sha, nullptr));

  // The package, installed the way the launcher would install it.
  const std::string with_dir = qmtest::make_temp_dir("mods_program_with");
  const fs::path archive = fs::path(with_dir) / "recolor.snesmod";
  zipfix::Built built =
      zipfix::build({zipfix::stored("manifest.toml", package_manifest(rom_sha)),
                     zipfix::stored("patches/colors.ips", ips_patch())});
  ASSERT_TRUE(qmtest::write_file(archive.string(), built.bytes.data(), built.bytes.size()));
  const fs::path mods_root = fs::path(with_dir) / "mods" / "preloaded";
  std::string id, version, error;
  ASSERT_TRUE(mod_install_archive(mods_root, archive, id, version, error, false)) << error;
  ASSERT_TRUE(fs::is_regular_file(mods_root / "packages" / "test.recolor" / "1.0.0" / "patches" / "colors.ips"));
  modfix::write_text(mods_root / "state.toml", kEnabledState);

  RunResult with = run_rom(with_dir, rom);
  ASSERT_EQ(with.status, 0) << with.out;

  const std::string plain_dir = qmtest::make_temp_dir("mods_program_plain");
  RunResult plain = run_rom(plain_dir, rom);
  ASSERT_EQ(plain.status, 0) << plain.out;

  // The title carries no expected dump digest, so the mod runtime has no
  // target to resolve packages for: it stays off with its reason, the
  // selections are left as they were, and the ROM runs unchanged.
  EXPECT_NE(with.out.find("mods: unavailable: invalid SNES mod target identity"), std::string::npos) << with.out;
  EXPECT_EQ(with.out.find("mods: plan rejected"), std::string::npos) << with.out;
  EXPECT_EQ(modfix::read_text(mods_root / "state.toml"), kEnabledState);
  const std::vector<uint8_t> a = qmtest::read_file(with_dir + "/frame.bmp");
  const std::vector<uint8_t> b = qmtest::read_file(plain_dir + "/frame.bmp");
  ASSERT_FALSE(a.empty()) << with.out;
  EXPECT_EQ(a, b);
}

}  // namespace
