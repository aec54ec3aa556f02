/*
 * Asks the user for a file or folder and passes the answer to a callback. The request helpers
 * build a PickerRequest on the stack and give it to picker_run, which tries the desktop dialog
 * first and falls back to the installed browser only when that dialog cannot be shown. An opened
 * file also passes the pattern check, and a rejected one is reported like a cancel. The browser
 * pointer and the failure flag are the only state kept between requests.
 */
#include "launcher_pages/settings/launcher_picker.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "launcher_pages/settings/launcher_state.h"
#include "platform/rom_picker.h"

const char kPickerRejectText[] =
    "That file type is not allowed for this picker.\n"
    "Please choose a file matching the filter (for PlayStation discs, select the .cue sheet).";

// Set by picker_run and not cleared here. It does not stop later requests from trying the native
// dialog again.
bool picker_native_failed = false;

namespace {

PickerBrowserFn g_browser = nullptr;

const char *or_default(const char *title, const char *fallback) { return title && *title ? title : fallback; }

bool is_regular(const char *path) {
  struct stat st;
  // lstat looks at the name itself, so a symbolic link counts neither as a file here nor as a
  // folder in is_folder.
  return path && *path && lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const char *path) {
  struct stat st;
  return path && *path && lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void finish(PickerRequest *request, const char *path) {
  // Calling an empty std::function throws, so a request without a callback just ends here.
  if (request->on_done) request->on_done(path);
}

}  // namespace

PickerRequest picker_request_create(int kind) {
  PickerRequest r{};
  r.kind = kind;
  return r;
}

void picker_request_reset(PickerRequest *request) {
  if (request) *request = picker_request_create(kPickerOpenFile);
}

int picker_filter_check(const char *title, const char *const *patterns, int count, char *path) {
  if (!patterns || count < 1 || !path) return 0;
  // The extension is looked for after the last separator only, so the dot in "/a.b/disc" is not
  // taken for one.
  const char *base = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  const char *ext = strrchr(base, '.');
  for (int i = 0; i < count; ++i) {
    const char *p = patterns[i];
    // Blank entries accept nothing: a list made up of them alone rejects every path.
    // picker_patterns drops them beforehand.
    if (!p || !*p) continue;
    if (strcmp(p, "*") == 0 || strcmp(p, "*.*") == 0) return 0;
    // Skipping the "*" leaves ".cue", which is compared with the path's last extension, dot
    // included and case ignored: "*.cue" accepts "GAME.CUE". A pattern with two dots, such as
    // "*.tar.gz", cannot match, because the extension of such a file is ".gz".
    if (p[0] == '*' && p[1] == '.' && p[2] && ext && strcasecmp(ext, p + 1) == 0) return 0;
  }
  platform_warning_box(or_default(title, "Select file"), kPickerRejectText);
  path[0] = 0;
  return 1;
}

int picker_open_file(const char *title, const char *const *patterns, int pattern_count, const char *description,
                     char *out_path, size_t out_size) {
  if (!out_path || out_size == 0) return -1;
  out_path[0] = 0;
  const char *shown = or_default(title, "Select file");
  PlatformDialog d{kDialogOpenFile, shown, pattern_count >= 1 ? patterns : nullptr,
                   pattern_count >= 1 ? pattern_count : 0, description, ""};
  int r = platform_file_dialog(&d, out_path, out_size);
  // Cancel and failure pass through unchanged, so that picker_run can tell them apart. A rejected
  // file becomes 0 below, which keeps the browser from opening after the warning.
  if (r != kPickChosen) return r;
  if (picker_filter_check(shown, patterns, pattern_count, out_path)) return 0;
  return 1;
}

int picker_save_file(const char *title, const char *const *patterns, int pattern_count, const char *description,
                     char *out_path, size_t out_size) {
  if (!out_path || out_size == 0) return -1;
  out_path[0] = 0;
  PlatformDialog d{kDialogSaveFile, or_default(title, "Save file"), pattern_count >= 1 ? patterns : nullptr,
                   pattern_count >= 1 ? pattern_count : 0, description, ""};
  // The name to save is not run through picker_filter_check, so its extension may differ from the
  // patterns.
  return platform_file_dialog(&d, out_path, out_size);
}

int picker_choose_folder(const char *title, const char *default_folder, char *out_path, size_t out_size) {
  if (!out_path || out_size == 0) return -1;
  out_path[0] = 0;
  PlatformDialog d{kDialogFolder, or_default(title, "Select folder"), nullptr, 0, nullptr, default_folder};
  return platform_file_dialog(&d, out_path, out_size);
}

int picker_native_available() { return 1; }

void picker_set_browser(PickerBrowserFn browser) { g_browser = browser; }
PickerBrowserFn picker_browser() { return g_browser; }

void picker_run(LauncherState *state, PickerRequest *request) {
  if (!request) return;
  if (picker_native_available()) {
    // These pointers borrow the request's own strings, so the patterns must stay untouched until
    // the dialog has returned.
    std::vector<const char *> patterns;
    for (const std::string &p : request->patterns) patterns.push_back(p.c_str());
    const char *title = request->title.empty() ? nullptr : request->title.c_str();
    const char *desc = request->filter_description.c_str();
    const int count = int(patterns.size());
    char result[kPickerResultSize];
    int r;
    switch (request->kind) {
      case kPickerSaveFile:
        r = picker_save_file(title, patterns.data(), count, desc, result, sizeof result);
        break;
      case kPickerFolder:
        r = picker_choose_folder(title, request->default_path.empty() ? nullptr : request->default_path.c_str(),
                                 result, sizeof result);
        break;
      default:
        r = picker_open_file(title, patterns.data(), count, desc, result, sizeof result);
        break;
    }
    // The path lives in the local buffer, so the callback must copy it if it is needed after the
    // call.
    if (r == 1) return finish(request, result);
    if (r == 0) return finish(request, nullptr);
    picker_native_failed = true;
  }
  // The browser now has the duty to call on_done; nothing here answers the request after it.
  if (g_browser) return g_browser(state, request);
  finish(request, nullptr);
}

std::vector<std::string> picker_patterns(const char *const *patterns, int count) {
  std::vector<std::string> out;
  for (int i = 0; patterns && i < count; ++i)
    if (patterns[i] && *patterns[i]) out.push_back(patterns[i]);
  return out;
}

namespace {

void run_request(LauncherState *state, int kind, const char *title, const std::vector<std::string> *patterns,
                 const char *description, PickerDone on_done) {
  PickerRequest r = picker_request_create(kind);
  if (title) r.title = title;
  if (patterns) r.patterns = *patterns;
  if (description) r.filter_description = description;
  r.on_done = std::move(on_done);
  // The request is a local that is reset right after this call, so a browser that answers later
  // must take its contents over before it returns.
  picker_run(state, &r);
  picker_request_reset(&r);
}

}  // namespace

void picker_open_file_request(LauncherState *state, const char *title, const std::vector<std::string> &patterns,
                              const char *description, PickerDone on_done) {
  run_request(state, kPickerOpenFile, title, &patterns, description, std::move(on_done));
}

void picker_save_file_request(LauncherState *state, const char *title, const std::vector<std::string> &patterns,
                              const char *description, PickerDone on_done) {
  run_request(state, kPickerSaveFile, title, &patterns, description, std::move(on_done));
}

void picker_choose_folder_request(LauncherState *state, const char *title, PickerDone on_done) {
  run_request(state, kPickerFolder, title, nullptr, nullptr, std::move(on_done));
}

std::string picker_start_folder(const LauncherState *state, const char *given) {
  // The result may be a file as well as a folder: both this path and the selected game are
  // returned whole, without cutting off the file name.
  if (is_regular(given) || is_folder(given)) return given;
  if (state && is_regular(state->rom_path)) return state->rom_path;
  const char *app = getenv("DOVETAIL_APPIMAGE_PATH");
  if (app && *app) {
    std::string dir = app;
    size_t slash = dir.find_last_of('/');
    // "/opt/x/app" gives "/opt/x", "/app" gives "/" and a bare "app" gives the current folder.
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  }
  const char *home = getenv("HOME");
  if (home && *home) return home;
  char cwd[4096];
  // getcwd fails when the path does not fit the buffer or the folder is gone, which leaves "." as
  // the last resort.
  if (getcwd(cwd, sizeof cwd)) return cwd;
  return ".";
}
