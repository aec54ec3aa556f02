// The launcher's file helpers: the configuration template written when the
// window closes, the ROM picker and the ROM locator.
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/input_file.h"
#include "base/output_file.h"
#include "launcher/launcher.h"
#include "platform/config_syntax.h"
#include "platform/fs.h"
#include "platform/rom_picker.h"

namespace {

// Writes the launcher's settings to the configuration file, asks the user for a ROM, and looks for
// a ROM on disk. The writer builds a table of wanted lines; a new file gets the whole table, while
// an existing one is split into lines, has its edited values merged in and is put together again.
// The picker and the locator hand their result back in the caller's buffer, cut to its size. The
// candidate names live in one static list that each request refills, and the hint text is built
// from it.
struct TemplateLine {
  const char *section;
  const char *key;
  std::string value;
  bool edited;  // a value the window sets
  // Set once nothing more is to be output for this line, so that it goes out at most once.
  bool written;
};

// Compares up to n bytes and stops at the first difference. Callers pass an n that both texts
// cover, or one that takes in the terminator.
bool nocase_equal(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The lengths are compared first, so a key that merely begins with the other does not match and
// neither text is read past its end.
bool nocase_same(const std::string &a, const char *b) {
  return a.size() == std::strlen(b) && nocase_equal(a.data(), b, a.size());
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The key a "key = value" line sets, empty for anything else, and its value,
// both as the host reads them: a '#' ends the line, blanks lead it, blanks
// and line ends trail it, and blanks around the '=' go. (A carriage return
// anywhere else is part of the text, as it is for the host.)
std::string line_key(const std::string &line, std::string *value) {
  // Without a '#', find gives npos and min turns that into the line's length. "  Volume = 80 #
  // loud" ends after "80" and gives the key "Volume" with the value "80".
  size_t b = 0, e = std::min(line.find('#'), line.size());
  while (e > b && (is_blank(line[e - 1]) || line[e - 1] == '\r' || line[e - 1] == '\n')) e--;
  while (b < e && is_blank(line[b])) b++;
  if (b == e || line[b] == ';' || line[b] == '[') return "";
  const size_t eq = line.find('=', b);
  // An '=' that stands only behind the '#' does not count, so "Volume # = 3" sets nothing.
  if (eq == std::string::npos || eq >= e) return "";
  if (value) {
    size_t v = eq + 1;
    while (v < e && is_blank(line[v])) v++;
    *value = line.substr(v, e - v);
  }
  // A line such as "= 5" leaves an empty key, which callers take as no setting. In that case value
  // has been filled all the same.
  size_t k = eq;
  while (k > b && is_blank(line[k - 1])) k--;
  return line.substr(b, k - b);
}

std::vector<TemplateLine> template_lines(int fullscreen, int window_scale, int aspect, int filter, int vsync,
                                         int volume, const char *shader_path) {
  // One aspect code drives three lines: 1 and 2 also turn Widescreen on, and 3 turns
  // IgnoreAspectRatio on. Any code outside 1 to 3 counts as 4:3.
  const char *aspect_text = aspect == 1 ? "16:9" : aspect == 2 ? "16:10" : aspect == 3 ? "1:1" : "4:3";
  // Filter 2 takes the place of the caller's shader; otherwise a null shader path becomes an empty
  // value.
  std::string shader = filter == 2 ? "assets/shaders/crt-soft.glslp" : shader_path ? shader_path : "";
  // Rows of one section must stay together, because the first-run writer opens a new header each
  // time the section name changes. The order here is the order in a new file.
  std::vector<TemplateLine> t = {
      {"General", "Autosave", "0", false, false},
      {"General", "DisableFrameDelay", "0", false, false},
      {"General", "SkipLauncher", "0", false, false},
      {"General", "RunAhead", "0", false, false},
      {"Graphics", "DisplayAspect", aspect_text, true, false},
      {"Graphics", "Widescreen", (aspect == 1 || aspect == 2) ? "1" : "0", true, false},
      {"Graphics", "IgnoreAspectRatio", aspect == 3 ? "1" : "0", true, false},
      // 2 (fullscreen with a mode change) is the host's, kept as it was read.
      {"Graphics", "Fullscreen", fullscreen == 2 ? "2" : fullscreen ? "1" : "0", true, false},
      {"Graphics", "WindowScale", std::to_string(window_scale), true, false},
      {"Graphics", "NewRenderer", "0", false, false},
      {"Graphics", "LinearFiltering", filter == 1 ? "1" : "0", true, false},
      {"Graphics", "Shader", shader, true, false},
      {"Graphics", "NoSpriteLimits", "1", false, false},
      {"Graphics", "OutputMethod", "OpenGL", false, false},
      {"Graphics", "FrameBlend", "0", false, false},
      // Adaptive VSync is kept as such; the host reads the word back.
      {"Graphics", "VSync", vsync == 2 ? "adaptive" : vsync ? "1" : "0", true, false},
      {"Graphics", "Renderer", "opengl", false, false},
      {"Sound", "EnableAudio", "1", false, false},
      {"Sound", "Volume", std::to_string(volume), true, false},
      {"Sound", "AudioFreq", "48000", false, false},
      {"Sound", "AudioChannels", "2", false, false},
      {"Sound", "AudioSamples", "2048", false, false},
      {"KeyMap", "Fullscreen", "Alt+Return", false, false},
      {"KeyMap", "Turbo", "Tab", false, false},
      {"KeyMap", "Reset", "Ctrl+r", false, false},
      {"KeyMap", "Pause", "Shift+p", false, false},
      {"KeyMap", "ToggleWidescreen", "Alt+w", false, false},
      {"KeyMap", "SaveStateMenu", "F11", false, false},
      {"KeyMap", "Rewind", "F12", false, false},
      {"GamepadMap", "EnableGamepad1", "true", false, false},
      {"GamepadMap", "EnableGamepad2", "false", false, false},
      {"GamepadMap", "Controls", "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb", false, false},
  };
  return t;
}

void emit(std::string &out, TemplateLine &l) {
  out += l.key;
  out += " = ";
  out += l.value;
  out += '\n';
  l.written = true;
}

// Writes the section's remaining lines in table order, without a header; the caller adds that
// first.
void emit_missing(std::string &out, std::vector<TemplateLine> &lines, const std::string &section) {
  for (TemplateLine &l : lines)
    if (!l.written && nocase_same(section, l.section)) emit(out, l);
}

// launcher_write_config does not use the result, so there a failed write shows only as the message
// on stderr.
bool write_replacing(const char *path, const std::string &text) {
  if (output_file_write_whole(path, text.data(), text.size())) return true;
  std::fprintf(stderr, "[launcher] %s\n", output_file_error());
  return false;
}

// stat follows symbolic links, so a link to a regular file passes.
bool is_regular_file(const char *path) {
  struct stat st;
  return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// snprintf cuts a long text and still ends it with a terminator. A null buffer or a size of 0 or
// less writes nothing.
void copy_cut(char *out, int size, const char *text) {
  if (!out || size <= 0) return;
  std::snprintf(out, (size_t)size, "%s", text);
}

}  // namespace

// A null or empty path means "config.ini" in the working folder. The widescreen argument has no
// effect, as that line follows from the aspect.
void launcher_write_config(const char *path, int fullscreen, int window_scale, int aspect, int widescreen, int filter,
                           int vsync, int volume, const char *shader_path, int integer_scaling, int colour_mode) {
  (void)widescreen;
  (void)integer_scaling;
  (void)colour_mode;
  const char *p = (path && path[0]) ? path : "config.ini";
  std::vector<TemplateLine> lines = template_lines(fullscreen, window_scale, aspect, filter, vsync, volume, shader_path);
  struct stat st;
  if (stat(p, &st) != 0) {
    // A first run: the whole template.
    std::string out;
    const char *section = nullptr;
    for (TemplateLine &l : lines) {
      if (!section || std::strcmp(section, l.section) != 0) {
        // The blank line goes between sections, not before the first.
        if (section) out += '\n';
        section = l.section;
        out += '[';
        out += section;
        out += "]\n";
      }
      emit(out, l);
    }
    write_replacing(p, out);
    return;
  }
  // An existing file keeps everything but the values the window edits.
  FILE *f = input_file_fopen(p, kInputTextCap);
  if (!f) return;
  std::string old;
  char chunk[4096];
  size_t n;
  bool read_ok = true;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) old.append(chunk, n);
  if (std::ferror(f)) read_ok = false;
  std::fclose(f);
  // Nothing is written after a failed open or read; otherwise a partly read text would replace the
  // player's whole file.
  if (!read_ok) return;
  // An editor's byte-order mark stays in front, outside the lines.
  const bool bom = input_text_bom(old.data(), old.size()) != 0;
  if (bom) old.erase(0, 3);
  // Lines the window does not edit count as done, so an existing file is not given defaults it
  // lacks.
  for (TemplateLine &l : lines)
    if (!l.edited) l.written = true;

  // By the host reader's rules: the section of each line by the one header
  // rule, and for each value the last line of its section that sets it (the
  // line the host goes by), which is the one updated.
  struct Raw {
    // The text without its line feed; a carriage return before it stays in the text.
    std::string text;
    bool has_lf;
    int header;   // config_header_section of the line
    int section;  // section code in force, -1 none
  };
  std::vector<Raw> raws;
  int current = -1;
  // "a\nb" gives two lines, the second with has_lf false, and "a\n" gives just one. Joining the
  // texts again with their line feeds restores the same bytes.
  for (size_t at = 0; at < old.size();) {
    size_t lf = old.find('\n', at);
    const bool has_lf = lf != std::string::npos;
    Raw r{old.substr(at, has_lf ? lf - at : std::string::npos), has_lf, kHeaderNone, -1};
    at = has_lf ? lf + 1 : old.size();
    r.header = config_header_section(r.text.c_str());
    // A header without a usable code ends the section before it, so the lines below it are left
    // alone.
    if (r.header != kHeaderNone) current = r.header >= 0 ? r.header : -1;
    r.section = current;
    raws.push_back(std::move(r));
  }
  std::vector<int> line_section(lines.size()), last_line(lines.size(), -1);
  // Section codes index this vector directly, so each must stay below 16.
  std::vector<int> last_header(16, -1);
  // The template's names go through the same header function as the file's lines, which makes the
  // two codes comparable.
  for (size_t k = 0; k < lines.size(); k++)
    line_section[k] = config_header_section((std::string("[") + lines[k].section + "]").c_str());
  for (size_t i = 0; i < raws.size(); i++) {
    if (raws[i].header >= 0) last_header[size_t(raws[i].header)] = int(i);
    if (raws[i].header != kHeaderNone || raws[i].section < 0) continue;
    const std::string key = line_key(raws[i].text, nullptr);
    if (key.empty()) continue;
    for (size_t k = 0; k < lines.size(); k++)
      if (line_section[k] == raws[i].section && nocase_same(key, lines[k].key)) last_line[k] = int(i);
  }

  std::string out = bom ? kUtf8Bom : "";
  int open_header = -1;
  // Adds the edited keys that the file's section lacks at the end of its block. When a section's
  // header appears more than once, only the last block takes them.
  auto close_section = [&]() {
    if (open_header < 0) return;
    const int code = raws[size_t(open_header)].header;
    if (last_header[size_t(code)] != open_header) return;
    for (size_t k = 0; k < lines.size(); k++)
      if (!lines[k].written && line_section[k] == code && last_line[k] < 0) emit(out, lines[k]);
  };
  for (size_t i = 0; i < raws.size(); i++) {
    const Raw &r = raws[i];
    if (r.header != kHeaderNone) {
      // Must run before open_header moves on and before this header is copied, so that the added
      // lines land in the block that ends here.
      close_section();
      open_header = r.header >= 0 ? int(i) : -1;
    } else {
      bool replaced = false;
      for (size_t k = 0; k < lines.size(); k++) {
        if (last_line[k] != int(i) || lines[k].written) continue;
        std::string value;
        line_key(r.text, &value);
        // Comparing the value alone keeps the player's spacing and trailing comment when nothing
        // changed.
        if (value == lines[k].value) {
          lines[k].written = true;  // already so: the line stays as it is
        } else {
          emit(out, lines[k]);
          replaced = true;
        }
        break;
      }
      // emit has already put out the new line with its line feed, so the old text must not follow
      // it.
      if (replaced) continue;
    }
    out += r.text;
    if (r.has_lf) out += '\n';
  }
  // A last line without a line end would run into whatever is added next. The break is added only
  // while some line is still to come.
  if (!old.empty() && old.back() != '\n') {
    bool pending = false;
    for (const TemplateLine &l : lines) pending = pending || !l.written;
    if (pending) out += '\n';
  }
  // No header follows the last block, so it is closed here.
  close_section();
  // What is left belongs to sections with no header in the file. The first such line opens its
  // section and emit_missing writes the others with it, so each section is opened once.
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i].written) continue;
    out += "\n[";
    out += lines[i].section;
    out += "]\n";
    emit_missing(out, lines, lines[i].section);
  }
  if (out != old) write_replacing(p, out);
}

// A cancelled choice and a missing picker both come out as false; the other function tells them
// apart.
bool launcher_pick_rom_file(SDL_Window *window, char *buf, int size) {
  return launcher_pick_rom_file_result(window, buf, size) == 1;
}

int launcher_pick_rom_file_result(SDL_Window *window, char *buf, int size) {
  if (!buf || size <= 0) return 0;
  bool was_fullscreen = false;
  // In SDL2 the desktop fullscreen flag contains this bit, so the test catches both kinds of
  // fullscreen.
  if (window && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN)) {
    was_fullscreen = true;
    SDL_SetWindowFullscreen(window, 0);
    SDL_Delay(50);
  }
  // Static, so it takes no stack space, but calls share it and must not overlap.
  static char picked[kLauncherPathMax];
  int r = platform_pick_rom_captioned("Selecciona la ROM de Super Nintendo (.sfc, .smc)",
                                      "ROMs de Super Nintendo (*.sfc;*.smc)", "Todos los archivos (*.*)", picked,
                                      sizeof picked);
  // Restored before any result is looked at, so a cancelled or unavailable picker also gets its
  // fullscreen back, in the desktop kind.
  if (was_fullscreen) {
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_Delay(50);
  }
  if (window) SDL_RaiseWindow(window);
  if (r == kPickUnavailable) return -1;
  if (r != kPickChosen || !picked[0]) return 0;
  copy_cut(buf, size, picked);
  return 1;
}

// Writes out only when it returns true, preferring the absolute path and falling back to the
// candidate as it was found.
bool launcher_resolve_rom_path(const char *name, char *out, int size) {
  if (!name || !name[0]) return false;
  char full[kLauncherPathMax];
  auto found = [&](const char *candidate) {
    if (platform_absolute_path(candidate, full, sizeof full))
      copy_cut(out, size, full);
    else
      copy_cut(out, size, candidate);
    return true;
  };
  // Only a regular file counts: a folder or a device of the same name is no
  // ROM, and the search goes on past it.
  if (is_regular_file(name)) return found(name);
  // Tried in this order from the working folder, so the nearest copy wins over one in a parent
  // folder.
  static const char *const kFolders[] = {"",
                                         "./",
                                         "../",
                                         "../../",
                                         "roms para recompilar/",
                                         "../roms para recompilar/",
                                         "../../roms para recompilar/",
                                         "../../../roms para recompilar/"};
  const size_t len = std::strlen(name);
  const char *dot = std::strrchr(name, '.');
  std::string stem = name;
  // The length 5 takes in the terminator, so the extension must be exactly ".sfc" or ".smc" in any
  // case. Other endings stay in the stem: "game.v2" is also tried as "game.v2.sfc".
  if (dot && (nocase_equal(dot, ".sfc", 5) || nocase_equal(dot, ".smc", 5))) stem.assign(name, size_t(dot - name));
  (void)len;
  for (const char *folder : kFolders) {
    std::string candidate = std::string(folder) + name;
    if (candidate.size() < (size_t)kLauncherPathMax && is_regular_file(candidate.c_str())) return found(candidate.c_str());
    // A name without a dot is tried only as it stands.
    if (!dot) continue;
    for (const char *ext : {".sfc", ".smc", ".SMC"}) {
      candidate = std::string(folder) + stem + ext;
      if (candidate.size() < (size_t)kLauncherPathMax && is_regular_file(candidate.c_str()))
        return found(candidate.c_str());
    }
  }
  return false;
}

// ---- the ROM names each title is looked for under ----

namespace {

// A row applies when the title contains either match text; places not filled in are null and are
// skipped.
struct CandidateRow {
  const char *match[2];
  const char *names[10];
};
const CandidateRow kCandidates[] = {
    {{"Tides of Morrow", "Marea"}, {"Tides of Morrow (ESP).sfc", "Tides of Morrow.sfc", "Marea.sfc", nullptr}},
};
// Must hold a full row, the two general names and the closing null: 10 + 2 + 1 = 13 of 16.
const char *g_candidate_list[16];

}  // namespace

// Stricter than is_regular_file, as the file must also be readable by the user.
int launcher_rom_usable(const char *path) {
  struct stat st;
  if (!path || !path[0] || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return access(path, R_OK) == 0 ? 1 : 0;
}

// The result points to the shared list, so the next call, including one made by launcher_rom_hint,
// overwrites it. The match is case-sensitive, and a null title gives just the two general names.
const char *const *launcher_rom_candidates(const char *title) {
  int n = 0;
  if (title)
    for (const CandidateRow &row : kCandidates) {
      bool hit = false;
      for (const char *m : row.match) hit = hit || (m && std::strstr(title, m));
      if (!hit) continue;
      for (const char *name : row.names)
        if (name) g_candidate_list[n++] = name;
      break;
    }
  g_candidate_list[n++] = "rom.sfc";
  g_candidate_list[n++] = "rom.smc";
  g_candidate_list[n] = nullptr;
  return g_candidate_list;
}

void launcher_rom_hint(const char *title, const char *folder, char *out, size_t size) {
  if (!out || size == 0) return;
  // Each name once by its stem: the search takes .sfc, .smc and .SMC alike.
  std::vector<std::string> names;
  for (const char *const *c = launcher_rom_candidates(title); *c; c++) {
    std::string stem = *c;
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos) stem.erase(dot);
    const std::string name = stem + ".sfc";
    // "rom.sfc" and "rom.smc" become one name here. A title containing "Marea" thus lists four
    // names from five candidates.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string list;
  for (size_t k = 0; k < names.size(); k++) {
    // The last name is joined with " o " and the earlier ones with commas, as in "a.sfc, b.sfc o
    // rom.sfc".
    if (k > 0) list += k + 1 == names.size() ? " o " : ", ";
    list += names[k];
  }
  // The game's folder by its path: run from the data folder, it is not the
  // folder the player typed the command in.
  const std::string where = folder && folder[0] ? std::string(" (") + folder + ")" : std::string();
  // With an unknown title only "rom.sfc" remains, which is when the singular wording is used. A
  // text longer than the buffer is cut.
  std::snprintf(out, size, "Aviso: Copia tu ROM en la carpeta del juego%s con %s %s (también .smc), o pulsa Examinar.",
                where.c_str(), names.size() == 1 ? "el nombre" : "uno de estos nombres:", list.c_str());
}
