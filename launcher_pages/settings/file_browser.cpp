#include "launcher_pages/settings/file_browser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "launcher_pages/settings/launcher_state.h"

FileBrowserState launcher_file_browser = file_browser_state_create();

namespace {

// Links count as neither file nor folder; a path whose status cannot be
// read counts as missing.
bool is_regular_file(const std::string &path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string &path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder part of `path` ("/" for a file at the root, "." for a bare name).
std::string parent_of(const std::string &path) {
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

std::string name_of(const std::string &path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The page frame is the owner of the picker's fallback browser.
const bool browser_installed = (picker_set_browser(file_browser_open), true);

}  // namespace

FileBrowserState file_browser_state_create() {
  FileBrowserState b{};
  file_browser_state_reset(&b);
  return b;
}

void file_browser_state_reset(FileBrowserState *browser) {
  if (!browser) return;
  browser->open = false;
  browser->needs_listing = false;
  browser->kind = kPickerOpenFile;
  launcher_text_copy(browser->title, sizeof browser->title, "Select file");
  browser->folder[0] = 0;
  browser->file_name[0] = 0;
  browser->patterns.clear();
  browser->filter_description.clear();
  browser->on_done = nullptr;
}

void file_browser_open(LauncherState *state, PickerRequest *request) {
  (void)browser_installed;
  FileBrowserState &b = launcher_file_browser;
  file_browser_state_reset(&b);
  if (!request) return;
  b.open = true;
  b.kind = request->kind;
  b.patterns = std::move(request->patterns);
  request->patterns.clear();
  b.filter_description = std::move(request->filter_description);
  request->filter_description.clear();
  b.on_done = std::move(request->on_done);
  request->on_done = nullptr;
  launcher_text_copy(b.title, sizeof b.title, request->title.c_str());

  std::string folder = picker_start_folder(state, request->default_path.c_str());
  if (is_regular_file(folder)) {
    if (request->kind != kPickerFolder) launcher_text_copy(b.file_name, sizeof b.file_name, name_of(folder).c_str());
    folder = parent_of(folder);
  }
  if (!is_folder(folder)) {
    char cwd[1024];
    folder = getcwd(cwd, sizeof cwd) ? cwd : ".";
  }
  launcher_text_copy(b.folder, sizeof b.folder, folder.c_str());
  b.needs_listing = true;
}
