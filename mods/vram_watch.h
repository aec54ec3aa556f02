// The VRAM watch settings of the mod runtime. Nothing in this program
// enables the watch, so a VRAM write only tests one flag.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct VramWatchEntry {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::vector<std::string> values;
};

struct VramWatchSettings {
  std::string source;
  std::string language = "en";
  std::string mode = "off";
  std::map<std::string, std::string> properties;
  std::string output;
  std::vector<VramWatchEntry> regions;
  std::vector<VramWatchEntry> patterns;
  std::vector<VramWatchEntry> glyphs;
  std::vector<VramWatchEntry> rules;
  bool enabled = false;
  bool first_scan = true;
  bool dirty = true;
  uint64_t changes = 0;
  uint64_t last_frame = 0;
  uint64_t last_scan = 0;
};

VramWatchSettings &vram_watch_settings();
