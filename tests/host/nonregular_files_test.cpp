// The host's readers of outside input, in the process: a FIFO, a link to
// /dev/zero, a folder and a link to nothing where a shader preset, a
// config file or a file of the launcher is expected end at once with nothing read; and a
// leading UTF-8 byte-order mark reads as if it were not there in every text
// reader (config.ini, keybinds.ini, scripts, shader presets), while the
// config writers keep it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/input_file.h"
#include "host/config.h"
#include "host/keybinds.h"
#include "host/script.h"
#include "host/shader_preset.h"
#include "host/text.h"
#include "launcher_pages/formats/ips_patch.h"
#include "support/nonregular_files.h"
#include "support/test_support.h"

namespace {

bool dangling(const qmtest::SpecialFile &special) { return std::strcmp(special.kind, "dangling link") == 0; }

TEST(HostSpecialFiles, EveryReaderRefusesThemAtOnce) {
  const std::string dir = qmtest::make_temp_dir("host_special");
  const std::string path = dir + "/input";
  for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
    SCOPED_TRACE(special.kind);
    qmtest::make_special_file(special, path);
    // What the text reader says for all its callers (config.ini, key
    // sections, shader presets and sources): nothing for a missing file.
    const std::string said = dangling(special) ? "" : "Unable to read " + path + ": " + special.reason + "\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(text_read_file(path.c_str(), nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), said);

    ShaderPreset *preset = new ShaderPreset();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(shader_preset_parse(preset, path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), said);
    shader_preset_free_text(preset);
    delete preset;

    testing::internal::CaptureStderr();
    EXPECT_FALSE(config_read_ini(path.c_str(), 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), said);

    // The launcher's ROM and patch reader.
    uint8_t *bytes = nullptr;
    size_t size = 0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(launcher_read_file(path.c_str(), &bytes, &size));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              dangling(special) ? "" : "launcher: cannot read " + path + ": " + special.reason + "\n");
    EXPECT_EQ(bytes, nullptr);

  }
}

// Sizes: the text cap holds, a longer file is refused with its size named.
TEST(HostSpecialFiles, TextFilesHaveACap) {
  const std::string dir = qmtest::make_temp_dir("host_text_cap");
  const std::string path = dir + "/config.ini";
  ASSERT_TRUE(qmtest::write_file(path, "", 0));
  ASSERT_EQ(truncate(path.c_str(), off_t(kInputTextCap) + 1), 0);  // sparse
  testing::internal::CaptureStderr();
  EXPECT_EQ(text_read_file(path.c_str(), nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unable to read " + path + ": larger than " + std::to_string(kInputTextCap) + " bytes\n");
  ASSERT_EQ(truncate(path.c_str(), off_t(kInputTextCap)), 0);
  size_t length = 0;
  char *text = text_read_file(path.c_str(), &length);
  EXPECT_NE(text, nullptr);
  EXPECT_EQ(length, size_t(kInputTextCap));
  std::free(text);
}

const char kBom[] = "\xEF\xBB\xBF";

class ByteOrderMark : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = qmtest::make_temp_dir("host_bom");
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    config_reset_for_tests();
  }
  void TearDown() override {
    config_reset_for_tests();
    ASSERT_EQ(chdir(old_cwd_), 0);
  }
  std::string dir_;
  char old_cwd_[4096];
};

TEST_F(ByteOrderMark, ConfigReadAsWithoutAndKeptByTheWriter) {
  qmtest::put_text(dir_ + "/config.ini", std::string(kBom) + "[Graphics]\nWindowScale = 4\n[Sound]\nVolume = 30\n");
  testing::internal::CaptureStderr();
  config_load(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_config.window_scale, 4);
  g_config.window_scale = 6;
  WriteConfigFile(nullptr);
  const std::string written = qmtest::text_of(dir_ + "/config.ini");
  // The mark stays in front, the first section is updated in place: no
  // second [Graphics].
  EXPECT_EQ(written.rfind(std::string(kBom) + "[Graphics]\nWindowScale = 6\n", 0), 0u) << written;
  EXPECT_EQ(written.find("[Graphics]", 4), std::string::npos) << written;
  EXPECT_EQ(written.find(kBom, 1), std::string::npos) << written;
  config_reset_for_tests();
  config_load(nullptr);
  EXPECT_EQ(g_config.window_scale, 6);
  // A file without the mark is written without one.
  qmtest::put_text(dir_ + "/config.ini", "[Graphics]\nWindowScale = 4\n");
  config_reset_for_tests();
  config_load(nullptr);
  WriteConfigFile(nullptr);
  EXPECT_EQ(qmtest::text_of(dir_ + "/config.ini").rfind("[Graphics]\nWindowScale = ", 0), 0u);
}

// One comment rule for config.ini, the template's: '#' on every line; a ';'
// that was meant as one makes the value unreadable, and the line says why.
// A config.ini the reader cannot take back (a FIFO, too large) is left as it
// is by the writer, not replaced by a file without its lines.
TEST_F(ByteOrderMark, ConfigWriterLeavesWhatItCannotRead) {
  ASSERT_EQ(mkfifo("config.ini", 0644), 0);
  testing::internal::CaptureStderr();
  WriteConfigFile(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unable to read config.ini: a FIFO, not a regular file\n"
            "Warning: config file config.ini is not written: it cannot be read\n");
  struct stat st;
  ASSERT_EQ(stat("config.ini", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(unlink("config.ini"), 0);

  qmtest::put_text(dir_ + "/config.ini", "[Graphics]\nWindowScale = 4\n");
  ASSERT_EQ(truncate("config.ini", off_t(kInputTextCap) + 1), 0);
  testing::internal::CaptureStderr();
  WriteConfigFile(nullptr);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(stat("config.ini", &st), 0);
  EXPECT_EQ(st.st_size, off_t(kInputTextCap) + 1);
  EXPECT_EQ(qmtest::text_of(dir_ + "/config.ini").rfind("[Graphics]\nWindowScale = 4\n", 0), 0u);
}

TEST_F(ByteOrderMark, ConfigCommentRule) {
  qmtest::put_text(dir_ + "/config.ini", "[Graphics]\nWindowScale = 3 ; big\nFullscreen = 1 # on\n");
  testing::internal::CaptureStderr();
  config_load(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "config.ini:2: Can't parse 'WindowScale = 3 ; big' (comments start with '#', not ';')\n");
  EXPECT_EQ(g_config.fullscreen, 1);
}

TEST_F(ByteOrderMark, KeyFileScriptAndShaderPreset) {
  // keybinds.ini: the first section is read.
  const std::string keys = dir_ + "/keybinds.ini";
  qmtest::put_text(keys, std::string(kBom) + "[player1]\na = Q\n");
  keybinds.keys[0][0] = 0;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  keybinds_load(keys.c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(keybinds.keys[0][0], key_name_to_scancode("Q"));

  // A script: its first command is taken as without the mark.
  const std::string script = dir_ + "/script.txt";
  const std::string commands = "press start 2\nwait 5\nquit\n";
  qmtest::put_text(script, commands);
  script_reset();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(script_load(script.c_str()));
  const std::string plain = testing::internal::GetCapturedStderr();
  const int entries = script_entry_count();
  qmtest::put_text(script, std::string(kBom) + commands);
  script_reset();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(script_load(script.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), plain);
  EXPECT_EQ(script_entry_count(), entries);
  EXPECT_GE(entries, 2);
  script_reset();

  // A shader preset: its pass count on the first line.
  const std::string preset_path = dir_ + "/p.glslp";
  qmtest::put_text(preset_path, std::string(kBom) + "shaders = 2\n");
  ShaderPreset *preset = new ShaderPreset();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(shader_preset_parse(preset, preset_path.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(preset->pass_count, 2);
  shader_preset_free_text(preset);
  delete preset;
}

}  // namespace
