// Helpers shared by the fuzz targets (header only: every fuzz_*.cpp is a
// target of its own).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzz {

// The readers' own messages go nowhere; the sanitizers' reports still reach
// the terminal (they write to the descriptor, not through stdio).
inline void quiet_stdio() {
  static bool done = false;
  if (done) return;
  done = true;
  if (FILE *null = fopen("/dev/null", "w")) {
    stderr = null;
    stdout = null;
  }
}

// A scratch folder for this process, made once (the readers take paths).
inline const std::string &scratch_dir() {
  static std::string dir = [] {
    const char *tmp = getenv("TMPDIR");
    std::string tpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qm-fuzz-XXXXXX";
    char *made = mkdtemp(tpl.data());
    if (!made) abort();
    return std::string(made);
  }();
  return dir;
}

inline std::string scratch_path(const char *name) { return scratch_dir() + "/" + name; }

inline bool write_file(const std::string &path, const void *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = size == 0 || fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

// Splits an input at the first occurrence of a marker byte sequence: the
// part before and the part after (empty when it is absent).
inline void split(const uint8_t *data, size_t size, const char *marker, const uint8_t **a,
                  size_t *a_size, const uint8_t **b, size_t *b_size) {
  const std::string m(marker);
  const std::string text(reinterpret_cast<const char *>(data), size);
  const size_t at = text.find(m);
  *a = data;
  if (at == std::string::npos) {
    *a_size = size;
    *b = data + size;
    *b_size = 0;
  } else {
    *a_size = at;
    *b = data + at + m.size();
    *b_size = size - at - m.size();
  }
}

// Cuts the next part off `rest`: the text up to the first "\n%%%%\n" (all
// of it when there is none), `rest` keeping what follows the separator.
inline std::string next_part(std::string &rest) {
  const size_t cut = rest.find("\n%%%%\n");
  std::string part = rest.substr(0, cut);
  rest = cut == std::string::npos ? std::string() : rest.substr(cut + 6);
  return part;
}

// A folder name made safe: letters, digits, '.', '-', '_' only, never "." or
// "..", at most `max_size` characters.
inline std::string clean_element(const std::string &s, size_t max_size) {
  std::string out;
  for (char c : s)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
        c == '_')
      out += c;
  if (out.empty() || out == "." || out == "..") out = "x";
  if (out.size() > max_size) out.resize(max_size);
  return out;
}

// Include lines name files; one naming a folder could reach devices or
// other trees, which is not the reader under test.
inline bool includes_acceptable(const uint8_t *data, size_t size) {
  size_t line = 0;
  for (size_t i = 0; i <= size; i++) {
    if (i < size && data[i] != '\n') continue;
    const std::string text(reinterpret_cast<const char *>(data) + line, i - line);
    if (text.find("include") != std::string::npos && text.find('/') != std::string::npos) return false;
    line = i + 1;
  }
  return true;
}

// What the readers write to standard error while one of these lives: the
// stream is swapped for one in memory and put back when it goes.
class CapturedStderr {
 public:
  CapturedStderr() : saved_(stderr), memory_(open_memstream(&text_, &size_)) {
    if (!memory_) abort();
    stderr = memory_;
  }
  ~CapturedStderr() {
    stderr = saved_;
    fclose(memory_);
    free(text_);
  }
  CapturedStderr(const CapturedStderr &) = delete;
  CapturedStderr &operator=(const CapturedStderr &) = delete;
  // Everything written so far.
  std::string text() {
    fflush(memory_);
    return std::string(text_ ? text_ : "", size_);
  }

 private:
  FILE *saved_;
  char *text_ = nullptr;
  size_t size_ = 0;
  FILE *memory_;
};

}  // namespace fuzz
