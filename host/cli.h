// The command line.
#pragma once
#include <cstdio>

struct CliOptions {
  const char *rom;
  const char *config;
  const char *script;
  const char *framedump;
  const char *resume_state;
  int paused;
  int launcher;
  int no_launcher;
  int expose_coverage_mod;
  int coverage_capture;  // -1 not given, 1 on, 0 off
  int help;
  char rom_abs[1024];
  char config_abs[1024];
  char script_abs[1024];
  char framedump_abs[1024];
  char resume_state_abs[1024];
};

// 1 on success (also with --help), 0 after printing an error. On return argv
// holds argv[0] and what parsing did not consume (null-terminated).
int cli_parse(int *argc, char ***argv, CliOptions *out);
int cli_reject_unknown(int argc, char **argv, const char *program, const char *extra);
// The usage text on the given stream; cli_usage writes it to standard
// error (after a command-line error), --help to standard output.
void cli_usage_to(FILE *out, const char *program, const char *extra);
void cli_usage(const char *program, const char *extra);
