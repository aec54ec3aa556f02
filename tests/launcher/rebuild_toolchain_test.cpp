// Toolchain pack: lookup, verification, installation from a picked archive,
// activation and tool resolution, and the small text readers.
#include <gtest/gtest.h>

#include <cstring>

#include "launcher/rebuild/rebuild.h"
#include "launcher/rebuild_fixture.h"
#include "mods/zip_fixture.h"
#include "support/test_support.h"

using namespace rebuildfix;

namespace {

// Gives each test a private cache folder inside a temporary root and a list of trusted packs. The
// global settings hold pointers into known, and known points into keep, so both members must
// outlive the calls that read them; TearDown resets the settings before they are destroyed.
struct ToolchainTest : ::testing::Test {
  fs::path root;
  fs::path cache;
  std::vector<ToolchainKnownPack> known;
  std::vector<std::string> keep;  // storage of the known-pack texts

  void SetUp() override {
    root = qmtest::make_temp_dir("rebuild_tc");
    ASSERT_FALSE(root.empty());
    cache = root / "cache";
    isolate_environment(root / "home");
    setenv("VARNEL_TOOLCHAIN_CACHE", cache.c_str(), 1);
  }
  void TearDown() override {
    toolchain_settings_reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Takes the bytes of the archive and lists their digest under the version, whatever release the
  // archive really holds; the refusal tests depend on that. known is rebuilt from keep on each
  // call because growing keep may move the strings it points to.
  void trust(const std::string &version, const std::string &zip) {
    keep.push_back(version);
    keep.push_back(sha256_hex(zip));
    known.clear();
    for (size_t i = 0; i + 1 < keep.size(); i += 2) known.push_back({keep[i].c_str(), keep[i + 1].c_str()});
    toolchain_settings()->known_packs = known.data();
    toolchain_settings()->known_pack_count = known.size();
  }
  // Writing the same name again replaces the file, which lets a loop reuse one path.
  fs::path write_zip(const std::string &name, const std::string &bytes) {
    fs::path p = root / name;
    write_text(p, bytes);
    return p;
  }
};

TEST(RebuildText, JsonFindString) {
  struct Case {
    const char *json, *key, *want;
    int result;
  } cases[] = {
      {"{\"version\":\"1.2.3\"}", "version", "1.2.3", 1},
      {"{\"tag_name\": \"v1.2\"}", "tag_name", "", 0},  // a blank after the colon: absent
      {"{\"a\":\"\"}", "a", "", 0},                     // empty counts as absent
      {"{\"a\":\"x\\\"y\\\\z\"}", "a", "x\"y\\z", 1},
      {"{\"a\":\"\\u0041\\u00e9\\u00\"}", "a", "A??", 1},
      {"{\"a\":\"tab\\there\"}", "a", "tab\there", 1},
      {"{\"a\":\"unterminated", "a", "unterminated", 1},
      {"{\"b\":\"1\",\"a\":\"2\",\"a\":\"3\"}", "a", "2", 1},  // the first occurrence
  };
  for (const Case &c : cases) {
    char buf[64];
    EXPECT_EQ(json_find_string(c.json, c.key, buf, sizeof buf), c.result) << c.json;
    EXPECT_STREQ(buf, c.want) << c.json;
  }
  // Four bytes hold three characters and the terminator, so "abcdef" is cut to "abc" and still
  // counts as found.
  char small[4];
  EXPECT_EQ(json_find_string("{\"a\":\"abcdef\"}", "a", small, sizeof small), 1);
  EXPECT_STREQ(small, "abc");
}

// Parts are compared as numbers, so 10 beats 2 in "1.2" against "v1.10", and a leading v or V is
// ignored. A further part makes a version newer ("1.0" after "1"), but a suffix such as -rc1 does
// not. A remote text without a number is not newer, and twenty nines, too large for 64 bits, must
// not wrap round to something below 1.
TEST(RebuildText, VersionComparison) {
  struct Case {
    const char *local, *remote;
    int newer;
  } cases[] = {
      {"1.2", "v1.10", 1}, {"1.2", "1.2", 0},     {"1", "1.0", 1},      {"1.0", "1", 0},
      {"V2.0", "v1.9", 0}, {"1.9.9", "2", 1},      {"1.2", "1.3-rc1", 1}, {"1.3", "1.3-rc1", 0},
      {"1.2", "x", 0},     {"", "", 0},            {"99999999999999999999", "1", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(toolchain_version_newer(c.local, c.remote), c.newer) << c.local << " vs " << c.remote;
}

TEST(RebuildText, PathPrependComparesElements) {
  // "/opt/tool/bin" is a prefix of "/opt/tool/bin2", so a plain substring search would wrongly
  // take it as present.
  setenv("PATH", "/opt/tool/bin2:/usr/bin", 1);
  env_path_prepend("/opt/tool/bin");
  EXPECT_STREQ(getenv("PATH"), "/opt/tool/bin:/opt/tool/bin2:/usr/bin");
  env_path_prepend("/opt/tool/bin");  // already an element
  EXPECT_STREQ(getenv("PATH"), "/opt/tool/bin:/opt/tool/bin2:/usr/bin");
  env_path_prepend("/usr");  // a prefix of an element is not that element
  EXPECT_STREQ(getenv("PATH"), "/usr:/opt/tool/bin:/opt/tool/bin2:/usr/bin");
  // The new element has 9001 characters. With one colon and the 42 characters already there, PATH
  // must reach 9044, so nothing may be cut to a fixed size.
  std::string long_path(9000, 'a');
  long_path = "/" + long_path;
  env_path_prepend(long_path.c_str());
  EXPECT_EQ(std::strlen(getenv("PATH")), long_path.size() + 1 + std::strlen("/usr:/opt/tool/bin:/opt/tool/bin2:/usr/bin"));
  // With no PATH the result has no colon: an empty element would stand for the current folder.
  unsetenv("PATH");
  env_path_prepend("/only");
  EXPECT_STREQ(getenv("PATH"), "/only");
}

// Three of the variables give a candidate, in the order of the list. VARNEL_DATA_HOME is used as
// it is, whereas LOCALAPPDATA and the home folder get a "varnel" level, and the slash at the end
// of "/local/" is not doubled.
TEST(RebuildText, CacheCandidatesInOrder) {
  fs::path home = qmtest::make_temp_dir("rebuild_home");
  isolate_environment(home);
  setenv("VARNEL_DATA_HOME", "/data", 1);
  setenv("XDG_DATA_HOME", "", 1);  // empty: skipped
  setenv("LOCALAPPDATA", "/local/", 1);
  char list[6][REBUILD_PACK_PATH_CAP];
  ASSERT_EQ(toolchain_cache_dirs(list, 6), 3);
  EXPECT_STREQ(list[0], "/data/toolchains/cmake-clang-v1");
  EXPECT_STREQ(list[1], "/local/varnel/toolchains/cmake-clang-v1");
  EXPECT_EQ(std::string(list[2]), home.string() + "/.local/share/varnel/toolchains/cmake-clang-v1");
  fs::remove_all(home);
}

TEST_F(ToolchainTest, PickedZipInstallsVerifiedPackAndActivates) {
  std::string zip = make_zip(pack_entries("1.4.0"));
  trust("1.4.0", zip);
  fs::path picked = write_zip("picked.zip", zip);
  setenv("PATH", "/usr/bin:/bin", 1);
  char error[512] = "";
  std::vector<std::pair<float, std::string>> calls;
  // A lambda without captures converts to the plain function pointer the installer takes, so the
  // vector travels through the user argument.
  auto progress = [](void *user, float f, const char *t) {
    static_cast<std::vector<std::pair<float, std::string>> *>(user)->push_back({f, t ? t : ""});
  };
  ASSERT_EQ(toolchain_install(2, picked.c_str(), error, sizeof error, progress, &calls), 1) << error;
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().second, "Installing toolchain from zip\xE2\x80\xA6");
  EXPECT_EQ(calls.back().second, "Toolchain ready");
  // A picked archive lands in "offline", while a download goes to "latest".
  const fs::path pack = cache / "offline";
  EXPECT_EQ(std::string(rebuild_state()->pack_dir), pack.string());
  EXPECT_TRUE(toolchain_pack_is_verified(pack.c_str()));
  // Execute bits of the bin folders survive; other files get none.
  EXPECT_EQ(fs::status(pack / "bin/cmake").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(fs::status(pack / "env.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(std::string(rebuild_state()->cmake_path), (pack / "bin/cmake").string());
  EXPECT_EQ(std::string(rebuild_state()->python_path), (pack / "python/bin/python3").string());
  // The pack's folders go in front of the old PATH, so its tools win over those of the machine.
  const std::string expected_path =
      (pack / "python").string() + ":" + (pack / "python/bin").string() + ":" + (pack / "bin").string() + ":/usr/bin:/bin";
  EXPECT_EQ(std::string(getenv("PATH")), expected_path);
  EXPECT_EQ(std::string(getenv("CC")), (pack / "bin/clang").string());
  EXPECT_EQ(getenv("CXX"), nullptr);
  EXPECT_STREQ(getenv("PYTHONNOUSERSITE"), "1");
  EXPECT_EQ(std::string(getenv("VARNEL_TOOLCHAIN_DIR")), pack.string());
  // A second activation finds the folders in place.
  toolchain_activate();
  EXPECT_EQ(std::string(getenv("PATH")), expected_path);
  // No staging folder remains.
  for (const auto &e : fs::directory_iterator(cache)) EXPECT_NE(e.path().filename().string()[0], '.');
}

// The archive holds the whole pack below one folder, and the install must drop that level so that
// bin/cmake sits directly in "latest".
TEST_F(ToolchainTest, PackInsideOneFolderOfTheZipIsMovedIntoPlace) {
  std::string zip = make_zip(pack_entries("1.4.0", "cmake-clang-v1/"));
  trust("1.4.0", zip);
  char error[512] = "";
  // Unpacking does not create the parent of its target; the caller has to do so first, as the
  // second attempt shows.
  ASSERT_EQ(toolchain_unpack(write_zip("p.zip", zip).c_str(), (cache / "latest").c_str(), error, sizeof error), 0)
      << "the cache folder does not exist yet";
  fs::create_directories(cache);
  ASSERT_EQ(toolchain_unpack(write_zip("p.zip", zip).c_str(), (cache / "latest").c_str(), error, sizeof error), 1)
      << error;
  EXPECT_TRUE(fs::is_regular_file(cache / "latest/bin/cmake"));
  char found[REBUILD_PACK_PATH_CAP];
  ASSERT_EQ(toolchain_find_pack(found, sizeof found), 1);
  EXPECT_EQ(std::string(found), (cache / "latest").string());
}

TEST_F(ToolchainTest, RefusedArchivesLeaveTheCacheAsItWas) {
  // A verified pack already installed.
  std::string good = make_zip(pack_entries("1.4.0"));
  trust("1.4.0", good);
  char error[512] = "";
  fs::create_directories(cache);
  ASSERT_EQ(toolchain_unpack(write_zip("good.zip", good).c_str(), (cache / "offline").c_str(), error, sizeof error), 1)
      << error;
  const auto before = snapshot(cache);

  std::vector<Entry> climbing = pack_entries("1.4.0");
  // Goes down one level and up two, so it would end outside the unpack folder although it starts
  // with a valid name.
  climbing.push_back({"bin/../../escape.txt", "x", 0100644});
  std::vector<Entry> linked = pack_entries("1.4.0");
  linked.push_back({"bin/python", "/usr/bin/python3", 0120777});
  std::vector<Entry> device = pack_entries("1.4.0");
  // The file type bits 0010000 mark a named pipe.
  device.push_back({"bin/fifo", "", 0010644});
  std::vector<Entry> marked = pack_entries("1.4.0");
  // The marker records a finished verification, so an archive that brings its own must not pass
  // for an installed pack.
  marked.push_back({TOOLCHAIN_MARKER_NAME, "forged 1.4.0\n", 0100644});
  std::vector<Entry> no_cmake = pack_entries("1.4.0");
  // Relies on bin/cmake being the second entry of pack_entries; a change to that order would
  // remove another file.
  no_cmake.erase(no_cmake.begin() + 1);
  // Trusted cases get their own digest listed, so they pass the first check and reach the one
  // named by the label. Only the first case fails on the digest itself: the added "tail" changes
  // the bytes without being listed.
  struct Case {
    const char *label;
    std::string zip;
    bool trusted;
    const char *message;
  } cases[] = {
      {"wrong digest", make_zip(pack_entries("1.4.0")) + "tail", false, "failed verification"},
      {"climbing entry", make_zip(climbing), true, "not a usable archive: unsafe ZIP path"},
      {"symbolic link", make_zip(linked), true, "link or special file: bin/python"},
      {"special file", make_zip(device), true, "link or special file: bin/fifo"},
      {"version file of another release", make_zip(pack_entries("1.5.0")), true, "does not match its verified"},
      {"marker inside the archive", make_zip(marked), true, "Failed to mark"},
      {"no cmake", make_zip(no_cmake), true, "no bin/cmake"},
      {"truncated archive", good.substr(0, good.size() / 2), true, "not a usable archive"},
  };
  for (Case &c : cases) {
    if (c.trusted) trust("1.4.0", c.zip);
    fs::path zip = write_zip("bad.zip", c.zip);
    error[0] = 0;
    EXPECT_EQ(toolchain_install(2, zip.c_str(), error, sizeof error, nullptr, nullptr), 0) << c.label;
    EXPECT_NE(std::string(error).find(c.message), std::string::npos) << c.label << ": " << error;
    EXPECT_EQ(snapshot(cache), before) << c.label;
    EXPECT_FALSE(fs::exists(root / "escape.txt")) << c.label;
  }
}

// A 261-byte pack whose deflated entry announces 3 GiB and holds three bytes
// is refused as damaged, having cost memory for what it held.
TEST_F(ToolchainTest, AnnouncedSizeIsNotAllocated) {
  zipfix::Entry e;
  e.name = "pack/" + std::string(68, 'x') + ".bin";
  e.method = 8;
  // 0x01 marks the final block as stored, then come the length 0x0003 and its complement 0xFFFC,
  // low byte first.
  e.payload = {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'};  // one stored final block of "abc"
  // 3221225472 bytes, which fits an unsigned 32-bit field but not a signed int, hence the u.
  e.uncompressed_size = 3u << 30;
  e.comment = {'!'};
  const std::vector<uint8_t> bytes = zipfix::build({e}).bytes;
  // The name has 77 bytes: the local part takes 30 + 77 + 8 = 115, the central entry 46 + 77 + 1 =
  // 124 and the end record 22, together 261.
  ASSERT_EQ(bytes.size(), 261u);
  const std::string zip(bytes.begin(), bytes.end());
  trust("1.4.0", zip);
  fs::create_directories(cache);
  const fs::path picked = write_zip("huge.zip", zip);
  char error[512] = "";
  // Starts at 1 so that the 0 expected below must come from the call.
  int result = 1;
  const long growth = qmtest::peak_memory_growth_kib(
      [&] { result = toolchain_unpack(picked.c_str(), (cache / "latest").c_str(), error, sizeof error); });
  EXPECT_EQ(result, 0);
  EXPECT_NE(std::string(error).find("The toolchain zip is damaged: cannot inflate ZIP entry"), std::string::npos)
      << error;
  EXPECT_FALSE(fs::exists(cache / "latest"));
  // A negative growth means no measurement. The skip comes last so that the refusal is checked on
  // such systems too.
  if (growth < 0) GTEST_SKIP() << "the system does not report peak memory: the verdict is checked, the bound is not";
  // The limit is 4 MiB, against the 3 GiB the entry announces.
  EXPECT_LT(growth, 4 * 1024) << growth << " KiB";
}

TEST_F(ToolchainTest, UnverifiedPacksAreNeverUsed) {
  // A hand-made folder with bin/cmake, named by the variable.
  fs::path dir = root / "mine";
  // Names ending in a slash are folders and are left out; the execute bit follows the mode of the
  // entry.
  for (const Entry &e : pack_entries("1.4.0"))
    if (e.name.back() != '/') write_text(dir / "latest" / e.name, e.data, (e.mode & 0111) != 0);
  setenv("VARNEL_TOOLCHAIN_DIR", dir.c_str(), 1);
  char found[REBUILD_PACK_PATH_CAP];
  EXPECT_EQ(toolchain_find_pack(found, sizeof found), 0);
  // A marker that names a digest nobody trusts changes nothing.
  write_text(dir / "latest" / TOOLCHAIN_MARKER_NAME, std::string(64, 'a') + " 1.4.0\n");
  EXPECT_EQ(toolchain_find_pack(found, sizeof found), 0);
  // Once the digest is a known one, the subfolder "latest" is the pack.
  keep = {"1.4.0", std::string(64, 'a')};
  // Set by hand because trust would hash its argument, while here the digest itself is the text
  // written into the marker.
  known = {{keep[0].c_str(), keep[1].c_str()}};
  toolchain_settings()->known_packs = known.data();
  toolchain_settings()->known_pack_count = 1;
  ASSERT_EQ(toolchain_find_pack(found, sizeof found), 1);
  EXPECT_EQ(std::string(found), (dir / "latest").string());
}

TEST_F(ToolchainTest, ToolResolutionWithoutPack) {
  fs::path bin = root / "bin";
  write_text(bin / "cmake", "#!/bin/sh\n", true);
  write_text(bin / "cc", "#!/bin/sh\n", true);
  write_text(root / "py", "#!/bin/sh\n", true);
  // PATH holds only the test's folder, so tools installed on the machine cannot make a lookup
  // succeed.
  setenv("PATH", bin.c_str(), 1);
  setenv("CMAKE", root.c_str(), 1);  // a folder: looked up on the PATH instead
  setenv("PYTHON", (root / "py").c_str(), 1);
  char error[256] = "";
  ASSERT_EQ(toolchain_resolve_tools(error, sizeof error), 1) << error;
  EXPECT_EQ(std::string(rebuild_state()->cmake_path), (bin / "cmake").string());
  EXPECT_EQ(std::string(rebuild_state()->python_path), (root / "py").string());

  unsetenv("PYTHON");
  EXPECT_EQ(toolchain_resolve_tools(error, sizeof error), 0);
  EXPECT_STREQ(error, "python3 was not found (no toolchain pack, none on PATH).");
  write_text(bin / "python3", "#!/bin/sh\n", true);
  fs::remove(bin / "cc");
  EXPECT_EQ(toolchain_resolve_tools(error, sizeof error), 0);
  EXPECT_STREQ(error, "No C compiler found (toolchain pack incomplete?).");
  // The compiler is missing as well by now, yet the message names cmake: it is looked for first,
  // and the first failure is the one reported.
  fs::remove(bin / "cmake");
  EXPECT_EQ(toolchain_resolve_tools(error, sizeof error), 0);
  EXPECT_STREQ(error, "cmake was not found (no toolchain pack, none on PATH).");
  EXPECT_EQ(toolchain_is_ready(), 0);

  // Mode 0 without a zip names the resolution's message.
  EXPECT_EQ(toolchain_install(0, nullptr, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error,
               "No portable toolchain found. Enable download, pick a cmake-clang-v1 zip, or set "
               "VARNEL_TOOLCHAIN_DIR. (cmake was not found (no toolchain pack, none on PATH).)");
  // Without the variable and a home folder there is no candidate for the cache, so the install
  // stops there and has nowhere to download to.
  unsetenv("VARNEL_TOOLCHAIN_CACHE");
  unsetenv("HOME");
  EXPECT_EQ(toolchain_install(1, nullptr, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error, "No writable toolchain cache (set VARNEL_TOOLCHAIN_CACHE).");
}

TEST_F(ToolchainTest, DownloadRefusesPlainAddresses) {
  char error[256] = "";
  EXPECT_EQ(toolchain_download("http://127.0.0.1:1/pack.zip", (root / "dl/x.zip").c_str(), error, sizeof error), 0);
  EXPECT_NE(std::string(error).find("non-https"), std::string::npos);
  // The address passes the https check, so it is the destination of more than 1500 characters that
  // is refused.
  EXPECT_EQ(toolchain_download("https://x/y", (std::string(1500, 'a') + "/x.zip").c_str(), error, sizeof error), 0);
  EXPECT_STREQ(error, "Bad download destination.");
}

}  // namespace
