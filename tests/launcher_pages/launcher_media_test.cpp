/*
 * Checks how the launcher identifies a selected ROM or disc, describes the result and stores the
 * choice. The first tests pass bytes in memory straight to the identification code; the
 * LauncherSelect tests go through launcher_select_rom with files in a temporary folder. The stored
 * .cfg files depend on the working directory and on the program's own folder, so they are tested
 * by copying this test program, starting the copy in a prepared folder and reading the files it
 * leaves. An environment variable tells the copy which scenario to run.
 */
#include "launcher_pages/settings/launcher_media.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/digest.h"
#include "files_support.h"
#include "state_support.h"
#include "support/nonregular_files.h"

using lptest::exists;
using lptest::slurp;
using lptest::spit;
using lptest::zero_state;

namespace {

// Skips path and file handling. The length comes from the string, so contents may include NUL
// bytes.
void identify(LauncherState *s, const std::string &bytes) {
  launcher_identify_rom(s, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

std::string status_line(const LauncherState *s) {
  char buf[64];
  launcher_rom_status_line(s, buf, sizeof buf);
  return buf;
}

// Calculates the expected digest directly, without the launcher's header skipping, so a test can
// compare it with the digest of a chosen payload. The text needs 64 digits and a terminator.
std::string sha256_hex(const std::string &bytes) {
  uint8_t d[32];
  char hex[65];
  digest_sha256(bytes.data(), bytes.size(), d);
  digest_hex(d, 32, hex);
  return hex;
}

// Sets the length without writing data, which makes even the 700 MB disc image quick to create;
// the contents read as zeros. A failed ASSERT leaves only this helper, so the calling test goes
// on.
void make_sized_file(const std::string &path, off_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ftruncate(fileno(f), size), 0);
  fclose(f);
}

}  // namespace

TEST(LauncherDigests, PublicVectors) {
  auto s = zero_state();
  identify(s.get(), "abc");
  // The CRC32 text is in upper case while both SHA texts are in lower case.
  EXPECT_STREQ(s->crc32_hex, "352441C2");
  EXPECT_STREQ(s->sha256_hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_STREQ(s->sha1_hex, "a9993e364706816aba3e25717850c26c9cd0d89d");
  identify(s.get(), "123456789");
  EXPECT_STREQ(s->crc32_hex, "CBF43926");
  EXPECT_STREQ(s->sha256_hex, "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225");
  EXPECT_STREQ(s->sha1_hex, "f7c3bc1d808e04732adf679965ccc34ca7ae3441");
}

TEST(LauncherIdentify, HeaderSkip) {
  // The sizes that give 512 are 512 bytes over a multiple of 1024: 1049088 is 1024 * 1024 + 512,
  // and 1536 is 1024 + 512.
  struct {
    size_t size;
    const char *start;
    size_t skip;
  } cases[] = {
      {1049088, "", 512},       // 1 MiB + 512: copier header
      {1048576, "", 0},
      {1536, "NES\x1A", 16},    // iNES wins over the copier rule
      {4096 + 16, "NES\x1A", 16},
      {1536, "NES\x1B", 512},   // not iNES: the copier rule stands
      {16, "NES\x1A", 0},       // at most 16 bytes: no iNES header
      {512, "", 512},
  };
  for (auto &c : cases) {
    // The filler keeps the remaining bytes away from any signature, so only the size and the
    // copied start decide.
    std::vector<uint8_t> data(c.size, 0x5A);
    memcpy(data.data(), c.start, strlen(c.start));
    EXPECT_EQ(launcher_rom_header_skip(data.data(), data.size()), c.skip) << c.size << " " << c.start;
  }
  // The digests cover the payload only.
  std::string payload(1048576, '\x11');
  std::string headered = std::string(512, '\x99') + payload;
  auto s = zero_state();
  identify(s.get(), headered);
  EXPECT_EQ(std::string(s->sha256_hex), sha256_hex(payload));
  // The parts add up to 4 + 12 + 1520 = 1536 bytes, a size that also fits the copier rule. A
  // digest that starts at byte 16 therefore shows that the iNES rule won on this path too.
  std::string nes = std::string("NES\x1A", 4) + std::string(12, '\0') + std::string(1520, '\x22');
  identify(s.get(), nes);
  EXPECT_EQ(std::string(s->sha256_hex), sha256_hex(nes.substr(16)));
}

TEST(LauncherIdentify, ArchiveSniffing) {
  // The lengths are given explicitly because some signatures contain NUL bytes. Cut-off
  // signatures, such as five bytes of 7-Zip or RAR, must give null; gzip is recognised from two
  // bytes.
  struct {
    std::string bytes;
    const char *kind;
  } cases[] = {
      {std::string("PK\x03\x04", 4), "ZIP"},          {std::string("PK\x05\x06zz", 6), "ZIP"},
      {std::string("PK\x07\x08", 4), "ZIP"},          {std::string("PK\x01\x02", 4), nullptr},
      {std::string("7z\xBC\xAF\x27\x1C..", 8), "7-Zip"}, {std::string("Rar!\x1A\x07\x00", 7), "RAR"},
      {std::string("Rar!\x1A", 5), nullptr},           {std::string("\x1F\x8B", 2), "gzip"},
      {std::string("\x1F\x8B\x08\x00\x00\x00\x00", 7), "gzip"}, {std::string("\x1F", 1), nullptr},
      {std::string("7z\xBC\xAF\x27", 5), nullptr},
  };
  for (auto &c : cases) {
    const char *k = launcher_archive_kind(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size());
    if (c.kind) EXPECT_STREQ(k, c.kind) << c.kind;
    else EXPECT_EQ(k, nullptr) << c.bytes.size();
  }
}

TEST(LauncherIdentify, DumpRowMatching) {
  KnownDump row{};
  EXPECT_FALSE(launcher_dump_row_matches(&row, "aa", "bb", "CC")) << "all fields empty";
  // Letter case is ignored, so "BB" matches "bb"; the null fields of the row are not compared.
  row.sha1_text = "BB";
  EXPECT_TRUE(launcher_dump_row_matches(&row, "aa", "bb", "CC"));
  row.crc32_text = "cc";
  EXPECT_TRUE(launcher_dump_row_matches(&row, "aa", "bb", "CC"));
  // SHA-1 and CRC32 still match here, so one differing SHA-256 is enough to refuse the row.
  row.sha256_text = "aab";
  EXPECT_FALSE(launcher_dump_row_matches(&row, "aa", "bb", "CC")) << "whole text compared";
  // Empty text counts as absent, just like null. The next call then fails on SHA-1 although the
  // CRC32 agrees, so a weaker match does not rescue a stronger mismatch.
  row.sha256_text = "";
  EXPECT_FALSE(launcher_dump_row_matches(&row, "aa", "bx", "CC"));
  EXPECT_FALSE(launcher_dump_row_matches(nullptr, "aa", "bb", "CC"));
}

namespace {

// A state expecting the dump "GOOD" by SHA-256 and CRC, with a catalogue.
struct Expect {
  lptest::StatePtr s = zero_state();
  // The state keeps pointers to sha and rows, and the rows point into good_sha and other_sha. An
  // Expect must therefore not be copied or moved, and those strings must not change while the
  // state is in use.
  uint8_t sha[1][32];
  KnownDump rows[3];
  // 2048 is a multiple of 1024, so no copier header is assumed and the digests cover the whole
  // string.
  std::string good = std::string(2048, 'G');
  std::string other = std::string(2048, 'O');
  std::string good_sha, other_sha;
  Expect() {
    digest_sha256(good.data(), good.size(), sha[0]);
    good_sha = sha256_hex(good);
    other_sha = sha256_hex(other);
    s->title = "Quest";
    s->expected_sha256 = sha;
    s->expected_sha256_count = 1;
    s->expected_crc32 = digest_crc32(good.data(), good.size());
    s->has_expected_crc32 = 1;
    memset(rows, 0, sizeof rows);
    // The three texts after the name are SHA-256, SHA-1 and CRC32, followed by the supported flag
    // and a note. The Europe row is known but unsupported, which is what turns a match into a
    // wrong ROM.
    rows[0] = {"Quest (USA)", good_sha.c_str(), nullptr, nullptr, 1, nullptr};
    rows[1] = {"Quest (Europe)", other_sha.c_str(), nullptr, nullptr, 0, "It runs at 50 Hz."};
    s->known_dumps = rows;
    s->known_dump_count = 2;
  }
};

// Reports the size it was given, so the message shows whether a header had been removed first.
// Returning 1 makes the launcher use the text.
int describe_header(void *, const uint8_t *, size_t size, char *out, int out_size) {
  snprintf(out, static_cast<size_t>(out_size), "A %zu-byte image.", size);
  return 1;
}

}  // namespace

TEST(LauncherIdentify, Verdicts) {
  {
    Expect e;
    identify(e.s.get(), e.good);
    EXPECT_EQ(e.s->rom_status, kRomVerified);
    EXPECT_TRUE(e.s->crc_matched && e.s->sha256_matched);
    EXPECT_STREQ(e.s->identified_as, "Quest (USA)");
    EXPECT_STREQ(e.s->rom_message, "");
    e.s->rom_selected = 1;
    EXPECT_EQ(status_line(e.s.get()), "ROM verified");
    EXPECT_TRUE(launcher_rom_verified(e.s.get()));
  }
  {
    Expect e;
    e.s->rom_hint = "Headerless copies work.";
    identify(e.s.get(), e.other);
    EXPECT_EQ(e.s->rom_status, kRomWrong);
    EXPECT_EQ(status_line(e.s.get()), "Wrong ROM");
    // The message is built in a fixed order: what the file is, what is required, the note of the
    // matched row, then the host's rom_hint.
    EXPECT_EQ(std::string(e.s->rom_message), "This is Quest (Europe). Quest needs Quest (USA) (SHA-256 " + e.good_sha +
                                                 "). It runs at 50 Hz. Headerless copies work.");
  }
  {
    Expect e;
    identify(e.s.get(), std::string(2048, 'U'));
    EXPECT_EQ(e.s->rom_status, kRomUnknown);
    EXPECT_EQ(std::string(e.s->rom_message),
              "This file matches no known dump: it may be another revision or region, a hack, a translation or a bad "
              "dump. Quest needs Quest (USA) (SHA-256 " + e.good_sha + ").");
    // The callback's sentence replaces the general guess about revisions and bad dumps, and a null
    // title becomes "This game".
    e.s->describe_rom = describe_header;
    e.s->title = nullptr;
    identify(e.s.get(), std::string(2560, 'U'));  // 512 + 2048: the callback sees the payload
    EXPECT_EQ(std::string(e.s->rom_message), "This file matches no known dump. A 2048-byte image. This game needs "
                                             "Quest (USA) (SHA-256 " + e.good_sha + ").");
    e.s->rom_selected = 1;
    EXPECT_EQ(status_line(e.s.get()), "ROM not recognized");
  }
  {
    // SHA-256 matches but the configured CRC does not: not verified by the
    // expected identity, yet verified through the supported catalogue row.
    Expect e;
    // Changing one bit is enough to make the expected CRC32 differ from the file's.
    e.s->expected_crc32 ^= 1;
    identify(e.s.get(), e.good);
    EXPECT_FALSE(e.s->crc_matched);
    EXPECT_TRUE(e.s->sha256_matched);
    EXPECT_EQ(e.s->rom_status, kRomVerified);
    // Without the catalogue only the expected identity is left. It needs both digests to match, so
    // the same bytes are now unknown, and the required ROM can no longer be named.
    e.s->known_dump_count = 0;
    identify(e.s.get(), e.good);
    EXPECT_EQ(e.s->rom_status, kRomUnknown);
    EXPECT_NE(std::string(e.s->rom_message).find("the ROM it was built from (SHA-256 " + e.good_sha + ")"),
              std::string::npos);
  }
  {
    // A ZIP whose digests match a known dump is that dump, not an archive.
    Expect e;
    std::string zip = std::string("PK\x03\x04", 4) + std::string(60, 'z');
    identify(e.s.get(), zip);
    EXPECT_EQ(e.s->rom_status, kRomArchive);
    EXPECT_STREQ(e.s->rom_message,
                 "This is a ZIP archive, not a ROM. Extract it first, then select the ROM file that was inside.");
    EXPECT_EQ(status_line(e.s.get()), "Archive, not a ROM");
    std::string zip_sha = sha256_hex(zip);
    // The state points to this array, so the change takes effect without setting known_dumps
    // again; zip_sha must outlive the next call.
    e.rows[1].sha256_text = zip_sha.c_str();
    identify(e.s.get(), zip);
    EXPECT_EQ(e.s->rom_status, kRomWrong);
    EXPECT_STREQ(e.s->identified_as, "Quest (Europe)");
  }
  {
    // Nothing to compare with: every readable file is verdict 2, no message.
    auto s = zero_state();
    identify(s.get(), "anything");
    EXPECT_EQ(s->rom_status, kRomNotVerified);
    EXPECT_STREQ(s->rom_message, "");
    EXPECT_EQ(status_line(s.get()), "ROM not verified");
    // The noun replaces "ROM" in the status text.
    s->media_noun = "Disc";
    EXPECT_EQ(status_line(s.get()), "Disc not verified");
  }
  {
    // The best row: a later supported row replaces an earlier unsupported one.
    Expect e;
    std::string crc = "";
    char crc_text[9];
    digest_crc32_text(digest_crc32(e.other.data(), e.other.size()), crc_text);
    // Row 0 matches by CRC32 but is unsupported, while rows 1 and 2 are supported and share one
    // SHA-256. "Main" wins over both: support beats position, and among supported rows the first
    // one stays.
    e.rows[0] = {"Alt", nullptr, nullptr, crc_text, 0, nullptr};
    e.rows[1] = {"Main", e.other_sha.c_str(), nullptr, nullptr, 1, nullptr};
    e.rows[2] = {"Late", e.other_sha.c_str(), nullptr, nullptr, 1, nullptr};
    e.s->known_dump_count = 3;
    identify(e.s.get(), e.other);
    EXPECT_STREQ(e.s->identified_as, "Main");
    EXPECT_EQ(e.s->rom_status, kRomVerified);
  }
}

TEST(LauncherIdentify, RequiredRomText) {
  auto s = zero_state();
  char buf[512];
  // With no expected digest and no catalogue there is nothing to require, so the text is empty.
  launcher_describe_required_rom(s.get(), buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  s->has_expected_crc32 = 1;
  // The CRC32 is padded to eight digits.
  s->expected_crc32 = 0xAB12;
  launcher_describe_required_rom(s.get(), buf, sizeof buf);
  EXPECT_STREQ(buf, "the ROM it was built from (CRC32 0000AB12)");
  static const char *const sha1[] = {"0123456789abcdef0123456789abcdef01234567"};
  // The expected CRC32 is still set, but the SHA-1 is named instead because it identifies the ROM
  // more strongly.
  s->expected_sha1 = sha1;
  s->expected_sha1_count = 1;
  launcher_describe_required_rom(s.get(), buf, sizeof buf);
  EXPECT_STREQ(buf, "the ROM it was built from (SHA-1 0123456789abcdef0123456789abcdef01234567)");
  // Catalogue rows replace the expected digests in the text. Row A has an empty SHA-256, so its
  // SHA-1 is used before its CRC32; the unnamed row becomes "the supported ROM"; row C is
  // unsupported and left out.
  KnownDump rows[3] = {{"A", "", "s1", "c1", 1, nullptr}, {nullptr, nullptr, nullptr, "c2", 1, nullptr},
                       {"C", "x", nullptr, nullptr, 0, nullptr}};
  s->known_dumps = rows;
  s->known_dump_count = 3;
  launcher_describe_required_rom(s.get(), buf, sizeof buf);
  EXPECT_STREQ(buf, "A (SHA-1 s1) or the supported ROM (CRC32 c2)");
}

TEST(LauncherIdentify, ReportText) {
  Expect e;
  e.s->rom_selected = 1;
  // identify() receives only bytes, so the path shown in the report is set by hand.
  strcpy(e.s->rom_path, "/games/quest.sfc");
  identify(e.s.get(), e.other);
  char report[2048];
  int n = launcher_rom_report(e.s.get(), report, sizeof report);
  std::string want = "Quest: Wrong ROM\nFile: /games/quest.sfc\nSHA-256: " + e.other_sha + "\nSHA-1: " +
                     std::string(e.s->sha1_hex) + "\nCRC32: " + std::string(e.s->crc32_hex) +
                     "\nIdentified as: Quest (Europe)\nRequired: Quest (USA) (SHA-256 " + e.good_sha + ")\n" +
                     std::string(e.s->rom_message) + "\n";
  EXPECT_EQ(std::string(report), want);
  EXPECT_EQ(n, static_cast<int>(want.size()));
  char tiny[20];
  // The result is the number of characters stored, 19 plus the terminator in 20 bytes, and not the
  // full length that snprintf would return.
  EXPECT_EQ(launcher_rom_report(e.s.get(), tiny, sizeof tiny), 19);
  auto z = zero_state();
  // A null title leaves nothing before the colon, and the digest and requirement lines are left
  // out when there is nothing to show.
  launcher_rom_report(z.get(), report, sizeof report);
  EXPECT_STREQ(report, ": No ROM loaded\nFile: (none)\n");
}

class LauncherSelect : public ::testing::Test {
 protected:
  void SetUp() override { dir = qmtest::make_temp_dir("select"); }
  std::string dir;
};

TEST_F(LauncherSelect, FilesSizesAndFailures) {
  auto s = zero_state();
  launcher_select_rom(s.get(), "");
  EXPECT_FALSE(s->rom_selected);
  EXPECT_STREQ(s->file_name, "(none)");
  EXPECT_STREQ(s->size_text, "--");
  EXPECT_EQ(status_line(s.get()), "No ROM loaded");

  // A file that cannot be opened still becomes the selection, so its name can be shown; the
  // failure is recorded in rom_status and rom_message.
  launcher_select_rom(s.get(), (dir + "/missing.sfc").c_str());
  EXPECT_TRUE(s->rom_selected);
  EXPECT_STREQ(s->file_name, "missing.sfc");
  EXPECT_EQ(s->rom_status, kRomUnreadable);
  EXPECT_STREQ(s->rom_message, "This file could not be opened. It may have been moved or deleted.");
  EXPECT_STREQ(s->size_text, "--");
  EXPECT_EQ(status_line(s.get()), "ROM unreadable");

  // A special file is not opened for reading: it could block or never end.
  for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
    SCOPED_TRACE(special.kind);
    const std::string path = dir + "/special.sfc";
    qmtest::make_special_file(special, path);
    launcher_select_rom(s.get(), path.c_str());
    EXPECT_EQ(s->rom_status, kRomUnreadable);
    // Opening a dangling link fails because its target does not exist, so it gets the message for
    // a missing file.
    EXPECT_STREQ(s->rom_message, std::string(special.kind) == "dangling link"
                                     ? "This file could not be opened. It may have been moved or deleted."
                                     : "This is not a regular file (a folder, a FIFO or a device), so it was not read.");
    EXPECT_STREQ(s->size_text, "--");
  }

  // An empty file can be opened but holds nothing to identify, so it counts as unreadable with its
  // own message.
  spit(dir + "/empty.sfc", "");
  launcher_select_rom(s.get(), (dir + "/empty.sfc").c_str());
  EXPECT_EQ(s->rom_status, kRomUnreadable);
  EXPECT_STREQ(s->rom_message, "This file is empty.");

  // The file is 1 MiB plus 512 bytes, all zeros. Its digest must equal that of 1 MiB of zeros,
  // which shows that the header is skipped for files as well.
  make_sized_file(dir + "/headered.smc", 1049088);
  launcher_select_rom(s.get(), (dir + "/headered.smc").c_str());
  EXPECT_STREQ(s->size_text, "1.00 MB (8 Mbit)");
  EXPECT_EQ(std::string(s->sha256_hex), sha256_hex(std::string(1048576, '\0')));
  EXPECT_EQ(s->rom_status, kRomNotVerified);

  // Too large for a ROM: not read, reported.
  make_sized_file(dir + "/huge.sfc", kLauncherRomReadCap + 1);
  launcher_select_rom(s.get(), (dir + "/huge.sfc").c_str());
  EXPECT_EQ(s->rom_status, kRomUnreadable);
  EXPECT_STREQ(s->rom_message, "This file is larger than 64 MB and was not read.");
  // The same state held the digest of headered.smc, so an empty text here also proves that old
  // results are cleared.
  EXPECT_STREQ(s->sha256_hex, "");

  // Backslash paths give their base name too; a new selection empties the notes.
  strcpy(s->host_note_a, "note");
  strcpy(s->host_note_b, "track");
  launcher_select_rom(s.get(), "C:\\games\\x.sfc");
  EXPECT_STREQ(s->file_name, "x.sfc");
  EXPECT_STREQ(s->host_note_a, "");
  EXPECT_STREQ(s->host_note_b, "");
}

TEST_F(LauncherSelect, DiscMediaAreNeverRead) {
  auto s = zero_state();
  ConsoleProfile psx{};
  psx.id = "psx";
  // Media kind 1 is a disc: it is not hashed, which is why rom_status stays kRomNone and the
  // digest stays empty below.
  psx.media_kind = 1;
  s->profile = &psx;
  // 734003200 is 700 * 1048576, hence 700.00 MB, and 700 * 8 = 5600 Mbit.
  make_sized_file(dir + "/game.bin", 734003200);
  launcher_select_rom(s.get(), (dir + "/game.bin").c_str());
  EXPECT_STREQ(s->size_text, "700.00 MB (5600 Mbit)");
  EXPECT_EQ(s->rom_status, kRomNone);
  EXPECT_STREQ(s->sha256_hex, "");
  // The fixed identity.
  EXPECT_STREQ(s->disc_serial, kLauncherBuildDiscSerial);
  EXPECT_EQ(strlen(kLauncherBuildDiscSerial), 10u);
  // No disc_identify callback is set, so the identity does not come from the file's contents;
  // NTSC-U is used while the state has no region of its own.
  EXPECT_STREQ(s->disc_region, "NTSC-U");
  EXPECT_TRUE(s->disc_header_ok);
  EXPECT_EQ(s->disc_status, 1);
  // The region is cut to seven characters, so "PAL-E-LONG" becomes "PAL-E-L".
  s->region = "PAL-E-LONG";
  launcher_select_rom(s.get(), (dir + "/game.bin").c_str());
  EXPECT_STREQ(s->disc_region, "PAL-E-L");
  launcher_select_rom(s.get(), "");
  EXPECT_STREQ(s->disc_serial, "");
  EXPECT_EQ(s->disc_status, 0);
  EXPECT_EQ(status_line(s.get()), "No ROM loaded");
}

namespace {

// Stands in for the host's disc check and fills the fields with recognisable values, so a field
// that is not copied shows up. Returning 1 tells the launcher to use them.
int identify_full(const char *, DiscIdentity *out) {
  memset(out->serial, 'S', sizeof out->serial);  // no NUL: bounded by the field
  strcpy(out->region, "NTSC-J");
  out->header_ok = 5;
  out->status = 2;
  out->track_count = 3;
  out->tracks_ok = 2;
  strcpy(out->name, "Disc Name");
  strcpy(out->note, "Track 3 differs.");
  out->sbi_state = 1;
  out->build_flag = 1;
  return 1;
}

// Keeps the disc path that the resolver received, so the test can compare it with the selection
// made before.
std::string g_sbi_disc;
// Appends ".patched" to the disc path, so the test can see that the output replaced the selection.
int resolve_sbi(const char *disc, const char *, char *out, int out_size, char *message, int message_size) {
  g_sbi_disc = disc;
  snprintf(out, static_cast<size_t>(out_size), "%s", (disc + std::string(".patched")).c_str());
  snprintf(message, static_cast<size_t>(message_size), "SBI accepted.");
  return 1;
}

}  // namespace

TEST_F(LauncherSelect, HostDiscIdentityAndSbi) {
  auto s = zero_state();
  ConsoleProfile psx{};
  psx.id = "psx";
  psx.media_kind = 1;
  s->profile = &psx;
  s->disc_identify = identify_full;
  spit(dir + "/a.cue", "FILE");
  launcher_select_rom(s.get(), (dir + "/a.cue").c_str());
  // The serial came without a terminator; 15 characters arrive with one added, so the copy is
  // limited by the field size.
  EXPECT_STREQ(s->disc_serial, "SSSSSSSSSSSSSSS");
  EXPECT_STREQ(s->disc_region, "NTSC-J");
  EXPECT_TRUE(s->disc_header_ok);
  EXPECT_EQ(s->disc_status, 2);
  EXPECT_EQ(s->disc_track_count, 3);
  EXPECT_EQ(s->disc_tracks_ok, 2);
  EXPECT_STREQ(s->disc_name, "Disc Name");
  EXPECT_STREQ(s->disc_note, "Track 3 differs.");
  EXPECT_EQ(s->disc_sbi_state, 1);
  EXPECT_TRUE(s->disc_build_flag);
  EXPECT_EQ(s->pending_action, 2);

  // SBI files: without a resolver the message, the selection unchanged.
  std::string before = s->rom_path;
  // The extension is recognised in either case: .SBI here and .sbi below. Such a file is matched
  // to the selected disc and does not become the selection itself.
  launcher_select_rom(s.get(), (dir + "/game.SBI").c_str());
  EXPECT_EQ(std::string(s->rom_path), before);
  EXPECT_STREQ(s->sbi_message, "Select a supported disc first, then select its matching SBI file.");
  s->sbi_resolve = resolve_sbi;
  launcher_select_rom(s.get(), (dir + "/game.sbi").c_str());
  // The resolver is given the currently selected disc, and the path it writes becomes the new
  // rom_path.
  EXPECT_EQ(g_sbi_disc, before);
  EXPECT_EQ(std::string(s->rom_path), before + ".patched");
  EXPECT_STREQ(s->sbi_message, "SBI accepted.");
  // A resolver alone is not enough: without a selected disc there is nothing to match, so the
  // message is the same as before.
  auto none = zero_state();
  none->sbi_resolve = resolve_sbi;
  launcher_select_rom(none.get(), "x.sbi");
  EXPECT_FALSE(none->rom_selected);
  EXPECT_STREQ(none->sbi_message, "Select a supported disc first, then select its matching SBI file.");

  // A locked disc refuses other files.
  s->disc_locked = 1;
  launcher_select_rom(s.get(), (dir + "/other.cue").c_str());
  EXPECT_EQ(std::string(s->rom_path), before + ".patched");
  // The lock also covers clearing: a null path leaves the selection in place.
  launcher_select_rom(s.get(), nullptr);
  EXPECT_EQ(std::string(s->rom_path), before + ".patched");
}

TEST_F(LauncherSelect, Msu1PatchOffer) {
  std::string rom(4096, 'M');
  spit(dir + "/m.sfc", rom);
  auto s = zero_state();
  // Only a CRC32 is expected here, so a match on it alone verifies the ROM.
  s->has_expected_crc32 = 1;
  s->expected_crc32 = digest_crc32(rom.data(), rom.size());
  s->msu1_offered = 1;
  s->msu1_patch_path = "/p/msu.ips";
  launcher_select_rom(s.get(), (dir + "/m.sfc").c_str());
  EXPECT_TRUE(s->msu1_patch_ready);
  // A patch that is already done withdraws the offer. The flag is then put back, so the last case
  // differs only in the CRC32 and shows that an unverified ROM gets no offer.
  s->msu1_patch_done = 1;
  launcher_select_rom(s.get(), (dir + "/m.sfc").c_str());
  EXPECT_FALSE(s->msu1_patch_ready);
  s->msu1_patch_done = 0;
  s->expected_crc32 ^= 1;
  launcher_select_rom(s.get(), (dir + "/m.sfc").c_str());
  EXPECT_FALSE(s->msu1_patch_ready);
}

TEST_F(LauncherSelect, MultiDiscChoice) {
  spit(dir + "/Disc1.cue", "1");
  spit(dir + "/disc2.cue", "2");
  // Only d1 names an existing file. The rows keep pointers into both strings, so these must
  // outlive the table.
  const std::string d1 = dir + "/Disc1.cue", d2 = "/elsewhere/DISC2.CUE";
  LauncherDiscRow rows[3] = {{1, "Disc One", d1.c_str()}, {0, nullptr, d2.c_str()}, {7, "", nullptr}};
  auto s = zero_state();
  ConsoleProfile psx{};
  psx.id = "psx";
  psx.media_kind = 1;
  s->profile = &psx;
  EXPECT_EQ(launcher_disc_count(nullptr), 0);
  // An empty table has no current disc, so the index is -1; with three discs the stored 9 is
  // clamped to the last index, 2.
  EXPECT_EQ(launcher_current_disc(s.get()), -1);
  s->disc_table = rows;
  s->disc_count = 3;
  s->current_disc = 9;
  EXPECT_EQ(launcher_current_disc(s.get()), 2);
  EXPECT_STREQ(launcher_disc_label(s.get(), 0), "Disc One");
  // A row without a label is named by its number, and a number of 0 falls back to the position
  // plus one, so row 1 is "Disc 2". Row 2 uses its own number, 7.
  EXPECT_STREQ(launcher_disc_label(s.get(), 1), "Disc 2");
  EXPECT_STREQ(launcher_disc_label(s.get(), 2), "Disc 7");
  EXPECT_STREQ(launcher_disc_label(s.get(), 3), "");
  EXPECT_EQ(launcher_disc_number(s.get(), 1), 2);
  EXPECT_EQ(launcher_disc_number(s.get(), 5), 0);
  EXPECT_EQ(launcher_count_present_discs(s.get()), 1);

  // Selecting a file with the same base name (case folded) makes that disc current.
  launcher_select_rom(s.get(), (dir + "/disc2.cue").c_str());
  // disc2.cue matches the table's DISC2.CUE in another folder. current_disc is an index starting
  // at 0, while the settings store the disc number.
  EXPECT_EQ(s->current_disc, 1);
  EXPECT_EQ(s->settings.disc_number, 2);
  // A file matching no disc becomes the current disc's choice.
  spit(dir + "/patched.cue", "p");
  launcher_select_rom(s.get(), (dir + "/patched.cue").c_str());
  EXPECT_EQ(s->current_disc, 1);
  // The chosen path is kept in disc_paths and used instead of the table's path. patched.cue
  // exists, so disc 2 now counts as present.
  EXPECT_EQ(std::string(s->disc_paths[1]), dir + "/patched.cue");
  EXPECT_EQ(launcher_count_present_discs(s.get()), 2);
  launcher_select_disc(s.get(), 0);
  EXPECT_EQ(s->current_disc, 0);
  EXPECT_EQ(std::string(s->rom_path), d1);
  EXPECT_EQ(s->settings.disc_number, 1);
  launcher_select_disc(s.get(), 2);
  EXPECT_FALSE(s->rom_selected) << "a disc without a path selects nothing";

  // Both kinds of slash end the folder part. Empty base names match nothing, not even each other;
  // otherwise two folder paths would count as the same disc.
  EXPECT_TRUE(launcher_same_base_name("/a/Game.CUE", "C:\\b\\game.cue"));
  EXPECT_TRUE(launcher_same_base_name("same", "same"));
  EXPECT_FALSE(launcher_same_base_name("/a/", "/b/"));
  EXPECT_FALSE(launcher_same_base_name("", ""));
  EXPECT_FALSE(launcher_same_base_name(nullptr, "x"));
  // The names differ only in character 131, past the compared length, so they count as equal.
  std::string long_a = "/a/" + std::string(130, 'q') + "1", long_b = "/b/" + std::string(130, 'q') + "2";
  EXPECT_TRUE(launcher_same_base_name(long_a.c_str(), long_b.c_str())) << "compared over 127 characters";
}

TEST_F(LauncherSelect, CfgLines) {
  launcher_write_cfg_line(dir.c_str(), "rom.cfg", "/g/a.sfc");
  EXPECT_EQ(slurp(dir + "/rom.cfg"), "/g/a.sfc\n");
  // The folder may end in a slash or not, and a new value replaces the old line instead of being
  // added to it.
  launcher_write_cfg_line((dir + "/").c_str(), "rom.cfg", "/g/b.sfc");
  EXPECT_EQ(slurp(dir + "/rom.cfg"), "/g/b.sfc\n");
  // An empty value deletes the file, so a caller that wants to keep an earlier choice must not
  // make this call.
  launcher_write_cfg_line(dir.c_str(), "rom.cfg", "");
  EXPECT_FALSE(exists(dir + "/rom.cfg"));
  std::string long_dir = dir + "/" + std::string(1100, 'd');
  launcher_write_cfg_line(long_dir.c_str(), "rom.cfg", "x");  // too long: nothing happens
  char exe[1024];
  ASSERT_EQ(launcher_exe_dir(exe, sizeof exe), 1);
  // The name of the test program is fixed here, so renaming the binary breaks this check.
  EXPECT_TRUE(exists(std::string(exe) + "/launcher_pages_launcher_media_test"));
  char tiny[4];
  // A buffer that is too small gives 0 instead of a shortened path.
  EXPECT_EQ(launcher_exe_dir(tiny, sizeof tiny), 0);
}

// ---- the media files, written by a copy of this program in a temporary folder ----

namespace {

// Filled by the two callbacks below; a test that reads it must clear it first.
std::vector<std::string> g_host_calls;
// Joins the arguments with bars so that one string comparison covers all of them. The context is
// included to prove that media_context is passed through.
void on_rom(void *ctx, const char *rom, const char *bios) {
  g_host_calls.push_back(std::string(static_cast<const char *>(ctx)) + "|" + rom + "|" + bios);
}
void on_discs(void *, const char *const *paths, int count, const char *bios) {
  std::string call = std::to_string(count);
  for (int i = 0; i < count; ++i) call += std::string("|") + paths[i];
  g_host_calls.push_back(call + "|" + bios);
}

// Runs one scenario in a new process, because the files written depend on the working directory
// and the program's location, and changing those here would affect the other tests.
void run_child(const std::string &exe, const std::string &cwd, const std::string &scenario) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child leaves through _exit so that it does not flush output buffers or run exit handlers
    // inherited from the parent. The codes 90, 92 and 91 tell a failed chdir, redirect or exec
    // apart.
    if (chdir(cwd.c_str()) != 0) _exit(90);
    if (!freopen("/dev/null", "w", stdout)) _exit(92);
    // Set only in the child, so the parent's own environment stays unchanged.
    setenv("QM_MEDIA_SCENARIO", scenario.c_str(), 1);
    execl(exe.c_str(), exe.c_str(), "--gtest_filter=LauncherMediaChild.*", static_cast<char *>(nullptr));
    _exit(91);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code, so this must hold before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << scenario;
}

// What the copy started by the test below does. It is a test only inside
// that copy (registered when QM_MEDIA_SCENARIO is set), so a test run lists
// no case that would only skip.
void media_child_scenario(const char *scenario) {
  auto s = zero_state();
  // The path is relative to the child's working directory, and the .cfg files go into the folder
  // that holds the named save file.
  strcpy(s->save_dir_path, "../save/game.srm");
  s->bios_needed = 1;
  std::string name = scenario;
  if (name == "rom") {
    s->rom_selected = 1;
    strcpy(s->rom_path, "/g/rom.sfc");
    strcpy(s->settings.bios_path, "/b/bios.bin");
    launcher_persist_media(s.get());
  } else if (name == "discs") {
    // The first path is valid only from the work folder, and the second file does not exist; both
    // must still be written.
    static const LauncherDiscRow rows[2] = {{1, nullptr, "../work/d1.cue"}, {2, nullptr, "/missing/d2.cue"}};
    s->disc_table = rows;
    s->disc_count = 2;
    s->rom_selected = 1;
    strcpy(s->rom_path, "../work/d1.cue");
    launcher_persist_media(s.get());
  } else if (name == "nothing") {
    launcher_persist_media(s.get());  // no ROM, no BIOS: every file stays
  } else if (name == "bios-cleared") {
    launcher_persist_media_after_bios_clear(s.get());
  } else if (name == "host") {
    s->host_persists_media = 1;
    s->rom_selected = 1;
    // This path must not reach rom.cfg; the parent checks that the earlier one is still there.
    strcpy(s->rom_path, "/g/other.sfc");
    launcher_persist_media(s.get());
  }
}

class MediaChildScenario : public testing::Test {
  void TestBody() override { media_child_scenario(getenv("QM_MEDIA_SCENARIO")); }
};

// Runs during static initialisation, since GoogleTest accepts new tests only before RUN_ALL_TESTS.
// Only the presence of the variable matters here; its value selects the scenario later.
const bool g_media_child_registered = [] {
  if (!getenv("QM_MEDIA_SCENARIO")) return false;
  // GoogleTest deletes the object that the factory returns.
  testing::RegisterTest("LauncherMediaChild", "Scenario", nullptr, nullptr, __FILE__, __LINE__,
                        []() -> testing::Test * { return new MediaChildScenario; });
  return true;
}();

}  // namespace

// The child runs share one folder tree, and each one is checked against files left by the runs
// before it, so their order must not change.
TEST(LauncherMediaFiles, WrittenInAllThreePlacesAndNeverDeletedByAccident) {
  const std::string root = qmtest::make_temp_dir("media_files");
  ASSERT_EQ(mkdir((root + "/bin").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/work").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/save").c_str(), 0700), 0);
  char self[4096];
  // readlink adds no terminator, so one byte is kept free and the end is set by hand.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const std::string exe = root + "/bin/media_copy";
  // A real copy is needed: through a link, /proc/self/exe would still lead to the original
  // program's folder.
  spit(exe, slurp(self));
  ASSERT_EQ(chmod(exe.c_str(), 0700), 0);
  // The working directory, the program's folder and the save folder, in that order.
  const std::string places[3] = {root + "/work/", root + "/bin/", root + "/save/"};

  // Without a disc table the ROM path goes into disc.cfg as well as rom.cfg.
  run_child(exe, root + "/work", "rom");
  for (auto &p : places) {
    EXPECT_EQ(slurp(p + "rom.cfg"), "/g/rom.sfc\n") << p;
    EXPECT_EQ(slurp(p + "disc.cfg"), "/g/rom.sfc\n") << p;
    EXPECT_EQ(slurp(p + "bios.cfg"), "/b/bios.bin\n") << p;
  }
  spit(root + "/work/d1.cue", "cue");
  run_child(exe, root + "/work", "discs");
  // disc.cfg lists the whole table in order, one path per line, while rom.cfg holds only the
  // selected disc.
  for (auto &p : places) {
    EXPECT_EQ(slurp(p + "disc.cfg"), "../work/d1.cue\n/missing/d2.cue\n") << p;
    EXPECT_EQ(slurp(p + "rom.cfg"), "../work/d1.cue\n") << p;
    EXPECT_EQ(slurp(p + "bios.cfg"), "/b/bios.bin\n") << p << " no BIOS chosen: kept";
  }
  run_child(exe, root + "/work", "nothing");
  for (auto &p : places) {
    EXPECT_TRUE(exists(p + "rom.cfg")) << p;
    EXPECT_TRUE(exists(p + "disc.cfg")) << p;
    EXPECT_TRUE(exists(p + "bios.cfg")) << p;
  }
  // An empty BIOS path left bios.cfg alone in the two runs above; this separate call is what
  // deletes it, and rom.cfg stays.
  run_child(exe, root + "/work", "bios-cleared");
  for (auto &p : places) {
    EXPECT_FALSE(exists(p + "bios.cfg")) << p;
    EXPECT_TRUE(exists(p + "rom.cfg")) << p;
  }
  run_child(exe, root + "/work", "host");
  EXPECT_EQ(slurp(root + "/work/rom.cfg"), "../work/d1.cue\n") << "the host keeps the media itself";
}

TEST(LauncherMediaFiles, HostIsTold) {
  g_host_calls.clear();
  auto s = zero_state();
  s->host_persists_media = 1;
  static char ctx[] = "ctx";
  s->media_context = ctx;
  s->on_rom_selected = on_rom;
  s->bios_needed = 1;
  strcpy(s->settings.bios_path, "/b/x.bin");
  // No ROM is selected yet, so the host receives an empty string for it together with the BIOS
  // path.
  launcher_persist_media(s.get());
  s->rom_selected = 1;
  strcpy(s->rom_path, "/g/r.sfc");
  launcher_persist_media(s.get());
  static const LauncherDiscRow rows[2] = {{1, nullptr, "/d/1.cue"}, {2, nullptr, "/d/2.cue"}};
  s->disc_table = rows;
  s->disc_count = 2;
  s->on_discs_selected = on_discs;
  // The player's own choice for disc 2 takes the place of the table's path, so the host receives
  // /mine/2.cue.
  strcpy(s->disc_paths[1], "/mine/2.cue");
  launcher_persist_media(s.get());
  // The last call adds a single entry: with a disc table and on_discs_selected set, the host gets
  // the full list and on_rom is not called as well.
  EXPECT_EQ(g_host_calls,
            (std::vector<std::string>{"ctx||/b/x.bin", "ctx|/g/r.sfc|/b/x.bin", "2|/d/1.cue|/mine/2.cue|/b/x.bin"}));
}
