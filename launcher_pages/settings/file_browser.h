// The state of the launcher's own file browser, which takes the file requests
// the desktop dialog could not serve (and those a page sends there directly).
// The host draws the browser from this record: it lists `folder` through the
// patterns, lets the user choose or type a name and calls `on_done` with the
// chosen path, or with null when the user cancels.
#pragma once
#include <string>
#include <vector>

#include "launcher_pages/settings/launcher_picker.h"

struct LauncherState;

struct FileBrowserState {
  bool open;
  bool needs_listing;  // the folder has to be listed (again)
  int kind;            // PickerKind of the request
  char title[96];
  char folder[1024];
  char file_name[1024];  // preselected name, empty for none
  std::vector<std::string> patterns;
  std::string filter_description;
  PickerDone on_done;
};

// The browser's state; replaced wholesale by every file_browser_open.
extern FileBrowserState launcher_file_browser;

FileBrowserState file_browser_state_create();
void file_browser_state_reset(FileBrowserState *browser);

// Prepares the browser for `request`: takes over its patterns, description
// and callback (emptying the request's own), copies its kind and title, and
// finds the folder to list from its default path (a named file is
// preselected unless a folder is asked for, and its folder listed).
void file_browser_open(LauncherState *state, PickerRequest *request);
