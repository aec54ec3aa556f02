// Material shared by the rebuild pipeline tests: a small ZIP writer that
// records Unix modes, fake toolchain packs, and tree snapshots.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/digest.h"
#include "launcher/rebuild/rebuild.h"
#include "platform/process.h"

extern char **environ;

namespace rebuildfix {

namespace fs = std::filesystem;

struct Entry {
  std::string name;
  std::string data;
  uint32_t mode = 0100644;  // Unix type and permission bits
};

inline void put16(std::string &s, uint32_t v) {
  s += (char)(v & 0xFF);
  s += (char)((v >> 8) & 0xFF);
}
inline void put32(std::string &s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// A ZIP archive of stored entries written by a "Unix" writer.
inline std::string make_zip(const std::vector<Entry> &entries) {
  std::string out, central;
  for (const Entry &e : entries) {
    uint32_t crc = digest_crc32(e.data.data(), e.data.size());
    uint32_t offset = (uint32_t)out.size();
    put32(out, 0x04034B50);
    put16(out, 20);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, crc);
    put32(out, (uint32_t)e.data.size());
    put32(out, (uint32_t)e.data.size());
    put16(out, (uint32_t)e.name.size());
    put16(out, 0);
    out += e.name;
    out += e.data;
    put32(central, 0x02014B50);
    put16(central, (3 << 8) | 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, crc);
    put32(central, (uint32_t)e.data.size());
    put32(central, (uint32_t)e.data.size());
    put16(central, (uint32_t)e.name.size());
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, e.mode << 16);
    put32(central, offset);
    central += e.name;
  }
  uint32_t central_offset = (uint32_t)out.size();
  out += central;
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, (uint32_t)entries.size());
  put16(out, (uint32_t)entries.size());
  put32(out, (uint32_t)central.size());
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

inline std::string sha256_hex(const std::string &bytes) {
  uint8_t d[32];
  digest_sha256(bytes.data(), bytes.size(), d);
  char hex[65];
  digest_hex(d, 32, hex);
  return hex;
}

inline void write_text(const fs::path &path, const std::string &text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable) fs::permissions(path, fs::perms(0755));
}

inline std::string read_text(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string find_program(const char *name) {
  char out[1024];
  return platform_find_program(name, out, sizeof out) ? out : "";
}

// The entries of a pack whose tools hand over to the machine's own.
inline std::vector<Entry> pack_entries(const std::string &version, const std::string &prefix = "") {
  std::string cmake = find_program("cmake"), python = find_program("python3"), cc = find_program("cc");
  std::vector<Entry> e;
  e.push_back({prefix + "bin/", "", 040755});
  e.push_back({prefix + "bin/cmake", "#!/bin/sh\nexec '" + cmake + "' \"$@\"\n", 0100755});
  e.push_back({prefix + "bin/clang", "#!/bin/sh\nexec '" + cc + "' \"$@\"\n", 0100755});
  e.push_back({prefix + "python/bin/python3", "#!/bin/sh\nexec '" + python + "' \"$@\"\n", 0100755});
  e.push_back({prefix + "env.sh", "PACK_ENV_SOURCED=yes\nexport PACK_ENV_SOURCED\n", 0100644});
  e.push_back({prefix + "varnel-toolchain.json", "{\"name\":\"cmake-clang-v1\",\"version\":\"" + version + "\"}\n",
               0100644});
  return e;
}

// Every file and link below a folder with its content (folders themselves
// are not listed).
inline std::map<std::string, std::string> snapshot(const fs::path &root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink())
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      out[rel] = read_text(it->path());
  }
  return out;
}

// Runs a program (looked up on PATH) and waits; its exit status, -1 when it
// did not start.
inline int run(const std::vector<std::string> &args, const char *out_file = nullptr) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_file) {
    posix_spawn_file_actions_addopen(&actions, 1, out_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A clean environment for the pipeline: no pack or cache from the machine.
inline void isolate_environment(const fs::path &home) {
  for (const char *v : {"VARNEL_TOOLCHAIN_DIR", "VARNEL_TOOLCHAIN_CACHE", "VARNEL_DATA_HOME", "LOCALAPPDATA",
                        "XDG_DATA_HOME", "QUILLMOOR_PROJECT_ROOT", "QUILLMOOR_BUILD_DIR", "QUILLMOOR_FORCE_SETUP",
                        "CMAKE", "PYTHON", "CC", "CXX"})
    unsetenv(v);
  setenv("HOME", home.c_str(), 1);
  rebuild_state_reset();
  toolchain_settings_reset();
}

// Runs `fn` in a forked child and returns its exit status once the child
// has been reaped (so a script waiting for that process id sees it gone).
template <class Fn>
int in_child(Fn fn) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int code = fn();
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A code generator stand-in: its behaviour follows the first bytes of the
// ROM ("WRONG" refuses the dump, "FAIL" fails noisily).
inline const char *kGeneratorScript = R"PY(import os, sys
args = sys.argv[1:]
root = os.getcwd()
with open(os.path.join(root, "generator_args.txt"), "w") as f:
    f.write("\n".join(args))
rom = args[args.index("--rom") + 1]
data = open(rom, "rb").read()
def out(s):
    sys.stdout.write(s)
    sys.stdout.flush()
out('{"event":"phase","phase":"scan","pct":0.25,"message":"Scanning banks"}\n')
out('{"event":"phase","phase": "emit","pct": 0.5}\n')
out('{"event":"log","message":"wrote 3 functions"}\r\n')
out('{"event":"other","message":"ignored"}\n')
out("plain output line\n")
if data.startswith(b"WRONG"):
    sys.exit(3)
if data.startswith(b"FAIL"):
    for i in range(7):
        out("error: problem %d\n" % i)
    out("x" * 1500 + "\n")
    out("ninja: still dirty after 100 tries\n")
    out("fatal: last words")
    sys.exit(2)
out_dir = os.path.join(root, args[args.index("--out-dir") + 1])
os.makedirs(out_dir, exist_ok=True)
with open(os.path.join(out_dir, "dispatch_v2.c"), "w") as f:
    f.write("int generated_value(void) { return %d; }\n" % len(data))
out('{"event":"phase","phase":"done","pct":1}\n')
)PY";

// A project tree the pipeline accepts: the generator, the root marker and a
// CMake project whose program notes how it was started.
inline void write_project(const fs::path &root, const std::string &target) {
  write_text(root / "quillmoor/quillmoor_cli.py", kGeneratorScript);
  write_text(root / "recomp/bank00.cfg", "# bank 0\n");
  write_text(root / "CMakeLists.txt", "cmake_minimum_required(VERSION 3.16)\nproject(" + target +
                                          " C)\nadd_executable(" + target + " main.c src/gen/dispatch_v2.c)\n");
  write_text(root / "main.c", R"C(#include <stdio.h>
#include <stdlib.h>
int generated_value(void);
int main(int argc, char **argv) {
  FILE *f = fopen("relaunched.tmp", "w");
  if (!f) return 1;
  const char *env = getenv("PACK_ENV_SOURCED");
  fprintf(f, "%s %d %s\n", argc > 1 ? argv[1] : "-", generated_value(), env ? env : "-");
  fclose(f);
  return rename("relaunched.tmp", "relaunched.txt") == 0 ? 0 : 1;
}
)C");
}

}  // namespace rebuildfix
