// One way to open a file of outside input (states, battery saves, ROMs,
// patches, archives, manifests, settings, scripts, shader presets...).
//
// The open never blocks: a FIFO or a device at the file's name is refused
// instead of waiting for a writer or reading without end. Only a regular file
// (or a link to one) is taken, and at most `cap` bytes of it, a cap that fits
// its format. A refusal leaves one clear message naming the file; a file that
// is not there is told apart from the others, since most readers then go on
// with their defaults.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class InputFault : uint8_t {
  kNone,
  kMissing,      // nothing at the name (or a link to nothing)
  kNotRegular,   // a folder, a FIFO, a device, a socket
  kTooLarge,     // more than the cap
  kUnreadable,   // open or read failed otherwise
  kInterrupted,  // a quit signal came while reading
};

// Caps of the text formats: far above any file the program writes itself.
constexpr uint64_t kInputTextCap = 1u << 20;       // config.ini, key files, presets, manifests
constexpr uint64_t kInputScriptCap = 16u << 20;    // input scripts (one line per command)
constexpr uint64_t kInputShaderCap = 4u << 20;     // shader sources

// Opens `path` for reading: a descriptor in blocking mode again, or -1 with
// the fault and message set. `size` (may be null) gets the file's size.
int input_file_open(const char *path, uint64_t cap, uint64_t *size = nullptr);
// The same as a stdio stream ("rb").
std::FILE *input_file_fopen(const char *path, uint64_t cap);
// Reads the whole file into malloc'd memory with one NUL byte after its end
// (the caller frees it); null with the fault and message set. An empty file
// gives a buffer of one NUL byte.
uint8_t *input_file_read(const char *path, uint64_t cap, size_t *length);
// The same into a vector; the message goes to `error` as well.
bool input_file_read(const char *path, uint64_t cap, std::vector<uint8_t> &bytes, std::string &error);

// The last refusal of this thread: its kind and "<path>: <why>".
InputFault input_file_fault();
const char *input_file_error();
// The reason alone ("a FIFO, not a regular file", "larger than 1048576 bytes").
const char *input_file_reason();

// Why a file of this kind (an st_mode) is not taken: "a folder, not a
// regular file", "a FIFO, ...", "a device, ...", "a socket, ...".
const char *input_file_kind_reason(unsigned mode);

// The length of a leading UTF-8 byte-order mark (EF BB BF): 3, else 0. Text
// readers skip it; an editor may have written it.
size_t input_text_bom(const void *text, size_t length);
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
// Takes a leading byte-order mark out of a NUL-ended text in place (the
// first line of a reader that goes line by line).
void input_text_drop_bom(char *text);

// A flag that a quit signal sets (nonzero): a read that sees it stops with
// kInterrupted, so the program goes on to its exit at once however slow the
// file is. Null (the default) reads to the end.
void input_file_set_quit_flag(const volatile sig_atomic_t *flag);
// Whether that flag is set: readers with long loops of their own (a preset's
// lists) stop at it too.
bool input_file_quit_requested();
