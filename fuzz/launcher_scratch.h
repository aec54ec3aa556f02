// A scratch folder made and removed for each input of the launcher-page file
// targets, with the input written into one of its files.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

struct LauncherScratch {
  std::filesystem::path dir;
  explicit LauncherScratch(const char *tag) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string("qm_fuzz_") + tag + "_XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) std::abort();
    dir = buf.data();
  }
  ~LauncherScratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string put(const char *name, const void *data, size_t size) const {
    const std::string path = (dir / name).string();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && fwrite(data, 1, size, f) != size) std::abort();
    fclose(f);
    return path;
  }
};
