// Save states that must not load, through the real program: another
// cartridge's state of the same layout, a state of another kind of
// cartridge, files cut short in every region, lengthened, changed or written
// before states were checked. Each is refused by the script's loadstate and
// by --resume-state with its reason, and the battery save and the slot file
// stay byte for byte as they were. Autosave never puts an older battery save
// back over a newer one, and two cartridges in one folder never share a slot.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/coproc_roles.h"
#include "support/program_run.h"
#include "support/state_seal.h"
#include "support/test_support.h"

namespace {

using qmtest::RunResult;
using qmtest::run_program;
using qmtest::put_text;
using qmtest::text_of;
using qmtest::wait_until;

std::string crc_text(const std::string &rom) { return qmtest::crc_name(qmtest::read_file(rom)); }

// Slot 0 as an Autosave run of `frames` frames of the ROM leaves it.
std::vector<uint8_t> autosaved_state(const std::string &rom, int frames) {
  std::string dir = qmtest::make_temp_dir("state_checks_src");
  put_text(dir + "/config.ini", "[General]\nAutosave = 1\n");
  std::string script = qmtest::write_script(dir, "wait " + std::to_string(frames) + "\nquit\n");
  RunResult r = run_program(dir, {"--no-launcher", "--script", script, rom});
  EXPECT_EQ(r.status, 0) << r.out;
  return qmtest::read_file(dir + "/saves/save0.sav");
}

int finish(pid_t pid, double seconds = 120) { return qmtest::finish_program(pid, seconds); }

// The frame counter sram_counter keeps in its first two bytes of battery RAM.
int counter_of(const std::vector<uint8_t> &sram) { return sram.size() >= 2 ? sram[0] | (sram[1] << 8) : -1; }

}  // namespace

TEST(StateChecksProgram, EveryBadStateIsRefusedWithItsReasonAndChangesNothing) {
  const std::string rom = qmtest::fixture_rom("main_sram");
  const std::string other = qmtest::fixture_rom("sram_counter");  // the same layout: LoROM, 2 KiB
  const std::vector<uint8_t> good = autosaved_state(rom, 20);
  ASSERT_GT(good.size(), 290000u);
  const std::vector<uint8_t> foreign = autosaved_state(other, 20);
  ASSERT_EQ(foreign.size(), good.size()) << "the other cartridge's state has the same layout";

  // A state of an SA-1 cartridge: written by the program when it has the
  // chip, else this cartridge's own state with the SA-1 kind in its record.
  std::vector<uint8_t> sa1;
  if (coproc_is_built(kCartSa1)) {
    sa1 = autosaved_state(qmtest::fixture_rom("coproc_sa1"), 10);
  } else {
    sa1 = qmtest::state_unsealed(good);
    std::vector<uint8_t> record(good.end() - (long)qmtest::kStateSeal, good.end());
    record[12] = kCartSa1;  // the kind byte of the cartridge record
    std::vector<uint8_t> from = sa1;
    from.insert(from.end(), record.begin(), record.end());
    qmtest::state_seal(sa1, from);
  }
  ASSERT_FALSE(sa1.empty());

  std::mt19937 rng(43);
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.end() - (long)n); };
  std::vector<uint8_t> appended = good;
  for (int k = 0; k < 1000; k++) appended.push_back(uint8_t(rng()));
  std::vector<uint8_t> flipped = good;
  for (int k = 0; k < 300; k++) flipped[8 + rng() % (good.size() - 300)] ^= uint8_t(1 + rng() % 255);
  std::vector<uint8_t> long_field = good;
  long_field[long_field.size() - 8] ^= 1;  // the check record's length

  const std::string damaged = "damaged, or saved by an older version";
  const struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    std::string reason;
  } cases[] = {
      {"another cartridge of the same layout", foreign, "from another cartridge (CRC-32 " + crc_text(other) + ")"},
      {"an SA-1 cartridge's state", sa1, "from another kind of cartridge (sa1)"},
      {"cut inside the header", std::vector<uint8_t>(good.begin(), good.begin() + 5), "too short to be a save state"},
      {"cut in the body", std::vector<uint8_t>(good.begin(), good.begin() + (long)good.size() / 2), damaged},
      {"cut by one byte", cut(1), damaged},
      {"cut inside the trailer", cut(120), damaged},
      {"cut by the whole trailer", cut(240), damaged},
      {"1,000 random bytes appended", appended, damaged},
      {"300 bytes flipped across the body", flipped, "damaged (checksum mismatch)"},
      {"a wrong length in the check", long_field, "damaged (its length is wrong)"},
      {"written before states were checked", qmtest::state_unsealed(good), damaged},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = qmtest::make_temp_dir("state_checks");
    mkdir((dir + "/saves").c_str(), 0755);
    std::vector<uint8_t> battery(2048);
    for (size_t i = 0; i < battery.size(); i++) battery[i] = uint8_t(i * 13 + 7);
    battery[0] = 0xA5;  // what the cartridge writes at boot
    battery[1] = 0x5A;
    qmtest::write_file(dir + "/saves/save.srm", battery.data(), battery.size());
    qmtest::write_file(dir + "/saves/save3.sav", c.bytes.data(), c.bytes.size());

    // The script's loadstate: refused, and the run ends with status 1.
    std::string script = qmtest::write_script(dir, "wait 2\nloadstate 3\nwait 5\nquit\n");
    RunResult r = run_program(dir, {"--no-launcher", "--script", script, rom});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("[savestate] Slot 04 (saves/save3.sav) not loaded (refused): " + c.reason),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[osd] Slot 04 refused: " + c.reason), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("loadstate 3 (Slot 04): the state was not loaded"), std::string::npos) << r.out;
    EXPECT_TRUE(qmtest::read_file(dir + "/saves/save.srm") == battery) << "the battery save changed";
    EXPECT_TRUE(qmtest::read_file(dir + "/saves/save3.sav") == c.bytes) << "the slot file changed";

    // --resume-state: refused, kept, and the run starts afresh.
    const std::string resume = dir + "/resume.sav";
    qmtest::write_file(resume, c.bytes.data(), c.bytes.size());
    script = qmtest::write_script(dir, "wait 5\nquit\n");
    r = run_program(dir, {"--no-launcher", "--script", script, "--resume-state", resume, rom});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("resume state FAILED to load (kept): " + resume + " (" + c.reason + ")"), std::string::npos)
        << r.out;
    EXPECT_TRUE(qmtest::read_file(resume) == c.bytes) << "the resume file changed";
    EXPECT_TRUE(qmtest::read_file(dir + "/saves/save.srm") == battery) << "the battery save changed";
    struct stat kept;
    EXPECT_NE(stat((dir + "/saves/save.srm.before-load").c_str(), &kept), 0) << "a refused load keeps nothing";
  }

  // The control: the good state loads both ways.
  std::string dir = qmtest::make_temp_dir("state_checks_good");
  mkdir((dir + "/saves").c_str(), 0755);
  qmtest::write_file(dir + "/saves/save3.sav", good.data(), good.size());
  RunResult r = run_program(
      dir, {"--no-launcher", "--script", qmtest::write_script(dir, "wait 2\nloadstate 3\nwait 2\nquit\n"), rom});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[osd] Slot 04 loaded"), std::string::npos) << r.out;
  // A slot that does not exist ends the script run too.
  r = run_program(dir, {"--no-launcher", "--script", qmtest::write_script(dir, "wait 2\nloadstate 7\nquit\n"), rom});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("[osd] Slot 08 empty"), std::string::npos) << r.out;
}

// Two cartridges saving to one slot in one folder keep two files; each
// loads its own. The first one (with battery RAM or without) owns the plain
// names from its first save on.
TEST(StateChecksProgram, TwoCartridgesNeverShareASlot) {
  const std::string a = qmtest::fixture_rom("main_sram"), b = qmtest::fixture_rom("sram_counter");
  for (const std::string &first : {a, qmtest::fixture_rom("hello_lorom")}) {
    SCOPED_TRACE(first);
    std::string dir = qmtest::make_temp_dir("state_checks_two");
    // Autosave's exit save goes through the slot command like the keys' (the
    // window test saves slot 1 with the keys).
    put_text(dir + "/config.ini", "[General]\nAutosave = 1\n");
    RunResult r = run_program(dir, {"--no-launcher", "--script", qmtest::write_script(dir, "wait 10\nquit\n"), first});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("*** Saving Slot 01: saves/save0.sav"), std::string::npos) << r.out;
    const std::vector<uint8_t> first_state = qmtest::read_file(dir + "/saves/save0.sav");
    ASSERT_FALSE(first_state.empty());
    r = run_program(dir, {"--no-launcher", "--script", qmtest::write_script(dir, "wait 10\nquit\n"), b});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string own = "saves/" + crc_text(b) + ".save0.sav";
    EXPECT_NE(r.out.find("*** Saving Slot 01: " + own), std::string::npos) << r.out;
    EXPECT_TRUE(qmtest::read_file(dir + "/saves/save0.sav") == first_state) << "the first cartridge's slot changed";
    EXPECT_FALSE(qmtest::read_file(dir + "/" + own).empty());
    // Each loads its own slot back at the next start.
    r = run_program(dir, {"--no-launcher", "--script", qmtest::write_script(dir, "wait 2\nloadstate 0\nquit\n"), b});
    EXPECT_EQ(r.status, 0) << r.out;
    r = run_program(dir,
                    {"--no-launcher", "--script", qmtest::write_script(dir, "wait 2\nloadstate 0\nquit\n"), first});
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

// Autosave run, kill -9 after the battery file was written, two restarts:
// the newest battery save survives; so it does when Autosave is switched on
// while an older slot 0 exists.
TEST(StateChecksProgram, AutosaveNeverRollsTheBatterySaveBack) {
  const std::string rom = qmtest::fixture_rom("sram_counter");
  std::string dir = qmtest::make_temp_dir("state_checks_autosave");
  put_text(dir + "/config.ini", "[General]\nAutosave = 1\n");
  const std::string srm = dir + "/saves/save.srm", slot0 = dir + "/saves/save0.sav";

  // 1. A clean Autosave run: slot 0 and the battery save agree.
  RunResult r = run_program(dir, {"--no-launcher", "--script", qmtest::write_script(dir, "wait 30\nquit\n"), rom});
  ASSERT_EQ(r.status, 0) << r.out;
  const int c1 = counter_of(qmtest::read_file(srm));
  ASSERT_GT(c1, 0);

  // 2. Slot 0 loads; the battery save is written while it runs; kill -9.
  const std::string log = dir + "/run2.log";
  const std::vector<uint8_t> before = qmtest::read_file(srm);
  pid_t pid = qmtest::spawn_program(dir, dir, {"--no-launcher", rom}, {}, log);
  ASSERT_TRUE(wait_until([&] { return qmtest::read_file(srm) != before; }, 90)) << text_of(log);
  kill(pid, SIGKILL);
  EXPECT_EQ(finish(pid), 128 + SIGKILL);
  EXPECT_NE(text_of(log).find("*** Loading Slot 01"), std::string::npos) << text_of(log);
  const int c2 = counter_of(qmtest::read_file(srm));
  ASSERT_GT(c2, c1 + 60) << "the killed run's battery save is newer than slot 0";

  // 3 and 4. Two restarts: the first leaves slot 0 alone (it would put the
  // older battery RAM back), the second loads the slot its clean exit wrote.
  r = run_program(dir, {"--no-launcher", "--script", qmtest::write_script(dir, "wait 10\nquit\n"), rom});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("is older than the battery save saves/save.srm and holds other battery RAM; it is not loaded"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[osd] Autosave skipped: the battery save is newer"), std::string::npos) << r.out;
  const int c3 = counter_of(qmtest::read_file(srm));
  EXPECT_GE(c3, c2 + 5) << "the run went on from the newest battery save";
  r = run_program(dir, {"--no-launcher", "--script", qmtest::write_script(dir, "wait 10\nquit\n"), rom});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("it is not loaded"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("*** Loading Slot 01"), std::string::npos) << r.out;
  EXPECT_GE(counter_of(qmtest::read_file(srm)), c3 + 5);
  EXPECT_GE(counter_of(qmtest::read_file(srm + ".bak")), c3);

  // Autosave switched on while an older slot 0 exists.
  put_text(dir + "/config.ini", "[General]\nAutosave = 0\n");
  const std::vector<uint8_t> old_slot = qmtest::read_file(slot0);
  r = run_program(dir, {"--no-launcher", "--script", qmtest::write_script(dir, "wait 40\nquit\n"), rom});
  ASSERT_EQ(r.status, 0) << r.out;
  const int newest = counter_of(qmtest::read_file(srm));
  EXPECT_TRUE(qmtest::read_file(slot0) == old_slot);
  put_text(dir + "/config.ini", "[General]\nAutosave = 1\n");
  r = run_program(dir, {"--no-launcher", "--script", qmtest::write_script(dir, "wait 10\nquit\n"), rom});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("it is not loaded"), std::string::npos) << r.out;
  EXPECT_GE(counter_of(qmtest::read_file(srm)), newest + 5);

  // A state load that changes the battery RAM keeps the RAM it replaces.
  const std::vector<uint8_t> kept = qmtest::read_file(srm);
  qmtest::write_file(dir + "/saves/save2.sav", old_slot.data(), old_slot.size());
  put_text(dir + "/config.ini", "[General]\nAutosave = 0\n");
  r = run_program(dir, {"--no-launcher", "--script", qmtest::write_script(dir, "loadstate 2\nwait 3\nquit\n"), rom});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<uint8_t> before_load = qmtest::read_file(srm + ".before-load");
  ASSERT_EQ(before_load.size(), 2048u) << r.out;
  EXPECT_GE(counter_of(before_load), counter_of(kept)) << "the battery RAM from before the load";
}
