#include "mods/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "base/digest.h"
#include "base/input_file.h"
#include "mods/descriptor.h"
#include "mods/inflate.h"

namespace fs = std::filesystem;

namespace {

// Folders are opened only to be worked in (search permission, no listing),
// each one below the given folder never through a link.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

constexpr uint32_t END_RECORD_SIGNATURE = 0x06054B50;
constexpr uint32_t CENTRAL_RECORD_SIGNATURE = 0x02014B50;
constexpr uint32_t LOCAL_HEADER_SIGNATURE = 0x04034B50;
constexpr uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064B50;
constexpr uint64_t ZIP64_LOCATOR_SIZE = 20;
constexpr uint64_t END_RECORD_SIZE = 22;
constexpr uint64_t END_COMMENT_MAX = 65535;
constexpr uint64_t CENTRAL_RECORD_SIZE = 46;
constexpr uint64_t LOCAL_HEADER_SIZE = 30;

constexpr const char *kSeveralParts = "ZIP archives in several parts are not supported";
constexpr const char *kPastDeclaredSize = "ZIP entry record runs past the central directory's declared size";

uint16_t read_u16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t read_u32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// Names that Windows maps to devices whatever their extension ("con.txt"
// included), compared without case and without blanks before the extension.
// The serial and parallel ports (COM, LPT) take a digit or one of the
// superscript digits one to three (UTF-8 C2 B9, C2 B2, C2 B3).
bool is_reserved_device_name(std::string_view element) {
  std::string_view base = element.substr(0, element.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper;
  for (char c : base) upper += ascii_upper(c);
  static const char *const names[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char *n : names)
    if (upper == n) return true;
  if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) return false;
  const std::string_view port = std::string_view(upper).substr(3);
  if (port.size() == 1) return port[0] >= '0' && port[0] <= '9';
  return port == "\xC2\xB9" || port == "\xC2\xB2" || port == "\xC2\xB3";
}

// Characters that the common desktop file systems cannot hold in a name.
bool is_forbidden_name_char(char c) {
  const unsigned char u = (unsigned char)c;
  if (u < 0x20 || u == 0x7F) return true;
  switch (c) {
    case ':':
    case '*':
    case '?':
    case '<':
    case '>':
    case '|':
    case '"':
      return true;
    default:
      return false;
  }
}

std::string system_text(const std::error_code &ec) { return ec.message(); }

// The name an entry takes on disk, for telling two entries of one name
// apart however they are spelled: separator runs collapsed, "." elements
// dropped, an element followed by ".." dropped with it, no final '/'.
std::string entry_disk_name(std::string_view name) {
  std::string out = fs::path(std::string(name)).lexically_normal().generic_string();
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// An entry name as a message shows it: a name holding a NUL byte is shown
// up to it, with a word that the rest is cut.
std::string shown_name(const std::string &name) {
  const size_t nul = name.find('\0');
  if (nul == std::string::npos) return name;
  return name.substr(0, nul) + " (the name holds a NUL byte)";
}

// Where the data of a file entry lies: after its local header, whose
// signature and bounds are checked, and its name and extra field. `local_name`
// receives the name the local header records.
bool entry_payload(std::span<const uint8_t> archive, const ZipEntry &entry, uint64_t &payload,
                   std::string_view *local_name, std::string &error) {
  const uint8_t *data = archive.data();
  const uint64_t size = archive.size();
  const uint64_t header = entry.local_header_offset;
  if (header + LOCAL_HEADER_SIZE > size || read_u32(data + header) != LOCAL_HEADER_SIGNATURE) {
    error = "ZIP local entry is invalid";
    return false;
  }
  const uint64_t name_length = read_u16(data + header + 26);
  payload = header + LOCAL_HEADER_SIZE + name_length + (uint64_t)read_u16(data + header + 28);
  if (payload + entry.compressed_size > size) {
    error = "ZIP entry payload is invalid";
    return false;
  }
  if (local_name)
    *local_name = std::string_view(reinterpret_cast<const char *>(data + header + LOCAL_HEADER_SIZE), name_length);
  return true;
}

// The bytes of the archive one listed file entry takes: from its local header
// to the end of its data.
struct EntrySpan {
  uint64_t start, end;
  size_t index;
};

// What a central record says beside the `ZipEntry` it becomes: its name as
// stored and its general-purpose flags.
struct CentralRecord {
  std::string raw_name;
  uint16_t flags;
};

// The sizes a local header records: its own fields, or for a field set to
// the ZIP64 escape the 8-byte value its ZIP64 extra field (id 1) gives in
// its place (uncompressed first), as ZIP64 writers leave even small entries.
// UINT64_MAX for an escaped size with no value to stand for it. The header
// and its extra field lie inside the archive (checked before).
void local_sizes(const uint8_t *header, uint64_t &compressed, uint64_t &uncompressed) {
  compressed = read_u32(header + 18);
  uncompressed = read_u32(header + 22);
  const bool escaped[2] = {uncompressed == 0xFFFFFFFF, compressed == 0xFFFFFFFF};
  uint64_t *const field[2] = {&uncompressed, &compressed};
  for (int k = 0; k < 2; k++)
    if (escaped[k]) *field[k] = UINT64_MAX;
  if (!escaped[0] && !escaped[1]) return;
  const uint8_t *extra = header + LOCAL_HEADER_SIZE + read_u16(header + 26);
  const uint8_t *const extra_end = extra + read_u16(header + 28);
  while (extra_end - extra >= 4) {
    const uint16_t id = read_u16(extra), length = read_u16(extra + 2);
    const uint8_t *body = extra + 4;
    if (length > extra_end - body) return;
    if (id == 1) {
      const uint8_t *value = body;
      for (int k = 0; k < 2; k++) {
        if (!escaped[k]) continue;
        if (body + length - value < 8) return;
        *field[k] = (uint64_t)read_u32(value) | (uint64_t)read_u32(value + 4) << 32;
        value += 8;
      }
      return;
    }
    extra = body + length;
  }
}

// The local header of a file entry against its central record: the same
// method, flags (bar bit 3), CRC-32 and sizes. With bit 3 the local header
// may leave the CRC-32 and sizes at 0 for a data descriptor after the data
// to give; any value it does give must still match.
bool local_header_agrees(std::span<const uint8_t> archive, const ZipEntry &entry, uint16_t central_flags,
                         std::string &error) {
  const uint8_t *header = archive.data() + entry.local_header_offset;
  const uint16_t flags = read_u16(header + 6);
  if (read_u16(header + 8) != entry.method) {
    error = "ZIP local entry method differs from the central directory's: " + entry.name;
    return false;
  }
  if ((flags & ~8u) != (central_flags & ~8u)) {
    error = "ZIP local entry flags differ from the central directory's: " + entry.name;
    return false;
  }
  const bool descriptor = (flags & 8) != 0;
  auto agrees = [descriptor](uint64_t local, uint64_t central) { return local == central || (descriptor && local == 0); };
  if (!agrees(read_u32(header + 14), entry.crc32)) {
    error = "ZIP local entry CRC-32 differs from the central directory's: " + entry.name;
    return false;
  }
  uint64_t compressed = 0, uncompressed = 0;
  local_sizes(header, compressed, uncompressed);
  if (!agrees(compressed, entry.compressed_size) || !agrees(uncompressed, entry.uncompressed_size)) {
    error = "ZIP local entry sizes differ from the central directory's: " + entry.name;
    return false;
  }
  return true;
}

// Every file entry's local header is read: it must be there and hold its
// data inside the archive, no two entries may share bytes (nor an entry the
// central directory's, the end record's or its comment's), and it must
// record the central directory's name byte for byte and agree with its
// central record. Archives that point many records at one body would
// otherwise expand past every limit the listing checked.
bool check_local_entries(std::span<const uint8_t> archive, const std::vector<ZipEntry> &entries, size_t first,
                         const std::vector<CentralRecord> &records, uint64_t directory_offset,
                         uint64_t directory_end, uint64_t end_record, std::string &error) {
  std::vector<EntrySpan> spans;
  std::vector<std::string_view> local_names(entries.size() - first);
  for (size_t i = first; i < entries.size(); i++) {
    const ZipEntry &entry = entries[i];
    if (entry.is_directory) continue;
    uint64_t payload = 0;
    if (!entry_payload(archive, entry, payload, &local_names[i - first], error)) return false;
    const uint64_t end = payload + entry.compressed_size;
    if (entry.local_header_offset < directory_end && end > directory_offset) {
      error = "ZIP entry overlaps the central directory: " + entry.name;
      return false;
    }
    if (end > end_record) {
      error = "ZIP entry overlaps the end record: " + entry.name;
      return false;
    }
    spans.push_back({entry.local_header_offset, end, i});
  }
  std::sort(spans.begin(), spans.end(), [](const EntrySpan &a, const EntrySpan &b) {
    return a.start != b.start ? a.start < b.start : a.index < b.index;
  });
  for (size_t k = 1; k < spans.size(); k++) {
    // Sorted by start, each span ends before the next starts: one check
    // against its neighbour covers all earlier ones.
    if (spans[k].start < spans[k - 1].end) {
      const size_t a = std::min(spans[k - 1].index, spans[k].index), b = std::max(spans[k - 1].index, spans[k].index);
      error = "ZIP entries overlap: " + entries[a].name + " and " + entries[b].name;
      return false;
    }
  }
  for (size_t i = first; i < entries.size(); i++) {
    if (entries[i].is_directory) continue;
    if (local_names[i - first] != records[i - first].raw_name) {
      error = "ZIP local entry name differs from the central directory's: " + entries[i].name;
      return false;
    }
    if (!local_header_agrees(archive, entries[i], records[i - first].flags, error)) return false;
  }
  return true;
}

// The folder `name` in the folder `parent`, made when missing; never a link
// (a link or a file there fails with ENOTDIR). -1 with `err` set on failure.
int open_folder_at(int parent, const std::string &name, int &err) {
  if (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
    err = errno;
    return -1;
  }
  const int fd = openat(parent, name.c_str(), kFolderFlags);
  if (fd < 0) err = errno;
  return fd;
}

// The elements of a normalised entry name, which the listing has found to
// be plain names.
std::vector<std::string> name_elements(const std::string &disk_name) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= disk_name.size()) {
    size_t stop = disk_name.find('/', start);
    if (stop == std::string::npos) stop = disk_name.size();
    out.push_back(disk_name.substr(start, stop - start));
    start = stop + 1;
  }
  return out;
}

bool write_all(int fd, const uint8_t *bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= (size_t)n;
  }
  return true;
}

// The data of one file entry as it lies in the archive, checked as far as
// it can be before anything is written: its local header and bounds, and for
// a stored entry its sizes and CRC-32.
bool entry_source(std::span<const uint8_t> archive, const ZipEntry &entry, const uint8_t *&data, std::string &error) {
  uint64_t payload = 0;
  if (!entry_payload(archive, entry, payload, nullptr, error)) return false;
  data = archive.data() + payload;
  if (entry.method == 8) return true;
  if (entry.compressed_size != entry.uncompressed_size) {
    error = "stored ZIP entry has inconsistent size";
    return false;
  }
  if (digest_crc32(data, entry.uncompressed_size) != entry.crc32) {
    error = "ZIP entry checksum failed: " + entry.name;
    return false;
  }
  return true;
}

// Writes one file entry as `leaf` in `folder`: created fresh, never through
// a link, a deflated entry inflated piece by piece straight into the file
// with its CRC-32 checked as it goes. A failure removes what was written of
// it.
bool extract_file(const ZipEntry &entry, const uint8_t *data, int folder, const std::string &leaf,
                  std::string &error) {
  const int fd = openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "cannot extract archive entry: " + entry.name;
    return false;
  }
  bool written = true;
  bool ok;
  if (entry.method == 8) {
    uint32_t crc = 0xFFFFFFFFu;
    ok = inflate_raw_stream(data, entry.compressed_size, entry.uncompressed_size, [&](std::span<const uint8_t> piece) {
      crc = digest_crc32_update(crc, piece.data(), piece.size());
      written = write_all(fd, piece.data(), piece.size());
      return written;
    });
    if (!ok) {
      error = written ? "cannot inflate ZIP entry: " + entry.name : "cannot extract archive entry: " + entry.name;
    } else if ((crc ^ 0xFFFFFFFFu) != entry.crc32) {
      error = "ZIP entry checksum failed: " + entry.name;
      ok = false;
    }
  } else {
    ok = write_all(fd, data, entry.uncompressed_size);
    if (!ok) error = "cannot extract archive entry: " + entry.name;
  }
  if (close(fd) != 0 && ok) {
    error = "cannot extract archive entry: " + entry.name;
    ok = false;
  }
  if (!ok) unlinkat(folder, leaf.c_str(), 0);
  return ok;
}

}  // namespace

bool mod_read_file(const fs::path &path, std::vector<uint8_t> &bytes, std::string &error, uint64_t cap) {
  std::string why;
  if (input_file_read(path.c_str(), cap, bytes, why)) return true;
  switch (input_file_fault()) {
    case InputFault::kMissing: error = "cannot open " + path.string(); break;
    case InputFault::kNotRegular: error = "cannot open " + why; break;
    case InputFault::kTooLarge: error = cap == ZIP_MAX_BYTES ? "archive is too large" : "cannot read " + why; break;
    default: error = "cannot read " + why; break;
  }
  return false;
}

uint32_t zip_entry_unix_type(const ZipEntry &entry) {
  if ((entry.made_by >> 8) != 3) return 0;
  return (entry.external_attributes >> 16) & 0170000u;
}

uint32_t zip_entry_unix_mode(const ZipEntry &entry) {
  if ((entry.made_by >> 8) != 3) return 0;
  return (entry.external_attributes >> 16) & 07777u;
}

bool zip_read_central_directory(std::span<const uint8_t> archive, std::vector<ZipEntry> &entries,
                                std::string &error) {
  return zip_read_central_directory(archive, entries, error, ZipLimits{});
}

bool zip_read_central_directory(std::span<const uint8_t> archive, std::vector<ZipEntry> &entries,
                                std::string &error, const ZipLimits &limits) {
  const uint8_t *data = archive.data();
  const uint64_t size = archive.size();
  if (size < END_RECORD_SIZE) {
    error = "not a ZIP archive";
    return false;
  }
  // The end record is the last thing in the file apart from its comment.
  const uint64_t lowest = size > END_RECORD_SIZE + END_COMMENT_MAX ? size - END_RECORD_SIZE - END_COMMENT_MAX : 0;
  uint64_t end_record = UINT64_MAX;
  for (uint64_t pos = size - END_RECORD_SIZE;; pos--) {
    if (read_u32(data + pos) == END_RECORD_SIGNATURE) {
      end_record = pos;
      break;
    }
    if (pos == lowest) break;
  }
  if (end_record == UINT64_MAX) {
    error = "ZIP end record is missing";
    return false;
  }
  const uint16_t disk = read_u16(data + end_record + 4);
  const uint16_t directory_disk = read_u16(data + end_record + 6);
  const uint64_t disk_count = read_u16(data + end_record + 8);
  const uint64_t count = read_u16(data + end_record + 10);
  const uint64_t directory_size = read_u32(data + end_record + 12);
  const uint64_t directory_offset = read_u32(data + end_record + 16);
  // A ZIP64 archive puts a locator before the end record and escape values
  // (all bits set) in the fields that overflowed. A writer must leave the
  // locator whenever it escapes a field, so an archive without one is read
  // as it stands: 65,535 entries is a count like any other (and over the
  // entry limit). The 32-bit escapes mean ZIP64 whatever else the record
  // says: no archive within the size limit has a directory that large or
  // that far in.
  const bool zip64_locator = end_record >= ZIP64_LOCATOR_SIZE &&
                             read_u32(data + end_record - ZIP64_LOCATOR_SIZE) == ZIP64_LOCATOR_SIGNATURE;
  if (zip64_locator || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
    error = "ZIP64 archives are not supported";
    return false;
  }
  // One part: this is disk 0, the directory starts on it and every entry
  // counted is on it.
  if (disk != 0 || directory_disk != 0 || disk_count != count) {
    error = kSeveralParts;
    return false;
  }
  if (count > limits.max_entries) {
    error = "ZIP archive has too many entries: " + std::to_string(count) + " (the limit is " +
            std::to_string(limits.max_entries) + ")";
    return false;
  }
  const uint64_t directory_end = directory_offset + directory_size;
  if (directory_end > size) {
    error = "ZIP central directory is invalid";
    return false;
  }
  if (directory_end > end_record) {
    error = "ZIP central directory overlaps the end record";
    return false;
  }

  uint64_t expanded_total = 0;
  std::set<std::string> names;
  std::vector<CentralRecord> records;
  const size_t first = entries.size();
  // The records lie one after the other from the directory's offset and fill
  // the size the end record declares, exactly `count` of them.
  uint64_t pos = directory_offset;
  for (uint64_t i = 0; i < count; i++) {
    if (pos + CENTRAL_RECORD_SIZE > size) {
      error = "ZIP entry record is invalid";
      return false;
    }
    if (pos + CENTRAL_RECORD_SIZE > directory_end) {
      error = pos == directory_end ? "ZIP central directory is too small for the entries its end record counts (" +
                                         std::to_string(count) + ")"
                                   : kPastDeclaredSize;
      return false;
    }
    if (read_u32(data + pos) != CENTRAL_RECORD_SIGNATURE) {
      error = "ZIP entry record is invalid";
      return false;
    }
    const uint8_t *record = data + pos;
    const uint16_t flags = read_u16(record + 8);
    const uint16_t method = read_u16(record + 10);
    if (flags & 1) {
      error = "encrypted ZIP entries are not supported";
      return false;
    }
    if (method != 0 && method != 8) {
      error = "ZIP compression method is not supported";
      return false;
    }
    const uint64_t name_length = read_u16(record + 28);
    const uint64_t extra_length = read_u16(record + 30);
    const uint64_t comment_length = read_u16(record + 32);
    const uint64_t record_end = pos + CENTRAL_RECORD_SIZE + name_length + extra_length + comment_length;
    if (record_end > size) {
      error = "ZIP entry name is truncated";
      return false;
    }
    if (record_end > directory_end) {
      error = kPastDeclaredSize;
      return false;
    }
    if (read_u16(record + 34) != 0) {
      error = kSeveralParts;
      return false;
    }

    ZipEntry entry;
    entry.name.assign(reinterpret_cast<const char *>(record + CENTRAL_RECORD_SIZE), (size_t)name_length);
    records.push_back({entry.name, flags});
    for (char &c : entry.name)
      if (c == '\\') c = '/';
    entry.is_directory = !entry.name.empty() && entry.name.back() == '/';
    std::string_view checked = entry.name;
    if (entry.is_directory) checked.remove_suffix(1);
    if (!zip_path_is_safe(checked)) {
      error = "unsafe ZIP path: " + shown_name(entry.name);
      return false;
    }
    // Two entries for one file would leave the later one's bytes in place of
    // what was checked of the first.
    if (!names.insert(entry_disk_name(checked)).second) {
      error = "duplicate ZIP entry name: " + entry.name;
      return false;
    }
    entry.method = method;
    entry.crc32 = read_u32(record + 16);
    entry.compressed_size = read_u32(record + 20);
    entry.uncompressed_size = read_u32(record + 24);
    entry.local_header_offset = read_u32(record + 42);
    if (entry.compressed_size == 0xFFFFFFFF || entry.uncompressed_size == 0xFFFFFFFF ||
        entry.local_header_offset == 0xFFFFFFFF) {
      error = "ZIP64 archives are not supported";
      return false;
    }
    entry.made_by = read_u16(record + 4);
    entry.external_attributes = read_u32(record + 38);

    expanded_total += entry.uncompressed_size;
    if (expanded_total > limits.max_expanded_bytes) {
      error = "expanded archive exceeds the size limit";
      return false;
    }
    entries.push_back(std::move(entry));
    pos = record_end;
  }
  if (pos != directory_end) {
    const bool another = pos + 4 <= directory_end && read_u32(data + pos) == CENTRAL_RECORD_SIGNATURE;
    error = another ? "ZIP central directory holds more entries than its end record counts (" + std::to_string(count) + ")"
                    : "ZIP central directory holds bytes past its last entry";
    return false;
  }
  return check_local_entries(archive, entries, first, records, directory_offset, directory_end, end_record, error);
}

bool zip_path_is_safe(std::string_view name) {
  if (name.empty() || name.size() > ZIP_MAX_NAME_LENGTH) return false;
  if (is_separator(name[0])) return false;
  const unsigned char first = (unsigned char)name[0];
  if (name.size() >= 2 && ((first | 0x20) >= 'a' && (first | 0x20) <= 'z') && name[1] == ':') return false;
  for (char c : name)
    if (is_forbidden_name_char(c)) return false;

  // Walk the elements as a lexical normalisation would: separator runs
  // collapse, "." elements go, an element followed by ".." goes with it.
  // Whatever is left must be plain names, the last one included (a name
  // ending in a separator, "." or ".." normalises to an empty last element).
  size_t depth = 0;
  std::string_view last;
  size_t start = 0;
  while (start <= name.size()) {
    size_t stop = start;
    while (stop < name.size() && !is_separator(name[stop])) stop++;
    std::string_view element = name.substr(start, stop - start);
    last = element;
    start = stop + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (depth == 0) return false;  // climbs above the destination
      depth--;
      continue;
    }
    if (element.back() == '.' || element.back() == ' ') return false;
    if (is_reserved_device_name(element)) return false;
    depth++;
  }
  if (last.empty() || last == "." || last == "..") return false;
  return true;
}

bool zip_extract_entries(std::span<const uint8_t> archive, const std::vector<ZipEntry> &entries,
                         const fs::path &destination, std::string &error) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) {
    error = "cannot create staging directory: " + system_text(ec);
    return false;
  }
  for (const ZipEntry &entry : entries) {
    const std::string disk_name = entry_disk_name(entry.name);
    std::vector<std::string> elements = name_elements(disk_name);
    // A list that did not come from the listing is held to the same rule.
    std::string_view checked = entry.name;
    if (entry.is_directory && !checked.empty()) checked.remove_suffix(1);
    bool plain = zip_path_is_safe(checked);
    for (const std::string &element : elements) plain = plain && !element.empty() && element != "." && element != "..";
    if (!plain) {
      error = "unsafe ZIP path: " + shown_name(entry.name);
      return false;
    }
    const uint8_t *data = nullptr;
    if (!entry.is_directory && !entry_source(archive, entry, data, error)) return false;
    const std::string leaf = entry.is_directory ? std::string() : elements.back();
    if (!entry.is_directory) elements.pop_back();
    // The destination, then every folder on the way, each opened from the
    // one before (made when missing, never followed when it is a link) and
    // the one before closed then: two descriptors at most.
    ModDescriptor folder(open(destination.c_str(), kFolderFlags));
    if (folder.fd < 0) {
      error = "cannot create staging directory: " + mod_errno_text(errno);
      return false;
    }
    for (const std::string &element : elements) {
      int err = 0;
      folder.reset(open_folder_at(folder.fd, element, err));
      if (folder.fd < 0) {
        error = (entry.is_directory ? "cannot create archive directory: " : "cannot create archive parent directory: ") +
                mod_errno_text(err);
        return false;
      }
    }
    if (!entry.is_directory && !extract_file(entry, data, folder.fd, leaf, error)) return false;
  }
  return true;
}

bool zip_entry_data(std::span<const uint8_t> archive, const ZipEntry &entry, std::vector<uint8_t> &scratch,
                    std::span<const uint8_t> &contents, std::string &error) {
  uint64_t payload = 0;
  if (!entry_payload(archive, entry, payload, nullptr, error)) return false;
  const uint8_t *bytes = archive.data() + payload;
  if (entry.method == 8) {
    if (!inflate_raw(bytes, entry.compressed_size, entry.uncompressed_size, scratch)) {
      error = "cannot inflate ZIP entry: " + entry.name;
      return false;
    }
    bytes = scratch.data();
  } else if (entry.compressed_size != entry.uncompressed_size) {
    error = "stored ZIP entry has inconsistent size";
    return false;
  }
  if (digest_crc32(bytes, entry.uncompressed_size) != entry.crc32) {
    error = "ZIP entry checksum failed: " + entry.name;
    return false;
  }
  contents = std::span<const uint8_t>(bytes, entry.uncompressed_size);
  return true;
}
