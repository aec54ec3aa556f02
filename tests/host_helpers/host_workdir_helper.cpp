// Test helper: runs one working-folder or ROM-choice operation and prints
// what came of it.
//   settle                      working-folder settlement, then CWD=<folder>
//   autodiscover <name>         FOUND=<path> or NONE
//   choose <sha256|-> [args..]  RESULT=<0|1> PATH=<path>
//   romcfg-write <path>         RESULT=<0|1>
//   keybinds                    PATH=<keybinds.ini path>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/keybinds.h"
#include "host/rom_choose.h"
#include "host/workdir.h"

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 2) return 2;
  const char *mode = argv[1];
  char buf[1024];
  if (!strcmp(mode, "settle")) {
    workdir_settle(argv[0]);
    printf("CWD=%s\n", getcwd(buf, sizeof buf) ? buf : "?");
    return 0;
  }
  if (!strcmp(mode, "autodiscover") && argc >= 3) {
    if (rom_autodiscover_named(argv[2], buf, sizeof buf)) printf("FOUND=%s\n", buf);
    else printf("NONE\n");
    return 0;
  }
  if (!strcmp(mode, "choose") && argc >= 3) {
    RomVerifyContext ctx{};
    ctx.expected_sha256 = strcmp(argv[2], "-") ? argv[2] : nullptr;
    ctx.title_name = "Tides of Morrow";
    std::vector<char *> args = {argv[0]};
    for (int i = 3; i < argc; i++) args.push_back(argv[i]);
    args.push_back(nullptr);
    int r = rom_choose_verified(int(args.size()) - 1, args.data(), buf, sizeof buf, &ctx);
    printf("RESULT=%d PATH=%s\n", r, buf);
    return r ? 0 : 1;
  }
  if (!strcmp(mode, "romcfg-write") && argc >= 3) {
    printf("RESULT=%d\n", romcfg_write(argv[2]));
    return 0;
  }
  if (!strcmp(mode, "keybinds")) {
    if (chdir("/") != 0) return 3;  // argv[0] may now point nowhere
    keybinds_init(argv[0]);
    printf("PATH=%s\n", keybinds.path);
    return 0;
  }
  return 2;
}
