#include "mods/zip_reader.h"

#include <fstream>
#include <set>

#include "core/digest.h"
#include "core/input_file.h"
#include "mods/inflate.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t END_RECORD_SIGNATURE = 0x06054B50;
constexpr uint32_t CENTRAL_RECORD_SIGNATURE = 0x02014B50;
constexpr uint32_t LOCAL_HEADER_SIGNATURE = 0x04034B50;
constexpr uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064B50;
constexpr uint64_t ZIP64_LOCATOR_SIZE = 20;
constexpr uint64_t END_RECORD_SIZE = 22;
constexpr uint64_t END_COMMENT_MAX = 65535;
constexpr uint64_t CENTRAL_RECORD_SIZE = 46;
constexpr uint64_t LOCAL_HEADER_SIZE = 30;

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

// Whether `target`, once normalised, lies below `base` (and is not `base`).
bool path_is_below(const fs::path &base, const fs::path &target) {
  fs::path relative = target.lexically_normal().lexically_relative(base.lexically_normal());
  if (relative.empty()) return false;
  const fs::path first = *relative.begin();
  return first != ".." && first != "." && !first.empty();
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
  const uint64_t count = read_u16(data + end_record + 10);
  const uint64_t directory_size = read_u32(data + end_record + 12);
  const uint64_t directory_offset = read_u32(data + end_record + 16);
  // A ZIP64 archive puts a locator before the end record and escape values
  // (all bits set) in the fields that overflowed.
  const bool zip64_locator = end_record >= ZIP64_LOCATOR_SIZE &&
                             read_u32(data + end_record - ZIP64_LOCATOR_SIZE) == ZIP64_LOCATOR_SIGNATURE;
  if (zip64_locator || count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
    error = "ZIP64 archives are not supported";
    return false;
  }
  if (count > limits.max_entries) {
    error = "ZIP archive has too many entries: " + std::to_string(count) + " (the limit is " +
            std::to_string(limits.max_entries) + ")";
    return false;
  }
  if (directory_offset + directory_size > size) {
    error = "ZIP central directory is invalid";
    return false;
  }

  uint64_t expanded_total = 0;
  std::set<std::string> names;
  uint64_t pos = directory_offset;
  for (uint64_t i = 0; i < count; i++) {
    if (pos + CENTRAL_RECORD_SIZE > size || read_u32(data + pos) != CENTRAL_RECORD_SIGNATURE) {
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

    ZipEntry entry;
    entry.name.assign(reinterpret_cast<const char *>(record + CENTRAL_RECORD_SIZE), (size_t)name_length);
    for (char &c : entry.name)
      if (c == '\\') c = '/';
    entry.is_directory = !entry.name.empty() && entry.name.back() == '/';
    std::string_view checked = entry.name;
    if (entry.is_directory) checked.remove_suffix(1);
    if (!zip_path_is_safe(checked)) {
      error = "unsafe ZIP path: " + entry.name;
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
  return true;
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
  std::vector<uint8_t> inflated;
  for (const ZipEntry &entry : entries) {
    const fs::path target = destination / fs::path(entry.name);
    if (!path_is_below(destination, target)) {
      error = "unsafe ZIP path: " + entry.name;
      return false;
    }
    if (entry.is_directory) {
      fs::create_directories(target, ec);
      if (ec) {
        error = "cannot create archive directory: " + system_text(ec);
        return false;
      }
      continue;
    }

    std::span<const uint8_t> contents;
    if (!zip_entry_data(archive, entry, inflated, contents, error)) return false;
    const uint8_t *bytes = contents.data();
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      error = "cannot create archive parent directory: " + system_text(ec);
      return false;
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (out && entry.uncompressed_size > 0) out.write(reinterpret_cast<const char *>(bytes), entry.uncompressed_size);
    out.close();
    if (!out) {
      error = "cannot extract archive entry: " + entry.name;
      return false;
    }
  }
  return true;
}

bool zip_entry_data(std::span<const uint8_t> archive, const ZipEntry &entry, std::vector<uint8_t> &scratch,
                    std::span<const uint8_t> &contents, std::string &error) {
  const uint8_t *data = archive.data();
  const uint64_t size = archive.size();
  const uint64_t header = entry.local_header_offset;
  if (header + LOCAL_HEADER_SIZE > size || read_u32(data + header) != LOCAL_HEADER_SIGNATURE) {
    error = "ZIP local entry is invalid";
    return false;
  }
  const uint64_t payload =
      header + LOCAL_HEADER_SIZE + read_u16(data + header + 26) + (uint64_t)read_u16(data + header + 28);
  if (payload + entry.compressed_size > size) {
    error = "ZIP entry payload is invalid";
    return false;
  }
  const uint8_t *bytes = data + payload;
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
