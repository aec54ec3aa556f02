// Executable-path functions and the working folder.
#pragma once
#include <cstddef>

// The executable's folder with its trailing separator, "./" when unknown.
void exe_dir(char *buf, size_t size);
int exe_path(char *buf, size_t size);
int exe_base_name(char *buf, size_t size);
int exe_relative_path(const char *relative, char *buf, size_t size);
int path_make_absolute(const char *path, char *buf, size_t size);
// 1 when the executable's folder is known and writable: the program's own
// files (rom.cfg, keybinds.ini) live there, else in the working folder.
int exe_dir_writable();

// Makes the executable's folder the working folder when it is writable, or
// when it holds the player's files (saves/, config.ini, keybinds.ini,
// rom.cfg) though it cannot be written: then they are used as they are, and
// the log and the screen say so. 1 when it became the working folder.
int anchor_to_exe_dir();
// The current folder when the program started (before the working folder
// was settled), or empty; a ROM a player put there is found too.
const char *workdir_start_folder();
// The whole working-folder settlement used when no --config was given:
// anchor, else search the current folder and up to two parents for
// "config.ini", then write the default text when none opens. `program_path`
// is argv[0]. Returns 1 when the executable-folder anchor was taken.
int workdir_settle(const char *program_path);
