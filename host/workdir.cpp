#include "host/workdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/output_file.h"
#include "host/config.h"
#include "host/start_notice.h"
#include "host/text.h"
#include "platform/fs.h"

namespace {

// The module file name, or empty.
void module_name(char *buf, size_t size) {
  if (!platform_exe_path(buf, size)) buf[0] = 0;
}

const char *last_sep(const char *s) {
  const char *a = strrchr(s, '/'), *b = strrchr(s, '\\');
  return a > b ? a : b;
}

}  // namespace

void exe_dir(char *buf, size_t size) {
  if (!buf || size == 0) return;
  char name[1024];
  module_name(name, sizeof name);
  const char *sep = name[0] ? last_sep(name) : nullptr;
  size_t n = sep ? size_t(sep - name + 1) : 0;
  if (!sep || strlen(name) >= 1024 || n >= size) {
    snprintf(buf, size, "./");
    return;
  }
  memcpy(buf, name, n);
  buf[n] = 0;
}

int exe_path(char *buf, size_t size) { return platform_exe_path(buf, size) ? 1 : 0; }

int exe_base_name(char *buf, size_t size) {
  char name[1024];
  module_name(name, sizeof name);
  if (!name[0] || !buf || size == 0) return 0;
  const char *sep = last_sep(name);
  const char *base = sep ? sep + 1 : name;
  size_t n = strlen(base);
  if (n > 4 && strcasecmp(base + n - 4, ".exe") == 0) n -= 4;
  if (n == 0 || n >= size) return 0;
  memcpy(buf, base, n);
  buf[n] = 0;
  return 1;
}

int exe_relative_path(const char *relative, char *buf, size_t size) {
  char dir[1024];
  exe_dir(dir, sizeof dir);
  if (strcmp(dir, "./") == 0 || !buf) return 0;
  int n = snprintf(buf, size, "%s%s", dir, relative ? relative : "");
  return (n >= 0 && size_t(n) < size) ? 1 : 0;
}

int exe_dir_writable() {
  char dir[1024];
  exe_dir(dir, sizeof dir);
  if (!strcmp(dir, "./")) return 0;
  return access(dir, W_OK) == 0 ? 1 : 0;
}

int path_make_absolute(const char *path, char *buf, size_t size) {
  if (!path || !*path || !buf) return 0;
  char tmp[1024];
  if (!platform_absolute_path(path, tmp, sizeof tmp)) return 0;
  size_t n = strlen(tmp);
  if (n >= size) return 0;
  memcpy(buf, tmp, n + 1);
  return 1;
}

namespace {

// Whether the player's files are in folder `dir` (with its trailing
// separator): that folder is theirs, and no other is used in its place.
bool holds_player_files(const char *dir) {
  for (const char *name : {"saves", "config.ini", "keybinds.ini", "rom.cfg"}) {
    char path[1100];
    struct stat st;
    snprintf(path, sizeof path, "%s%s", dir, name);
    if (lstat(path, &st) == 0) return true;
  }
  return false;
}

char g_start_folder[1024];

}  // namespace

const char *workdir_start_folder() { return g_start_folder; }

int anchor_to_exe_dir() {
  char dir[1024];
  exe_dir(dir, sizeof dir);
  if (!strcmp(dir, ".") || !strcmp(dir, "./") || !strcmp(dir, ".\\")) return 0;
  char probe[1024];
  int n = snprintf(probe, sizeof probe, "%s.quillmoor_write_probe", dir);
  // A fresh file, never through a link or into a FIFO left at the name; a
  // name already taken leaves the folder's permission to tell.
  int fd = -1;
  bool writable = false;
  int why = ENAMETOOLONG;
  if (n > 0 && size_t(n) < sizeof probe) {
    fd = open(probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    why = errno;
    writable = fd >= 0;
    if (!writable && why == EEXIST) {
      writable = access(dir, W_OK) == 0;
      why = errno;
    }
  }
  if (!writable && holds_player_files(dir)) {
    // The player's config and saves are there: the program stays with them
    // and reads them as they are, rather than starting afresh elsewhere.
    if (platform_chdir(dir)) {
      fprintf(stderr,
              "[Launcher] Executable directory '%s' is not writable (%s); its config and saves are used as "
              "they are, and nothing new can be kept there.\n",
              dir, strerror(why));
      // A save folder that cannot be written says so itself, on screen too;
      // one that can, keeps the saves, but not the settings.
      if (access("saves", W_OK) == 0) start_notice_add("Game folder is read-only: settings will not be saved");
      return 1;
    }
    fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", dir);
    return 0;
  }
  if (!writable) {
    fprintf(stderr,
            "[Launcher] Executable directory '%s' is not writable; config and saves stay in the "
            "current directory.\n",
            dir);
    return 0;
  }
  if (fd >= 0) {
    close(fd);
    unlink(probe);
  }
  if (!platform_chdir(dir)) {
    fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", dir);
    return 0;
  }
  fprintf(stderr, "[Launcher] Config/saves anchored to '%s'.\n", dir);
  return 1;
}

namespace {

// The folder part of `path` without its trailing separator ("/" for the root).
bool parent_of(const char *path, char *out, size_t size) {
  const char *sep = last_sep(path);
  if (!sep) return false;
  size_t n = size_t(sep - path);
  if (n == 0) n = 1;  // the root
  if (n >= size) return false;
  memcpy(out, path, n);
  out[n] = 0;
  return true;
}

bool write_text_file(const char *path, const char *text) {
  return output_file_write_whole(path, text, strlen(text));
}

}  // namespace

int workdir_settle(const char *program_path) {
  if (!platform_getcwd(g_start_folder, sizeof g_start_folder)) g_start_folder[0] = 0;
  int anchored = anchor_to_exe_dir();
  char cwd[1024];
  if (!anchored && platform_getcwd(cwd, sizeof cwd)) {
    char folder[1024];
    snprintf(folder, sizeof folder, "%s", cwd);
    for (int level = 0; level < 3; level++) {
      char candidate[1100];
      snprintf(candidate, sizeof candidate, "%s%sconfig.ini", folder,
               folder[strlen(folder) - 1] == '/' ? "" : "/");
      if (file_exists(candidate)) {
        if (level > 0) {
          printf("Found config.ini in %s\n", folder);
          platform_chdir(folder);
        }
        break;
      }
      char up[1024];
      if (!strcmp(folder, "/") || !parent_of(folder, up, sizeof up)) break;
      snprintf(folder, sizeof folder, "%s", up);
    }
  }
  if (!file_exists("config.ini")) {
    if (write_text_file("config.ini", config_default_text())) {
      printf("[config.ini] Generated config.ini in the anchored directory\n");
    } else {
      // The program's own folder (the executable's real path: argv[0] may be
      // relative to a folder we have left).
      char prog[1024];
      const char *p = exe_path(prog, sizeof prog) ? prog : program_path;
      const char *sep = p ? last_sep(p) : nullptr;
      size_t dir_len = sep ? size_t(sep - p) : 0;
      if (sep && dir_len <= 1011) {
        char target[1100];
        snprintf(target, sizeof target, "%.*s/config.ini", int(dir_len), p);
        if (write_text_file(target, config_default_text())) {
          printf("[config.ini] Generated %s\n", target);
          char dir[1024];
          snprintf(dir, sizeof dir, "%.*s", int(dir_len ? dir_len : 1), p);
          if (!platform_chdir(dir)) fprintf(stderr, "Warning: could not chdir to %s\n", dir);
        } else {
          fprintf(stderr, "Warning: could not write default config.ini to %s (%s)\n", target, output_file_error());
        }
      }
    }
  }
  return anchored;
}
