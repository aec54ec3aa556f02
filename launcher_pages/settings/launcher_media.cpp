// Taking in the chosen game file: size text, digests, verdict and message;
// the discs of a multi-disc game and their identity.
#include "launcher_pages/settings/launcher_media.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/cart_image.h"
#include "base/digest.h"
#include "base/input_file.h"
#include "launcher_pages/settings/launcher_bios.h"
#include "platform/text.h"

const char kLauncherBuildDiscSerial[] = "QLMR-00001";

namespace {

bool text_empty(const char *t) { return !t || !t[0]; }

bool ends_with_sbi(const char *path) {
  size_t n = strlen(path);
  return n >= 4 && text_equal_nocase(path + n - 4, ".sbi");
}

const char *base_name(const char *path) {
  const char *b = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') b = p + 1;
  return b;
}

void clear_identification(LauncherState *s) {
  s->sha1_hex[0] = 0;
  s->sha256_hex[0] = 0;
  s->crc32_hex[0] = 0;
  s->crc_matched = 0;
  s->sha256_matched = 0;
  s->sha1_matched = 0;
  s->identified_as[0] = 0;
  s->rom_message[0] = 0;
  s->rom_status = kRomNone;
}

void set_unreadable(LauncherState *s, const char *message) {
  s->rom_status = kRomUnreadable;
  launcher_text_copy(s->rom_message, sizeof s->rom_message, message);
}

// Reads an opened non-disc file of `length` bytes and identifies it.
void read_and_identify(LauncherState *s, FILE *f, long length) {
  if (length > kLauncherRomReadCap) {
    set_unreadable(s, "This file is larger than 64 MB and was not read.");
    return;
  }
  uint8_t *data = static_cast<uint8_t *>(malloc(static_cast<size_t>(length)));
  if (!data) {
    set_unreadable(s, "This file could not be read.");
    return;
  }
  size_t got = fread(data, 1, static_cast<size_t>(length), f);
  if (got != static_cast<size_t>(length)) set_unreadable(s, "This file could not be read.");
  else launcher_identify_rom(s, data, got);
  free(data);
}

}  // namespace

const char *launcher_media_noun(const LauncherState *s) {
  return s && !text_empty(s->media_noun) ? s->media_noun : "ROM";
}

bool launcher_media_is_disc(const LauncherState *s) {
  if (!s) return false;
  return s->profile && s->profile->media_kind == 1;
}

void launcher_select_rom(LauncherState *s, const char *path) {
  if (!s) return;
  if (s->disc_locked && (!path || strcmp(path, s->rom_path) != 0)) return;
  if (!path) path = "";
  if (ends_with_sbi(path)) {
    s->sbi_message[0] = 0;
    if (s->rom_selected && s->sbi_resolve) {
      char out[512] = {0};
      int ok = s->sbi_resolve(s->rom_path, path, out, sizeof out, s->sbi_message, sizeof s->sbi_message);
      out[sizeof out - 1] = 0;
      s->sbi_message[sizeof s->sbi_message - 1] = 0;
      // A resolver answering with another SBI file would only ask again.
      if (ok && !ends_with_sbi(out)) launcher_select_rom(s, out);
    } else {
      launcher_text_copy(s->sbi_message, sizeof s->sbi_message,
                         "Select a supported disc first, then select its matching SBI file.");
    }
    return;
  }

  s->rom_selected = path[0] != 0;
  launcher_text_copy(s->rom_path, sizeof s->rom_path, path);
  launcher_text_copy(s->file_name, sizeof s->file_name, s->rom_selected ? base_name(s->rom_path) : "(none)");
  clear_identification(s);
  s->size_text[0] = 0;
  s->host_note_a[0] = 0;
  s->host_note_b[0] = 0;
  bool disc = launcher_media_is_disc(s);

  if (s->rom_selected) {
    FILE *f = input_file_fopen(s->rom_path, UINT64_MAX);  // the size is judged below
    long length = -1;
    if (f && fseek(f, 0, SEEK_END) == 0) {
      length = ftell(f);
      if (fseek(f, 0, SEEK_SET) != 0) length = -1;
    }
    if (f && length > 0) {
      snprintf(s->size_text, sizeof s->size_text, "%.2f MB (%ld Mbit)", length / 1048576.0, length * 8 / 1048576);
      if (!disc) read_and_identify(s, f, length);
    }
    if (!disc && s->rom_status == kRomNone)
      set_unreadable(s, f ? "This file is empty."
                        : input_file_fault() == InputFault::kNotRegular
                            ? "This is not a regular file (a folder, a FIFO or a device), so it was not read."
                            : "This file could not be opened. It may have been moved or deleted.");
    if (f) fclose(f);
  }
  if (!s->size_text[0]) launcher_text_copy(s->size_text, sizeof s->size_text, "--");

  launcher_sync_disc_choice(s);
  launcher_identify_disc(s);
  s->msu1_patch_ready = s->msu1_offered && !text_empty(s->msu1_patch_path) && s->rom_selected && s->crc_matched &&
                        !s->msu1_patch_done;
  if (s->bios_needed && s->bios_verify_for_disc) launcher_refresh_bios_status(s);
}

size_t launcher_rom_header_skip(const uint8_t *data, size_t size) {
  size_t skip = cart_copier_header_size(size);
  if (size > 16 && data[0] == 'N' && data[1] == 'E' && data[2] == 'S' && data[3] == 0x1A) skip = 16;
  return skip;
}

const char *launcher_archive_kind(const uint8_t *d, size_t n) {
  if (n >= 4 && d[0] == 'P' && d[1] == 'K' &&
      ((d[2] == 3 && d[3] == 4) || (d[2] == 5 && d[3] == 6) || (d[2] == 7 && d[3] == 8)))
    return "ZIP";
  if (n < 6) return n >= 2 && d[0] == 0x1F && d[1] == 0x8B ? "gzip" : nullptr;
  static const uint8_t seven[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  if (memcmp(d, seven, 6) == 0) return "7-Zip";
  if (memcmp(d, "Rar!\x1A\x07", 6) == 0) return "RAR";
  if (d[0] == 0x1F && d[1] == 0x8B) return "gzip";
  return nullptr;
}

bool launcher_dump_row_matches(const KnownDump *row, const char *sha256_hex, const char *sha1_hex,
                               const char *crc32_hex) {
  if (!row) return false;
  const char *fields[3] = {row->sha256_text, row->sha1_text, row->crc32_text};
  const char *file[3] = {sha256_hex ? sha256_hex : "", sha1_hex ? sha1_hex : "", crc32_hex ? crc32_hex : ""};
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    if (text_empty(fields[i])) continue;
    any = true;
    if (!text_equal_nocase(fields[i], file[i])) return false;
  }
  return any;
}

void launcher_describe_required_rom(const LauncherState *s, char *out, size_t size) {
  if (!s) return;
  if (!out || size == 0) return;
  out[0] = 0;
  bool any = false;
  for (int i = 0; s->known_dumps && i < s->known_dump_count; ++i) {
    const KnownDump &r = s->known_dumps[i];
    if (!r.supported) continue;
    if (any) text_appendf(out, size, " or ");
    any = true;
    text_appendf(out, size, "%s", text_empty(r.name) ? "the supported ROM" : r.name);
    if (!text_empty(r.sha256_text)) text_appendf(out, size, " (SHA-256 %s)", r.sha256_text);
    else if (!text_empty(r.sha1_text)) text_appendf(out, size, " (SHA-1 %s)", r.sha1_text);
    else if (!text_empty(r.crc32_text)) text_appendf(out, size, " (CRC32 %s)", r.crc32_text);
  }
  if (any) return;
  if (s->expected_sha256 && s->expected_sha256_count > 0) {
    char hex[65];
    digest_hex(s->expected_sha256[0], 32, hex);
    text_appendf(out, size, "the ROM it was built from (SHA-256 %s)", hex);
  } else if (s->expected_sha1 && s->expected_sha1_count > 0 && !text_empty(s->expected_sha1[0])) {
    text_appendf(out, size, "the ROM it was built from (SHA-1 %s)", s->expected_sha1[0]);
  } else if (s->has_expected_crc32) {
    text_appendf(out, size, "the ROM it was built from (CRC32 %08X)", s->expected_crc32);
  }
}

void launcher_identify_rom(LauncherState *s, const uint8_t *data, size_t size) {
  if (!s) return;
  clear_identification(s);
  if (!data) size = 0;
  size_t skip = data ? launcher_rom_header_skip(data, size) : 0;
  const uint8_t *payload = data ? data + skip : data;
  size_t length = size - skip;

  uint8_t sha256[32], sha1[20];
  uint32_t crc = digest_crc32(payload, length);
  digest_sha256(payload, length, sha256);
  digest_sha1(payload, length, sha1);
  digest_crc32_text(crc, s->crc32_hex);
  digest_hex(sha256, 32, s->sha256_hex);
  digest_hex(sha1, 20, s->sha1_hex);

  s->crc_matched = s->has_expected_crc32 && crc == s->expected_crc32;
  for (int i = 0; s->expected_sha256 && i < s->expected_sha256_count; ++i)
    if (memcmp(s->expected_sha256[i], sha256, 32) == 0) s->sha256_matched = 1;
  int sha1_configured = 0;
  for (int i = 0; s->expected_sha1 && i < s->expected_sha1_count; ++i) {
    if (text_empty(s->expected_sha1[i])) continue;
    ++sha1_configured;
    if (text_equal_nocase(s->expected_sha1[i], s->sha1_hex)) s->sha1_matched = 1;
  }

  const KnownDump *best = nullptr;
  bool catalogue_supported = false;
  for (int i = 0; s->known_dumps && i < s->known_dump_count; ++i) {
    const KnownDump *row = &s->known_dumps[i];
    if (row->supported) catalogue_supported = true;
    if (!launcher_dump_row_matches(row, s->sha256_hex, s->sha1_hex, s->crc32_hex)) continue;
    if (!best || (row->supported && !best->supported)) best = row;
  }
  if (best) launcher_text_copy(s->identified_as, sizeof s->identified_as, best->name);

  bool crc_set = s->has_expected_crc32 != 0;
  bool sha256_set = s->expected_sha256 && s->expected_sha256_count > 0;
  bool sha1_set = sha1_configured > 0;
  bool mismatching = false;
  if (crc_set || sha256_set || sha1_set) {
    if ((!crc_set || s->crc_matched) && (!sha256_set || s->sha256_matched) && (!sha1_set || s->sha1_matched)) {
      s->rom_status = kRomVerified;
      return;
    }
    mismatching = true;
  }

  const char *noun = launcher_media_noun(s);
  if (!best) {
    const char *kind = data ? launcher_archive_kind(data, size) : nullptr;
    if (kind) {
      s->rom_status = kRomArchive;
      snprintf(s->rom_message, sizeof s->rom_message,
               "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.", kind,
               noun, noun);
      return;
    }
  }
  if (best && best->supported) {
    s->rom_status = kRomVerified;
    return;
  }
  if (!mismatching && !catalogue_supported) {
    s->rom_status = kRomNotVerified;
    return;
  }

  char needs[1024];
  launcher_describe_required_rom(s, needs, sizeof needs);
  const char *game = text_empty(s->title) ? "This game" : s->title;
  char *msg = s->rom_message;
  size_t cap = sizeof s->rom_message;
  msg[0] = 0;
  if (best) {
    s->rom_status = kRomWrong;
    text_appendf(msg, cap, "This is %s. %s needs %s.", text_empty(best->name) ? "a different ROM" : best->name, game,
                 needs);
    if (!text_empty(best->note)) text_appendf(msg, cap, " %s", best->note);
  } else {
    s->rom_status = kRomUnknown;
    char description[256] = {0};
    int described = s->describe_rom && s->describe_rom(s->describe_context, payload, length, description,
                                                       static_cast<int>(sizeof description));
    description[sizeof description - 1] = 0;
    if (described && description[0])
      text_appendf(msg, cap, "This file matches no known dump. %s %s needs %s.", description, game, needs);
    else
      text_appendf(msg, cap,
                   "This file matches no known dump: it may be another revision or region, a hack, a translation "
                   "or a bad dump. %s needs %s.",
                   game, needs);
  }
  if (!text_empty(s->rom_hint)) text_appendf(msg, cap, " %s", s->rom_hint);
}

void launcher_rom_status_line(const LauncherState *s, char *out, size_t size) {
  if (!s) return;
  if (!out || size == 0) return;
  const char *noun = launcher_media_noun(s);
  switch (s->rom_status) {
    case kRomVerified: snprintf(out, size, "%s verified", noun); break;
    case kRomNotVerified: snprintf(out, size, "%s not verified", noun); break;
    case kRomWrong: snprintf(out, size, "Wrong %s", noun); break;
    case kRomUnknown: snprintf(out, size, "%s not recognized", noun); break;
    case kRomArchive: snprintf(out, size, "Archive, not a %s", noun); break;
    case kRomUnreadable: snprintf(out, size, "%s unreadable", noun); break;
    default:
      if (s->rom_selected) snprintf(out, size, "%s not recognized", noun);
      else snprintf(out, size, "No %s loaded", noun);
  }
}

bool launcher_rom_verified(const LauncherState *s) {
  if (!s) return false;
  return s->rom_selected && s->rom_status == kRomVerified;
}

int launcher_rom_report(const LauncherState *s, char *out, size_t size) {
  if (!s) return 0;
  if (!out || size == 0) return 0;
  out[0] = 0;
  char line[64];
  launcher_rom_status_line(s, line, sizeof line);
  text_appendf(out, size, "%s: %s\n", s->title ? s->title : "", line);
  text_appendf(out, size, "File: %s\n", s->rom_path[0] ? s->rom_path : "(none)");
  if (s->sha256_hex[0]) {
    text_appendf(out, size, "SHA-256: %s\n", s->sha256_hex);
    text_appendf(out, size, "SHA-1: %s\n", s->sha1_hex);
    text_appendf(out, size, "CRC32: %s\n", s->crc32_hex);
  }
  if (s->identified_as[0]) text_appendf(out, size, "Identified as: %s\n", s->identified_as);
  char needs[1024];
  launcher_describe_required_rom(s, needs, sizeof needs);
  if (needs[0]) text_appendf(out, size, "Required: %s\n", needs);
  if (s->rom_message[0]) text_appendf(out, size, "%s\n", s->rom_message);
  return static_cast<int>(strlen(out));
}

// ---- discs ----

int launcher_disc_count(const LauncherState *s) {
  if (!s || s->disc_count < 1) return 0;
  return s->disc_count < kLauncherDiscs ? s->disc_count : kLauncherDiscs;
}

int launcher_disc_number(const LauncherState *s, int i) {
  if (!s) return 0;
  if (!s->disc_table || i < 0 || i >= launcher_disc_count(s)) return 0;
  int n = s->disc_table[i].number;
  return n < 1 ? i + 1 : n;
}

const char *launcher_disc_label(LauncherState *s, int i) {
  if (!s) return "";
  if (!s->disc_table || i < 0 || i >= launcher_disc_count(s)) return "";
  const LauncherDiscRow &row = s->disc_table[i];
  if (!text_empty(row.name)) return row.name;
  snprintf(s->disc_labels[i], sizeof s->disc_labels[i], "Disc %d", launcher_disc_number(s, i));
  return s->disc_labels[i];
}

int launcher_current_disc(const LauncherState *s) {
  if (!s) return -1;
  int n = launcher_disc_count(s);
  if (n == 0) return -1;
  int c = s->current_disc;
  return c < 0 ? 0 : (c >= n ? n - 1 : c);
}

const char *launcher_disc_path(const LauncherState *s, int i) {
  if (!s) return "";
  if (i < 0 || i >= launcher_disc_count(s)) return "";
  if (s->disc_paths[i][0]) return s->disc_paths[i];
  if (s->disc_table && !text_empty(s->disc_table[i].path)) return s->disc_table[i].path;
  return "";
}

int launcher_count_present_discs(const LauncherState *s) {
  if (!s) return 0;
  int present = 0;
  for (int i = 0; i < launcher_disc_count(s); ++i) {
    const char *p = launcher_disc_path(s, i);
    if (!p[0]) continue;
    FILE *f = input_file_fopen(p, UINT64_MAX);
    if (f) {
      ++present;
      fclose(f);
    }
  }
  return present;
}

void launcher_select_disc(LauncherState *s, int i) {
  if (!s) return;
  if (i < 0 || i >= launcher_disc_count(s) || i == s->current_disc) return;
  s->current_disc = i;
  char path[512];
  launcher_text_copy(path, sizeof path, s->disc_table ? launcher_disc_path(s, i) : "");
  launcher_select_rom(s, path);
}

bool launcher_same_base_name(const char *a, const char *b) {
  if (text_empty(a) || text_empty(b)) return false;
  if (strcmp(a, b) == 0) return true;
  char x[128], y[128];
  launcher_text_copy(x, sizeof x, base_name(a));
  launcher_text_copy(y, sizeof y, base_name(b));
  for (char *p = x; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  for (char *p = y; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return x[0] && strcmp(x, y) == 0;
}

void launcher_sync_disc_choice(LauncherState *s) {
  if (!s) return;
  int n = launcher_disc_count(s);
  if (n == 0) {
    s->current_disc = -1;
    s->settings.disc_number = 0;
    return;
  }
  if (s->current_disc < 0 || s->current_disc >= n) s->current_disc = 0;
  if (s->rom_selected) {
    int found = -1;
    for (int i = 0; i < n && found < 0; ++i)
      if (launcher_same_base_name(launcher_disc_path(s, i), s->rom_path)) found = i;
    if (found >= 0) s->current_disc = found;
    else launcher_text_copy(s->disc_paths[s->current_disc], sizeof s->disc_paths[0], s->rom_path);
  }
  s->settings.disc_number = s->disc_table ? launcher_disc_number(s, s->current_disc) : 0;
}

void launcher_identify_disc(LauncherState *s) {
  if (!s) return;
  if (!launcher_media_is_disc(s)) return;
  s->disc_serial[0] = 0;
  s->disc_region[0] = 0;
  s->disc_header_ok = 0;
  s->disc_status = 0;
  s->disc_track_count = 0;
  s->disc_tracks_ok = 0;
  s->disc_name[0] = 0;
  s->disc_note[0] = 0;
  s->disc_sbi_state = 0;
  if (s->disc_identify && s->rom_selected) {
    DiscIdentity id;
    memset(&id, 0, sizeof id);
    if (s->disc_identify(s->rom_path, &id)) {
      if (id.build_flag) {
        s->disc_build_flag = 1;
        s->pending_action = 2;
      }
      launcher_text_copy_bounded(s->disc_serial, sizeof s->disc_serial, id.serial, sizeof id.serial);
      launcher_text_copy_bounded(s->disc_region, sizeof s->disc_region, id.region, sizeof id.region);
      s->disc_header_ok = id.header_ok != 0;
      s->disc_status = id.status;
      s->disc_sbi_state = id.sbi_state;
      s->disc_track_count = id.track_count;
      s->disc_tracks_ok = id.tracks_ok;
      launcher_text_copy_bounded(s->disc_name, sizeof s->disc_name, id.name, sizeof id.name);
      launcher_text_copy_bounded(s->disc_note, sizeof s->disc_note, id.note, sizeof id.note);
      return;
    }
  }
  if (s->profile->identify_disc &&
      s->profile->identify_disc(s->rom_path, s->disc_serial, static_cast<int>(sizeof s->disc_serial))) {
    s->disc_serial[sizeof s->disc_serial - 1] = 0;
    return;
  }
  s->disc_serial[0] = 0;
  if (!s->rom_selected) return;
  launcher_text_copy(s->disc_serial, sizeof s->disc_serial, kLauncherBuildDiscSerial);
  launcher_text_copy(s->disc_region, sizeof s->disc_region, text_empty(s->region) ? "NTSC-U" : s->region);
  s->disc_header_ok = 1;
  s->disc_status = 1;
}
