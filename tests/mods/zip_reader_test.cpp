#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "mods/zip_reader.h"
#include "mods/zip_fixture.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using zipfix::Built;
using zipfix::Entry;

namespace {

std::string list_error(const std::vector<uint8_t> &bytes, std::vector<ZipEntry> *out = nullptr) {
  std::vector<ZipEntry> entries;
  std::string error = "untouched";
  bool ok = zip_read_central_directory(bytes, entries, error);
  if (out) *out = entries;
  if (ok) return error == "untouched" ? "" : "ok but error set: " + error;
  return error;
}

std::vector<uint8_t> end_record(uint32_t count, uint32_t size, uint32_t offset, uint32_t comment_length = 0) {
  std::vector<uint8_t> v;
  zipfix::put32(v, 0x06054B50);
  zipfix::put32(v, 0);
  zipfix::put16(v, count);
  zipfix::put16(v, count);
  zipfix::put32(v, size);
  zipfix::put32(v, offset);
  zipfix::put16(v, comment_length);
  return v;
}

struct Extracted {
  bool ok;
  std::string error;
  std::vector<std::string> tree;
};

Extracted extract(const std::vector<uint8_t> &bytes, const fs::path &dest) {
  std::vector<ZipEntry> entries;
  std::string error = "untouched";
  Extracted r{};
  if (!zip_read_central_directory(bytes, entries, error)) return {false, "listing: " + error, {}};
  r.ok = zip_extract_entries(bytes, entries, dest, error);
  r.error = r.ok ? (error == "untouched" ? "" : error) : error;
  r.tree = zipfix::tree(dest);
  return r;
}


}  // namespace

TEST(ZipList, EndRecordSearch) {
  EXPECT_EQ(list_error(std::vector<uint8_t>(21, 0)), "not a ZIP archive");
  EXPECT_EQ(list_error(std::vector<uint8_t>(22, 0)), "ZIP end record is missing");
  std::vector<ZipEntry> entries;
  EXPECT_EQ(list_error(end_record(0, 0, 0), &entries), "");
  EXPECT_TRUE(entries.empty());

  // A comment of the largest size still lets the record be found.
  Built one = zipfix::build({zipfix::stored("a.txt", "abc")}, std::vector<uint8_t>(65535, 'c'));
  EXPECT_EQ(list_error(one.bytes, &entries), "");
  ASSERT_EQ(entries.size(), 1u);

  // A record starting 65,558 bytes before the end is outside the window;
  // 65,557 is its far edge.
  for (size_t tail : {size_t(65557 - 22), size_t(65558 - 22)}) {
    std::vector<uint8_t> v = end_record(0, 0, 0);
    v.resize(v.size() + tail, 'x');
    EXPECT_EQ(list_error(v), tail == 65557 - 22 ? "" : "ZIP end record is missing") << tail;
  }

  // Of two records, the one nearer the end wins: here a second, empty one
  // hidden in the comment of the first.
  std::vector<uint8_t> fake = end_record(0, 0, 0);
  fake.resize(40, 'y');
  Built two = zipfix::build({zipfix::stored("a.txt", "abc")}, fake);
  EXPECT_EQ(list_error(two.bytes, &entries), "");
  EXPECT_TRUE(entries.empty());
  // A signature inside the last 21 bytes is never looked at.
  std::vector<uint8_t> late = {'n', 'o', 't', 'e', ' ', 'P', 'K', 5, 6, ' ', 't', 'a', 'i', 'l'};
  Built three = zipfix::build({zipfix::stored("a.txt", "abc")}, late);
  EXPECT_EQ(list_error(three.bytes, &entries), "");
  EXPECT_EQ(entries.size(), 1u);
}

TEST(ZipList, EntryLimits) {
  std::vector<Entry> many;
  for (int i = 0; i < 4096; i++) many.push_back(zipfix::stored("f" + std::to_string(i), ""));
  Built b = zipfix::build(many);
  std::vector<ZipEntry> entries;
  EXPECT_EQ(list_error(b.bytes, &entries), "");
  EXPECT_EQ(entries.size(), 4096u);
  zipfix::set16(b.bytes, b.end_offset + 8, 4097);
  zipfix::set16(b.bytes, b.end_offset + 10, 4097);
  EXPECT_EQ(list_error(b.bytes), "ZIP archive has too many entries: 4097 (the limit is 4096)");
  // A reader with its own limit names that one.
  std::vector<ZipEntry> few;
  std::string why;
  ZipLimits small;
  small.max_entries = 10;
  EXPECT_FALSE(zip_read_central_directory(zipfix::build(std::vector<Entry>(many.begin(), many.begin() + 11)).bytes,
                                          few, why, small));
  EXPECT_EQ(why, "ZIP archive has too many entries: 11 (the limit is 10)");

  // 65,535 entries, counted as such: the limit's own message, not ZIP64's
  // (a ZIP64 writer leaves its locator before the end record).
  for (int i = 4096; i < 65535; i++) many.push_back(zipfix::stored("f" + std::to_string(i), ""));
  EXPECT_EQ(list_error(zipfix::build(many).bytes), "ZIP archive has too many entries: 65535 (the limit is 4096)");

  // Expanded sizes adding up to exactly 256 MiB are accepted, one more byte
  // is not (the listing looks at the recorded sizes only).
  for (uint32_t last : {0x08000000u, 0x08000001u}) {
    Entry a = zipfix::stored("a", ""), c = zipfix::stored("c", "");
    a.uncompressed_size = 0x08000000u;
    c.uncompressed_size = last;
    EXPECT_EQ(list_error(zipfix::build({a, c}).bytes),
              last == 0x08000000u ? "" : "expanded archive exceeds the size limit");
  }
}

TEST(ZipList, RefusalsTable) {
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  std::vector<Case> cases;
  auto base = [] { return zipfix::build({zipfix::stored("a.txt", "abc"), zipfix::stored("b.txt", "de")}); };

  {
    Built b = base();
    zipfix::set32(b.bytes, b.end_offset + 16, (uint32_t)b.bytes.size());  // offset past the end
    cases.push_back({"directory offset past the end", b.bytes, "ZIP central directory is invalid"});
  }
  {
    Built b = base();
    zipfix::set32(b.bytes, b.end_offset + 12, 0x7FFFFFFFu);  // directory size past the end
    cases.push_back({"directory size past the end", b.bytes, "ZIP central directory is invalid"});
  }
  // ZIP64 is named as such, whichever of its marks the archive carries (an
  // entry count of 65,535 alone is not one of them: see EntryLimits).
  {
    Built b = base();
    zipfix::set16(b.bytes, b.end_offset + 8, 0xFFFF);  // entry-count escapes
    zipfix::set16(b.bytes, b.end_offset + 10, 0xFFFF);
    zipfix::set32(b.bytes, b.end_offset + 16, 0xFFFFFFFFu);
    cases.push_back({"zip64 count and offset escapes", b.bytes, "ZIP64 archives are not supported"});
  }
  {
    Built b = base();
    zipfix::set32(b.bytes, b.end_offset + 16, 0xFFFFFFFFu);  // offset escape
    cases.push_back({"zip64 offset escape", b.bytes, "ZIP64 archives are not supported"});
  }
  {
    Built b = base();
    zipfix::set32(b.bytes, b.end_offset + 12, 0xFFFFFFFFu);  // directory size escape
    cases.push_back({"zip64 directory size escape", b.bytes, "ZIP64 archives are not supported"});
  }
  for (size_t field : {20, 24, 42}) {
    Built b = base();
    zipfix::set32(b.bytes, b.central_offsets[1] + field, 0xFFFFFFFFu);  // entry size or offset escape
    cases.push_back({"zip64 entry escape", b.bytes, "ZIP64 archives are not supported"});
  }
  {
    // A ZIP64 end record and its locator before the classic end record, as
    // ZIP64 writers leave them (with nothing overflowed in the classic one).
    Built b = base();
    std::vector<uint8_t> zip64;
    zipfix::put32(zip64, 0x06064B50);
    for (int i = 0; i < 52; i++) zip64.push_back(0);
    zipfix::put32(zip64, 0x07064B50);
    zipfix::put32(zip64, 0);
    zipfix::put32(zip64, (uint32_t)b.end_offset);
    zipfix::put32(zip64, 0);
    zipfix::put32(zip64, 1);
    b.bytes.insert(b.bytes.begin() + (long)b.end_offset, zip64.begin(), zip64.end());
    cases.push_back({"zip64 locator", b.bytes, "ZIP64 archives are not supported"});
    // With the count escaped beside it.
    const size_t end = b.end_offset + zip64.size();
    zipfix::set16(b.bytes, end + 8, 0xFFFF);
    zipfix::set16(b.bytes, end + 10, 0xFFFF);
    cases.push_back({"zip64 locator and count escape", b.bytes, "ZIP64 archives are not supported"});
  }
  {
    // Offset plus size wraps around in 32 bits.
    Built b = base();
    zipfix::set32(b.bytes, b.end_offset + 16, 0xFFFFFFF0u);
    zipfix::set32(b.bytes, b.end_offset + 12, 0x20);
    cases.push_back({"directory bounds wrap", b.bytes, "ZIP central directory is invalid"});
  }
  {
    Built b = base();
    zipfix::set32(b.bytes, b.central_offsets[1], 0x02014B51);
    cases.push_back({"bad central signature", b.bytes, "ZIP entry record is invalid"});
  }
  {
    Built b = base();
    zipfix::set16(b.bytes, b.end_offset + 8, 3);  // the third "record" is the end record
    zipfix::set16(b.bytes, b.end_offset + 10, 3);
    cases.push_back({"count beyond the records", b.bytes, "ZIP entry record is invalid"});
  }
  {
    // One entry claimed, its 46 fixed bytes would run past the end.
    std::vector<uint8_t> v(30, 0);
    std::vector<uint8_t> end = end_record(1, 0, 20);
    v.insert(v.end(), end.begin(), end.end());
    cases.push_back({"record cut off", v, "ZIP entry record is invalid"});
  }
  {
    Entry e = zipfix::stored("a.txt", "abc");
    e.flags = 1;
    e.method = 99;
    cases.push_back({"encrypted (before method)", zipfix::build({e}).bytes, "encrypted ZIP entries are not supported"});
  }
  for (uint16_t method : {1, 9, 12, 14, 93, 99}) {
    Entry e = zipfix::stored("a.txt", "abc");
    e.method = method;
    cases.push_back({"method", zipfix::build({e}).bytes, "ZIP compression method is not supported"});
  }
  for (size_t field : {28, 30, 32}) {
    Built b = zipfix::build({zipfix::stored("a.txt", "abc")});
    zipfix::set16(b.bytes, b.central_offsets[0] + field, 0xFFFF);
    cases.push_back({"name/extra/comment length", b.bytes, "ZIP entry name is truncated"});
  }
  for (const char *name : {"/a", "C:a", "../a", "a/../../b", "a/..", ".", "\\a", "", "a:b", "con.txt", "a./b",
                           "a /b", "dir//"}) {
    std::string folded = name;
    std::replace(folded.begin(), folded.end(), '\\', '/');
    cases.push_back({name, zipfix::build({zipfix::stored(name, "x")}).bytes, "unsafe ZIP path: " + folded});
  }
  // The message shows the folded name.
  cases.push_back({"folded", zipfix::build({zipfix::stored("a\\..\\..\\b", "x")}).bytes, "unsafe ZIP path: a/../../b"});

  for (const Case &c : cases) EXPECT_EQ(list_error(c.bytes), c.message) << c.what;
}

// Two entries that land on one path refuse the archive, however the second
// spells it; the message names the second as it stands folded.
TEST(ZipList, DuplicateNames) {
  struct Case {
    std::vector<const char *> names;
    std::string message;  // "" when the archive lists
  };
  const Case cases[] = {
      {{"a.txt", "a.txt"}, "duplicate ZIP entry name: a.txt"},
      {{"manifest.toml", "data/x", "manifest.toml"}, "duplicate ZIP entry name: manifest.toml"},
      {{"manifest.toml", "./manifest.toml"}, "duplicate ZIP entry name: ./manifest.toml"},
      {{"a/b", "a//b"}, "duplicate ZIP entry name: a//b"},
      {{"a/b", "a\\b"}, "duplicate ZIP entry name: a/b"},
      {{"a/b", "a/./b"}, "duplicate ZIP entry name: a/./b"},
      {{"a/b", "a/c/../b"}, "duplicate ZIP entry name: a/c/../b"},
      {{"d/", "d"}, "duplicate ZIP entry name: d"},
      {{"d", "d/"}, "duplicate ZIP entry name: d/"},
      {{"d/", "./d/"}, "duplicate ZIP entry name: ./d/"},
      // Different paths: a folder and what is in it, names that differ in
      // case or by a character.
      {{"d/", "d/a", "d/a.txt", "D/a", "d/A"}, ""},
  };
  for (const Case &c : cases) {
    std::vector<Entry> entries;
    for (const char *n : c.names) entries.push_back(zipfix::stored(n, std::string(n).back() == '/' ? "" : "x"));
    std::vector<ZipEntry> listed;
    EXPECT_EQ(list_error(zipfix::build(entries).bytes, &listed), c.message) << c.names.back();
    if (c.message.empty()) {
      EXPECT_EQ(listed.size(), c.names.size());
    }
  }
}

// Each file entry's local header is read by the listing: it must be there,
// name the entry as the central directory does, and hold its data inside the
// archive, and no two entries may share bytes. Refused archives list nothing
// for the extraction to write.
TEST(ZipList, LocalEntryRefusals) {
  struct Case {
    const char *what;
    Built built;
    std::string message;
  };
  std::vector<Case> cases;
  auto two = [](Entry second) { return zipfix::build({zipfix::stored("first.txt", "1"), second}); };
  {
    Built b = two(zipfix::stored("b.txt", "abc"));
    zipfix::set32(b.bytes, b.local_offsets[1], 0x04034B51);
    cases.push_back({"local signature", b, "ZIP local entry is invalid"});
  }
  {
    Built b = two(zipfix::stored("b.txt", "abc"));
    zipfix::set32(b.bytes, b.central_offsets[1] + 42, (uint32_t)b.bytes.size() - 29);
    cases.push_back({"local header cut off", b, "ZIP local entry is invalid"});
  }
  {
    Built b = two(zipfix::stored("b.txt", "abc"));
    zipfix::set32(b.bytes, b.central_offsets[1] + 42, 0xFFFFFFF0u);  // wraps in 32 bits
    cases.push_back({"local header offset wraps", b, "ZIP local entry is invalid"});
  }
  {
    Entry e = zipfix::stored("b.txt", "abc");
    e.compressed_size = 0xFFFFFFF0u;  // payload end wraps in 32 bits
    e.uncompressed_size = 3;
    cases.push_back({"payload size wraps", two(e), "ZIP entry payload is invalid"});
  }
  {
    Built b = two(zipfix::stored("b.txt", "abc"));
    zipfix::set16(b.bytes, b.local_offsets[1] + 28, 0xFFFF);  // local extra runs the data off the end
    cases.push_back({"payload past the end", b, "ZIP entry payload is invalid"});
  }
  {
    // The same length, other bytes.
    Built b = two(zipfix::stored("b.txt", "abc"));
    b.bytes[b.local_offsets[1] + 30] = 'c';
    cases.push_back({"local name differs", b, "ZIP local entry name differs from the central directory's: b.txt"});
  }
  {
    // A local name one byte shorter: the data then starts a byte early.
    Built b = two(zipfix::stored("b.txt", "abc"));
    zipfix::set16(b.bytes, b.local_offsets[1] + 26, 4);
    cases.push_back({"local name shorter", b, "ZIP local entry name differs from the central directory's: b.txt"});
  }
  {
    // The central directory folds '\\' but the comparison is of the bytes.
    Built b = two(zipfix::stored("d\\b.txt", "abc"));
    b.bytes[b.local_offsets[1] + 31] = '/';
    cases.push_back({"local name with the other separator", b,
                     "ZIP local entry name differs from the central directory's: d/b.txt"});
  }
  {
    // A hundred records pointing at one body, as a bomb would.
    std::vector<Entry> many = {zipfix::stored("body.bin", std::string(1000, 'x'))};
    for (int i = 1; i < 100; i++) many.push_back(zipfix::stored("copy" + std::to_string(i), std::string(1000, 'x')));
    Built b = zipfix::build(many);
    for (int i = 1; i < 100; i++) zipfix::set32(b.bytes, b.central_offsets[i] + 42, (uint32_t)b.local_offsets[0]);
    cases.push_back({"records at one body", b, "ZIP entries overlap: body.bin and copy1"});
  }
  {
    // A second entry whose local header and data lie inside the first
    // one's data, names and CRCs all in order.
    Built inner = zipfix::build({zipfix::stored("b.txt", "inner")});
    std::vector<uint8_t> hidden(inner.bytes.begin(), inner.bytes.begin() + (long)inner.central_offsets[0]);
    Entry outer;
    outer.name = "a.txt";
    outer.payload = hidden;
    outer.payload.insert(outer.payload.end(), {'t', 'a', 'i', 'l'});
    Entry b_entry = zipfix::stored("b.txt", "inner");
    Built b = zipfix::build({outer, b_entry});
    const uint32_t inside = (uint32_t)(b.local_offsets[0] + 30 + 5);
    zipfix::set32(b.bytes, b.central_offsets[1] + 42, inside);
    cases.push_back({"entry inside another", b, "ZIP entries overlap: a.txt and b.txt"});
    // Listed the other way round the message is the same.
    Built swapped = zipfix::build({b_entry, outer});
    zipfix::set32(swapped.bytes, swapped.central_offsets[0] + 42, (uint32_t)(swapped.local_offsets[1] + 35));
    cases.push_back({"entry inside a later one", swapped, "ZIP entries overlap: b.txt and a.txt"});
  }
  {
    // The first entry's data is said to run on into the second's header.
    Entry e = zipfix::stored("first.txt", "1");
    e.compressed_size = e.uncompressed_size = 2;
    Built b = zipfix::build({e, zipfix::stored("b.txt", "abc")});
    cases.push_back({"data runs into the next header", b, "ZIP entries overlap: first.txt and b.txt"});
  }
  {
    // The last entry's data is said to run on into the central directory.
    Entry e = zipfix::stored("b.txt", "abc");
    e.compressed_size = e.uncompressed_size = 4;
    cases.push_back({"data runs into the directory", two(e), "ZIP entry overlaps the central directory: b.txt"});
  }
  {
    // A NUL cuts what a message would show: the name is shown up to it.
    cases.push_back({"NUL in a file name", zipfix::build({zipfix::stored(std::string("ab\0cd", 5), "x")}),
                     "unsafe ZIP path: ab (the name holds a NUL byte)"});
    cases.push_back({"NUL in a folder name", zipfix::build({zipfix::stored(std::string("d\0/x/", 5), "")}),
                     "unsafe ZIP path: d (the name holds a NUL byte)"});
    cases.push_back({"NUL first", zipfix::build({zipfix::stored(std::string("\0", 1), "x")}),
                     "unsafe ZIP path:  (the name holds a NUL byte)"});
  }
  for (const Case &c : cases) {
    std::vector<ZipEntry> entries;
    EXPECT_EQ(list_error(c.built.bytes, &entries), c.message) << c.what;
    zipfix::TempDir tmp;
    Extracted r = extract(c.built.bytes, tmp.path / "dest");
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_TRUE(r.tree.empty()) << c.what;
  }

  // Entries that only touch, a directory entry's header pointed at a file's,
  // and a data descriptor after the data all list.
  Entry descriptor = zipfix::stored("dd.txt", "after");
  descriptor.data_descriptor = true;
  Built fine = zipfix::build({zipfix::stored("a", ""), zipfix::stored("b", "1"), descriptor, zipfix::stored("d/", "")});
  zipfix::set32(fine.bytes, fine.central_offsets[3] + 42, (uint32_t)fine.local_offsets[1]);
  EXPECT_EQ(list_error(fine.bytes), "");
}

// The central directory is read as its end record declares it: one part,
// the records filling the declared size, as many as counted; no entry in
// the end record or its comment.
TEST(ZipList, DirectoryAsItsEndRecordDeclares) {
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  std::vector<Case> cases;
  auto base = [] { return zipfix::build({zipfix::stored("a.txt", "abc"), zipfix::stored("b.txt", "de")}); };
  // One part only: this disk, the directory's disk, and "entries on this
  // disk" against the total; a central record's own disk.
  for (size_t field : {4, 6}) {
    Built b = base();
    zipfix::set16(b.bytes, b.end_offset + field, 1);
    cases.push_back({"disk number", b.bytes, "ZIP archives in several parts are not supported"});
  }
  {
    Built b = base();
    zipfix::set16(b.bytes, b.end_offset + 8, 1);
    cases.push_back({"entries on this disk below the total", b.bytes, "ZIP archives in several parts are not supported"});
  }
  {
    Built b = base();
    zipfix::set16(b.bytes, b.central_offsets[1] + 34, 1);
    cases.push_back({"record on another disk", b.bytes, "ZIP archives in several parts are not supported"});
  }
  {
    // The second record's comment holds its entry's local header and data,
    // inside the directory: refused with the size told as it is...
    Built plain = base();
    Entry second = zipfix::stored("b.txt", "de");
    second.comment.assign(plain.bytes.begin() + (long)plain.local_offsets[1],
                          plain.bytes.begin() + (long)plain.central_offsets[0]);
    Built b = zipfix::build({zipfix::stored("a.txt", "abc"), second});
    zipfix::set32(b.bytes, b.central_offsets[1] + 42, (uint32_t)(b.central_offsets[1] + 46 + 5));
    cases.push_back({"entry inside the directory", b.bytes, "ZIP entry overlaps the central directory: b.txt"});
    // ...and with the end record's size stopping at the first record.
    zipfix::set32(b.bytes, b.end_offset + 12, (uint32_t)(b.central_offsets[1] - b.central_offsets[0]));
    cases.push_back({"size understated", b.bytes,
                     "ZIP central directory is too small for the entries its end record counts (2)"});
    // A size that stops inside a record's fixed part.
    zipfix::set32(b.bytes, b.end_offset + 12, (uint32_t)(b.central_offsets[1] - b.central_offsets[0] + 20));
    cases.push_back({"size ends in a record", b.bytes, "ZIP entry record runs past the central directory's declared size"});
  }
  {
    // An entry's local header and data in the archive comment.
    Built plain = base();
    std::vector<uint8_t> comment(plain.bytes.begin() + (long)plain.local_offsets[1],
                                 plain.bytes.begin() + (long)plain.central_offsets[0]);
    Built b = zipfix::build({zipfix::stored("a.txt", "abc"), zipfix::stored("b.txt", "de")}, comment);
    zipfix::set32(b.bytes, b.central_offsets[1] + 42, (uint32_t)(b.end_offset + 22));
    cases.push_back({"entry in the archive comment", b.bytes, "ZIP entry overlaps the end record: b.txt"});
  }
  {
    // 5,000 records counted as 10.
    std::vector<Entry> many;
    for (int i = 0; i < 5000; i++) many.push_back(zipfix::stored("f" + std::to_string(i), "x"));
    Built b = zipfix::build(many);
    zipfix::set16(b.bytes, b.end_offset + 8, 10);
    zipfix::set16(b.bytes, b.end_offset + 10, 10);
    cases.push_back({"more records than counted", b.bytes,
                     "ZIP central directory holds more entries than its end record counts (10)"});
  }
  {
    // The size overstated by bytes that are no record.
    Built plain = base();
    std::vector<uint8_t> v(plain.bytes.begin(), plain.bytes.begin() + (long)plain.end_offset);
    v.resize(v.size() + 12, 0);
    const std::vector<uint8_t> end = end_record(2, (uint32_t)(v.size() - plain.central_offsets[0]),
                                                (uint32_t)plain.central_offsets[0]);
    v.insert(v.end(), end.begin(), end.end());
    cases.push_back({"bytes past the last record", v, "ZIP central directory holds bytes past its last entry"});
  }
  {
    // More counted than the declared size holds, with room after it.
    Built b = zipfix::build({zipfix::stored("a.txt", "abc"), zipfix::stored("b.txt", "de")},
                            std::vector<uint8_t>(100, 'c'));
    zipfix::set16(b.bytes, b.end_offset + 8, 3);
    zipfix::set16(b.bytes, b.end_offset + 10, 3);
    cases.push_back({"fewer records than counted", b.bytes,
                     "ZIP central directory is too small for the entries its end record counts (3)"});
  }
  {
    Built b = base();
    zipfix::set32(b.bytes, b.end_offset + 12, (uint32_t)(b.end_offset - b.central_offsets[0] + 1));
    cases.push_back({"directory into the end record", b.bytes, "ZIP central directory overlaps the end record"});
  }
  for (const Case &c : cases) {
    EXPECT_EQ(list_error(c.bytes), c.message) << c.what;
    zipfix::TempDir tmp;
    Extracted r = extract(c.bytes, tmp.path / "dest");
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_TRUE(r.tree.empty()) << c.what;
  }
}

// A file entry's local header says what its central record says: method,
// flags bar bit 3, CRC-32 and sizes; with bit 3 it may leave the CRC-32 and
// sizes at 0, and a ZIP64 extra field may give sizes it escapes.
TEST(ZipList, LocalHeaderAgreesWithItsCentralRecord) {
  struct Case {
    const char *what;
    std::function<void(Built &)> change;  // of the second entry's local header
    std::string message;                  // "" when the archive lists
    bool descriptor = false;              // the second entry with bit 3 and zeros in its local header
  };
  auto zip64_extra = [](uint64_t uncompressed, uint64_t compressed) {
    std::vector<uint8_t> v;
    zipfix::put16(v, 1);
    zipfix::put16(v, 16);
    for (uint64_t x : {uncompressed, compressed}) {
      zipfix::put32(v, (uint32_t)x);
      zipfix::put32(v, (uint32_t)(x >> 32));
    }
    return v;
  };
  const std::string differs = " differs from the central directory's: b.txt";
  const std::string sizes = "ZIP local entry sizes differ from the central directory's: b.txt";
  const Case cases[] = {
      {"as written", [](Built &) {}, ""},
      {"deflated for a stored entry", [](Built &b) { zipfix::set16(b.bytes, b.local_offsets[1] + 8, 8); },
       "ZIP local entry method" + differs},
      {"encrypted in the local header only", [](Built &b) { zipfix::set16(b.bytes, b.local_offsets[1] + 6, 1); },
       "ZIP local entry flags differ from the central directory's: b.txt"},
      {"UTF-8 name flag in the local header only", [](Built &b) { zipfix::set16(b.bytes, b.local_offsets[1] + 6, 0x800); },
       "ZIP local entry flags differ from the central directory's: b.txt"},
      {"bit 3 in the local header only, values given", [](Built &b) { zipfix::set16(b.bytes, b.local_offsets[1] + 6, 8); },
       ""},
      {"CRC-32", [](Built &b) { zipfix::set32(b.bytes, b.local_offsets[1] + 14, 0x12345678); },
       "ZIP local entry CRC-32" + differs},
      {"4 GiB less a byte", [](Built &b) { zipfix::set32(b.bytes, b.local_offsets[1] + 22, 0xFFFFFFFE); }, sizes},
      {"compressed size", [](Built &b) { zipfix::set32(b.bytes, b.local_offsets[1] + 18, 3); }, sizes},
      {"zeros without bit 3", [](Built &b) {
         for (size_t f : {14, 18, 22}) zipfix::set32(b.bytes, b.local_offsets[1] + f, 0);
       }, "ZIP local entry CRC-32" + differs},
      {"ZIP64 escapes with no extra field", [](Built &b) {
         zipfix::set32(b.bytes, b.local_offsets[1] + 18, 0xFFFFFFFF);
         zipfix::set32(b.bytes, b.local_offsets[1] + 22, 0xFFFFFFFF);
       }, sizes},
      {"bit 3 with zeros", [](Built &) {}, "", true},
      {"bit 3 with the CRC-32 given", [](Built &b) { zipfix::set32(b.bytes, b.local_offsets[1] + 14, digest_crc32("de", 2)); },
       "", true},
      {"bit 3 with another size", [](Built &b) { zipfix::set32(b.bytes, b.local_offsets[1] + 22, 3); }, sizes, true},
      {"bit 3 with another CRC-32", [](Built &b) { zipfix::set32(b.bytes, b.local_offsets[1] + 14, 1); },
       "ZIP local entry CRC-32" + differs, true},
  };
  for (const Case &c : cases) {
    Entry second = zipfix::stored("b.txt", "de");
    second.data_descriptor = c.descriptor;
    Built b = zipfix::build({zipfix::stored("a.txt", "abc"), second});
    c.change(b);
    EXPECT_EQ(list_error(b.bytes), c.message) << c.what;
    zipfix::TempDir tmp;
    Extracted r = extract(b.bytes, tmp.path / "dest");
    EXPECT_EQ(r.ok, c.message.empty()) << c.what << ": " << r.error;
    if (!c.message.empty()) { EXPECT_TRUE(r.tree.empty()) << c.what; }
  }

  // ZIP64 sizes in the local header's extra field, as ZIP64 writers leave
  // them for small entries: those that match list, others do not.
  const struct {
    const char *what;
    uint64_t uncompressed, compressed;
    std::string message;
  } zip64[] = {{"matching", 2, 2, ""},
               {"claiming 4 GiB", 0x100000000ull, 2, sizes},
               {"compressed differs", 2, 0x100000002ull, sizes}};
  for (const auto &z : zip64) {
    Entry second = zipfix::stored("b.txt", "de");
    second.local_extra = {0x99, 0x99, 1, 0, 0};  // another extra field before it
    const std::vector<uint8_t> e = zip64_extra(z.uncompressed, z.compressed);
    second.local_extra.insert(second.local_extra.end(), e.begin(), e.end());
    Built b = zipfix::build({zipfix::stored("a.txt", "abc"), second});
    zipfix::set32(b.bytes, b.local_offsets[1] + 18, 0xFFFFFFFF);
    zipfix::set32(b.bytes, b.local_offsets[1] + 22, 0xFFFFFFFF);
    EXPECT_EQ(list_error(b.bytes), z.message) << z.what;
    zipfix::TempDir tmp;
    Extracted r = extract(b.bytes, tmp.path / "dest");
    EXPECT_EQ(r.ok, z.message.empty()) << z.what << ": " << r.error;
    if (r.ok) { EXPECT_EQ(zipfix::read_text(tmp.path / "dest/b.txt"), "de"); }
  }
}

TEST(ZipList, FieldsAndFolding) {
  Entry dir = zipfix::stored("dir\\sub/", "");
  Entry file = zipfix::stored("dir\\file.bin", "hello");
  file.method = 8;
  file.payload.resize(77);  // the listing reads the sizes, it does not inflate
  file.uncompressed_size = 5;
  file.crc = 0x12345678;
  file.comment = zipfix::bytes_of("entry comment");
  file.central_extra = {1, 0, 0, 0};
  std::vector<ZipEntry> entries;
  Built b = zipfix::build({dir, file});
  ASSERT_EQ(list_error(b.bytes, &entries), "");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "dir/sub/");
  EXPECT_TRUE(entries[0].is_directory);
  EXPECT_EQ(entries[1].name, "dir/file.bin");
  EXPECT_FALSE(entries[1].is_directory);
  EXPECT_EQ(entries[1].method, 8);
  EXPECT_EQ(entries[1].crc32, 0x12345678u);
  EXPECT_EQ(entries[1].compressed_size, 77u);
  EXPECT_EQ(entries[1].uncompressed_size, 5u);
  EXPECT_EQ(entries[1].local_header_offset, b.local_offsets[1]);

  // Entries accepted before a failure stay appended.
  Built bad = zipfix::build({zipfix::stored("ok", "1"), zipfix::stored("../no", "2")});
  EXPECT_EQ(list_error(bad.bytes, &entries), "unsafe ZIP path: ../no");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "ok");
}

TEST(ZipPath, Rule) {
  const char *safe[] = {"a", "./a", "a/./b", "a/../b", "a//b", "dir/file.bin", "a.b/c-d_e", "x/.hidden",
                        "config", "com10", "lpt", "console.txt", "\xC3\xA9t\xC3\xA9.txt", "a/b/c/d/e",
                        "COM\xC2\xB9x", "COM\xC2\xB4", "LPT\xC2\xB9\xC2\xB9", "a'b", "a#b"};
  const char *unsafe[] = {"", "/a", "\\a", "C:a", "c:", "../x", "a/../../x", "a/..", ".", "..", "./", "a/",
                          "a//", "a/b/..", "a/.", "a:b", "a/b:c", "ads.txt:stream", "a\x01", "a\037b",
                          "a\x7f", "CON", "con", "nul.txt", "Aux.tar.gz", "COM1", "lpt9.bin", "prn ", "a/NUL/b",
                          "CONIN$", "name.", "name ", "dir./x", "dir /x", "CON /x", "a\\..\\..\\b",
                          // characters no common desktop file system takes in a name
                          "a*b", "a?b", "a<b", "a>b", "a|b", "a\"b", "dir/x*", "d?r/x",
                          // the ports with a superscript digit, as Windows reserves them
                          "COM\xC2\xB9", "com\xC2\xB2", "LPT\xC2\xB3.txt", "a/lpt\xC2\xB9/b"};
  for (const char *n : safe) EXPECT_TRUE(zip_path_is_safe(n)) << n;
  for (const char *n : unsafe) EXPECT_FALSE(zip_path_is_safe(n)) << n;
  EXPECT_FALSE(zip_path_is_safe(std::string_view("a\0b", 3)));
  EXPECT_TRUE(zip_path_is_safe(std::string(512, 'a')));
  EXPECT_FALSE(zip_path_is_safe(std::string(513, 'a')));
}

TEST(ZipExtract, WritesEntries) {
  zipfix::TempDir tmp;
  Entry dir = zipfix::stored("empty/", "");
  dir.crc = 0xDEADBEEF;               // never checked for a directory
  dir.compressed_size = 0x7FFFFFFF;   // nor its data
  Entry descriptor = zipfix::stored("dd.txt", "sizes after the data");
  descriptor.data_descriptor = true;
  Entry local_extra = zipfix::stored("x/y/z.txt", "deep");
  local_extra.local_extra = std::vector<uint8_t>(37, 0xAB);
  Entry link = zipfix::stored("link", "/etc/passwd");
  Built b = zipfix::build({dir, zipfix::stored("dir\\file.bin", "hello"), zipfix::stored("zero.bin", ""),
                           descriptor, local_extra, link});
  // The last entry claims to be a Unix symbolic link: written as a plain file.
  zipfix::set16(b.bytes, b.central_offsets[5] + 4, 3 << 8 | 20);
  zipfix::set32(b.bytes, b.central_offsets[5] + 38, 0xA1FFu << 16);
  // Point the directory entry's local header nowhere: it must not matter.
  zipfix::set32(b.bytes, b.central_offsets[0] + 42, 0xFFFFFFF0u);
  fs::path dest = tmp.path / "new" / "dest";
  Extracted r = extract(b.bytes, dest);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.tree, (std::vector<std::string>{"dd.txt", "dir/", "dir/file.bin", "empty/", "link", "x/", "x/y/",
                                              "x/y/z.txt", "zero.bin"}));
  EXPECT_FALSE(fs::is_symlink(dest / "link"));
  EXPECT_EQ(zipfix::read_text(dest / "link"), "/etc/passwd");
  EXPECT_EQ(zipfix::read_text(dest / "dir/file.bin"), "hello");
  EXPECT_EQ(zipfix::read_text(dest / "dd.txt"), "sizes after the data");
  EXPECT_EQ(zipfix::read_text(dest / "x/y/z.txt"), "deep");
  EXPECT_EQ(fs::file_size(dest / "zero.bin"), 0u);
}

// A 127-byte package whose deflated entry announces 256 MiB and holds three
// bytes: refused, having cost memory for what it held.
TEST(ZipExtract, AnnouncedSizeIsNotAllocated) {
  Entry e;
  e.name = "readme.txt";
  e.comment = {'!'};
  e.method = 8;
  e.payload = {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'};  // one stored final block of "abc"
  e.uncompressed_size = (uint32_t)ZIP_MAX_BYTES;
  Built b = zipfix::build({e});
  ASSERT_EQ(b.bytes.size(), 127u);
  std::vector<ZipEntry> entries;
  ASSERT_EQ(list_error(b.bytes, &entries), "");
  ASSERT_EQ(entries.size(), 1u);
  std::vector<uint8_t> scratch;
  std::span<const uint8_t> contents;
  std::string error;
  bool ok = true;
  const long growth =
      qmtest::peak_memory_growth_kib([&] { ok = zip_entry_data(b.bytes, entries[0], scratch, contents, error); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "cannot inflate ZIP entry: readme.txt");
  EXPECT_LT(scratch.capacity(), size_t(1) << 20);
  if (growth < 0) GTEST_SKIP() << "the system does not report peak memory: the verdict is checked, the bound is not";
  EXPECT_LT(growth, 4 * 1024) << growth << " KiB";
}

TEST(ZipExtract, FailuresTable) {
  struct Case {
    const char *what;
    Built built;
    std::string message;
    std::vector<std::string> tree;  // what is left in the destination
  };
  std::vector<Case> cases;
  auto two = [](Entry second) { return zipfix::build({zipfix::stored("first.txt", "1"), second}); };
  const std::vector<std::string> first_only = {"first.txt"};

  {
    Entry e = zipfix::stored("b.txt", "abc");
    e.uncompressed_size = 4;
    e.crc = digest_crc32("abc", 3);
    cases.push_back({"stored sizes differ", two(e), "stored ZIP entry has inconsistent size", first_only});
  }
  {
    Entry e = zipfix::stored("b.txt", "abc");
    e.method = 8;
    e.payload = {0xFF, 0xFF, 0xFF};  // block type 3
    e.uncompressed_size = 3;
    cases.push_back({"bad deflate", two(e), "cannot inflate ZIP entry: b.txt", first_only});
  }
  {
    Entry e = zipfix::stored("sub/b.txt", "abd");
    e.crc = digest_crc32("abc", 3);
    cases.push_back({"checksum", two(e), "ZIP entry checksum failed: sub/b.txt", first_only});
  }
  {
    // The parent of the second file is the first file.
    Built b = zipfix::build({zipfix::stored("first.txt", "1"), zipfix::stored("first.txt/b.txt", "x")});
    cases.push_back({"parent is a file", b, "cannot create archive parent directory: ", first_only});
  }
  {
    Built b = zipfix::build({zipfix::stored("first.txt", "1"), zipfix::stored("first.txt/d/", "")});
    cases.push_back({"directory under a file", b, "cannot create archive directory: ", first_only});
  }
  {
    // The folder comes from the first file's path, so the names differ.
    Built b = zipfix::build({zipfix::stored("d/x.txt", "x"), zipfix::stored("d", "x")});
    cases.push_back({"file over a folder", b, "cannot extract archive entry: d", {"d/", "d/x.txt"}});
  }
  for (const Case &c : cases) {
    zipfix::TempDir tmp;
    Extracted r = extract(c.built.bytes, tmp.path / "dest");
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.error.substr(0, c.message.size()), c.message) << c.what;
    if (c.message.back() == ' ') { EXPECT_GT(r.error.size(), c.message.size()) << c.what << ": system text"; }
    EXPECT_EQ(r.tree, c.tree) << c.what;
  }
}

namespace {

// A raw DEFLATE stream of one fixed block: the byte 'A' and `runs` copies of
// the 258 bytes before, 1 + 258 * runs bytes of 'A' from a few bits each.
std::vector<uint8_t> deflated_run_of_a(size_t runs) {
  std::vector<uint8_t> out;
  uint32_t buffer = 0;
  unsigned count = 0;
  auto bits = [&](uint32_t value, unsigned n) {  // least significant bit first
    for (unsigned i = 0; i < n; i++) {
      buffer |= ((value >> i) & 1u) << count;
      if (++count == 8) {
        out.push_back((uint8_t)buffer);
        buffer = 0;
        count = 0;
      }
    }
  };
  auto code = [&](uint32_t value, unsigned n) {  // Huffman codes go most significant bit first
    for (unsigned i = n; i-- > 0;) bits((value >> i) & 1u, 1);
  };
  bits(1, 1);            // final block
  bits(1, 2);            // fixed codes
  code(0x30 + 'A', 8);   // literal 'A'
  for (size_t i = 0; i < runs; i++) {
    code(0xC0 + 5, 8);   // length symbol 285: 258
    code(0, 5);          // distance symbol 0: 1
  }
  code(0, 7);            // end of block
  if (count) out.push_back((uint8_t)buffer);
  return out;
}

}  // namespace

// A deflated entry of 64 MiB is inflated straight into its file: the
// extraction's peak memory stays at a window, not the entry's size.
TEST(ZipExtract, LargeEntryIsStreamedToItsFile) {
  const size_t runs = 260000, size = 1 + 258 * runs;
  Entry e;
  e.name = "big/a.bin";
  e.method = 8;
  e.payload = deflated_run_of_a(runs);
  e.uncompressed_size = (uint32_t)size;
  uint32_t crc = 0xFFFFFFFFu;
  const std::vector<uint8_t> chunk(258, 'A');
  crc = digest_crc32_update(crc, chunk.data(), 1);
  for (size_t i = 0; i < runs; i++) crc = digest_crc32_update(crc, chunk.data(), chunk.size());
  e.crc = crc ^ 0xFFFFFFFFu;
  Built b = zipfix::build({zipfix::stored("manifest.toml", "x"), e});
  ASSERT_LT(b.bytes.size(), size_t(1) << 20);
  std::vector<ZipEntry> entries;
  ASSERT_EQ(list_error(b.bytes, &entries), "");

  zipfix::TempDir tmp;
  std::string error;
  bool ok = false;
  const long growth =
      qmtest::peak_memory_growth_kib([&] { ok = zip_extract_entries(b.bytes, entries, tmp.path / "dest", error); });
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(fs::file_size(tmp.path / "dest/big/a.bin"), size);
  std::ifstream in(tmp.path / "dest/big/a.bin", std::ios::binary);
  in.seekg((std::streamoff)size - 300);
  std::string tail(300, '\0');
  in.read(tail.data(), 300);
  EXPECT_EQ(tail, std::string(300, 'A'));
  if (growth < 0) GTEST_SKIP() << "the system does not report peak memory";
  RecordProperty("peak growth KiB", (int)growth);
  EXPECT_LT(growth, 4 * 1024) << growth << " KiB";

  // The same entry with a wrong CRC-32: found once it is all written, and
  // the file goes.
  Entry wrong = e;
  wrong.crc = e.crc.value() ^ 1;
  Built bad = zipfix::build({zipfix::stored("manifest.toml", "x"), wrong});
  Extracted r = extract(bad.bytes, tmp.path / "bad");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "ZIP entry checksum failed: big/a.bin");
  EXPECT_EQ(r.tree, (std::vector<std::string>{"big/", "manifest.toml"}));
}

// What stands in the destination where an entry goes is never written
// through nor opened: a link at a folder on the way or at the file's own
// name, a FIFO or a folder at the file's name. Each refuses the entry at
// once and the link's target stays as it was.
TEST(ZipExtract, NeverWritesThroughWhatStandsThere) {
  struct Case {
    const char *what;
    const char *entry;  // the archive's one entry
    const char *at;     // what is placed, below the destination
    enum { kLink, kDanglingLink, kFifo, kFolder } kind;
    std::string message;
  };
  const Case cases[] = {
      {"link at a folder", "d/x.txt", "d", Case::kLink, "cannot create archive parent directory: "},
      {"link at a deeper folder", "d/e/x.txt", "d", Case::kLink, "cannot create archive parent directory: "},
      {"link at a directory entry", "d/", "d", Case::kLink, "cannot create archive directory: "},
      {"link at the file", "x.txt", "x.txt", Case::kLink, "cannot extract archive entry: x.txt"},
      {"dangling link at the file", "x.txt", "x.txt", Case::kDanglingLink, "cannot extract archive entry: x.txt"},
      {"dangling link at a folder", "d/x.txt", "d", Case::kDanglingLink, "cannot create archive parent directory: "},
      {"FIFO at the file", "x.txt", "x.txt", Case::kFifo, "cannot extract archive entry: x.txt"},
      {"folder at the file", "x.txt", "x.txt", Case::kFolder, "cannot extract archive entry: x.txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    zipfix::TempDir tmp;
    const fs::path dest = tmp.path / "dest", outside = tmp.path / "outside";
    fs::create_directories(dest);
    fs::create_directories(outside);
    ASSERT_TRUE(zipfix::write_bytes(outside / "x.txt", zipfix::bytes_of("theirs")));
    const fs::path at = dest / c.at;
    switch (c.kind) {
      case Case::kLink:
        fs::create_symlink(std::string(c.at) == "x.txt" ? outside / "x.txt" : outside, at);
        break;
      case Case::kDanglingLink: fs::create_symlink(tmp.path / "nowhere", at); break;
      case Case::kFifo: ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); break;
      case Case::kFolder: fs::create_directory(at); break;
    }
    const std::string name = c.entry;
    Built b = zipfix::build({zipfix::stored(name, name.back() == '/' ? "" : "ours")});
    Extracted r = extract(b.bytes, dest);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.substr(0, c.message.size()), c.message);
    EXPECT_EQ(zipfix::tree(outside), std::vector<std::string>{"x.txt"});
    EXPECT_EQ(zipfix::read_text(outside / "x.txt"), "theirs");
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path / "nowhere")));
  }
}

TEST(ZipExtract, DestinationAndListChecks) {
  zipfix::TempDir tmp;
  Built b = zipfix::build({zipfix::stored("a.txt", "abc")});
  std::vector<ZipEntry> entries;
  std::string error;
  ASSERT_TRUE(zip_read_central_directory(b.bytes, entries, error));

  // The destination cannot be created: a file stands in its way.
  zipfix::write_bytes(tmp.path / "file", {1});
  EXPECT_FALSE(zip_extract_entries(b.bytes, entries, tmp.path / "file" / "dest", error));
  EXPECT_EQ(error.rfind("cannot create staging directory: ", 0), 0u) << error;

  // A list that did not come from the listing is still held to the
  // destination: nothing is written outside it.
  std::vector<ZipEntry> forged = entries;
  forged[0].name = "../escaped.txt";
  EXPECT_FALSE(zip_extract_entries(b.bytes, forged, tmp.path / "dest", error));
  EXPECT_EQ(error, "unsafe ZIP path: ../escaped.txt");
  EXPECT_FALSE(fs::exists(tmp.path / "escaped.txt"));
}

TEST(ZipReadFile, Cases) {
  zipfix::TempDir tmp;
  std::vector<uint8_t> bytes = {9};
  std::string error = "untouched";
  ASSERT_TRUE(zipfix::write_bytes(tmp.path / "empty", {}));
  EXPECT_TRUE(mod_read_file(tmp.path / "empty", bytes, error));
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(error, "untouched");

  ASSERT_TRUE(zipfix::write_bytes(tmp.path / "three", {1, 2, 3}));
  EXPECT_TRUE(mod_read_file(tmp.path / "three", bytes, error));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));

  EXPECT_FALSE(mod_read_file(tmp.path / "missing", bytes, error));
  EXPECT_EQ(error, "cannot open " + (tmp.path / "missing").string());

  // Sparse files: the limit itself is readable, one byte more is not.
  for (uint64_t size : {ZIP_MAX_BYTES, ZIP_MAX_BYTES + 1}) {
    fs::path p = tmp.path / ("big" + std::to_string(size));
    ASSERT_TRUE(zipfix::write_bytes(p, {}));
    fs::resize_file(p, size);
    error.clear();
    bool ok = mod_read_file(p, bytes, error);
    EXPECT_EQ(ok, size == ZIP_MAX_BYTES);
    if (!ok) { EXPECT_EQ(error, "archive is too large"); }
    if (ok) { EXPECT_EQ(bytes.size(), size); }
    bytes.clear();
    bytes.shrink_to_fit();
    fs::remove(p);
  }
}

// Archives written by Python's zipfile: stored, deflated at several levels,
// ZIP64 extras on local headers, a data folder, a backslash name, empty
// files and folders, and an archive comment holding the end signature.
TEST(ZipPython, ExtractsWhatZipfileWrote) {
  QM_REQUIRE_PYTHON();
  zipfix::TempDir tmp;
  const char *program = R"PY(
import os, random, sys, zipfile, zlib
out = sys.argv[1]
rng = random.Random(31)
words = [bytes(rng.choice(b'abcdefghij klmnop') for _ in range(rng.randint(1, 9))) for _ in range(300)]
text = b' '.join(rng.choice(words) for _ in range(120000))
noise = bytes(rng.getrandbits(8) for _ in range(70000))
files = [
  ('manifest.toml', b'id = "x"\n', zipfile.ZIP_STORED, None, False),
  ('data/text.txt', text, zipfile.ZIP_DEFLATED, 9, False),
  ('data/fast.txt', text[:50000], zipfile.ZIP_DEFLATED, 1, False),
  ('data/noise.bin', noise, zipfile.ZIP_DEFLATED, 6, False),
  ('data/noise_stored.bin', noise[:5000], zipfile.ZIP_STORED, None, False),
  ('dir\\file.bin', b'back slash', zipfile.ZIP_DEFLATED, 6, False),
  ('zero.bin', b'', zipfile.ZIP_DEFLATED, 6, False),
  ('zero_stored.bin', b'', zipfile.ZIP_STORED, None, False),
  ('z64.bin', text[:70000], zipfile.ZIP_DEFLATED, 6, True),
  ('z64_stored.bin', b'z64 stored', zipfile.ZIP_STORED, None, True),
]
with zipfile.ZipFile(os.path.join(out, 'archive.zip'), 'w') as z:
  z.writestr(zipfile.ZipInfo('empty/'), b'')
  for name, data, method, level, z64 in files:
    info = zipfile.ZipInfo(name)
    info.compress_type = method
    if level is not None:
      info._compresslevel = level
    with z.open(info, 'w', force_zip64=z64) as f:
      f.write(data)
    dest = os.path.join(out, 'expected', name.replace('\\', '/'))
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    open(dest, 'wb').write(data)
  z.comment = b'made by zipfile PK\x05\x06 end'
os.makedirs(os.path.join(out, 'expected', 'empty'), exist_ok=True)
)PY";
  ASSERT_TRUE(zipfix::run_python(program, tmp.path));
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(mod_read_file(tmp.path / "archive.zip", bytes, error)) << error;
  Extracted r = extract(bytes, tmp.path / "got");
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<std::string> expected = zipfix::tree(tmp.path / "expected");
  ASSERT_EQ(r.tree, expected);
  for (const std::string &name : expected)
    if (name.back() != '/') {
      EXPECT_TRUE(zipfix::read_bytes(tmp.path / "got" / name) == zipfix::read_bytes(tmp.path / "expected" / name))
          << name;
    }
}
