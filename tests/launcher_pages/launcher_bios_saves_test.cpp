/*
 * Tests BIOS selection and its status, backup and import of saves, memory cards, Transfer Pak
 * cartridges and stored passwords. Each test gets a zeroed launcher state and a temporary folder
 * that is also the working folder, and small callbacks play the host's verifiers and readers. A
 * test puts a callback into the state, calls the launcher function and checks the state fields,
 * the message, the files on disk and the arguments the callback saw. The scripted BIOS verdict and
 * the call log are globals that outlast a test, so script() must run before a test relies on them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files_support.h"
#include "launcher_pages/settings/launcher_bios.h"
#include "launcher_pages/settings/launcher_saves.h"
#include "launcher_pages/formats/memcard_file.h"
#include "state_support.h"

using lptest::exists;
using lptest::slurp;
using lptest::spit;
using lptest::zero_state;

namespace {

// A scripted verifier.
BiosCheck g_check;
// The verifier's return value, separate from the verdict in g_check. A 0 means that no verdict was
// reached, and the launcher must then disregard the struct.
int g_answer = 1;
std::vector<std::string> g_calls;
// Fills *out even when the answer is 0, so a launcher that reads the struct regardless of the
// answer is caught.
int verify(const char *path, BiosCheck *out) {
  g_calls.push_back(path);
  *out = g_check;
  return g_answer;
}
// Joins context, BIOS path and media with bars, so that one string in the log shows all three
// arguments.
int verify_for_disc(void *ctx, const char *path, const char *media, BiosCheck *out) {
  g_calls.push_back(std::string(static_cast<const char *>(ctx)) + "|" + path + "|" + media);
  *out = g_check;
  return g_answer;
}

// Sets the verdict that both verifiers give until the next call, and empties the log, so g_calls
// holds only what happened since. The struct is zeroed first, so a null message leaves the text
// empty.
void script(int usable, int retail, int needs_rebuild, int built_in, const char *message, int answer = 1) {
  memset(&g_check, 0, sizeof g_check);
  g_check.usable = usable;
  g_check.retail = retail;
  g_check.needs_rebuild = needs_rebuild;
  g_check.built_in = built_in;
  if (message) snprintf(g_check.check_message, sizeof g_check.check_message, "%s", message);
  g_answer = answer;
  g_calls.clear();
}

class BiosSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = qmtest::make_temp_dir("bios_saves");
    // The media files go to the working folder: keep them in the temporary one.
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    s = zero_state();
    // With this set the media files are left to the host. The test of the .cfg files turns it off,
    // so that the launcher writes them itself.
    s->host_persists_media = 1;
  }
  // The working folder belongs to the whole process; without the change back, later tests would
  // run inside this one's folder.
  void TearDown() override { ASSERT_EQ(chdir(old_cwd), 0); }
  std::string dir;
  char old_cwd[4096];
  lptest::StatePtr s;
};

}  // namespace

TEST_F(BiosSaves, StatusWithoutVerifier) {
  launcher_refresh_bios_status(s.get());
  EXPECT_TRUE(s->bios_ok) << "no BIOS needed: always OK";
  // A needed BIOS with an empty path means the built-in OpenBIOS, which counts as OK.
  s->bios_needed = 1;
  launcher_refresh_bios_status(s.get());
  EXPECT_TRUE(s->bios_ok);
  EXPECT_STREQ(s->bios_message, "Using OpenBIOS.");
  strcpy(s->settings.bios_path, "/nowhere/bios.bin");
  launcher_refresh_bios_status(s.get());
  EXPECT_FALSE(s->bios_ok);
  EXPECT_STREQ(s->bios_message, "BIOS file not found.");
  // Without a verifier only the existence of the file is judged, so a single byte is enough.
  spit(dir + "/bios.bin", "B");
  strcpy(s->settings.bios_path, (dir + "/bios.bin").c_str());
  launcher_refresh_bios_status(s.get());
  EXPECT_TRUE(s->bios_ok);
  EXPECT_STREQ(s->bios_message, "");
  EXPECT_TRUE(launcher_system_page_visible(s.get()));
  EXPECT_FALSE(launcher_bios_warning_visible(s.get()));
}

TEST_F(BiosSaves, StatusWithVerifier) {
  s->bios_needed = 1;
  s->bios_verify = verify;
  strcpy(s->settings.bios_path, "/b/x.bin");
  // The status is OK when the BIOS is usable or built in: the second row is not usable but still
  // passes. The last row answers 0, so its usable flag and message are dropped and the fixed
  // failure text appears.
  struct {
    int usable, retail, rebuild, built_in, answer;
    const char *message;
    bool ok, is_retail, needs_rebuild, is_built_in;
    const char *want;
  } cases[] = {
      {1, 1, 0, 0, 1, "Retail BIOS.", true, true, false, false, "Retail BIOS."},
      {0, 0, 0, 1, 1, "", true, false, false, true, ""},
      {0, 1, 1, 0, 1, "Needs a rebuild.", false, true, true, false, "Needs a rebuild."},
      {1, 0, 0, 0, 0, "ignored", false, false, false, false, "BIOS verification failed."},
  };
  for (auto &c : cases) {
    script(c.usable, c.retail, c.rebuild, c.built_in, c.message, c.answer);
    launcher_refresh_bios_status(s.get());
    EXPECT_EQ(bool(s->bios_ok), c.ok) << c.want;
    EXPECT_EQ(bool(s->bios_retail), c.is_retail) << c.want;
    EXPECT_EQ(bool(s->bios_needs_rebuild), c.needs_rebuild) << c.want;
    EXPECT_EQ(bool(s->bios_built_in), c.is_built_in) << c.want;
    EXPECT_STREQ(s->bios_message, c.want);
    // Exactly one call for each refresh, with the configured path.
    EXPECT_EQ(g_calls, std::vector<std::string>{"/b/x.bin"});
  }
  // Built in: the System page hides.
  script(0, 0, 0, 1, nullptr);
  launcher_refresh_bios_status(s.get());
  EXPECT_FALSE(launcher_system_page_visible(s.get()));
  // The check message fills its whole field without a NUL: read within the field.
  memset(g_check.check_message, 'm', sizeof g_check.check_message);
  launcher_refresh_bios_status(s.get());
  // The field holds 160 characters here and no NUL, so the copy has to stop at its end and add the
  // NUL itself. Treating it as ordinary C text would read on into whatever follows.
  EXPECT_EQ(strlen(s->bios_message), 160u);

  // Without a path: the verifier judges the built-in BIOS.
  s->settings.bios_path[0] = 0;
  script(1, 0, 1, 0, "");
  launcher_refresh_bios_status(s.get());
  EXPECT_TRUE(s->bios_ok);
  EXPECT_FALSE(s->bios_needs_rebuild) << "stays off without a path";
  EXPECT_STREQ(s->bios_message, "Using OpenBIOS.");
  // Once the BIOS has a label of its own, the OpenBIOS text must no longer appear.
  s->bios_label = "SCPH-1001";
  launcher_refresh_bios_status(s.get());
  EXPECT_STREQ(s->bios_message, "");
  script(0, 0, 0, 0, nullptr, 0);
  launcher_refresh_bios_status(s.get());
  EXPECT_STREQ(s->bios_message, "BIOS verification failed.");
  EXPECT_TRUE(launcher_bios_warning_visible(s.get()));

  // The disc-aware verifier is preferred and sees the selected media.
  static char ctx[] = "ctx";
  s->bios_verify_for_disc = verify_for_disc;
  s->bios_verify_context = ctx;
  s->rom_selected = 1;
  strcpy(s->rom_path, "/d/game.cue");
  script(1, 0, 0, 0, nullptr);
  launcher_refresh_bios_status(s.get());
  // The plain verifier is still set, yet the log holds a single entry with the context in front.
  // The middle part is empty because the BIOS path was cleared above.
  EXPECT_EQ(g_calls, std::vector<std::string>{"ctx||/d/game.cue"});
}

TEST_F(BiosSaves, SelectBios) {
  s->bios_needed = 1;
  spit(dir + "/Retail.bin", "R");
  const std::string retail = dir + "/Retail.bin";
  // Without a verifier the path is simply stored (as a full path).
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
  // A relative path with a detour must be stored as the same full path as the plain one, since
  // later choices are compared with the stored text.
  launcher_select_bios(s.get(), "sub/../Retail.bin");
  EXPECT_EQ(std::string(s->settings.bios_path), retail);
  EXPECT_TRUE(s->bios_ok);

  s->bios_verify = verify;
  script(1, 1, 0, 0, "Fine.");
  std::string upper = retail;
  // The cast matters because toupper is undefined for negative values, which a plain char can hold
  // for bytes above 127.
  for (auto &ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  launcher_select_bios(s.get(), upper.c_str());
  EXPECT_TRUE(g_calls.empty()) << "the same BIOS in another case does nothing";
  launcher_select_bios(s.get(), "");
  EXPECT_STREQ(s->settings.bios_path, "") << "back to OpenBIOS";
  // Empties the log, so that it shows only what the repeated choice does.
  g_calls.clear();
  launcher_select_bios(s.get(), "");
  EXPECT_TRUE(g_calls.empty()) << "both empty: nothing";

  // Not usable: rejected, not stored.
  script(0, 0, 0, 0, "");
  launcher_select_bios(s.get(), "/b/junk.bin");
  EXPECT_STREQ(s->settings.bios_path, "");
  EXPECT_TRUE(s->bios_rejected);
  // The verifier gave no text of its own, so the launcher supplies this one.
  EXPECT_STREQ(s->bios_message, "That file is not a usable BIOS.");

  // Needs a rebuild without rebuild support: blocked, path unchanged.
  script(0, 1, 1, 0, "");
  launcher_select_bios(s.get(), "/b/retail.bin");
  EXPECT_STREQ(s->settings.bios_path, "");
  EXPECT_TRUE(s->bios_rebuild_blocked);
  // The refused path is kept apart as pending, while the settings still hold the empty path from
  // before.
  EXPECT_STREQ(s->bios_pending_path, "/b/retail.bin");
  EXPECT_STREQ(s->bios_message,
               "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use "
               "OpenBIOS).");

  // With rebuild support: switched, the previous path kept from the first switch only.
  s->rebuild_supported = 1;
  strcpy(s->settings.bios_path, "/b/old.bin");
  launcher_select_bios(s.get(), "/b/retail.bin");
  EXPECT_STREQ(s->settings.bios_path, "/b/retail.bin");
  EXPECT_TRUE(s->bios_rebuild_pending);
  EXPECT_STREQ(s->bios_previous_path, "/b/old.bin");
  EXPECT_STREQ(s->bios_message,
               "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use "
               "OpenBIOS).");
  // The second switch comes while the first is still pending. The path to return to is the last
  // one from before the whole sequence, so /b/old.bin must not be replaced by /b/retail.bin.
  launcher_select_bios(s.get(), "/b/retail2.bin");
  EXPECT_STREQ(s->bios_previous_path, "/b/old.bin");
  // Storing a usable BIOS clears the pending switch.
  script(1, 0, 0, 0, "OK.");
  launcher_select_bios(s.get(), "/b/good.bin");
  EXPECT_STREQ(s->settings.bios_path, "/b/good.bin");
  EXPECT_FALSE(s->bios_rebuild_pending);
  EXPECT_STREQ(s->bios_previous_path, "");
  EXPECT_STREQ(s->bios_pending_path, "");
  // A verifier that does not answer counts as needing a rebuild.
  script(0, 0, 0, 0, nullptr, 0);
  s->rebuild_supported = 0;
  launcher_select_bios(s.get(), "/b/what.bin");
  EXPECT_TRUE(s->bios_rebuild_blocked);
  // With no answer from the verifier the message names the failed check, not the missing rebuild.
  EXPECT_STREQ(s->bios_message, "BIOS verification failed.");
}

TEST_F(BiosSaves, FmvOptimize) {
  launcher_request_fmv_optimize(s.get());
  EXPECT_FALSE(s->fmv_optimize_requested);
  // Only the address matters: a pointer that is not null marks the feature as present.
  static int hook;
  s->fmv_optimize_supported = &hook;
  // A request during a build job is refused, not queued. The flag stays 0 and the user has to ask
  // again once the job is over.
  s->build_job_running = 1;
  launcher_request_fmv_optimize(s.get());
  EXPECT_FALSE(s->fmv_optimize_requested);
  s->build_job_running = 0;
  launcher_request_fmv_optimize(s.get());
  EXPECT_TRUE(s->fmv_optimize_requested);
}

TEST_F(BiosSaves, SettingBiosWithoutRomKeepsRomCfg) {
  s->host_persists_media = 0;
  s->bios_needed = 1;
  // Both files hold an earlier choice of game, while the fresh state has no ROM selected. Saving
  // that empty selection along with the BIOS would wipe them.
  spit(dir + "/rom.cfg", "/g/kept.sfc\n");
  spit(dir + "/disc.cfg", "/g/kept.sfc\n");
  spit(dir + "/b.bin", "B");
  launcher_set_bios_path(s.get(), (dir + "/b.bin").c_str());
  EXPECT_EQ(slurp(dir + "/rom.cfg"), "/g/kept.sfc\n");
  EXPECT_EQ(slurp(dir + "/disc.cfg"), "/g/kept.sfc\n");
  EXPECT_EQ(slurp(dir + "/bios.cfg"), dir + "/b.bin\n");
  // An empty BIOS path is a choice and removes bios.cfg, whereas an unselected ROM is merely
  // absent and leaves its files alone.
  launcher_set_bios_path(s.get(), "");
  EXPECT_FALSE(exists(dir + "/bios.cfg")) << "the user cleared the BIOS";
  EXPECT_EQ(slurp(dir + "/rom.cfg"), "/g/kept.sfc\n");
}

TEST_F(BiosSaves, CopyFile) {
  // Since 7 is odd, i * 7 runs through all 256 byte values, NUL and line ends included. A copy
  // that treats the data as text would therefore show.
  std::string big(20000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  spit(dir + "/a", big);
  EXPECT_TRUE(launcher_copy_file((dir + "/a").c_str(), (dir + "/b").c_str()));
  EXPECT_EQ(slurp(dir + "/b"), big);
  EXPECT_FALSE(exists(dir + "/b.tmp"));
  // A source that cannot be read must leave the target from the earlier copy as it was.
  EXPECT_FALSE(launcher_copy_file((dir + "/missing").c_str(), (dir + "/b").c_str()));
  EXPECT_EQ(slurp(dir + "/b"), big);
  EXPECT_FALSE(launcher_copy_file((dir + "/a").c_str(), (dir + "/no/dir/b").c_str()));
  EXPECT_FALSE(launcher_copy_file((dir + "/a").c_str(), (dir + "/a").c_str())) << "onto itself";
  // The same file under another spelling: comparing the two strings would miss it, and opening the
  // target for writing could then empty the source.
  EXPECT_FALSE(launcher_copy_file((dir + "/a").c_str(), (dir + "/./a").c_str()));
  EXPECT_EQ(slurp(dir + "/a"), big);
}

TEST_F(BiosSaves, ImportAndResetKeepABackup) {
  const std::string save = dir + "/game.srm";
  // The state holds only a pointer, so the string must outlive every call that uses the path.
  s->save_file_path = save.c_str();
  spit(save, "old");
  spit(dir + "/new.srm", "new");
  EXPECT_TRUE(launcher_import_save(s.get(), (dir + "/new.srm").c_str()));
  EXPECT_EQ(slurp(save), "new");
  EXPECT_EQ(slurp(save + ".bak"), "old");

  EXPECT_FALSE(launcher_import_save(s.get(), save.c_str()));
  EXPECT_STREQ(s->status_line, "That file is already the game's save.");
  EXPECT_EQ(slurp(save), "new");

  // Cleared so that the next check cannot pass on an old message.
  s->status_line[0] = 0;
  EXPECT_FALSE(launcher_import_save(s.get(), (dir + "/missing.srm").c_str()));
  EXPECT_STREQ(s->status_line, "The save could not be imported; the old save is unchanged.");
  EXPECT_EQ(slurp(save), "new");

  // The backup must succeed first: a folder in the way of "<save>.bak".
  remove((save + ".bak").c_str());
  ASSERT_EQ(mkdir((save + ".bak").c_str(), 0700), 0);
  EXPECT_FALSE(launcher_import_save(s.get(), (dir + "/new.srm").c_str()));
  EXPECT_STREQ(s->status_line, "The save could not be backed up; nothing was changed.");
  EXPECT_FALSE(launcher_reset_save(s.get()));
  // Neither the import nor the reset got past the failed backup.
  EXPECT_EQ(slurp(save), "new");
  ASSERT_EQ(rmdir((save + ".bak").c_str()), 0);

  // A reset removes the save but leaves its content in the .bak file, so the data can still be
  // recovered.
  EXPECT_TRUE(launcher_reset_save(s.get()));
  EXPECT_FALSE(exists(save));
  EXPECT_EQ(slurp(save + ".bak"), "new");
  EXPECT_FALSE(launcher_reset_save(s.get())) << "no save left";

  // Importing without an existing save needs no backup.
  EXPECT_TRUE(launcher_import_save(s.get(), (dir + "/new.srm").c_str()));
  EXPECT_EQ(slurp(save), "new");
  s->save_file_path = nullptr;
  EXPECT_FALSE(launcher_import_save(s.get(), (dir + "/new.srm").c_str()));
}

namespace {

int g_info_calls = 0;
// Marks blocks 0, 2 and 14 as used. The usage mask has one bit for each block, so the launcher
// should report 1 + 4 + 0x4000 = 0x4005.
int card_info(const char *, MemcardInfo *out) {
  ++g_info_calls;
  out->formatted = 1;
  out->block_used[0] = 1;
  out->block_used[2] = 1;
  out->block_used[14] = 1;
  return 1;
}
int card_info_fails(const char *, MemcardInfo *) { return 0; }
// Slot 0 answers with 16 bits, one more than the launcher keeps, so the result must be cut to
// 0x7FFF. Slot 1 answers 0x3, which passes unchanged.
void preview_answers(int slot, uint32_t *mask) { *mask = slot == 0 ? 0xFFFF : 0x3; }
// Leaves the mask untouched, which must count as no answer, so the fixed preview is used instead.
void preview_silent(int, uint32_t *) {}

}  // namespace

TEST_F(BiosSaves, MemoryCards) {
  // Fixed previews without a reader.
  EXPECT_EQ(launcher_memcard_usage(s.get(), 0), 0x25u);
  // As bits, the fixed previews show blocks 0, 2 and 5 for the first slot (0x25) and blocks 0 and
  // 3 for the second (0x09). Further slots have none.
  EXPECT_EQ(launcher_memcard_usage(s.get(), 1), 0x09u);
  EXPECT_EQ(launcher_memcard_usage(s.get(), 2), 0u);
  ConsoleProfile p{};
  p.id = "psx";
  p.memcard_preview = preview_silent;
  s->profile = &p;
  EXPECT_EQ(launcher_memcard_usage(s.get(), 0), 0x25u);
  p.memcard_preview = preview_answers;
  EXPECT_EQ(launcher_memcard_usage(s.get(), 0), 0x7FFFu);
  EXPECT_EQ(launcher_memcard_usage(s.get(), 1), 0x3u);

  const std::string card = dir + "/card.mcd";
  s->memcard_info = card_info;
  // Creating a card also selects it and reads it, so the path, the blank mark and the card
  // information all change in this one call.
  launcher_create_memory_card(s.get(), 0, card.c_str());
  EXPECT_EQ(qmtest::read_file(card).size(), kMemcardSize);
  EXPECT_EQ(std::string(s->settings.memcard_path[0]), card);
  EXPECT_TRUE(s->memcard_blank[0]);
  EXPECT_TRUE(s->memcard_info_valid[0]);
  EXPECT_TRUE(s->memcard_formatted[0]);
  EXPECT_EQ(launcher_memcard_usage(s.get(), 0), 0x4005u);

  // Creating over an existing card fails and keeps the old choice.
  spit(dir + "/other.mcd", "keep");
  // The new path is stored only after the file was made, so a failed attempt changes neither the
  // choice nor the existing file.
  launcher_create_memory_card(s.get(), 0, (dir + "/other.mcd").c_str());
  EXPECT_EQ(std::string(s->settings.memcard_path[0]), card);
  EXPECT_EQ(slurp(dir + "/other.mcd"), "keep");
  launcher_create_memory_card(s.get(), 1, "");
  EXPECT_STREQ(s->settings.memcard_path[1], "");

  // A reader that fails: no info, and with a reader present no preview.
  s->memcard_info = card_info_fails;
  launcher_set_memory_card(s.get(), 1, (dir + "/other.mcd").c_str());
  EXPECT_FALSE(s->memcard_info_valid[1]);
  EXPECT_FALSE(s->memcard_blank[1]);
  // An unreadable card reports no blocks, since preview blocks would pass for real contents.
  EXPECT_EQ(launcher_memcard_usage(s.get(), 1), 0u);
  s->memcard_info = nullptr;
  // Set by hand, with the reader gone. The usage must be 0, though preview_answers would give 0x3
  // for this slot.
  s->memcard_blank[1] = 1;
  EXPECT_EQ(launcher_memcard_usage(s.get(), 1), 0u);
  launcher_set_memory_card(s.get(), 3, "x");  // other slots are ignored
}

namespace {

std::string g_tpak_call;
// Turns a null save into "(null)", because building a std::string from a null pointer is
// undefined; the log can then also tell null from an empty path.
int tpak_read(const char *cart, const char *save, TpakInfo *out) {
  g_tpak_call = std::string(cart) + "|" + (save ? save : "(null)");
  out->kind = 3;
  snprintf(out->title, sizeof out->title, "POKEMON");
  return 1;
}

}  // namespace

TEST_F(BiosSaves, TransferPak) {
  s->tpak_info_read = tpak_read;
  launcher_set_tpak_rom(s.get(), 0, "/gb/a.gb");
  // The zeroed state has neither players nor ports, so even slot 0 is out of range and the path is
  // not stored.
  EXPECT_STREQ(s->settings.tpak_rom_path[0], "") << "no ports";
  s->player_count = 4;
  s->host_port_count = 4;
  launcher_set_tpak_rom(s.get(), 0, "/gb/a.gb");
  EXPECT_STREQ(s->settings.tpak_rom_path[0], "/gb/a.gb");
  // The mode is 1 for on, -1 for off and 0 for automatic. Choosing a cartridge turns it on.
  EXPECT_EQ(s->settings.tpak_mode[0], 1);
  EXPECT_TRUE(s->tpak_info_valid[0]);
  // With no save chosen the reader gets a null pointer, not an empty string.
  EXPECT_EQ(g_tpak_call, "/gb/a.gb|(null)");
  EXPECT_EQ(s->tpak_info[0].kind, 3);
  launcher_set_tpak_save(s.get(), 0, "/gb/a.sav");
  // Choosing a save reads the cartridge again, this time with both paths.
  EXPECT_EQ(g_tpak_call, "/gb/a.gb|/gb/a.sav");
  EXPECT_EQ(launcher_pak_kind(s.get(), 0), 1);
  // The toggle moves between 1 and -1 and does not come back to automatic. While off, the pak
  // counts as absent although the cartridge is still chosen.
  launcher_toggle_tpak(s.get(), 0);
  EXPECT_EQ(s->settings.tpak_mode[0], -1);
  EXPECT_EQ(launcher_pak_kind(s.get(), 0), 0);
  launcher_toggle_tpak(s.get(), 0);
  EXPECT_EQ(s->settings.tpak_mode[0], 1);
  s->settings.tpak_mode[0] = 0;
  EXPECT_EQ(launcher_pak_kind(s.get(), 0), 1) << "automatic: on with a cartridge";
  launcher_tpak_remove(s.get(), 0);
  EXPECT_STREQ(s->settings.tpak_rom_path[0], "");
  EXPECT_STREQ(s->settings.tpak_save_path[0], "");
  EXPECT_FALSE(s->tpak_info_valid[0]);
  EXPECT_EQ(s->tpak_info[0].kind, 0);
  EXPECT_EQ(launcher_pak_kind(s.get(), 0), 0);
  // Index 4 lies past the four players, 0 to 3, and must simply give 0.
  EXPECT_EQ(launcher_pak_kind(s.get(), 4), 0);
  s->player_count = 2;
  // Two players leave slots 0 and 1, so slot 3 is refused even though the host still reports four
  // ports.
  launcher_set_tpak_rom(s.get(), 3, "/gb/b.gb");
  EXPECT_STREQ(s->settings.tpak_rom_path[3], "") << "player beyond the ports";
}

TEST_F(BiosSaves, PasswordsInTheSaveFile) {
  const std::string save = dir + "/pw.sav";
  s->password_save_path = save.c_str();
  s->password_offset = 100;
  launcher_password_save(s.get(), "1234 5678-1234");
  // Twelve digits count whatever separates them, and the stored text is regrouped in fours with
  // hyphens.
  EXPECT_STREQ(s->password_text, "1234-5678-1234");
  // No area size is set here and the file comes out at 2048 bytes; further down a size of 64 is
  // used as given.
  EXPECT_EQ(qmtest::read_file(save).size(), 2048u);
  launcher_password_save(s.get(), "1234-5678-123");  // eleven digits: nothing stored
  EXPECT_STREQ(s->password_text, "1234-5678-1234");
  // Twelve digits again, yet refused: the final 9 is the only change from the stored password,
  // while 8 is accepted below.
  launcher_password_save(s.get(), "1234-5678-1239");
  EXPECT_STREQ(s->password_text, "1234-5678-1234");
  s->password_area_size = 64;
  s->password_offset = 0;
  const std::string save2 = dir + "/pw2.sav";
  s->password_save_path = save2.c_str();
  launcher_password_save(s.get(), "888877776666");
  EXPECT_STREQ(s->password_text, "8888-7777-6666");
  EXPECT_EQ(qmtest::read_file(dir + "/pw2.sav").size(), 64u);
  // A damaged record reads as empty.
  auto bytes = qmtest::read_file(dir + "/pw2.sav");
  // This byte lies within the record, which starts at offset 0. After the change the record must
  // be rejected as a whole instead of showing a wrong password.
  bytes[8] = 2;
  ASSERT_TRUE(qmtest::write_file(dir + "/pw2.sav", bytes.data(), bytes.size()));
  launcher_password_load(s.get());
  EXPECT_STREQ(s->password_text, "");
}

TEST_F(BiosSaves, PasswordsInATextFile) {
  const std::string text = dir + "/password.txt";
  s->password_text_path = text.c_str();
  launcher_password_save(s.get(), "HELLO-42");
  // A text password is not held to the twelve digits: letters are stored as typed, with one LF
  // added.
  EXPECT_EQ(slurp(text), "HELLO-42\n");
  EXPECT_STREQ(s->password_text, "HELLO-42");
  spit(text, "LINE1\r\nLINE2\n");
  launcher_password_load(s.get());
  // Only the first line counts, and the CR before its LF is removed.
  EXPECT_STREQ(s->password_text, "LINE1");
  s->password_text_path = nullptr;
  // With no place to load from, the text is cleared, so the password read earlier does not linger.
  launcher_password_load(s.get());
  EXPECT_STREQ(s->password_text, "");
}
