#include "mods/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "mods/descriptor.h"
#include "mods/manifest.h"
#include "mods/zip_reader.h"

namespace fs = std::filesystem;

namespace {

// Folders are opened only to be worked in (search permission, no listing),
// each one below the given folder never through a link.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

constexpr int NAME_ATTEMPTS = 1000;

ModInstallHook g_before_publish = nullptr;
void *g_before_publish_context = nullptr;

// Whether `name` in `folder` is the folder `made` describes (not a link, not
// another folder put there).
bool same_folder(int folder, const std::string &name, const struct stat &made) {
  struct stat st;
  return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
         st.st_dev == made.st_dev && st.st_ino == made.st_ino;
}

bool name_taken(int folder, const std::string &name) {
  struct stat st;
  return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

std::string clock_name(const char *prefix) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return prefix + std::to_string((uint64_t)ns.count());
}

bool has_snesmod_extension(const fs::path &path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot, std::string::npos, ".snesmod") == 0;
}

// Creates a fresh staging folder in the mods root (open as `root`); a name
// that already exists is never reused, another reading of the clock is
// tried instead.
bool create_staging(int root, std::string &name, std::string &error) {
  for (int attempt = 0; attempt < NAME_ATTEMPTS; attempt++) {
    std::string candidate = clock_name(".staging-");
    if (mkdirat(root, candidate.c_str(), 0777) == 0) {
      name = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) {
      error = "cannot create staging directory: " + mod_errno_text(errno);
      return false;
    }
  }
  error = "cannot create staging directory: " + mod_errno_text(EEXIST);
  return false;
}

// A name in the mods root that nothing holds yet, for the installed version
// that a replace moves out of the way. It lies outside "packages", so an
// install cut short never leaves a folder there that the catalogue would
// stumble over.
std::string free_aside_name(int root) {
  for (int attempt = 0;; attempt++) {
    std::string candidate = clock_name(".replaced-");
    if (attempt >= NAME_ATTEMPTS || !name_taken(root, candidate)) return candidate;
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

// One folder a publish writes into ("packages", then the id's), opened in
// `parent` without following a link and made when missing. A link there is
// refused, never followed and never touched.
int open_publish_folder(int parent, const std::string &name, const fs::path &shown, std::string &error) {
  if (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
    error = "cannot publish installed package: " + mod_errno_text(errno);
    return -1;
  }
  const int fd = openat(parent, name.c_str(), kFolderFlags);
  if (fd >= 0) return fd;
  const int err = errno;
  struct stat st;
  if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    error = "cannot publish installed package: " + shown.string() + " is a symbolic link";
  else
    error = "cannot publish installed package: " + mod_errno_text(err);
  return -1;
}

// Steps from the unpacking on; every failure leaves the staging folder for
// the caller to remove. Below the mods root everything is done relative to
// folders held open, each opened from the one before without following a
// link: the unpacked files and the published version land inside the mods
// root or nowhere, whatever is swapped in meanwhile.
bool install_from_staging(const fs::path &root_path, const std::vector<uint8_t> &bytes,
                          const std::vector<ZipEntry> &entries, const std::string &staging,
                          const struct stat &made, bool replace, const PackageManifest &manifest,
                          std::string &error) {
  if (!zip_extract_entries(bytes, entries, root_path / staging, error)) return false;
  if (g_before_publish) g_before_publish(root_path, g_before_publish_context);

  // "packages" opened from the root, the id's folder from "packages", each
  // one closed once the next is open: two descriptors at most, as while
  // unpacking.
  ModDescriptor id_folder;
  {
    ModDescriptor root(open(root_path.c_str(), kFolderFlags & ~O_NOFOLLOW));
    if (root.fd < 0) {
      error = "cannot publish installed package: " + mod_errno_text(errno);
      return false;
    }
    ModDescriptor packages(open_publish_folder(root.fd, "packages", root_path / "packages", error));
    if (packages.fd < 0) return false;
    root.reset();
    id_folder.fd = open_publish_folder(packages.fd, manifest.id, root_path / "packages" / manifest.id, error);
    if (id_folder.fd < 0) return false;
  }
  ModDescriptor root(open(root_path.c_str(), kFolderFlags & ~O_NOFOLLOW));
  if (root.fd < 0) {
    error = "cannot publish installed package: " + mod_errno_text(errno);
    return false;
  }

  // What is published must be the staging folder this install made and
  // filled, not whatever was put at its name since.
  const std::string replaced = "cannot publish installed package: the staging folder " +
                               (root_path / staging).string() + " was replaced";
  if (!same_folder(root.fd, staging, made)) {
    error = replaced;
    return false;
  }
  const char *version = manifest.version.c_str();
  std::string aside;
  struct stat installed;
  const bool taken = fstatat(id_folder.fd, version, &installed, AT_SYMLINK_NOFOLLOW) == 0;
  if (!taken && errno != ENOENT) {
    error = "cannot publish installed package: " + mod_errno_text(errno);
    return false;
  }
  if (taken) {
    if (!replace) {
      error = manifest.id + " " + manifest.version + " is already installed";
      return false;
    }
    aside = free_aside_name(root.fd);
    if (renameat(id_folder.fd, version, root.fd, aside.c_str()) != 0) {
      error = "cannot replace the installed package: " + mod_errno_text(errno);
      return false;
    }
  }
  const bool moved = renameat(root.fd, staging.c_str(), id_folder.fd, version) == 0;
  if (!moved || !same_folder(id_folder.fd, manifest.version, made)) {
    error = moved ? replaced : "cannot publish installed package: " + mod_errno_text(errno);
    if (moved) renameat(id_folder.fd, version, root.fd, staging.c_str());  // out again, for the cleanup
    if (!aside.empty()) renameat(root.fd, aside.c_str(), id_folder.fd, version);
    return false;
  }
  if (!aside.empty()) {
    std::error_code ec;
    fs::remove_all(root_path / aside, ec);
  }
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

  std::error_code ec;
  fs::create_directories(mods_root, ec);
  if (ec) {
    error = "cannot create staging directory: " + ec.message();
    return false;
  }
  std::string staging_name;
  struct stat made {};
  {
    ModDescriptor root(open(mods_root.c_str(), kFolderFlags & ~O_NOFOLLOW));
    if (root.fd < 0) {
      error = "cannot create staging directory: " + mod_errno_text(errno);
      return false;
    }
    if (!create_staging(root.fd, staging_name, error)) return false;
    if (fstatat(root.fd, staging_name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) {
      error = "cannot create staging directory: " + mod_errno_text(errno);
      unlinkat(root.fd, staging_name.c_str(), AT_REMOVEDIR);
      return false;
    }
  }
  const fs::path staging = mods_root / staging_name;
  std::string message;
  bool ok;
  try {
    ok = install_from_staging(mods_root, bytes, entries, staging_name, made, replace, manifest, message);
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

void mod_install_set_before_publish(ModInstallHook hook, void *context) {
  g_before_publish = hook;
  g_before_publish_context = context;
}
