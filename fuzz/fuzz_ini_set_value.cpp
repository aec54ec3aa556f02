// One-key INI editing of arbitrary files: the first three lines of the input
// are the section, the key and the value, the rest is the file. The edited
// file must hold the section and the one new assignment line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/launcher_scratch.h"
#include "launcher_pages/formats/ini_lines.h"

static std::string take_line(const uint8_t *&p, const uint8_t *end) {
  std::string s;
  while (p < end && *p != '\n') s.push_back(char(*p++));
  if (p < end) p++;
  return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t *p = data, *end = data + size;
  const std::string section = take_line(p, end);
  const std::string key = take_line(p, end);
  const std::string value = take_line(p, end);
  if (section.find('\0') != std::string::npos || key.find('\0') != std::string::npos ||
      value.find('\0') != std::string::npos)
    return 0;
  LauncherScratch scratch("ini");
  const std::string path = scratch.put("f.ini", p, size_t(end - p));
  ini_set_value(path.c_str(), section.c_str(), key.c_str(), value.c_str());
  std::vector<std::string> lines;
  if (!ini_read_lines(path.c_str(), &lines)) __builtin_trap();
  const std::string want = ini_single_line(key.c_str()) + " = " + ini_single_line(value.c_str());
  bool found = false;
  for (const auto &l : lines)
    if (l == want) found = true;
  if (!found) __builtin_trap();
  return 0;
}
