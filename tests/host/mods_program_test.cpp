// Mod packages through the real program: a package built here (a patch and
// a boot-poke variant) installed into "mods/preloaded" and enabled in
// state.toml. The title itself knows no dump digest, so its mods stay off;
// the same program with a title that knows the test ROM's digests
// (quillmoor_modtitle) resolves, commits and boots the package.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/digest.h"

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

// --- The title that knows its dump ---------------------------------------

struct Package {
  std::string extra;       // more manifest text (resources of the feature)
  std::string patch;       // IPS bytes, none when empty
  std::string pokes;       // boot_pokes text
  std::string patch_target;  // target_sha256 of the patch, the ROM's when empty
  std::string module = "main";
};

std::string variant_manifest(const std::string &rom_sha, const Package &p) {
  std::string m = "format_version = 1\n"
                  "id = \"test.variant\"\n"
                  "version = \"1.0.0\"\n"
                  "name = \"Variant\"\n"
                  "[[target]]\n"
                  "game_id = \"" + std::string(g_title_descriptor.id) + "\"\n"
                  "rom_sha256 = \"" + rom_sha + "\"\n"
                  "[[feature]]\n"
                  "id = \"hack\"\n"
                  "name = \"Hack\"\n" + p.extra;
  if (!p.patch.empty())
    m += "[[patch]]\nfeature = \"hack\"\nid = \"fix\"\nfile = \"patches/fix.ips\"\ntarget_sha256 = \"" +
         (p.patch_target.empty() ? rom_sha : p.patch_target) + "\"\n";
  m += "[[variant]]\nfeature = \"hack\"\nid = \"hacked\"\nmodule = \"" + p.module + "\"\n";
  if (!p.patch.empty()) m += "patch = \"fix\"\n";
  if (!p.pokes.empty()) m += "boot_pokes = \"" + p.pokes + "\"\n";
  return m;
}

std::string feature_state(bool enabled) {
  return std::string("format_version = 1\n\n[[feature]]\npackage_id = \"test.variant\"\nid = \"hack\"\nenabled = ") +
         (enabled ? "true" : "false") + "\n";
}

// One IPS record writing `bytes` at `offset`.
std::string ips_record(size_t offset, const std::string &bytes) {
  std::string p = "PATCH";
  p += (char)(offset >> 16);
  p += (char)(offset >> 8);
  p += (char)offset;
  p += (char)(bytes.size() >> 8);
  p += (char)bytes.size();
  return p + bytes + "EOF";
}

struct ModTitle {
  std::string dir, rom, sha, crc;

  // A fresh folder holding the digest-aware program as "quillmoor".
  void setup(const std::string &tag, const std::string &rom_path) {
    dir = qmtest::make_temp_dir(tag);
    rom = rom_path;
    ASSERT_TRUE(qmtest::install_program("quillmoor_modtitle", dir + "/quillmoor")) << "quillmoor_modtitle not built";
    ASSERT_TRUE(mod_rom_identity(rom, sha, nullptr));
    std::vector<uint8_t> image = qmtest::read_file(rom);
    char text[9];
    digest_crc32_text(digest_crc32(image.data(), image.size()), text);
    crc = text;
  }
  fs::path mods_root() const { return fs::path(dir) / "mods" / "preloaded"; }
  // Builds the package archive and installs it the way the launcher does.
  void install(const Package &p) {
    std::vector<zipfix::Entry> entries = {zipfix::stored("manifest.toml", variant_manifest(sha, p))};
    if (!p.patch.empty()) entries.push_back(zipfix::stored("patches/fix.ips", p.patch));
    zipfix::Built built = zipfix::build(entries);
    const std::string archive = dir + "/variant.snesmod";
    ASSERT_TRUE(qmtest::write_file(archive, built.bytes.data(), built.bytes.size()));
    std::string id, version, error;
    ASSERT_TRUE(mod_install_archive(mods_root(), archive, id, version, error, false)) << error;
  }
  void enable(bool on) { modfix::write_text(mods_root() / "state.toml", feature_state(on)); }
  // Runs `frames` frames with the last one dumped (work RAM and pixels).
  RunResult run(int frames, const std::string &run_rom = "") {
    const std::string last = std::to_string(frames - 1);
    return run_program(dir, {"--no-launcher", "--framedump", dir + "/frames", run_rom.empty() ? rom : run_rom},
                       {"QM_TEST_TITLE_SHA256=" + sha, "QM_TEST_TITLE_CRC32=" + crc,
                        "QUILLMOOR_RUN_FRAMES=" + std::to_string(frames), "QUILLMOOR_FRAMEDUMP_PIXELS=1",
                        "QUILLMOOR_FRAMEDUMP_START=" + last, "QUILLMOOR_FRAMEDUMP_END=" + last});
  }
  std::vector<uint8_t> dumped(int frame, const char *suffix) const {
    char name[64];
    std::snprintf(name, sizeof name, "/frames/frame_%06d%s", frame, suffix);
    return qmtest::read_file(dir + name);
  }
};

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

size_t find_bytes(const std::vector<uint8_t> &hay, const std::vector<uint8_t> &needle, size_t from = 0) {
  auto it = std::search(hay.begin() + (long)from, hay.end(), needle.begin(), needle.end());
  return it == hay.end() ? std::string::npos : (size_t)(it - hay.begin());
}

// The fixture ROM stores its marker word with LDA #$1234 and never clears
// work RAM, so both the patch (a new marker) and the boot pokes show in the
// dumped work RAM.
TEST(ModsProgram, EnabledVariantPatchesTheRomAndPokesAtBoot) {
  ModTitle t;
  t.setup("mods_variant_on", qmtest::fixture_rom("hello_lorom"));
  if (HasFatalFailure()) return;
  const std::vector<uint8_t> image = qmtest::read_file(t.rom);
  const size_t lda = find_bytes(image, {0xA9, 0x34, 0x12});
  ASSERT_NE(lda, std::string::npos);
  Package p;
  p.patch = ips_record(lda + 1, "\xEF\xBE");
  p.pokes = "0x7E0100=0x5A, 0x7F0000=0x66,0x000200=7";
  t.install(p);
  t.enable(true);

  RunResult r = t.run(3);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("mods: unavailable"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mods: variant 'hacked' of test.variant/hack selected"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("variant hacked: ROM patched"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("variant hacked: 3 boot pokes written"), std::string::npos) << r.out;
  const std::vector<uint8_t> wram = t.dumped(2, "_wram.bin");
  ASSERT_EQ(wram.size(), 131072u) << r.out;
  EXPECT_EQ(wram[0x10], 0xEF);
  EXPECT_EQ(wram[0x11], 0xBE);
  EXPECT_EQ(wram[0x100], 0x5A);
  EXPECT_EQ(wram[0x10000], 0x66);
  EXPECT_EQ(wram[0x200], 7);
  // The commit wrote the selections through a temporary file.
  EXPECT_NE(modfix::read_text(t.mods_root() / "state.toml").find("id = \"hack\"\nenabled = true"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(t.mods_root() / "state.toml.tmp"));
  // The ROM file itself is untouched.
  EXPECT_EQ(qmtest::read_file(t.rom), image);
}

// One broken package on disk (and one claiming the engine-owned id) beside a
// good one: the good one's feature is listed and, enabled, boots its
// variant; each bad folder is named in the log once, and mods stay on.
TEST(ModsProgram, BrokenPackageBesideAGoodOne) {
  ModTitle t;
  t.setup("mods_broken_beside", qmtest::fixture_rom("hello_lorom"));
  if (HasFatalFailure()) return;
  Package p;
  p.pokes = "0x7E0100=0x5A";
  t.install(p);
  t.enable(true);
  const fs::path broken = modfix::install(t.mods_root(), "broken.pkg", "1.0.0", "format_version = 1\nid = \"broken.pkg\"\n");
  const fs::path engine =
      modfix::install(t.mods_root(), "quillmoor.diagnostics.coverage", "1.0.0",
                      modfix::manifest("quillmoor.diagnostics.coverage", "1.0.0", modfix::feature("capture")));
  const std::string last = "2";
  RunResult r = run_program(t.dir, {"--no-launcher", "--framedump", t.dir + "/frames", t.rom},
                            {"QM_TEST_TITLE_SHA256=" + t.sha, "QM_TEST_TITLE_CRC32=" + t.crc, "QUILLMOOR_RUN_FRAMES=3",
                             "QUILLMOOR_FRAMEDUMP_START=" + last, "QUILLMOOR_FRAMEDUMP_END=" + last, "QM_TEST_LIST_MODS=1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("mods: unavailable"), std::string::npos) << r.out;
  EXPECT_EQ(count_of(r.out, broken.string()), 1u) << r.out;
  EXPECT_NE(r.out.find("mods: package folder " + broken.string() +
                       " skipped: manifest is missing required package fields\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(count_of(r.out, engine.string()), 1u) << r.out;
  EXPECT_NE(r.out.find("mods: package folder " + engine.string() +
                       " skipped: Coverage Capture is an engine-owned mod; it cannot be replaced by a package.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("mod feature test.variant/hack enabled=1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mod feature quillmoor.diagnostics.coverage/capture enabled=0\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("mod feature broken.pkg"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mods: variant 'hacked' of test.variant/hack selected"), std::string::npos) << r.out;
  const std::vector<uint8_t> wram = t.dumped(2, "_wram.bin");
  ASSERT_EQ(wram.size(), 131072u) << r.out;
  EXPECT_EQ(wram[0x100], 0x5A);
  // The bad folders are left where they are.
  EXPECT_TRUE(fs::exists(broken / "manifest.toml"));
  EXPECT_TRUE(fs::exists(engine / "manifest.toml"));
}

TEST(ModsProgram, DisabledVariantLeavesTheRunAsWithoutMods) {
  const std::string rom = qmtest::fixture_rom("hello_lorom");
  ModTitle plain;
  plain.setup("mods_variant_plain", rom);
  if (HasFatalFailure()) return;
  RunResult a = plain.run(3);
  ASSERT_EQ(a.status, 0) << a.out;

  // Installed but switched off, and installed without any selection (the
  // feature is off by default): the same frame as without mods.
  for (const bool write_state : {true, false}) {
    SCOPED_TRACE(write_state ? "switched off" : "default");
    ModTitle t;
    t.setup(write_state ? "mods_variant_off" : "mods_variant_default", rom);
    if (HasFatalFailure()) return;
    Package p;
    p.patch = ips_record(0, "\xFF\xFF\xFF\xFF");
    p.pokes = "0x7E0100=0x5A";
    t.install(p);
    if (write_state) t.enable(false);
    RunResult b = t.run(3);
    ASSERT_EQ(b.status, 0) << b.out;
    EXPECT_EQ(b.out.find("variant 'hacked'"), std::string::npos) << b.out;
    EXPECT_EQ(b.out.find("boot pokes"), std::string::npos) << b.out;
    const std::vector<uint8_t> wram = t.dumped(2, "_wram.bin");
    ASSERT_EQ(wram.size(), 131072u) << b.out;
    EXPECT_EQ(wram, plain.dumped(2, "_wram.bin"));
    EXPECT_EQ(t.dumped(2, ".bmp"), plain.dumped(2, ".bmp"));
  }
}

TEST(ModsProgram, VariantThatCannotBootStopsTheProgram) {
  struct Case {
    const char *name;
    Package package;
    std::string message;
  };
  Package wrong_target;
  wrong_target.patch = ips_record(0, "\x01");
  wrong_target.patch_target = std::string(64, 'a');
  Package bad_patch;
  bad_patch.patch = "not a patch";
  Package no_module;
  no_module.module = "elsewhere";
  const Case cases[] = {
      {"patch for another ROM", wrong_target,
       "mods: variant rejected: variant 'hacked': its patch was made for another ROM"},
      {"patch that is not IPS", bad_patch, "cannot apply its patch"},
      {"module missing", no_module,
       "mods: variant rejected: variant 'hacked' runs the generated module 'elsewhere', which this program does "
       "not have"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ModTitle t;
    t.setup("mods_variant_bad", qmtest::fixture_rom("hello_lorom"));
    if (HasFatalFailure()) return;
    t.install(c.package);
    t.enable(true);
    RunResult r = t.run(2);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("SnesInit"), std::string::npos) << r.out;  // nothing was booted
  }
}

TEST(ModsProgram, RomOtherThanTheTargetIsRejectedByTheCommit) {
  ModTitle t;
  t.setup("mods_variant_wrong_rom", qmtest::fixture_rom("hello_lorom"));
  if (HasFatalFailure()) return;
  Package p;
  p.pokes = "0x7E0100=1";
  t.install(p);
  t.enable(true);
  const std::string before = modfix::read_text(t.mods_root() / "state.toml");
  RunResult r = t.run(2, qmtest::fixture_rom("main_sram"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("mods: plan rejected: The selected ROM does not match this mod catalog target."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(modfix::read_text(t.mods_root() / "state.toml"), before);
}

// An enabled feature's MSU-1 pack reaches the MSU-1 unit through the
// environment; an optional pack whose folder is gone is skipped with a log
// line and never blocks the start; without a selected pack a value the user
// had set is removed.
TEST(ModsProgram, Msu1PackOfAnEnabledFeature) {
  const std::string rom = qmtest::fixture_rom("hello_lorom");
  struct Case {
    const char *name;
    bool required, folder_present, enabled;
    std::string want, refused;
  };
  const Case cases[] = {
      {"selected pack", true, true, true, "[MSU-1] enabled: base='", "optional"},
      {"optional pack gone", false, false, true, "mods: test.variant/hack: optional resource:music skipped: Folder not found",
       "[MSU-1] enabled"},
      {"feature off", true, true, false, "SnesInit: ok", "[MSU-1] enabled"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ModTitle t;
    t.setup("mods_msu1", rom);
    if (HasFatalFailure()) return;
    const std::string pack = t.dir + "/pack";
    if (c.folder_present) fs::create_directories(pack);
    Package p;
    p.extra = std::string("[[resource]]\nfeature = \"hack\"\nid = \"music\"\nlabel = \"Music\"\nformat = \"folder\"\n"
                          "identity = \"snes.msu1.pack\"\nrequired = ") +
              (c.required ? "true" : "false") + "\n";
    t.install(p);
    modfix::write_text(t.mods_root() / "state.toml",
                       feature_state(c.enabled) + "\n[[resource]]\npackage_id = \"test.variant\"\nfeature_id = "
                                                  "\"hack\"\nid = \"music\"\npath = \"" + pack + "\"\n");
    RunResult r = run_program(t.dir, {"--no-launcher", rom},
                              {"QM_TEST_TITLE_SHA256=" + t.sha, "QM_TEST_TITLE_CRC32=" + t.crc,
                               "QUILLMOOR_RUN_FRAMES=2", "QUILLMOOR_MSU1=" + t.dir + "/users-own"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.want), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(c.refused), std::string::npos) << r.out;
    if (c.folder_present && c.enabled) {
      EXPECT_NE(r.out.find("base='" + pack), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("users-own"), std::string::npos) << r.out;
  }
}

// The public ROM draws white text on black from a two-colour palette in ROM
// (BGR555 $0000, $7FFF); the patch turns the white entry red, so every white
// pixel of the frame turns red and nothing else changes. Switched off, the
// frame is the one without mods.
TEST(ModsProgram, PublicRomPalettePatch) {
  QM_REQUIRE_SHARED(shared);
  const std::string rom = shared + "/testdata/roms/HelloWorld/HelloWorld.sfc";
  if (!fs::exists(rom)) GTEST_SKIP() << "public test ROM missing: " << rom;
  const std::vector<uint8_t> image = qmtest::read_file(rom);
  const size_t palette = find_bytes(image, {0x00, 0x00, 0xFF, 0x7F});
  ASSERT_NE(palette, std::string::npos);
  ASSERT_EQ(find_bytes(image, {0x00, 0x00, 0xFF, 0x7F}, palette + 1), std::string::npos);

  ModTitle plain;
  plain.setup("mods_public_plain", rom);
  if (HasFatalFailure()) return;
  RunResult a = plain.run(31);
  ASSERT_EQ(a.status, 0) << a.out;
  const std::vector<uint8_t> before = plain.dumped(30, ".bmp");
  ASSERT_EQ(before.size(), 54u + 256 * 224 * 4) << a.out;

  ModTitle t;
  t.setup("mods_public_patch", rom);
  if (HasFatalFailure()) return;
  Package p;
  p.patch = ips_record(palette + 2, std::string("\x1F\x00", 2));
  t.install(p);
  t.enable(true);
  RunResult b = t.run(31);
  ASSERT_EQ(b.status, 0) << b.out;
  const std::vector<uint8_t> after = t.dumped(30, ".bmp");
  ASSERT_EQ(after.size(), before.size()) << b.out;
  long white = 0, other = 0, white_not_red = 0, other_changed = 0;
  for (size_t i = 54; i + 3 < before.size(); i += 4) {
    const uint8_t *x = &before[i], *y = &after[i];  // blue, green, red, unused
    if (x[0] > 0xF0 && x[1] > 0xF0 && x[2] > 0xF0) {
      white++;
      if (y[0] != 0 || y[1] != 0 || y[2] != x[2]) white_not_red++;
    } else {
      other++;
      if (x[0] != y[0] || x[1] != y[1] || x[2] != y[2]) other_changed++;
    }
  }
  EXPECT_EQ(white_not_red, 0);
  EXPECT_EQ(other_changed, 0);
  EXPECT_GT(white, 100);
  EXPECT_GT(other, 0);

  t.enable(false);
  RunResult c = t.run(31);
  ASSERT_EQ(c.status, 0) << c.out;
  EXPECT_EQ(t.dumped(30, ".bmp"), before);
}

}  // namespace

// What stands at the names the mods state writer uses (the temporary file
// and the state file) never stops the start nor holds it: a FIFO, a folder,
// a dangling link and a link to /dev/null at either name. The run ends as
// usual within its frames, with status 0; a write or read that fails is
// logged naming the file; a link at the temporary name is never followed (it
// goes and the write succeeds); what stands there otherwise is left alone,
// and nothing outside the program's folder is written.
TEST(ModsProgram, StateFileThatCannotBeWrittenNeverStopsTheStart) {
  enum Kind { kFifo, kFolder, kDanglingLink, kLinkToNull };
  struct Case {
    const char *what;
    const char *name;
    Kind kind;
    std::string message;  // in the log after ".../mods/preloaded/"; "" when nothing fails
    bool enabled_variant;  // the enabled package still boots its variant
  };
  const std::string unsaved = "; the old state.toml is kept, these selections hold for this run only";
  const Case cases[] = {
      {"FIFO at the temporary name", "state.toml.tmp", kFifo,
       "state.toml.tmp: a FIFO, not a regular file" + unsaved, true},
      {"folder at the temporary name", "state.toml.tmp", kFolder,
       "state.toml.tmp: a folder, not a regular file" + unsaved, true},
      {"dangling link at the temporary name", "state.toml.tmp", kDanglingLink, "", true},
      {"link to /dev/null at the temporary name", "state.toml.tmp", kLinkToNull, "", true},
      {"FIFO at the state file", "state.toml", kFifo, "state.toml: a FIFO, not a regular file", false},
      {"folder at the state file", "state.toml", kFolder, "state.toml: a folder, not a regular file", false},
      {"dangling link at the state file", "state.toml", kDanglingLink, "state.toml: a link to nothing" + unsaved,
       false},
      {"link to /dev/null at the state file", "state.toml", kLinkToNull, "state.toml: a device, not a regular file",
       false},
  };
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ModTitle t;
    t.setup("mods_state_obstacle_" + std::to_string(index++), qmtest::fixture_rom("hello_lorom"));
    if (HasFatalFailure()) return;
    Package p;
    p.pokes = "0x7E0100=0x5A";
    t.install(p);
    t.enable(true);
    const std::string enabled = modfix::read_text(t.mods_root() / "state.toml");
    const fs::path at = t.mods_root() / c.name;
    const fs::path outside = fs::path(t.dir).parent_path() / (fs::path(t.dir).filename().string() + "_outside");
    const bool at_state = std::string(c.name) == "state.toml";
    if (at_state) fs::remove(at);
    switch (c.kind) {
      case kFifo: ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); break;
      case kFolder: fs::create_directories(at); break;
      case kDanglingLink: fs::create_symlink(outside, at); break;
      case kLinkToNull: fs::create_symlink("/dev/null", at); break;
    }

    const std::string log = t.dir + "/obstacle.log";
    const pid_t pid = qmtest::spawn_program(t.dir, t.dir, {"--no-launcher", t.rom},
                                            {"QM_TEST_TITLE_SHA256=" + t.sha, "QM_TEST_TITLE_CRC32=" + t.crc,
                                             "QUILLMOOR_RUN_FRAMES=3"},
                                            log);
    ASSERT_GT(pid, 0);
    const int status = qmtest::finish_program(pid, 120);
    const std::vector<uint8_t> bytes = qmtest::read_file(log);
    const std::string out(bytes.begin(), bytes.end());
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("mods: plan rejected"), std::string::npos) << out;
    if (!c.message.empty()) {
      EXPECT_NE(out.find("mods/preloaded/" + c.message + "\n"), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("mods: variant 'hacked' of test.variant/hack selected") != std::string::npos,
              c.enabled_variant)
        << out;

    EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << "written outside the program's folder";
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.mods_root() / "state.toml.tmp")) && at_state)
        << "a temporary file left behind";
    if (!at_state && (c.kind == kDanglingLink || c.kind == kLinkToNull)) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(at))) << "the stale link goes";
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(t.mods_root() / "state.toml")));
      EXPECT_NE(modfix::read_text(t.mods_root() / "state.toml").find("id = \"hack\"\nenabled = true"),
                std::string::npos);
    } else {
      // Left as it stood; an old state file beside it is kept as it was.
      EXPECT_EQ(fs::is_fifo(fs::symlink_status(at)), c.kind == kFifo);
      EXPECT_EQ(fs::is_directory(fs::symlink_status(at)), c.kind == kFolder);
      EXPECT_EQ(fs::is_symlink(at), c.kind == kDanglingLink || c.kind == kLinkToNull);
      if (!at_state) { EXPECT_EQ(modfix::read_text(t.mods_root() / "state.toml"), enabled); }
    }
  }
}
