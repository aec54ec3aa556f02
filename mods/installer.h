// Installs a ".snesmod" archive under a mods root as
// <root>/packages/<id>/<version>: the archive is checked and its
// manifest.toml read and validated (a package may not take the engine-owned
// id), then it is unpacked into a private staging folder of the root and only
// then the whole folder is moved into place by one rename, so a package
// version is there complete or not at all. The unpacking and the publish
// work through folders held open, each opened from the one before without
// following a link, so nothing lands outside the mods root, whatever is
// swapped in meanwhile.
#pragma once
#include <filesystem>
#include <string>

// On success `id` and `version` receive the manifest's and `error` is
// untouched; on failure `error` receives the message and the other texts are
// untouched. With `replace` off an installed version is never touched; with
// it on the installed version is swapped for the new one, and put back when
// publishing the new one fails.
bool mod_install_archive(const std::filesystem::path &mods_root, const std::filesystem::path &archive_path,
                         std::string &id, std::string &version, std::string &error, bool replace);

// Removes a staging folder with everything inside, ignoring every error.
void mod_install_cleanup_staging(const std::filesystem::path &staging);

// For tests of the publish: `hook` (null: none, the default) is called with
// the mods root once the archive is unpacked, right before the version is
// moved into place.
using ModInstallHook = void (*)(const std::filesystem::path &mods_root, void *context);
void mod_install_set_before_publish(ModInstallHook hook, void *context);
