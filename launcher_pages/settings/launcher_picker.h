// The launcher pages' file pickers: every "Browse", "New" and "Insert
// cartridge..." button builds a request (open a file, save a file or choose a
// folder) and hands it to `picker_run`. The desktop's own dialog (zenity or
// kdialog, started with an argument list) serves it; when no dialog can be
// shown the request goes to the launcher's own file browser. A chosen file is
// checked against the request's patterns before it is accepted.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct LauncherState;

enum PickerKind { kPickerOpenFile = 0, kPickerSaveFile = 1, kPickerFolder = 2 };

// Receives the chosen path, or null when the user cancelled.
using PickerDone = std::function<void(const char *path)>;

struct PickerRequest {
  int kind;                           // PickerKind
  std::string title;
  std::vector<std::string> patterns;  // "*.ext"; empty means any file
  std::string filter_description;
  std::string default_path;           // folder preset of the folder dialog
  PickerDone on_done;
};

// A request of that kind, nothing else set.
PickerRequest picker_request_create(int kind);
void picker_request_reset(PickerRequest *request);

// Size of the result buffer `picker_run` hands to the dialogs.
constexpr int kPickerResultSize = 512;

// The native dialogs. 1: a path in `out_path` (for the open dialog, accepted
// by `picker_filter_check`); 0: cancelled, rejected, or a path longer than
// the buffer (the buffer is then empty); -1: no buffer, size 0, or no dialog
// could be shown (no desktop session, no zenity or kdialog, or it failed).
// A null title becomes "Select file", "Save file" or "Select folder".
int picker_open_file(const char *title, const char *const *patterns, int pattern_count, const char *description,
                     char *out_path, size_t out_size);
int picker_save_file(const char *title, const char *const *patterns, int pattern_count, const char *description,
                     char *out_path, size_t out_size);
int picker_choose_folder(const char *title, const char *default_folder, char *out_path, size_t out_size);

// 0 when `path` is accepted by the patterns; 1 when it was rejected: the
// warning box is shown (titled `title`, "Select file" when null) and the
// path is cleared.
int picker_filter_check(const char *title, const char *const *patterns, int count, char *path);
// The text of the rejection warning.
extern const char kPickerRejectText[];

// Serves a request: the native dialog of its kind, then `on_done` with the
// path (1) or null (0); when the dialog cannot be shown (-1)
// `picker_native_failed` is set and the request goes to the launcher's own
// browser.
void picker_run(LauncherState *state, PickerRequest *request);
// Build a request of kind 0, 1 or 2, run it and release it.
void picker_open_file_request(LauncherState *state, const char *title, const std::vector<std::string> &patterns,
                              const char *description, PickerDone on_done);
void picker_save_file_request(LauncherState *state, const char *title, const std::vector<std::string> &patterns,
                              const char *description, PickerDone on_done);
void picker_choose_folder_request(LauncherState *state, const char *title, PickerDone on_done);
// The non-empty entries of a host's pattern list.
std::vector<std::string> picker_patterns(const char *const *patterns, int count);

// 1: native dialogs are always tried first.
int picker_native_available();
// Set once a native dialog could not be shown (the game page changes its hint).
extern bool picker_native_failed;

// The launcher's own file browser, which takes the requests the native
// dialog could not serve; the page frame installs it (`file_browser_open`).
// Without one such a request is answered as a cancel.
using PickerBrowserFn = void (*)(LauncherState *state, PickerRequest *request);
void picker_set_browser(PickerBrowserFn browser);
PickerBrowserFn picker_browser();

// The folder the launcher's own browser starts in: `given` when it names an
// existing file or folder (not a link), the selected game file when it
// exists, the folder of $DOVETAIL_APPIMAGE_PATH when it exists, $HOME, or the
// current folder.
std::string picker_start_folder(const LauncherState *state, const char *given);
