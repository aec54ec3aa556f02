// The syntax of config.ini that its reader, its writer and the launcher's
// template share: the sections, the rule a section header follows, and the
// words of the VSync setting.
#pragma once
#include <cstdint>

enum ConfigSection {
  kSectionKeyMap = 0,
  kSectionGraphics = 1,
  kSectionSound = 2,
  kSectionGeneral = 3,
  kSectionFeatures = 4,
  kSectionGamepadMap = 5,
  kSectionNetplay = 6,
  kSectionController = 7,
  kSectionControllerSub = 8,
  kSectionVideo = 9,
  kSectionRewind = 10,
  kSectionDiagnostics = 11,
};

// The section a header line opens. A header is '[', the name, ']', with
// blanks allowed around the name and after the ']', then nothing or a comment
// ('#' or ';'); blanks may come first. The reader and the writer both follow
// this rule. Gives the section code, kHeaderUnknown for a well-formed header
// of no known section, kHeaderMalformed for a line that starts with '[' but
// breaks the rule, kHeaderNone for any other line.
enum { kHeaderNone = -1, kHeaderUnknown = -2, kHeaderMalformed = -3 };
int config_header_section(const char *line);

// A VSync value: "adaptive" or 2 (2), else a boolean word (0 or 1); false for
// any other text.
bool config_parse_vsync(const char *text, uint8_t *out);
