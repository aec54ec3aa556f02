/*
 * Builds the default theme as a plain value, so a caller may change its copy without affecting
 * later calls. Colours are red, green, blue and alpha from 0 to 1, all opaque here.
 */
#include "launcher_pages/sections/launcher_theme.h"

LauncherTheme launcher_theme_create() {
  // Fields not set below stay zero.
  LauncherTheme t{};
  t.placeholder_inner = ImVec4(0.10f, 0.11f, 0.13f, 1.0f);
  t.card_bg = ImVec4(0.14f, 0.15f, 0.18f, 1.0f);
  t.button = ImVec4(0.20f, 0.22f, 0.26f, 1.0f);
  t.button_hovered = ImVec4(0.28f, 0.30f, 0.35f, 1.0f);
  t.border = ImVec4(0.32f, 0.34f, 0.39f, 1.0f);
  t.highlight = ImVec4(1.00f, 0.45f, 0.00f, 1.0f);
  t.placeholder_label = ImVec4(0.62f, 0.64f, 0.70f, 1.0f);
  t.highlight_text = ImVec4(1.00f, 1.00f, 1.00f, 1.0f);
  t.accent = ImVec4(1.00f, 0.62f, 0.22f, 1.0f);
  t.text = ImVec4(0.92f, 0.93f, 0.95f, 1.0f);
  t.muted = ImVec4(0.58f, 0.60f, 0.66f, 1.0f);
  t.good = ImVec4(0.20f, 0.88f, 0.45f, 1.0f);
  t.warning = ImVec4(0.95f, 0.38f, 0.28f, 1.0f);
  t.small_gap = 4.0f;
  t.spacing = 8.0f;
  t.label_gap = 12.0f;
  t.field_gap = 8.0f;
  t.frame_rounding = 4.0f;
  return t;
}
