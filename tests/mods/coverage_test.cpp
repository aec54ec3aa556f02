// Coverage capture: the switch and its sources, the site, RAM-routine and
// cost tables, the journal and the checkpoint, and a real run of a public
// test ROM checked against the interpreter's own trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/bridge.h"
#include "core/cpu_state.h"
#include "mods/coverage/coverage.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// SetUp and TearDown both clear these, so neither the shell that starts the tests nor an earlier
// case decides whether capture is on or where it writes. A switch that a case sets belongs in this
// list, or it leaks into the next case.
const char *const kSwitchVars[] = {"QUILLMOOR_TIER2",          "QUILLMOOR_TIER2_CAPTURE", "QUILLMOOR_TIER2_JOURNAL",
                                   "QUILLMOOR_TIER2_MANIFEST", "QUILLMOOR_COVERAGE_DIR",  "QUILLMOOR_INTERP_PCTRACE"};

// Reads in binary so that sizes and line ends are the file's own. A file that cannot be opened
// gives an empty string, not an error, so a caller that needs the file must check for that.
std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Capture state is global to the process, so each case starts and ends with a reset. The machine
// is bound after the reset, and the capture folder is a fresh temporary one, which lets a case
// treat whatever it finds there as its own.
class Coverage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *v : kSwitchVars) unsetenv(v);
    coverage_reset_for_tests();
    coverage_bind_machine(g_ram, &frame_counter, title_id);
    dir = qmtest::make_temp_dir("coverage");
    setenv("QUILLMOOR_COVERAGE_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    coverage_reset_for_tests();
    for (const char *v : kSwitchVars) unsetenv(v);
  }
  // Capture on from the command line with an identity.
  void capture_on() {
    // The second and third arguments are the config's and the command line's say, where -1 means
    // none. A launch value of 1 outranks the rest, so the cases built on this do not depend on a
    // default.
    coverage_configure(0, -1, 1);
    coverage_reset();
    // The 64 letters have the length of a SHA-256 in hex and come back as rom_sha256 in the
    // journal's identity.
    coverage_begin_capture(std::string(64, 'a').c_str(), nullptr, "", "LoROM");
  }
  std::string dir;
};

}  // namespace

TEST_F(Coverage, SwitchSourcesInTheirOrder) {
  struct Case {
    // A null pointer leaves the variable unset, while "" sets it to nothing; the two are separate
    // inputs here. For config and launch, -1 means no opinion, 0 off and 1 on.
    const char *capture, *tier2, *journal;
    int title, config, launch;
    bool on;
    const char *label;
  };
  // The rows pin the precedence: launch beats the environment, the environment beats config, and
  // config beats the title's default. Within the environment, CAPTURE is asked before TIER2, so
  // "Off" wins over "1", but an empty CAPTURE passes the question on to TIER2. An unusable CAPTURE
  // value also falls through: "maybe" with a journal path ends at the journal variable, and with
  // journal "0" it ends at the default.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 0, -1, -1, false, "default"},
      {nullptr, nullptr, nullptr, 1, -1, -1, true, "default"},
      {nullptr, nullptr, nullptr, 1, 0, -1, false, "config"},
      {"YES", nullptr, nullptr, 0, 0, -1, true, "environment"},
      {"", "on", nullptr, 0, -1, -1, true, "environment"},
      {"Off", "1", nullptr, 1, 1, -1, false, "environment"},
      {"maybe", nullptr, "/tmp/j.jsonl", 0, -1, -1, true, "journal environment"},
      {"maybe", nullptr, "0", 0, -1, -1, false, "default"},
      {"longer-than-7", nullptr, nullptr, 0, 1, -1, true, "config"},
      {"1", nullptr, "/tmp/j.jsonl", 0, -1, 0, false, "launch"},
      {nullptr, nullptr, nullptr, 0, -1, 1, true, "launch"},
  };
  for (const Case &c : cases) {
    coverage_reset_for_tests();
    // A null value has to unset the variable, otherwise the previous row's setting would still be
    // there and decide this one.
    for (auto [name, value] : {std::pair{"QUILLMOOR_TIER2_CAPTURE", c.capture}, std::pair{"QUILLMOOR_TIER2", c.tier2},
                               std::pair{"QUILLMOOR_TIER2_JOURNAL", c.journal}}) {
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
    ::testing::internal::CaptureStderr();
    coverage_set_title_default(c.title);
    coverage_configure(0, c.config, c.launch);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(coverage_capture_enabled(), c.on) << c.label << " " << (c.capture ? c.capture : "-");
    EXPECT_STREQ(coverage_source_label(), c.label) << (c.capture ? c.capture : "-");
    // The warning searched for quotes 'maybe', so this says nothing about what "longer-than-7"
    // prints; that row checks only that the value is passed over in favour of config.
    const bool invalid = c.capture && std::string(c.capture) == "maybe";
    EXPECT_EQ(err.find("[coverage] invalid boolean 'maybe'; override ignored\n") != std::string::npos, invalid);
  }
  // The last row left the three variables unset, so after this reset the mod switch is what turns
  // capture on. Exposing the package is a separate matter, decided by the first argument of
  // coverage_configure.
  coverage_reset_for_tests();
  coverage_set_mod_enabled(1);
  EXPECT_TRUE(coverage_capture_enabled());
  EXPECT_STREQ(coverage_source_label(), "mod");
  EXPECT_FALSE(coverage_package_exposed());
  coverage_configure(1, -1, -1);
  EXPECT_TRUE(coverage_package_exposed());
}

TEST_F(Coverage, PathsCarryTheSanitisedTitleAndCaptureId) {
  ::testing::internal::CaptureStderr();
  capture_on();
  const std::string path = coverage_manifest_path("Tides of Morrow (ESP)");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // A space and each parenthesis become one underscore apiece, without merging: " (" gives two and
  // the closing ")" gives the last one.
  const std::string folder = dir + "/Tides_of_Morrow__ESP_/";
  ASSERT_EQ(path.rfind(folder + "Tides_of_Morrow__ESP__", 0), 0u) << path;
  // The three numbers differ from run to run, so their shape is matched and not their values.
  EXPECT_TRUE(std::regex_match(path.substr(folder.size()),
                               std::regex("Tides_of_Morrow__ESP__[0-9]+_p[0-9]+_s[0-9]+\\.json")))
      << path;
  EXPECT_TRUE(fs::is_directory(folder));
  // Both files share one stem: the five characters of ".json" are cut off and ".jsonl" is put on,
  // so a journal can be paired with its manifest by name.
  EXPECT_EQ(std::string(coverage_journal_path()), path.substr(0, path.size() - 5) + ".jsonl");
  EXPECT_NE(err.find("[coverage] enabled (launch); export: " + path + "\n"), std::string::npos) << err;

  // A folder that cannot be made: no paths and the failure flag.
  coverage_reset_for_tests();
  // A plain file stands where a parent folder would have to be, so making the folder fails
  // whatever rights the test runs with. A folder without write permission would not stop a test
  // run as root.
  const std::string file = dir + "/plain_file";
  qmtest::write_file(file, "x", 1);
  setenv("QUILLMOOR_COVERAGE_DIR", (file + "/sub").c_str(), 1);
  ::testing::internal::CaptureStderr();
  capture_on();
  // Failure is an empty string and not a null pointer, so callers can go on using the result as
  // text.
  EXPECT_STREQ(coverage_manifest_path("t"), "");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[coverage] cannot create capture directory/path\n"),
            std::string::npos);
  EXPECT_TRUE(coverage_failed());
}

TEST_F(Coverage, SitesJournalOnceAndCheckpointCountsThem) {
  ::testing::internal::CaptureStderr();
  capture_on();
  // The interpreter bridge's feed, twice for one site.
  for (int i = 0; i < 2; i++) coverage_interpreted_discovery(0x008123, 0x00C000, 3, 3);
  // Same pc, target, mode and kind as the two discoveries, so this gets the index of their site
  // instead of a new one, and the interpreted count below stays at 2.
  const int idx = coverage_record_site(0x008123, 0x00C000, 3, 3, 0);
  ASSERT_GE(idx, 0);
  EXPECT_EQ(coverage_site_at(idx)->interpreted_hits, 2u);
  EXPECT_EQ(coverage_record_site(0x008123, 0x00C000, 3, 4, 1), 1);  // another kind is another site
  // Two samples with one key add up in one cell: 2 instructions and 6 + 8 = 14 cycles, the numbers
  // looked for in the manifest. The sample for processor 1 below has the same pc and mode but must
  // stay out of that sum.
  coverage_record_cpu_cost(0x00C000, 3, 0, 6);
  coverage_record_cpu_cost(0x00C000, 3, 0, 8);
  coverage_record_cost(1, 0x00C000, 3, 0, 2);
  coverage_flush_journal();
  const std::string journal = slurp(coverage_journal_path());
  // One line for two discoveries of the first site; the second site, which came through
  // coverage_record_site alone, adds none.
  EXPECT_EQ(count_of(journal, "\n"), 1u) << journal;
  EXPECT_EQ(journal.rfind("{\"schema\":\"quillmoor tier2 discovery v2\",\"capture_id\":\"", 0), 0u);
  // The expected text stops where the build digest's value begins, since that value depends on the
  // build.
  EXPECT_NE(journal.find("\"identity\":{\"rom_sha256\":\"" + std::string(64, 'a') +
                         "\",\"module_id\":\"main\",\"program_digest\":\"\",\"build_digest\":\""),
            std::string::npos);
  // The row was written at the first discovery, so it says observed_hits 1 although the site has 2
  // by now; the manifest below has the later count. Mode 3 has both width bits set, hence M1X1.
  EXPECT_NE(journal.find("\"row\":{\"site_pc24\":\"0x008123\",\"target_pc24\":\"0x00C000\",\"entry_mx\":\"M1X1\","
                         "\"emulation\":false,\"site_kind\":\"call_gap\",\"fallback_reason\":\"exact_entry_unavailable\","
                         "\"observed_hits\":1,"),
            std::string::npos)
      << journal;
  // A line has to end whole, closing brace and newline, for the journal to be read line by line.
  EXPECT_EQ(journal.substr(journal.size() - 2), "}\n");

  const std::string path = coverage_manifest_path(title_id());
  coverage_checkpoint(title_id());
  ::testing::internal::GetCapturedStderr();
  const std::string doc = slurp(path);
  EXPECT_NE(doc.find("\"schema\":\"quillmoor tier2 coverage v2\""), std::string::npos);
  EXPECT_NE(doc.find("\"total_tier_hits\":0,\"distinct_sites\":2,\"overflowed_tuples\":0,"), std::string::npos);
  EXPECT_NE(doc.find("\"observed_hits\":2,"), std::string::npos);
  EXPECT_NE(doc.find("{\"record_kind\":\"instruction\",\"site_pc24\":0,\"processor\":\"snes_cpu\","
                     "\"target_pc24\":\"0x00C000\",\"entry_mx\":\"M1X1\",\"emulation\":false,"
                     "\"interpreted_instructions\":2,\"guest_cycles\":14}"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("\"processor\":\"sa1\""), std::string::npos);
  // The closing text is 28 characters with its newline. As the last thing in the document, the
  // flag shows that everything before it was written.
  EXPECT_EQ(doc.substr(doc.size() - 28), "\"checkpoint_complete\":true}\n");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(Coverage, RamRoutinesHashTheirBytesAndNoticeChanges) {
  capture_on();
  // Bank $00 at $C000 is outside banks $7E and $7F, so the call must leave the count at zero and
  // take no slot; the routine recorded next is then at index 0.
  coverage_record_ram_routine(0x00C000, 0x008000, 0);  // not work RAM
  EXPECT_EQ(coverage_counters().ram_routines, 0u);

  // Changed by the 10th execution: noticed then.
  g_ram[0x1000] = 0x60;
  // Address $7E1000 is g_ram[0x1000] and $7F2000 is g_ram[0x12000]: the index is the distance from
  // $7E0000. The bytes flipped below lie within the 512 kept for each routine.
  for (int i = 0; i < 9; i++) coverage_record_ram_routine(0x7E1000, 0x008000, 1);
  const CoverageRamRoutine *r = coverage_ram_routine_at(0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->nondeterministic, 0);
  // Flipping the bits changes the byte whatever it held, where storing a fixed value might leave
  // it as it was and hide the change.
  g_ram[0x1001] ^= 0xFF;
  coverage_record_ram_routine(0x7E1000, 0x008000, 1);
  EXPECT_EQ(r->nondeterministic, 1);
  EXPECT_EQ(r->hits, 10u);

  // Changed after the 64th: noticed only at the 257th.
  for (int i = 0; i < 64; i++) coverage_record_ram_routine(0x7F2000, 0x008000, 2);
  const CoverageRamRoutine *s = coverage_ram_routine_at(1);
  g_ram[0x12000] ^= 0xFF;
  // Runs 65 to 256 happen with the byte already changed, and none of them may raise the flag; the
  // single call after the check is the 257th.
  for (int i = 64; i < 256; i++) coverage_record_ram_routine(0x7F2000, 0x008000, 2);
  EXPECT_EQ(s->nondeterministic, 0);
  coverage_record_ram_routine(0x7F2000, 0x008000, 2);
  EXPECT_EQ(s->nondeterministic, 1);
  EXPECT_EQ(s->hits, 257u);

  // Hash: 32-bit FNV-1a of the 512 bytes.
  uint32_t h = 0x811C9DC5u;
  // FNV-1a takes the exclusive or first and multiplies second, and the product wraps at 32 bits.
  // Swapping the two steps gives a different hash.
  for (int i = 0; i < 512; i++) h = (h ^ s->bytes[i]) * 16777619u;
  EXPECT_EQ(s->hash, h);
  // The kept bytes are those from before the change, even after the change was noticed. RAM holds
  // the flipped byte now, so flipping it once more gives the value to expect.
  EXPECT_EQ(s->bytes[0], g_ram[0x12000] ^ 0xFF);

  // The 65th routine is only counted.
  for (uint32_t i = 2; i < 64; i++) coverage_record_ram_routine(0x7E4000 + i, 0x008000, 0);
  EXPECT_EQ(coverage_counters().ram_routines, 64u);
  coverage_record_ram_routine(0x7E5000, 0x008000, 0);
  EXPECT_EQ(coverage_counters().ram_routines, 64u);
  EXPECT_EQ(coverage_counters().ram_routines_overflow, 1u);
  ::testing::internal::CaptureStderr();
  const std::string path = coverage_manifest_path(title_id());
  coverage_checkpoint(title_id());
  ::testing::internal::GetCapturedStderr();
  const std::string doc = slurp(path);
  EXPECT_NE(doc.find("\"ram_routines_overflow\":1,"), std::string::npos);
  char hash[16];
  snprintf(hash, sizeof hash, "0x%08X", (unsigned)h);
  EXPECT_NE(doc.find("\"likely_len\":512,\"terminated\":false,\"hash\":\"" + std::string(hash) + "\""),
            std::string::npos);
  EXPECT_NE(doc.find("\"nondeterministic\":true"), std::string::npos);
}

TEST_F(Coverage, CostTableDropsSamplesAfterThirtyTwoProbes) {
  capture_on();
  // pc and pc + $20000 share their first probe (the multiplier times 2^17
  // vanishes modulo the table size): 33 such pcs fill 32 cells, the last is
  // dropped.
  for (uint32_t k = 0; k < 33; k++) coverage_record_cpu_cost(0x010000 + k * 0x20000, 0, 0, 1);
  // The used flag is 0 or 1, so its sum is the number of filled cells.
  uint64_t cells = 0;
  for (uint32_t i = 0; i < COVERAGE_COST_SLOTS; i++) cells += coverage_cost_table()[i].used;
  EXPECT_EQ(cells, 32u);
  EXPECT_EQ(coverage_counters().dropped_cost_samples, 1u);
  // The same pc in another mode or on another processor is another cell.
  coverage_record_cpu_cost(0x123456, 1, 0, 1);
  // Together with the line above this makes two cells, one per emulation value; the two samples
  // for processor 1 share a third. That is 32 + 3 = 35 cells.
  coverage_record_cpu_cost(0x123456, 1, 1, 1);
  coverage_record_cost(1, 0x123456, 1, 1, 1);
  coverage_record_cost(1, 0x123456, 1, 1, 1);
  cells = 0;
  for (uint32_t i = 0; i < COVERAGE_COST_SLOTS; i++) cells += coverage_cost_table()[i].used;
  EXPECT_EQ(cells, 35u);
  // Off: nothing is recorded.
  coverage_configure(0, -1, 0);
  // This pc has the same full run of 32 probes as those above, so with capture on it would be
  // dropped and counted as a second loss. The counter staying at 1 shows that the sample was not
  // even tried.
  coverage_record_cpu_cost(0x010000 + 40 * 0x20000, 0, 0, 1);
  EXPECT_EQ(coverage_counters().dropped_cost_samples, 1u);
  EXPECT_EQ(coverage_record_site(1, 2, 0, 3, 1), -1);
}

TEST_F(Coverage, ManifestSwitchArchivesThePreviousCheckpoint) {
  // With this variable set the path is taken as it is: no title folder and no numbers are added,
  // so two runs would meet at the same name.
  const std::string manifest = dir + "/run.json";
  setenv("QUILLMOOR_TIER2_MANIFEST", manifest.c_str(), 1);
  ::testing::internal::CaptureStderr();
  capture_on();
  EXPECT_EQ(std::string(coverage_manifest_path("t")), manifest);
  coverage_checkpoint("t");
  ASSERT_TRUE(fs::exists(manifest));
  // A second machine start.
  coverage_reset();
  coverage_begin_capture(std::string(64, 'b').c_str(), nullptr, "", "HiROM");
  ::testing::internal::GetCapturedStderr();
  bool archived = false;
  for (const auto &e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // The part between the two fixed ends is left open. The size check comes first because size()
    // - 14 would wrap round for a shorter name.
    if (name.rfind("run.json.", 0) == 0 && name.size() > 14 && name.substr(name.size() - 14) == ".previous.json")
      archived = true;
  }
  EXPECT_TRUE(archived);
}

TEST_F(Coverage, PublicRomRunJournalsCodeItRanAndNothingWhenOff) {
  QM_REQUIRE_SHARED(shared);
  const std::string rom = shared + "/testdata/roms/CPUTest/CPU/JMP/CPUJMP.sfc";
  if (!fs::exists(rom)) GTEST_SKIP() << "CPUJMP.sfc not in the shared test material";

  // The interpreter's own trace of every instruction it runs.
  setenv("QUILLMOOR_INTERP_PCTRACE", "1", 1);
  // Off: nothing is written.
  coverage_configure(0, -1, 0);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(qmtest::headless_boot_file(rom));
  qmtest::headless_run(10);
  coverage_checkpoint(title_id());
  ::testing::internal::GetCapturedStderr();
  // The folder must be quite empty: neither a title folder nor a journal may appear while capture
  // is off, even though a checkpoint was asked for and the trace was on.
  EXPECT_TRUE(qmtest::list_folder(dir).empty());

  // On, with the interpreter's own trace of every instruction.
  coverage_reset_for_tests();
  coverage_configure(0, -1, 1);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(qmtest::headless_boot_file(rom));
  qmtest::headless_run(10);
  coverage_checkpoint(title_id());
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Flushed before the file is read, so that the line count below can be held against the number
  // of sites.
  coverage_flush_journal();
  const std::string journal = slurp(coverage_journal_path());
  const std::string doc = slurp(coverage_manifest_path(title_id()));
  // The counts in the message help when the journal is empty: they tell a ROM that ran no
  // subroutine calls or indirect jumps from a capture that missed them.
  ASSERT_FALSE(journal.empty()) << coverage_counters().distinct_sites << " sites, trace lines " << count_of(err, "[pctrace]") << " jsr " << count_of(err, "op=20") << " jsl " << count_of(err, "op=22") << " jmp " << count_of(err, "op=6C") + count_of(err, "op=7C");
  EXPECT_EQ(doc.substr(doc.size() - 28), "\"checkpoint_complete\":true}\n");

  // Every pc the trace shows; journal targets and cost cells must be among them.
  std::set<uint32_t> ran;
  for (size_t at = err.find("[pctrace] step="); at != std::string::npos; at = err.find("[pctrace] step=", at + 1)) {
    // In " pc=008123 op=20" the six digits start 4 characters after the match and " op=" starts 10
    // after it. A match beyond the line's end belongs to a later line, so such a line is skipped
    // instead of being given another line's pc.
    const size_t pc = err.find(" pc=", at);
    const size_t end = err.find('\n', at);
    if (pc == std::string::npos || pc > end || err.compare(pc + 10, 4, " op=") != 0) continue;
    ran.insert((uint32_t)std::stoul(err.substr(pc + 4, 6), nullptr, 16));
  }
  ASSERT_FALSE(ran.empty());
  const CoverageCost *table = coverage_cost_table();
  ASSERT_NE(table, nullptr);
  for (uint32_t i = 0; i < COVERAGE_COST_SLOTS; i++)
    if (table[i].used && table[i].processor == 0) {
      // Cells of processor 0 are the main CPU's. A pc outside the trace would mean a cost was
      // booked to an instruction that did not run.
      EXPECT_TRUE(ran.count(table[i].pc)) << table[i].pc;
    }
  std::regex target("\"target_pc24\":\"0x([0-9A-F]{6})\"");
  size_t lines = 0;
  std::istringstream in(journal);
  // The count goes up after each line has been checked, so at the end it is the number of lines
  // read.
  for (std::string line; std::getline(in, line); lines++) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, target)) << line;
    EXPECT_TRUE(ran.count((uint32_t)std::stoul(m[1].str(), nullptr, 16))) << line;
  }
  EXPECT_EQ(lines, coverage_counters().distinct_sites);
  EXPECT_GT(lines, 0u);

  // A checkpoint that reads back as JSON, where a reader is at hand.
  if (std::system("python3 -c 'import json' >/dev/null 2>&1") == 0) {
    // A failed assert makes Python exit with a non-zero status, which std::system passes on. The
    // path stands in single quotes for the shell, so it must not contain one itself.
    const std::string cmd = "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                            "assert d[\"checkpoint_complete\"] and d[\"distinct_sites\"]==len(d[\"discoveries\"])' '" +
                            std::string(coverage_manifest_path(title_id())) + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const std::string jcmd = "python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1])]' '" +
                             std::string(coverage_journal_path()) + "'";
    EXPECT_EQ(std::system(jcmd.c_str()), 0);
  }
}

namespace {

// Copies the cells, because a reset or a new capture may free the table while the result is still
// being compared. No table gives an empty vector, which same_cells tells from an unused table by
// its size.
std::vector<CoverageCost> cost_cells() {
  const CoverageCost *t = coverage_cost_table();
  return t ? std::vector<CoverageCost>(t, t + COVERAGE_COST_SLOTS) : std::vector<CoverageCost>{};
}

// Compares position by position, so two tables with the same costs in different slots are unequal:
// the feeds must probe and insert in the same order. Fields are compared one at a time, which
// keeps padding bytes out of it. The reason is written only when the result is false.
bool same_cells(const std::vector<CoverageCost> &a, const std::vector<CoverageCost> &b, std::string *why) {
  if (a.size() != b.size()) {
    *why = "tables of " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + " cells";
    return false;
  }
  for (size_t i = 0; i < a.size(); i++) {
    const CoverageCost &x = a[i], &y = b[i];
    if (x.used != y.used || x.pc != y.pc || x.mode != y.mode || x.emulation != y.emulation ||
        x.processor != y.processor || x.instructions != y.instructions || x.cycles != y.cycles) {
      *why = "cell " + std::to_string(i) + " differs";
      return false;
    }
  }
  return true;
}

}  // namespace

// The interpreter's inline cost feed builds exactly the table of the full
// feed: hits in the home slot, cells further along the probe, SA-1 cells in
// between, dropped samples, and nothing while capture is off.
TEST_F(Coverage, InlineCostFeedBuildsTheSameTable) {
  struct Sample {
    int processor;  // 0 through the main CPU's feed
    uint32_t pc;
    int mode, emulation;
    uint32_t cycles;
  };
  std::vector<Sample> samples;
  // The first round creates cells and the later two hit them again, so both paths of a feed are
  // compared.
  for (int round = 0; round < 3; round++) {
    // With 32 probes from one home slot, k = 32 and k = 33 find no room and are dropped in every
    // round.
    for (uint32_t k = 0; k < 34; k++) samples.push_back({0, 0x010000 + k * 0x20000, 0, 0, 1 + k});  // one home slot
    samples.push_back({1, 0x123456, 1, 1, 2});
    samples.push_back({0, 0x123456, 1, 1, 3});
    samples.push_back({0, 0x123456, 1, 0, 4});
    samples.push_back({0, 0x123456, 3, 1, 5});
    // Cut like that, it has the key of the sample above: pc $123456, mode 3, emulation 1. Both
    // feeds should put the two into one cell, for 2 instructions and 5 + 6 = 11 cycles a round.
    samples.push_back({0, 0xFF123456, 7, 2, 6});  // pc cut to 24 bits, mode to M and X, emulation 0/1
    samples.push_back({1, 0x00C000, 2, 0, 7});
    samples.push_back({0, 0x00C000, 2, 0, 8});
  }
  auto feed = [&](bool inline_feed) {
    for (const Sample &s : samples) {
      // Other processors go through the full call in both passes, since the inline feed has no
      // processor argument. Their cells still land between the main CPU's and test its probing.
      if (s.processor != 0)
        coverage_record_cost(s.processor, s.pc, s.mode, s.emulation, s.cycles);
      else if (inline_feed)
        coverage_record_cpu_cost_fast(s.pc, s.mode, s.emulation, s.cycles);
      else
        coverage_record_cpu_cost(s.pc, s.mode, s.emulation, s.cycles);
    }
  };
  capture_on();
  feed(false);
  const std::vector<CoverageCost> full = cost_cells();
  const uint64_t full_dropped = coverage_counters().dropped_cost_samples;
  // Without at least one drop, comparing the two drop counts further down would prove nothing.
  ASSERT_GT(full_dropped, 0u);

  coverage_reset_for_tests();
  // The reset is followed by a new binding, as in SetUp, so the second pass starts from the same
  // state as the first.
  coverage_bind_machine(g_ram, &frame_counter, title_id);
  capture_on();
  EXPECT_EQ(g_coverage_live_costs, nullptr) << "no table before the first sample";
  feed(true);
  // The first sample had no table to write to and had to get one made; from then on the inline
  // feed and the full one must use the same table.
  EXPECT_EQ(g_coverage_live_costs, coverage_cost_table());
  std::string why;
  EXPECT_TRUE(same_cells(full, cost_cells(), &why)) << why;
  EXPECT_EQ(coverage_counters().dropped_cost_samples, full_dropped);

  // Off: the inline feed records nothing; on again, it counts on.
  coverage_configure(0, -1, 0);
  EXPECT_EQ(g_coverage_live_costs, nullptr);
  // Switching off clears the inline feed's pointer but keeps the table, so it can still be copied
  // and compared.
  const std::vector<CoverageCost> before = cost_cells();
  feed(true);
  EXPECT_TRUE(same_cells(before, cost_cells(), &why)) << why;
  EXPECT_EQ(coverage_counters().dropped_cost_samples, full_dropped);
  coverage_configure(0, -1, 1);
  // Switching on by coverage_configure alone starts no new capture, so the old cells go on: three
  // rounds gave this key 3 instructions and this call makes 4. The loop leaves out the SA-1 cell
  // of the same pc.
  coverage_record_cpu_cost_fast(0x00C000, 2, 0, 8);
  const CoverageCost *t = coverage_cost_table();
  uint64_t hits = 0;
  for (uint32_t i = 0; i < COVERAGE_COST_SLOTS; i++)
    if (t[i].used && t[i].pc == 0x00C000 && t[i].processor == 0) hits += t[i].instructions;
  EXPECT_EQ(hits, 4u);
  // A new capture frees the table: the inline feed lets go of it too.
  coverage_begin_capture(std::string(64, 'c').c_str(), nullptr, "", "LoROM");
  // A pointer kept beyond this point would have the next inline sample write into freed memory.
  EXPECT_EQ(g_coverage_live_costs, nullptr);
}

// The interpreter's fast loop (no traces or hooks) and its full loop (here
// with the instruction trace, printing almost nothing) capture the same costs, and every instruction they run
// lands in exactly one cell.
TEST_F(Coverage, FastAndFullInterpreterLoopsCaptureTheSame) {
  const std::string rom = qmtest::fixture_rom("sched_native");
  ASSERT_TRUE(fs::exists(rom)) << "fixture ROM not built (the build makes it): " << rom;
  // Index 0 is the fast loop's table and index 1 the full loop's.
  std::vector<CoverageCost> tables[2];
  for (int full = 0; full < 2; full++) {
    coverage_reset_for_tests();
    coverage_configure(0, -1, 1);
    if (full)
      setenv("QUILLMOOR_INTERP_PCTRACE", "1000000000", 1);
    else
      unsetenv("QUILLMOOR_INTERP_PCTRACE");
    interp_bridge_reset_for_tests();  // the switches are read again
    ::testing::internal::CaptureStderr();
    // The step total runs on across boots, so the difference is taken, starting before the boot so
    // that whatever runs there is counted on both sides.
    const uint64_t steps_before = interp_step_total;
    ASSERT_TRUE(qmtest::headless_boot_file(rom));
    qmtest::headless_run(20);
    const uint64_t steps = interp_step_total - steps_before;
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The trace text is the evidence of which loop ran. Without this check both passes could take
    // the same loop and the tables would agree for no good reason.
    EXPECT_EQ(err.find("[pctrace]") != std::string::npos, full == 1) << "the full loop ran the trace";
    tables[full] = cost_cells();
    ASSERT_FALSE(tables[full].empty());
    uint64_t counted = 0;
    for (const CoverageCost &c : tables[full])
      if (c.used && c.processor == 0) counted += c.instructions;
    // Each instruction adds 1 to one cell, so the sum equals the steps as long as no sample was
    // dropped, which is checked below. The minimum number of steps keeps a ROM that stopped early
    // from passing.
    EXPECT_EQ(counted, steps) << (full ? "full loop" : "fast loop");
    EXPECT_GT(steps, 10000u);
    EXPECT_EQ(coverage_counters().dropped_cost_samples, 0u);
  }
  std::string why;
  // Equal slots as well as equal totals: both loops have to meet new pcs in the same order,
  // because that order decides where colliding cells go.
  EXPECT_TRUE(same_cells(tables[0], tables[1], &why)) << why;
}
