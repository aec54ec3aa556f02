// Reader of the ZIP archives that mod packages travel in (".snesmod"). It
// handles exactly what a package needs: archives in one part, stored or
// deflated entries, no encryption, no ZIP64 (refused as such), names that stay inside the
// destination, at most ZIP_MAX_ENTRIES entries and ZIP_MAX_BYTES bytes in the
// archive and in its expanded contents. Failures come back as false with one
// short message in `error`, which is left untouched on success.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t ZIP_MAX_ENTRIES = 4096;
constexpr uint64_t ZIP_MAX_BYTES = 0x10000000;  // 256 MiB
constexpr size_t ZIP_MAX_NAME_LENGTH = 512;

struct ZipEntry {
  std::string name;  // every '\' folded to '/'; a directory keeps its final '/'
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_header_offset = 0;
  uint16_t made_by = 0;               // high byte: the system that wrote the entry (3 Unix)
  uint32_t external_attributes = 0;   // for Unix writers the file mode in the high 16 bits
  bool is_directory = false;
};

// Bounds a reader enforces; the defaults are those of mod packages.
struct ZipLimits {
  size_t max_entries = ZIP_MAX_ENTRIES;
  uint64_t max_expanded_bytes = ZIP_MAX_BYTES;
};

// The Unix file type an entry claims (S_IFLNK, S_IFREG...), 0 when its writer
// recorded none.
uint32_t zip_entry_unix_type(const ZipEntry &entry);
// The Unix permission bits an entry claims, 0 when its writer recorded none.
uint32_t zip_entry_unix_mode(const ZipEntry &entry);

// Reads a file whole in binary mode, at most `cap` bytes; a folder, a FIFO or
// a device is refused without blocking.
bool mod_read_file(const std::filesystem::path &path, std::vector<uint8_t> &bytes, std::string &error,
                   uint64_t cap = ZIP_MAX_BYTES);

// Finds the end record, walks the central directory and appends the accepted
// entries to `entries`, in directory order. The directory is read as the end
// record declares it: on disk 0 with every entry counted there, its records
// filling the declared size from the declared offset, exactly as many as
// counted, before the end record. Two entries that name one file or
// folder once normalised ("a/b", "a//b", "a\\b", "./a/b", a folder "a/b/")
// refuse the archive. Each file entry's local header must be there with the
// central directory's name byte for byte, its method, flags (bar the data
// descriptor's bit 3), CRC-32 and sizes (which bit 3 lets it leave at 0),
// and its data inside the archive; no two entries (nor an entry and the
// central directory, the end record or its comment) may share bytes. A name
// holding a NUL byte is shown up to it, with a word that it holds one.
bool zip_read_central_directory(std::span<const uint8_t> archive, std::vector<ZipEntry> &entries,
                                std::string &error);
bool zip_read_central_directory(std::span<const uint8_t> archive, std::vector<ZipEntry> &entries,
                                std::string &error, const ZipLimits &limits);

// The contents of one file entry, checked against its CRC-32. `data` points
// into the archive (stored) or into `scratch` (deflated).
bool zip_entry_data(std::span<const uint8_t> archive, const ZipEntry &entry, std::vector<uint8_t> &scratch,
                    std::span<const uint8_t> &data, std::string &error);

// True when an entry name may be written below a destination folder on any
// system: 1 to 512 bytes, not absolute, no drive or stream (':'), none of
// * ? < > | " and no control bytes, no element that is empty, "..", a
// reserved device name (COM1 and COM¹ alike) or one ending in a dot or a
// blank (single-dot elements are dropped), and nothing that climbs out of
// the destination once normalised.
bool zip_path_is_safe(std::string_view name);

// Creates `destination` (with its parents) and writes every entry below it.
// The destination itself must be a folder, not a link to one; each folder on
// an entry's way is opened from the one before without following a link
// (made when missing), and each file is created fresh (never opened where
// something already stands) with its data streamed from the archive, so
// memory stays at a window whatever the entry's size; its CRC-32 is checked
// as it is written, and a file that fails is removed. At most two
// descriptors are open at a time. Files written before a failure remain.
bool zip_extract_entries(std::span<const uint8_t> archive, const std::vector<ZipEntry> &entries,
                         const std::filesystem::path &destination, std::string &error);
