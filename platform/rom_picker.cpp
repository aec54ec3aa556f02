/*
 * Shows file, folder and warning dialogs by running zenity or kdialog as a child process. Each
 * dialog function first checks for a desktop session, lets find_tool choose the program, builds an
 * argument list in that program's syntax and passes it on to run_args. The exit status is judged
 * before the printed text, and a picked path reaches the caller's buffer only through
 * platform_dialog_answer. No state is kept between calls.
 */
#include "platform/rom_picker.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

// kdialog lists the patterns of a caption with blanks, and every file as "*".
std::string kdialog_caption(const char *caption) {
  std::string s = caption ? caption : "";
  // "SNES ROMs (*.sfc;*.smc)" becomes "SNES ROMs (*.sfc *.smc)", and "All Files (*.*)" becomes
  // "All Files (*)".
  for (char &ch : s)
    if (ch == ';') ch = ' ';
  const size_t at = s.find("(*.*)");
  if (at != std::string::npos) s.replace(at, 5, "(*)");
  return s;
}

enum Tool { kNoTool, kZenity, kKdialog };

// zenity wins when both are installed. `path` holds the chosen program's full path, which becomes
// the first argument.
Tool find_tool(char *path, size_t size) {
  if (platform_find_program("zenity", path, size)) return kZenity;
  if (platform_find_program("kdialog", path, size)) return kKdialog;
  return kNoTool;
}

// Runs the tool with these arguments (no shell) and keeps what it prints;
// false when it cannot be started.
bool run_args(const std::vector<std::string> &args, char *out, size_t size, int *status) {
  // These pointers borrow from args, which must stay unchanged until the child has been started.
  std::vector<const char *> argv;
  for (const std::string &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return platform_run_capture(argv.data(), out, size, status);
}

int run_dialog(const std::vector<std::string> &args, char *buf, size_t size) {
  // Room for the longest path that fits buf (size - 1), its newline and the NUL, with a byte to
  // spare, so such an answer is never mistaken for a cut one.
  std::vector<char> out(size + 2 > 4096 ? size + 2 : 4096);
  int status = -1;
  if (!run_args(args, out.data(), out.size(), &status)) return kPickUnavailable;
  // Status 1 is the user's cancel; any other nonzero status means the tool failed to do its work.
  if (status == 1) return kPickCancelled;
  if (status != 0) return kPickUnavailable;
  return platform_dialog_answer(out.data(), out.size(), buf, size) ? kPickChosen : kPickCancelled;
}

// Filter texts: the tools split their filter arguments at "|".
std::string filter_name(const char *description) {
  std::string s = description ? description : "";
  for (char &c : s)
    if (c == '|') c = '/';
  return s;
}

std::string pattern_list(const PlatformDialog *d) {
  std::string s;
  for (int i = 0; d->patterns && i < d->pattern_count; ++i) {
    const char *p = d->patterns[i];
    // Patterns are joined with blanks, so one that holds a blank would split in two and a "|"
    // would break the filter. Such a pattern is dropped whole; if none is left, the caller adds no
    // filter.
    if (!p || !*p || strpbrk(p, " \t\r\n|")) continue;
    if (!s.empty()) s += ' ';
    s += p;
  }
  return s;
}

}  // namespace

bool platform_dialog_answer(const char *out, size_t captured_room, char *buf, size_t size) {
  if (!buf || size == 0) return false;
  buf[0] = 0;
  if (!out) return false;
  size_t len = strlen(out);
  size_t n = strcspn(out, "\r\n");
  // The capture keeps at most captured_room - 1 characters: 4095 of them in 4096 bytes with no
  // line end may be the front part of a longer path, so they are refused.
  if (n == len && len + 1 >= captured_room) return false;  // cut by the capture
  if (n == 0 || n >= size) return false;
  memcpy(buf, out, n);
  buf[n] = 0;
  return true;
}

int platform_pick_rom(const char *title, char *buf, size_t size) {
  return platform_pick_rom_captioned(title, "SNES ROMs (*.sfc;*.smc)", "All Files (*.*)", buf, size);
}

int platform_pick_rom_captioned(const char *title, const char *rom_caption, const char *all_caption, char *buf,
                                size_t size) {
  // Emptied before the first return, so a failure never leaves an old path in buf.
  if (buf && size) buf[0] = 0;
  if (!buf || size == 0 || !platform_display_available()) return kPickUnavailable;
  char tool[1024];
  const Tool which = find_tool(tool, sizeof tool);
  if (which == kNoTool) return kPickUnavailable;
  const std::string t = title ? title : "";
  std::vector<std::string> args{tool};
  if (which == kZenity) {
    args.insert(args.end(), {"--file-selection", "--title", t,
                             std::string("--file-filter=") + (rom_caption ? rom_caption : "") + " | *.sfc *.smc",
                             std::string("--file-filter=") + (all_caption ? all_caption : "") + " | *"});
  } else {
    args.insert(args.end(), {"--title", t, "--getopenfilename", ".",
                             kdialog_caption(rom_caption) + "|" + kdialog_caption(all_caption)});
  }
  char out[4096];
  int status = -1;
  if (!run_args(args, out, sizeof out, &status)) return kPickUnavailable;
  if (status != 0) return kPickCancelled;
  return platform_dialog_answer(out, sizeof out, buf, size) ? kPickChosen : kPickCancelled;
}

int platform_file_dialog(const PlatformDialog *d, char *buf, size_t size) {
  if (buf && size) buf[0] = 0;
  if (!d || !buf || size == 0 || !platform_display_available()) return kPickUnavailable;
  char tool[1024];
  Tool which = find_tool(tool, sizeof tool);
  if (which == kNoTool) return kPickUnavailable;
  const std::string title = d->title ? d->title : "";
  std::string start = d->start_path ? d->start_path : "";
  // A folder dialog gets no patterns, and the empty string keeps both branches below from adding a
  // filter.
  const std::string patterns = d->kind == kDialogFolder ? std::string() : pattern_list(d);
  std::string name = filter_name(d->description);
  std::vector<std::string> args{tool};
  if (which == kZenity) {
    args.push_back("--file-selection");
    if (d->kind == kDialogSaveFile) {
      args.push_back("--save");
      args.push_back("--confirm-overwrite");
    } else if (d->kind == kDialogFolder) {
      args.push_back("--directory");
    }
    args.push_back("--title=" + title);
    if (!start.empty()) {
      // A trailing slash opens the folder itself rather than its parent.
      if (d->kind == kDialogFolder && start.back() != '/') start += '/';
      args.push_back("--filename=" + start);
    }
    // "Pictures" with *.png and *.jpg gives "Pictures | *.png *.jpg"; without a description the
    // patterns serve as the name too.
    if (!patterns.empty()) args.push_back("--file-filter=" + (name.empty() ? patterns : name) + " | " + patterns);
  } else {
    args.push_back("--title=" + title);
    args.push_back(d->kind == kDialogSaveFile ? "--getsavefilename"
                   : d->kind == kDialogFolder ? "--getexistingdirectory"
                                              : "--getopenfilename");
    args.push_back("--");
    // The start path is positional and comes before the filter, so "." fills its place when none
    // is given.
    args.push_back(start.empty() ? "." : start);
    if (!patterns.empty()) args.push_back(name.empty() ? patterns : name + " (" + patterns + ")");
  }
  return run_dialog(args, buf, size);
}

bool platform_warning_box(const char *title, const char *text) {
  if (!platform_display_available()) return false;
  char tool[1024];
  Tool which = find_tool(tool, sizeof tool);
  if (which == kNoTool) return false;
  const std::string t = title ? title : "", body = text ? text : "";
  std::vector<std::string> args{tool};
  if (which == kZenity) {
    args.insert(args.end(), {"--warning", "--title=" + t, "--text=" + body, "--no-markup"});
  } else {
    args.insert(args.end(), {"--title=" + t, "--sorry=" + body});
  }
  char out[256];
  int status = -1;
  // The captured text is ignored; only a tool that started and ended with status 0 counts as a
  // shown box.
  return run_args(args, out, sizeof out, &status) && status == 0;
}
