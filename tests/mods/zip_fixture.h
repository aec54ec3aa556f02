// Test helpers for package archives: a byte-exact ZIP writer for crafted
// (often broken) archives, Python's zipfile as the independent writer of
// well-formed ones, and small file-system helpers.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/digest.h"

namespace zipfix {

namespace fs = std::filesystem;

inline void put16(std::vector<uint8_t> &v, uint32_t x) {
  v.push_back((uint8_t)x);
  v.push_back((uint8_t)(x >> 8));
}
inline void put32(std::vector<uint8_t> &v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}
inline void set16(std::vector<uint8_t> &v, size_t at, uint32_t x) {
  v[at] = (uint8_t)x;
  v[at + 1] = (uint8_t)(x >> 8);
}
inline void set32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
  set16(v, at, x & 0xFFFF);
  set16(v, at + 2, x >> 16);
}
inline std::vector<uint8_t> bytes_of(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// One entry as it will be written; the sizes and CRC default to those of a
// stored `payload`.
struct Entry {
  std::string name;
  std::vector<uint8_t> payload;  // bytes as they lie in the archive
  uint16_t method = 0;
  uint16_t flags = 0;
  std::optional<uint32_t> crc, compressed_size, uncompressed_size;
  std::vector<uint8_t> local_extra, central_extra, comment;
  bool data_descriptor = false;  // flag bit 3: zero sizes in the local header, a descriptor after the data
};

inline Entry stored(const std::string &name, const std::string &data) {
  Entry e;
  e.name = name;
  e.payload = bytes_of(data);
  return e;
}

struct Built {
  std::vector<uint8_t> bytes;
  std::vector<size_t> local_offsets, central_offsets;
  size_t end_offset = 0;
};

inline Built build(const std::vector<Entry> &entries, const std::vector<uint8_t> &archive_comment = {}) {
  Built out;
  std::vector<uint8_t> &v = out.bytes;
  std::vector<uint32_t> crcs;
  for (const Entry &e : entries) {
    uint32_t crc = e.crc.value_or(digest_crc32(e.payload.data(), e.payload.size()));
    uint32_t csize = e.compressed_size.value_or((uint32_t)e.payload.size());
    uint32_t usize = e.uncompressed_size.value_or((uint32_t)e.payload.size());
    crcs.push_back(crc);
    out.local_offsets.push_back(v.size());
    put32(v, 0x04034B50);
    put16(v, 20);
    put16(v, e.flags | (e.data_descriptor ? 8 : 0));
    put16(v, e.method);
    put32(v, 0);  // time and date
    put32(v, e.data_descriptor ? 0 : crc);
    put32(v, e.data_descriptor ? 0 : csize);
    put32(v, e.data_descriptor ? 0 : usize);
    put16(v, (uint32_t)e.name.size());
    put16(v, (uint32_t)e.local_extra.size());
    v.insert(v.end(), e.name.begin(), e.name.end());
    v.insert(v.end(), e.local_extra.begin(), e.local_extra.end());
    v.insert(v.end(), e.payload.begin(), e.payload.end());
    if (e.data_descriptor) {
      put32(v, 0x08074B50);
      put32(v, crc);
      put32(v, csize);
      put32(v, usize);
    }
  }
  size_t directory = v.size();
  for (size_t i = 0; i < entries.size(); i++) {
    const Entry &e = entries[i];
    out.central_offsets.push_back(v.size());
    put32(v, 0x02014B50);
    put16(v, 20);
    put16(v, 20);
    put16(v, e.flags | (e.data_descriptor ? 8 : 0));
    put16(v, e.method);
    put32(v, 0);
    put32(v, crcs[i]);
    put32(v, e.compressed_size.value_or((uint32_t)e.payload.size()));
    put32(v, e.uncompressed_size.value_or((uint32_t)e.payload.size()));
    put16(v, (uint32_t)e.name.size());
    put16(v, (uint32_t)e.central_extra.size());
    put16(v, (uint32_t)e.comment.size());
    put16(v, 0);
    put16(v, 0);
    put32(v, 0);
    put32(v, (uint32_t)out.local_offsets[i]);
    v.insert(v.end(), e.name.begin(), e.name.end());
    v.insert(v.end(), e.central_extra.begin(), e.central_extra.end());
    v.insert(v.end(), e.comment.begin(), e.comment.end());
  }
  out.end_offset = v.size();
  put32(v, 0x06054B50);
  put16(v, 0);
  put16(v, 0);
  put16(v, (uint32_t)entries.size());
  put16(v, (uint32_t)entries.size());
  put32(v, (uint32_t)(out.end_offset - directory));
  put32(v, (uint32_t)directory);
  put16(v, (uint32_t)archive_comment.size());
  v.insert(v.end(), archive_comment.begin(), archive_comment.end());
  return out;
}

inline bool write_bytes(const fs::path &path, const std::vector<uint8_t> &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
  return (bool)f;
}

inline std::vector<uint8_t> read_bytes(const fs::path &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::string read_text(const fs::path &path) {
  std::vector<uint8_t> b = read_bytes(path);
  return std::string(b.begin(), b.end());
}

// Every path below `root`, relative and sorted, folders marked with '/'.
inline std::vector<std::string> tree(const fs::path &root) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_directory()) rel += '/';
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A fresh empty folder for one test, removed when the object goes.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qm_mods_XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) path = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
};

inline bool python_available() {
  static const bool available = std::system("python3 -c 'import zipfile, zlib' >/dev/null 2>&1") == 0;
  return available;
}

// Runs a Python program with `out` as its only argument; true on exit 0.
inline bool run_python(const std::string &program, const fs::path &out) {
  TempDir scratch;
  fs::path script = scratch.path / "make.py";
  {
    std::ofstream f(script);
    f << program;
  }
  std::string cmd = "python3 '" + script.string() + "' '" + out.string() + "'";
  return std::system(cmd.c_str()) == 0;
}

// Runs `work` under an ordinary account, where permission bits bind: as it
// is when this process is one, otherwise in a child that gives up the
// superuser's rights (`folder` is handed to that account first). `work`
// gives "" or what went wrong.
inline void as_ordinary_account(const fs::path &folder, const std::function<std::string()> &work) {
  if (geteuid() != 0) {
    EXPECT_EQ(work(), "");
    return;
  }
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_EXIT(
      {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
          std::fprintf(stderr, "cannot leave the superuser account\n");
          std::_Exit(2);
        }
        const std::string what = work();
        std::fprintf(stderr, "%s\n", what.c_str());
        std::_Exit(what.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace zipfix

#define QM_REQUIRE_PYTHON()                                                     \
  if (!zipfix::python_available()) {                                           \
    GTEST_SKIP() << "python3 with zipfile and zlib is needed to write the test " \
                    "archives";                                                 \
  }
