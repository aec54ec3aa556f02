/*
 * Gives tests their files, folders and comparisons: finding fixtures, reading and writing whole
 * files, installing built programs, making temporary folders, comparing frames with images and
 * measuring memory growth. Most helpers report failure through their result, while put_text()
 * fails the test and make_temp_dir() aborts. Temporary folders are noted in one process-wide list,
 * whose destructor removes them at exit.
 */
#include "support/test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <sstream>

#include "base/digest.h"
#include "platform/image_decode.h"

namespace qmtest {

// A variable that is set and not empty replaces the built-in folder. The result is empty when the
// chosen folder does not exist; there is no second try with the other one.
std::string shared_dir() {
  const char *env = std::getenv("QUILLMOOR_SHARED_DIR");
  std::string dir = env && *env ? env : QM_SHARED_DIR;
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return dir;
  return {};
}

bool display_required() {
  const char *env = std::getenv("QM_REQUIRE_DISPLAY");
  return env && std::strcmp(env, "1") == 0;
}

std::string fixture_rom(const std::string &name) {
  return std::string(QM_FIXTURE_ROM_DIR) + "/" + name + ".sfc";
}

std::vector<std::string> fixture_roms() {
  std::vector<std::string> out;
  const std::string dir = QM_FIXTURE_ROM_DIR;
  // The list comes sorted, so the ROMs have the same order on every run.
  for (const std::string &n : list_folder(dir))
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".sfc") == 0) out.push_back(dir + "/" + n);
  return out;
}

// A file that cannot be opened and an empty file both give an empty result.
std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> out;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

bool install_program(const std::string &name, const std::string &path) {
  const std::string built = std::string(QM_BIN_DIR) + "/" + name;
  // Whatever is at `path` goes first: a copy written over an earlier link
  // would write into the built program itself.
  unlink(path.c_str());
  // A hard link costs no space but works only within one file system; otherwise the bytes are
  // copied and made executable.
  if (link(built.c_str(), path.c_str()) == 0) return true;
  const std::vector<uint8_t> bin = read_file(built);
  return !bin.empty() && write_file(path, bin.data(), bin.size()) && chmod(path.c_str(), 0755) == 0;
}

bool write_file(const std::string &path, const void *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;  // data may be null when empty
  // fclose comes first so that the file is closed even after a short write. It also writes out
  // buffered data, so a full disk may show only here.
  return std::fclose(f) == 0 && ok;
}

std::string text_of(const std::string &path) {
  std::vector<uint8_t> b = read_file(path);
  return std::string(b.begin(), b.end());
}

void put_text(const std::string &path, const std::string &text) {
  ASSERT_TRUE(write_file(path, text.data(), text.size())) << path;
}

std::string crc_name(const std::vector<uint8_t> &image) {
  char t[9];
  std::snprintf(t, sizeof t, "%08X", (unsigned)digest_crc32(image.data(), image.size()));
  return t;
}

// Counts differences over the common length only and lists the first eight positions; a difference
// in length is not reported.
std::string byte_differences(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  size_t n = 0;
  std::string at;
  for (size_t k = 0; k < a.size() && k < b.size(); k++) {
    if (a[k] == b[k]) continue;
    if (n++ < 8) at += " " + std::to_string(k);
  }
  return std::to_string(n) + " bytes differ, at" + at + (n > 8 ? " ..." : "");
}

// Writes a 16-bit sum of all bytes and its complement into the header. An image too short to hold
// these fields is left as it is.
void fix_lorom_checksum(std::vector<uint8_t> &image) {
  if (image.size() < 0x8000) return;
  // These placeholders add up to 510, and so do the final bytes, since each checksum byte and its
  // complement make 255. For 0x1234 and 0xEDCB that is 0x34 + 0xCB + 0x12 + 0xED = 510, so the sum
  // still holds once they are written.
  image[0x7FDC] = image[0x7FDD] = 0xFF;
  image[0x7FDE] = image[0x7FDF] = 0x00;
  uint32_t sum = 0;
  for (uint8_t b : image) sum += b;
  const uint16_t check = (uint16_t)sum, complement = (uint16_t)~check;
  image[0x7FDC] = (uint8_t)complement;
  image[0x7FDD] = (uint8_t)(complement >> 8);
  image[0x7FDE] = (uint8_t)check;
  image[0x7FDF] = (uint8_t)(check >> 8);
}

std::vector<std::string> list_folder(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  // readdir gives no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

// Appends to `out` in the order the folders are read. Any other name is tried as a folder, and
// opendir simply fails on a plain file.
void collect_roms(const std::string &dir, std::vector<std::string> *out) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    const std::string n = e->d_name;
    // Also skips "." and "..", which would make the recursion endless.
    if (n[0] == '.') continue;
    const std::string path = dir + "/" + n;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".sfc") == 0)
      out->push_back(path);
    else
      collect_roms(path, out);
  }
  closedir(d);
}

namespace {

// Temporary folders of this test process, removed when it exits (many hold a
// copy of the program, tens of megabytes each). QM_KEEP_TEMP=1 keeps them for
// a look after a failure. Only the process that made them removes them, so a
// forked child that exits never takes its parent's folders.
struct TempDirs {
  std::vector<std::string> paths;
  // Set when the list is first used, that is, in the process that makes the first folder.
  pid_t owner = getpid();
  ~TempDirs() {
    const char *keep = std::getenv("QM_KEEP_TEMP");
    if (getpid() != owner || (keep && *keep && *keep != '0')) return;
    std::error_code ec;
    for (const std::string &p : paths) {
      // Folders a test made read-only are opened up again first.
      for (auto it = std::filesystem::recursive_directory_iterator(p, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
          std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                       std::filesystem::perm_options::add, ec);
      // The iterator above visits only what lies inside the folder, so the folder itself is opened
      // up here.
      std::filesystem::permissions(p, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
      std::filesystem::remove_all(p, ec);
    }
  }
};

TempDirs &temp_dirs() {
  // Built on first use and destroyed at a normal exit; abort or _exit leaves the folders in place.
  static TempDirs dirs;
  return dirs;
}

}  // namespace

std::string make_temp_dir(const std::string &tag) {
  std::string tmpl = (std::filesystem::temp_directory_path() / ("qm_" + tag + "_XXXXXX")).string();
  // mkdtemp replaces the six X in place, so it needs a writable buffer that ends in NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  // No folder is no test: an empty path would put the test's files into the
  // root folder (seen with a full disk).
  if (!mkdtemp(buf.data())) {
    std::fprintf(stderr, "cannot make a temporary folder %s: %s\n", tmpl.c_str(), std::strerror(errno));
    std::abort();
  }
  temp_dirs().paths.push_back(buf.data());
  return buf.data();
}

bool read_image(const std::string &path, Image *out) {
  ImageDecoded image;
  if (!image_read_file(path.c_str(), 3, &image)) return false;
  const unsigned char *data = image.pixels;
  out->width = image.width;
  out->height = image.height;
  // Each pixel is packed as 0x00RRGGBB: the bytes 12 34 56 (hex) become 0x123456.
  out->pixels.resize((size_t)image.width * image.height);
  for (size_t i = 0; i < out->pixels.size(); i++)
    out->pixels[i] = (uint32_t)data[3 * i] << 16 | (uint32_t)data[3 * i + 1] << 8 | data[3 * i + 2];
  image_free(&image);
  return true;
}

std::string FrameDiff::describe() const {
  std::ostringstream s;
  if (!differing) return "frames match";
  s << differing << " pixels differ, within x " << min_x << ".." << max_x << ", y " << min_y
    << ".." << max_y;
  return s.str();
}

// Compares `rows` rows of the frame with the image from its row img_y0 on; rows past the image's
// end are not compared. The reported y values count from the top of the frame, not of the image.
FrameDiff compare_frame(const uint32_t *frame, int pitch_pixels, const Image &img, int img_y0,
                        int rows, int tolerance) {
  FrameDiff d;
  // Both start past the largest possible position, so the first differing pixel sets them.
  d.min_x = img.width;
  d.min_y = rows;
  for (int y = 0; y < rows && img_y0 + y < img.height; y++) {
    for (int x = 0; x < img.width; x++) {
      uint32_t a = frame[(size_t)y * pitch_pixels + x];
      uint32_t b = img.pixels[(size_t)(img_y0 + y) * img.width + x];
      bool off = false;
      // Compares the three colour bytes one by one and ignores the top byte. With a tolerance of
      // 2, 0x10 against 0x13 counts as different.
      for (int sh = 0; sh <= 16; sh += 8) {
        int ca = (a >> sh) & 0xFF, cb = (b >> sh) & 0xFF;
        if (std::abs(ca - cb) > tolerance) off = true;
      }
      if (off) {
        d.differing++;
        if (x < d.min_x) d.min_x = x;
        if (x > d.max_x) d.max_x = x;
        if (y < d.min_y) d.min_y = y;
        if (y > d.max_y) d.max_y = y;
      }
    }
  }
  // Without a difference the starting values would look like a position.
  if (!d.differing) d.min_x = d.min_y = 0;
  return d;
}

}  // namespace qmtest

namespace qmtest {

namespace {

// A "Vm...:" figure of /proc/self/status in KiB, -1 when absent.
long status_kib(const char *field) {
  std::FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
      // The colon check above makes sure the whole name matched; strtol skips the blanks before
      // the number and stops at the unit.
      value = std::strtol(line + n + 1, nullptr, 10);
      break;
    }
  std::fclose(f);
  return value;
}

}  // namespace

// Measures how far resident memory rises above its starting level while `fn` runs, or gives -1
// when /proc does not allow it. From 20000 KiB before to a peak of 26000 the result is 6000.
long peak_memory_growth_kib(const std::function<void()> &fn) {
  // Writing 5 to clear_refs sets the peak back to the current level.
  std::FILE *f = std::fopen("/proc/self/clear_refs", "w");
  bool reset = f && std::fputs("5", f) >= 0;
  // The buffered "5" may reach the kernel only at fclose, so its result decides too.
  if (f && std::fclose(f) != 0) reset = false;
  const long before = reset ? status_kib("VmRSS") : -1;
  fn();  // run whether or not it can be measured: the caller checks its results
  // Without the reset this peak could stem from earlier work of the process.
  const long peak = reset ? status_kib("VmHWM") : -1;
  if (before < 0 || peak < 0) return -1;
  return peak > before ? peak - before : 0;
}

}  // namespace qmtest
