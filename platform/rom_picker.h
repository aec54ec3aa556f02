// The desktop's file and folder dialogs and its warning box, through zenity
// or kdialog. Every text (titles, filter names, patterns, start paths) reaches
// the program as an argument of its own, never through a shell, in the
// "--option=value" form or after "--", so no text can be read as an option.
#pragma once
#include <cstddef>

enum PlatformPickResult { kPickChosen = 1, kPickCancelled = 0, kPickUnavailable = -1 };
// Asks for an existing ".sfc"/".smc" file (or any file); the chosen path goes
// into buf. kPickUnavailable when no desktop session or neither tool exists.
int platform_pick_rom(const char *title, char *buf, size_t size);
// The same with the captions of the two filters, each ending in its patterns
// as the dialog shows them: "... (*.sfc;*.smc)" and "... (*.*)". The tools
// get the patterns in their own forms.
int platform_pick_rom_captioned(const char *title, const char *rom_caption, const char *all_caption, char *buf,
                                size_t size);

enum PlatformDialogKind { kDialogOpenFile = 0, kDialogSaveFile = 1, kDialogFolder = 2 };
struct PlatformDialog {
  int kind;                     // PlatformDialogKind
  const char *title;            // null: no title
  const char *const *patterns;  // "*.ext" filters of the file dialogs
  int pattern_count;
  const char *description;      // name of the filter, null or empty for none
  const char *start_path;       // folder or file to start in, null or empty for none
};
// Shows the dialog; the chosen path goes into buf. kPickChosen; kPickCancelled
// when the user cancelled or the path does not fit into buf (refused, never
// cut; buf is then empty); kPickUnavailable when no desktop session, neither
// tool, or the tool could not show its dialog.
int platform_file_dialog(const PlatformDialog *dialog, char *buf, size_t size);
// Reads a dialog's answer: its first line into buf. False (buf empty) when
// the line is empty, does not fit into buf, or the answer filled the whole
// capture of `captured_room` bytes without ending its line (it was cut).
bool platform_dialog_answer(const char *out, size_t captured_room, char *buf, size_t size);
// A warning box with an OK button; false when none could be shown.
bool platform_warning_box(const char *title, const char *text);
