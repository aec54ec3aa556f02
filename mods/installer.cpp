#include "mods/installer.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "mods/manifest.h"
#include "mods/zip_reader.h"

namespace fs = std::filesystem;

namespace {

constexpr int NAME_ATTEMPTS = 1000;

std::string clock_name(const char *prefix) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return prefix + std::to_string((uint64_t)ns.count());
}

bool has_snesmod_extension(const fs::path &path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot, std::string::npos, ".snesmod") == 0;
}

// Creates a fresh staging folder in `root`; a name that already exists is
// never reused, another reading of the clock is tried instead.
bool create_staging(const fs::path &root, fs::path &staging, std::string &error) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) {
    error = "cannot create staging directory: " + ec.message();
    return false;
  }
  for (int attempt = 0; attempt < NAME_ATTEMPTS; attempt++) {
    fs::path candidate = root / clock_name(".staging-");
    if (fs::create_directory(candidate, ec)) {
      staging = std::move(candidate);
      return true;
    }
    if (ec && ec != std::errc::file_exists) {
      error = "cannot create staging directory: " + ec.message();
      return false;
    }
  }
  error = "cannot create staging directory: " + std::make_error_code(std::errc::file_exists).message();
  return false;
}

// A name in `root` that nothing holds yet, for the installed version that a
// replace moves out of the way. It lies outside "packages", so an install cut
// short never leaves a folder there that the catalogue would stumble over.
fs::path free_aside_name(const fs::path &root) {
  for (int attempt = 0;; attempt++) {
    fs::path candidate = root / clock_name(".replaced-");
    if (attempt >= NAME_ATTEMPTS || !fs::exists(fs::symlink_status(candidate))) return candidate;
  }
}

// The root manifest read and checked from the archive itself, before
// anything is written: a package the catalogue could never take (an unsafe
// version, the engine-owned id) is refused with nothing left behind. The
// archive names each file once, so the manifest unpacked later is this one.
bool read_root_manifest(const std::vector<uint8_t> &bytes, const ZipEntry &entry, PackageManifest &manifest,
                        std::string &error) {
  std::vector<uint8_t> scratch;
  std::span<const uint8_t> contents;
  if (entry.uncompressed_size > kModManifestMaxBytes) {  // refused before it is unpacked
    error = kModManifestTooLargeMessage;
    return false;
  }
  if (!zip_entry_data(bytes, entry, scratch, contents, error)) return false;
  const std::string_view text(reinterpret_cast<const char *>(contents.data()), contents.size());
  if (!mod_manifest_parse_text(text, manifest, error)) return false;
  if (!mod_version_is_valid(manifest.version)) {
    error = kModVersionUnsafeMessage;
    return false;
  }
  if (manifest.id == kModCoveragePackageId) {
    error = kModEngineOwnedMessage;
    return false;
  }
  return true;
}

// The folders a publish writes into, "packages" and the id's folder, must
// each be absent or a real folder: a link placed there by hand would carry
// the new version out of the mods root. The link is refused, never followed
// and never touched.
bool publish_folders_are_real(const fs::path &root, const std::string &id, std::string &error) {
  for (const fs::path &folder : {root / "packages", root / "packages" / id}) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(folder, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
      error = "cannot publish installed package: " + ec.message();
      return false;
    }
    if (!ec && fs::is_symlink(st)) {
      error = "cannot publish installed package: " + folder.string() + " is a symbolic link";
      return false;
    }
  }
  return true;
}

// Steps from the unpacking on; every failure leaves `staging` for the
// caller to remove.
bool install_from_staging(const fs::path &root, const std::vector<uint8_t> &bytes,
                          const std::vector<ZipEntry> &entries, const fs::path &staging, bool replace,
                          const PackageManifest &manifest, std::string &error) {
  if (!zip_extract_entries(bytes, entries, staging, error)) return false;

  const fs::path target = root / "packages" / manifest.id / manifest.version;
  std::error_code ec;
  fs::path aside;
  if (fs::exists(fs::symlink_status(target))) {
    if (!replace) {
      error = manifest.id + " " + manifest.version + " is already installed";
      return false;
    }
    aside = free_aside_name(root);
    fs::rename(target, aside, ec);
    if (ec) {
      error = "cannot replace the installed package: " + ec.message();
      return false;
    }
  }

  fs::create_directories(target.parent_path(), ec);
  if (!ec) fs::rename(staging, target, ec);
  if (ec) {
    error = "cannot publish installed package: " + ec.message();
    if (!aside.empty()) {
      std::error_code back;
      fs::rename(aside, target, back);
    }
    return false;
  }
  if (!aside.empty()) fs::remove_all(aside, ec);
  return true;
}

}  // namespace

bool mod_install_archive(const fs::path &mods_root, const fs::path &archive_path, std::string &id,
                         std::string &version, std::string &error, bool replace) {
  if (!has_snesmod_extension(archive_path)) {
    error = "SNES mod archives must use the .snesmod extension";
    return false;
  }
  std::vector<uint8_t> bytes;
  std::vector<ZipEntry> entries;
  if (!mod_read_file(archive_path, bytes, error) || !zip_read_central_directory(bytes, entries, error)) return false;
  const ZipEntry *root_manifest = nullptr;
  for (const ZipEntry &entry : entries)
    if (!entry.is_directory && entry.name == "manifest.toml") root_manifest = &entry;
  if (!root_manifest) {
    error = "archive has no root manifest.toml";
    return false;
  }
  PackageManifest manifest;
  if (!read_root_manifest(bytes, *root_manifest, manifest, error)) return false;
  if (!publish_folders_are_real(mods_root, manifest.id, error)) return false;

  fs::path staging;
  if (!create_staging(mods_root, staging, error)) return false;
  std::string message;
  bool ok;
  try {
    ok = install_from_staging(mods_root, bytes, entries, staging, replace, manifest, message);
  } catch (...) {
    mod_install_cleanup_staging(staging);
    throw;
  }
  if (!ok) {
    mod_install_cleanup_staging(staging);
    error = std::move(message);
    return false;
  }
  id = manifest.id;
  version = manifest.version;
  return true;
}

void mod_install_cleanup_staging(const fs::path &staging) {
  std::error_code ec;
  fs::remove_all(staging, ec);
}
