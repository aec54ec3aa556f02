// The colours and spacings every launcher section draws with. The host picks
// one record and hands it to each section; the defaults below are the
// launcher's own dark look (orange highlights, muted grey labels).
#pragma once
#include <imgui.h>

struct LauncherTheme {
  ImVec4 placeholder_inner;  // inner panel of the drawn cartridge
  ImVec4 card_bg;            // drawn cartridge body, the MSU-1 patch box
  ImVec4 button;             // unselected tab and segment buttons, free card blocks
  ImVec4 button_hovered;
  ImVec4 border;             // image and block outlines, separators
  ImVec4 highlight;          // selected buttons, used blocks, listening buttons, grooves
  ImVec4 placeholder_label;  // label of the drawn cartridge
  ImVec4 highlight_text;     // text on selected buttons
  ImVec4 accent;             // section and player headers, table titles
  ImVec4 text;               // values that are set, connected players
  ImVec4 muted;              // labels, hints, values that are not set
  ImVec4 good;               // verified, connected, "OK"
  ImVec4 warning;            // problems, "EXPERIMENTAL", listening prompts
  float small_gap;           // between the MSU-1 patch buttons
  float spacing;             // between cards and buttons
  float label_gap;           // between a row label and its control
  float field_gap;           // between the password label and its field
  float frame_rounding;      // corners of the gyro meter
};

// The default theme.
LauncherTheme launcher_theme_create();
