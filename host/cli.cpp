/*
 * Parses the command line in place. cli_parse moves the options it knows into CliOptions and
 * shifts the rest down in argv, so that cli_reject_unknown can afterwards complain about options
 * nobody consumed. Paths are then made absolute in buffers inside the struct, so its pointers may
 * refer to the struct itself and a plain copy would still point into the original.
 */
#include "host/cli.h"

#include <cstdio>
#include <cstring>

#include "host/workdir.h"
#include "mods/coverage/coverage.h"

void cli_usage_to(FILE *out, const char *program, const char *extra) {
  fprintf(out, "usage: %s [options] [<rom>]\n\n", (program && *program) ? program : "<game>");
  fputs("  <rom>                 ROM to run. Optional: the launcher or a\n"
        "                        cached rom.cfg supplies one otherwise.\n"
        "  --rom <path>          the same thing under a flag, for callers\n"
        "                        that build a command line programmatically.\n"
        "  --no-launcher         boot straight into the game.\n"
        "  --launcher            force the launcher even with a ROM given.\n"
        "  --config <path>       use this config.ini instead of anchoring to\n"
        "                        the executable's directory.\n"
        "  --expose-coverage-mod show the optional Coverage Capture mod.\n"
        "  --coverage-capture=on|off override capture for this run.\n"
        "  --paused              start paused.\n"
        "  --script <path>       run an input script.\n"
        "  --framedump <dir>     write frames to this directory.\n"
        "  --resume-state <path> load this save state before the first frame,\n"
        "                        then delete it (the in-game launcher's restart).\n"
        "                        Kept when it does not load, or when it is a\n"
        "                        file in saves/ other than resume.sav (a slot).\n"
        "  --help, -h            this message.\n",
        out);
  if (extra && *extra) fputs(extra, out);
}

void cli_usage(const char *program, const char *extra) { cli_usage_to(stderr, program, extra); }

int cli_reject_unknown(int argc, char **argv, const char *program, const char *extra) {
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    // A lone "-" and plain words pass; only a dash followed by something counts as an option. The
    // first one found ends the check.
    if (a && a[0] == '-' && a[1] != 0) {
      fprintf(stderr, "unknown option: %s\n\n", a);
      const char *name = program ? program : (argv[0] && *argv[0] ? argv[0] : "<game>");
      cli_usage(name, extra);
      return 0;
    }
  }
  return 1;
}

int cli_parse(int *argc, char ***argv, CliOptions *out) {
  memset(out, 0, sizeof *out);
  // The zeroing above would mean "off", so "not given" has to be set explicitly.
  out->coverage_capture = -1;
  int n = *argc;
  char **v = *argv;
  const char *program = n > 0 ? v[0] : nullptr;
  const char *rom_flag = nullptr, *positional = nullptr;
  // argv[0] is kept, so compaction starts at index 1. For example, "game --paused a.sfc --foo
  // b.sfc" leaves "game --foo b.sfc" with a count of 3 and a.sfc as the ROM.
  int kept = n > 0 ? 1 : 0;
  struct PathOpt {
    const char *name;
    const char **slot;
  } path_opts[] = {{"--rom", &rom_flag},
                   {"--config", &out->config},
                   {"--script", &out->script},
                   {"--framedump", &out->framedump},
                   {"--resume-state", &out->resume_state}};
  for (int i = 1; i < n; i++) {
    char *a = v[i];
    if (!a) continue;
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      out->help = 1;
      continue;
    }
    if (!strcmp(a, "--no-launcher")) { out->no_launcher = 1; continue; }
    if (!strcmp(a, "--launcher")) { out->launcher = 1; continue; }
    if (!strcmp(a, "--paused")) { out->paused = 1; continue; }
    if (!strcmp(a, "--expose-coverage-mod")) { out->expose_coverage_mod = 1; continue; }
    // 19 is the length of the prefix including "=", so val starts at the value.
    if (!strncmp(a, "--coverage-capture=", 19)) {
      const char *val = a + 19;
      if (!strcmp(val, "on")) out->coverage_capture = 1;
      else if (!strcmp(val, "off")) out->coverage_capture = 0;
      else {
        fputs("--coverage-capture requires on or off\n", stderr);
        return 0;
      }
      continue;
    }
    bool taken = false;
    for (PathOpt &o : path_opts) {
      if (strcmp(a, o.name) != 0) continue;
      // The next argument is taken as the path whatever it looks like: "--rom --paused" names a
      // ROM called "--paused" and does not pause.
      if (i + 1 >= n || !v[i + 1]) {
        fprintf(stderr, "%s requires a path\n\n", o.name);
        cli_usage(program, nullptr);
        return 0;
      }
      *o.slot = v[++i];
      taken = true;
      break;
    }
    if (taken) continue;
    if (!positional && a[0] != 0 && a[0] != '-') {
      positional = a;
      continue;
    }
    if (a[0] != 0 && a[0] != '-')
      fprintf(stderr, "note: only one ROM runs; the further ROM path %s is ignored\n", a);
    // kept never passes i, so this overwrites only entries already read.
    v[kept++] = a;
  }
  // When nothing was consumed this writes at the original count, so the array needs a writable
  // slot after its last argument.
  if (n > 0) v[kept] = nullptr;
  *argc = kept;
  // Help returns before the conflict check, path resolution and coverage set-up, so out->rom stays
  // null even when a ROM was given.
  if (out->help) return 1;
  if (out->launcher && out->no_launcher) {
    fputs("--launcher and --no-launcher are mutually exclusive\n\n", stderr);
    cli_usage(program, nullptr);
    return 0;
  }
  if (rom_flag && positional && strcmp(rom_flag, positional) != 0)
    fprintf(stderr, "note: --rom %s overrides the positional ROM %s\n", rom_flag, positional);
  out->rom = rom_flag ? rom_flag : positional;
  struct Abs {
    const char **slot;
    char *buf;
  } abs[] = {{&out->rom, out->rom_abs},
             {&out->config, out->config_abs},
             {&out->script, out->script_abs},
             {&out->framedump, out->framedump_abs},
             {&out->resume_state, out->resume_state_abs}};
  // A path that cannot be made absolute stays as typed, pointing at the argument string. The 1024
  // must match the size of the _abs arrays.
  for (Abs &x : abs)
    if (*x.slot && path_make_absolute(*x.slot, x.buf, 1024)) *x.slot = x.buf;
  coverage_configure(out->expose_coverage_mod, -1, out->coverage_capture);
  return 1;
}
