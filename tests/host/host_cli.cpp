// The command line.
#include <unistd.h>

#include <string>
#include <vector>

#include "host/cli.h"
#include "support/test_support.h"

namespace {

// Checks the command line through its three entry points: parsing, the usage text and the
// rejection of leftover options. A test hands an argument list to parse_into, which builds a real
// argv, captures stderr and records the result, the options and the arguments the parser left
// behind. Expected usage output comes from a golden file, and relative paths are expected to come
// back joined to the current folder.
std::string usage() {
  std::vector<uint8_t> d = qmtest::read_file(std::string(QM_SOURCE_DIR) + "/tests/host/golden/cli_usage.txt");
  return std::string(d.begin(), d.end());
}

struct Parsed {
  int ok;
  CliOptions opt;
  std::vector<std::string> left;  // argv after parsing, without argv[0]
  std::string err;
};

// Parses in place: the option record points into its own buffers, so it is
// never copied.
void parse_into(Parsed &p, std::vector<const char *> args) {
  std::vector<char *> v;
  v.push_back(const_cast<char *>("quillmoor"));
  for (const char *a : args) v.push_back(const_cast<char *>(a));
  // argv needs a null entry after the last argument, as main gets it; argc leaves it out, hence
  // the minus one below. With two arguments the vector holds four entries and argc is 3.
  v.push_back(nullptr);
  int argc = int(v.size()) - 1;
  char **argv = v.data();
  p.left.clear();
  testing::internal::CaptureStderr();
  p.ok = cli_parse(&argc, &argv, &p.opt);
  p.err = testing::internal::GetCapturedStderr();
  for (int i = 1; i < argc; i++) p.left.push_back(argv[i] ? argv[i] : "(null)");
  // The parser takes out what it uses and lowers argc, so the shortened list must still end in
  // null at its new length.
  EXPECT_EQ(argv[argc], nullptr);
}

std::string cwd() {
  char b[4096];
  return getcwd(b, sizeof b) ? b : "";
}

TEST(Cli, UsageTextGolden) {
  testing::internal::CaptureStderr();
  cli_usage("quillmoor", nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), usage());
  testing::internal::CaptureStderr();
  cli_usage(nullptr, "extra\n");
  std::string want = usage();
  // The golden text holds the nine letters of quillmoor from offset 7; a null or empty program
  // name puts <game> there instead. A null and an empty extra text both add nothing.
  want.replace(7, 9, "<game>");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), want + "extra\n");
  testing::internal::CaptureStderr();
  cli_usage("", "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
}

TEST(Cli, FlagsAndPaths) {
  Parsed p;
  parse_into(p, {"--paused", "--no-launcher", "--expose-coverage-mod", "--coverage-capture=off",
                    "--config", "c.ini", "--script", "/abs/s.txt", "--framedump", "frames",
                    "--resume-state", "r.state", "game.sfc"});
  ASSERT_EQ(p.ok, 1) << p.err;
  EXPECT_EQ(p.err, "");
  EXPECT_TRUE(p.left.empty());
  EXPECT_EQ(p.opt.paused, 1);
  EXPECT_EQ(p.opt.no_launcher, 1);
  EXPECT_EQ(p.opt.launcher, 0);
  EXPECT_EQ(p.opt.expose_coverage_mod, 1);
  EXPECT_EQ(p.opt.coverage_capture, 0);
  EXPECT_EQ(p.opt.help, 0);
  EXPECT_EQ(std::string(p.opt.config), cwd() + "/c.ini");
  // config points into the record's own config_abs buffer, so the address itself is compared, not
  // the text.
  EXPECT_EQ(p.opt.config, p.opt.config_abs);
  EXPECT_EQ(std::string(p.opt.script), "/abs/s.txt");
  EXPECT_EQ(std::string(p.opt.framedump), cwd() + "/frames");
  EXPECT_EQ(std::string(p.opt.resume_state), cwd() + "/r.state");
  EXPECT_EQ(std::string(p.opt.rom), cwd() + "/game.sfc");

  parse_into(p, {"--launcher", "--coverage-capture=on"});
  EXPECT_EQ(p.ok, 1);
  EXPECT_EQ(p.opt.launcher, 1);
  EXPECT_EQ(p.opt.coverage_capture, 1);
  EXPECT_EQ(p.opt.rom, nullptr);
  EXPECT_EQ(p.opt.config, nullptr);
  // The same record last held 1 from --coverage-capture=on, so -1 shows that a parse resets the
  // options; it means neither on nor off was given.
  parse_into(p, {});
  EXPECT_EQ(p.opt.coverage_capture, -1);
}

TEST(Cli, RomPrecedence) {
  Parsed p;
  parse_into(p, {"--rom", "a.sfc", "b.sfc"});
  ASSERT_EQ(p.ok, 1);
  EXPECT_EQ(std::string(p.opt.rom), cwd() + "/a.sfc");
  EXPECT_EQ(p.err, "note: --rom a.sfc overrides the positional ROM b.sfc\n");
  parse_into(p, {"a.sfc", "b.sfc"});
  EXPECT_EQ(std::string(p.opt.rom), cwd() + "/a.sfc");
  EXPECT_EQ(p.err, "note: only one ROM runs; the further ROM path b.sfc is ignored\n");
  EXPECT_EQ(p.left, std::vector<std::string>{"b.sfc"});
  parse_into(p, {"--rom", "a.sfc", "a.sfc"});
  EXPECT_EQ(p.err, "");
  parse_into(p, {"--rom", "x.sfc", "--rom", "y.sfc"});
  EXPECT_EQ(std::string(p.opt.rom), cwd() + "/y.sfc");
  // An empty argument, a lone dash and an unknown option are not taken as the ROM; they stay in
  // argv for cli_reject_unknown to judge.
  parse_into(p, {"", "-", "-x", "c.sfc"});
  EXPECT_EQ(std::string(p.opt.rom), cwd() + "/c.sfc");
  EXPECT_EQ(p.left, (std::vector<std::string>{"", "-", "-x"}));
}

TEST(Cli, ErrorsWithExactTexts) {
  struct Case {
    std::vector<const char *> args;
    std::string err;
  } cases[] = {
      {{"--config"}, "--config requires a path\n\n" + usage()},
      {{"--rom"}, "--rom requires a path\n\n" + usage()},
      {{"a.sfc", "--resume-state"}, "--resume-state requires a path\n\n" + usage()},
      {{"--coverage-capture=yes"}, "--coverage-capture requires on or off\n"},
      {{"--coverage-capture="}, "--coverage-capture requires on or off\n"},
      {{"--launcher", "--no-launcher"},
       "--launcher and --no-launcher are mutually exclusive\n\n" + usage()},
  };
  // A bad --coverage-capture value gets its message alone; the other errors append the usage text
  // after a blank line.
  for (const Case &c : cases) {
    Parsed p;
  parse_into(p, c.args);
    EXPECT_EQ(p.ok, 0) << c.args[0];
    EXPECT_EQ(p.err, c.err) << c.args[0];
  }
}

TEST(Cli, HelpReturnsAtOnce) {
  Parsed p;
  // Help ends the parse at the first argument, so the clashing launcher options after it raise no
  // error.
  parse_into(p, {"-h", "--launcher", "--no-launcher"});
  EXPECT_EQ(p.ok, 1);
  EXPECT_EQ(p.opt.help, 1);
  EXPECT_EQ(p.err, "");
  parse_into(p, {"--help"});
  EXPECT_EQ(p.opt.help, 1);
}

TEST(Cli, RejectUnknown) {
  const char *ok_args[] = {"quillmoor", "-", "", "rom.sfc", nullptr};
  testing::internal::CaptureStderr();
  EXPECT_EQ(cli_reject_unknown(4, const_cast<char **>(ok_args), nullptr, nullptr), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const char *bad[] = {"quillmoor", "-", "-x", nullptr};
  testing::internal::CaptureStderr();
  EXPECT_EQ(cli_reject_unknown(3, const_cast<char **>(bad), nullptr, "more\n"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "unknown option: -x\n\n" + usage() + "more\n");
  // With an empty argv[0] the usage text falls back to <game>, as cli_usage does.
  const char *bad2[] = {"", "--frob", nullptr};
  testing::internal::CaptureStderr();
  EXPECT_EQ(cli_reject_unknown(2, const_cast<char **>(bad2), nullptr, nullptr), 0);
  std::string want = usage();
  want.replace(7, 9, "<game>");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "unknown option: --frob\n\n" + want);
}

}  // namespace
