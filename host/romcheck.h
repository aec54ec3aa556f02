// ROM identification: is a file the title's expected dump, another known
// dump, an unknown dump, an archive or nothing readable.
#pragma once
#include <cstddef>
#include <cstdint>

struct RomCatalogRow {
  const char *name;
  const char *sha256;
  const char *sha1;
  const char *crc32;
  const char *note;
};

using RomCheckResult = int;
enum : int {
  kRomCheckExpected = 0,
  kRomCheckOtherKnown = 1,
  kRomCheckUnknown = 2,
  kRomCheckArchive = 3,
  kRomCheckUnreadable = 4,
};

struct RomCheckReport {
  int result;
  const char *archive_kind;
  int matched_row;
  char sha256_hex[65];
  char sha1_hex[41];
  char crc32_hex[9];
};

RomCheckResult romcheck_identify(const uint8_t *image, size_t size, const RomCatalogRow *rows,
                                 int row_count, const char *expected_sha256, const char *title_name,
                                 const char *hint, RomCheckReport *report, char *msg,
                                 size_t msg_size);
RomCheckResult romcheck_identify_file(const char *path, const RomCatalogRow *rows, int row_count,
                                      const char *expected_sha256, const char *title_name,
                                      const char *hint, RomCheckReport *report, char *msg,
                                      size_t msg_size);
// The mod runtime's wrong-ROM explanation (mod_set_rom_explainer): the short
// message of romcheck_identify_file, nothing for the expected dump.
void romcheck_explain_mod_rom(const char *path, const RomCatalogRow *rows, int row_count,
                              const char *expected_sha256, char *msg, size_t msg_size);
int romcheck_header_note(const uint8_t *image, size_t size, char *out, size_t out_size);
int romcheck_describe_header(const uint8_t *image, size_t size, int short_form, char *out,
                             size_t out_size);
int romcheck_score_header(const uint8_t *image, size_t size, size_t offset);
uint16_t romcheck_checksum(const uint8_t *image, size_t size);
int rom_catalog_find(const RomCatalogRow *rows, int count, const char *sha256);
bool rom_catalog_row_matches(const RomCatalogRow *row, const char *sha256, const char *sha1,
                             const char *crc32);
// Expected digests as text (64 and 8 hexadecimal digits, either case).
bool romcheck_parse_digest_texts(const char *sha256_text, const char *crc32_text, uint8_t sha256[32],
                                 uint32_t *crc32);
// The same for the title's descriptor.
bool title_parse_digests(uint8_t sha256[32], uint32_t *crc32);
