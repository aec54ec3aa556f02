/*
 * Drives a Dear ImGui context without a window or renderer and turns its finished draw lists back
 * into text. The constructor builds the font atlas and records which atlas corner belongs to which
 * character. Each frame then runs the caller's drawing, closes what was left open, renders, and
 * has collect() match vertex quads against that table. The input methods only write into ImGuiIO,
 * so their effect shows in the next frame. They make this harness's own context current first, so
 * several harnesses can exist side by side.
 */
#include "support/imgui_harness.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace qmtest {
namespace {

// Taken from the array's own type. The top ImGuiKey_COUNT slots are for named keys, the rest for
// raw indices.
constexpr int kKeySlots = int(sizeof(ImGuiIO::KeysDown) / sizeof(bool));
constexpr const char *kHarnessWindow = "##imgui_harness";
// The end of the recovery message about the harness window itself.
constexpr const char *kHarnessWindowQuoted = "'##imgui_harness'";

// Marks the harness font carries besides its own Latin-1 set; U+FFFD becomes
// the stand-in for every other character.
const ImWchar kExtraGlyphs[] = {0x2026, 0x2013, 0x2014, 0x2022, 0x2190, 0x2191, 0x2192, 0x2193,
                                0x2713, 0x2717, 0x25B6, 0x25BC, 0xFFFD};

// Exact float comparison is enough here, because a glyph's quad carries the atlas corner of that
// glyph unchanged.
struct GlyphKey {
  float u0, v0;
  bool operator<(const GlyphKey &o) const { return u0 < o.u0 || (u0 == o.u0 && v0 < o.v0); }
};
// Offsets and advance are relative to the pen at the font's base size; u1, v1 is the opposite
// atlas corner, kept to check a whole quad.
struct GlyphInfo {
  unsigned code;
  float x0, y0, y1, advance, u1, v1;
};
// One lookup per harness context; the font is built once per context.
std::map<ImGuiContext *, std::map<GlyphKey, GlyphInfo>> g_glyphs;

// The code's range picks the sequence length: U+2026 is below 0x10000 and becomes the three bytes
// E2 80 A6.
void append_utf8(std::string &s, unsigned c) {
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xF0 | (c >> 18));
    s += char(0x80 | ((c >> 12) & 0x3F));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
}

struct ErrorSink {
  std::vector<std::string> *errors;
  const char *skip;  // a message about the harness window itself
};

// ImGui calls this once per problem. Text past 511 bytes is cut, and ADD_FAILURE does not stop the
// test, so the recovery can go on.
void log_error(void *user, const char *fmt, ...) {
  auto *sink = static_cast<ErrorSink *>(user);
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (sink->skip && std::strstr(buf, sink->skip)) return;
  sink->errors->push_back(buf);
  ADD_FAILURE() << "ImGui: " << buf;
}

}  // namespace

// Leaves the caller's context current if there was one; otherwise the new context stays current.
ImguiHarness::ImguiHarness(float width, float height) {
  ImGuiContext *previous = ImGui::GetCurrentContext();
  ctx_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx_);
  ImGuiIO &io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(width, height);
  io.DeltaTime = 1.0f / 60.0f;
  // ImGui's named keys sit at the top of the key table, clear of the SDL
  // scancodes that pages may read directly.
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = kKeySlots - ImGuiKey_COUNT + k;

  ImFont *font = io.Fonts->AddFontDefault();
  // Only the place in the atlas matters, not its pixels. The places must be reserved before the
  // atlas is built below.
  for (ImWchar c : kExtraGlyphs) io.Fonts->AddCustomRectFontGlyph(font, c, 5, 7, 7.0f, ImVec2(1, 3));
  // The blank gets a place of its own so that it leaves a quad as well.
  int blank_rect = io.Fonts->AddCustomRectRegular(1, 1);
  unsigned char *pixels = nullptr;
  int tw = 0, th = 0;
  // This call builds the atlas; glyph coordinates and custom rectangles are final only after it.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &tw, &th);
  io.Fonts->SetTexID((ImTextureID)(intptr_t)1);

  ImVec2 uv0, uv1;
  io.Fonts->CalcCustomRectUV(io.Fonts->GetCustomRectByIndex(blank_rect), &uv0, &uv1);
  auto &lookup = g_glyphs[ctx_];
  for (ImFontGlyph &g : font->Glyphs) {
    // ImGui emits quads for visible glyphs only, so the blank is made visible, one unit wide and
    // high, with the reserved rectangle as its texture.
    if (g.Codepoint == ' ') {
      g.Visible = 1;
      g.X1 = g.X0 + 1;
      g.Y1 = g.Y0 + 1;
      g.U0 = uv0.x;
      g.V0 = uv0.y;
      g.U1 = uv1.x;
      g.V1 = uv1.y;
    }
    if (!g.Visible) continue;
    lookup[GlyphKey{g.U0, g.V0}] = GlyphInfo{g.Codepoint, g.X0, g.Y0, g.Y1, g.AdvanceX, g.U1, g.V1};
  }
  ImGui::SetCurrentContext(previous ? previous : ctx_);
}

ImguiHarness::~ImguiHarness() {
  // A later context may get the same address and would otherwise find this font's entries under
  // it.
  g_glyphs.erase(ctx_);
  ImGuiContext *previous = ImGui::GetCurrentContext();
  ImGui::DestroyContext(ctx_);
  if (previous != ctx_) ImGui::SetCurrentContext(previous);
}

void ImguiHarness::mouse_move(float x, float y) {
  ImGui::SetCurrentContext(ctx_);
  ImGui::GetIO().MousePos = ImVec2(x, y);
}

void ImguiHarness::mouse_button(int button, bool down) {
  ImGui::SetCurrentContext(ctx_);
  if (button >= 0 && button < 5) ImGui::GetIO().MouseDown[button] = down;
}

void ImguiHarness::key(ImGuiKey key, bool down) {
  ImGui::SetCurrentContext(ctx_);
  ImGuiIO &io = ImGui::GetIO();
  // Goes through KeyMap, so a named key lands in its slot at the top of the table.
  if (key >= 0 && key < ImGuiKey_COUNT) io.KeysDown[io.KeyMap[key]] = down;
}

void ImguiHarness::raw_key(int index, bool down) {
  ImGui::SetCurrentContext(ctx_);
  // Stops below the named keys' slots, so that a raw index cannot press one of them.
  if (index >= 0 && index < kKeySlots - ImGuiKey_COUNT) ImGui::GetIO().KeysDown[index] = down;
}

void ImguiHarness::modifiers(bool ctrl, bool shift, bool alt, bool super) {
  ImGui::SetCurrentContext(ctx_);
  ImGuiIO &io = ImGui::GetIO();
  io.KeyCtrl = ctrl;
  io.KeyShift = shift;
  io.KeyAlt = alt;
  io.KeySuper = super;
}

void ImguiHarness::type(const char *utf8) {
  ImGui::SetCurrentContext(ctx_);
  ImGui::GetIO().AddInputCharactersUTF8(utf8);
}

void ImguiHarness::run(int frames, const std::function<void()> &draw, bool own_window) {
  for (int i = 0; i < frames; ++i) frame(draw, own_window);
}

// ImGui sees a click as a change between frames, so press and release need a frame each; the first
// frame lets the widget under the mouse become hovered. The texts kept are those drawn after the
// release.
void ImguiHarness::click(float x, float y, const std::function<void()> &draw, int button) {
  mouse_move(x, y);
  frame(draw, false);
  mouse_button(button, true);
  frame(draw, false);
  mouse_button(button, false);
  frame(draw, false);
}

void ImguiHarness::frame(const std::function<void()> &draw, bool own_window) {
  ImGui::SetCurrentContext(ctx_);
  ImGuiContext &g = *ctx_;
  ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  ErrorSink sink{&errors_, nullptr};
  if (own_window) {
    if (draw) draw();
  } else {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin(kHarnessWindow, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    // The window and stack depth from before the drawing tell afterwards whether every window it
    // opened was closed again.
    ImGuiWindow *mine = g.CurrentWindow;
    int depth = g.CurrentWindowStack.Size;
    if (draw) draw();
    if (g.CurrentWindow == mine && g.CurrentWindowStack.Size == depth) {
      // Groups, IDs and styles left open inside the window have to be unwound before End() closes
      // it.
      ImGui::ErrorCheckEndWindowRecover(log_error, &sink);
      ImGui::End();
    } else {
      // Something drawn was left open: report it and close the harness
      // window with it, without counting that one.
      sink.skip = kHarnessWindowQuoted;
      ImGui::ErrorCheckEndFrameRecover(log_error, &sink);
      sink.skip = nullptr;
    }
  }
  // Covers drawing that ran without the harness window; after the branch above there is nothing
  // left for it to report.
  ImGui::ErrorCheckEndFrameRecover(log_error, &sink);
  ImGui::Render();
  collect();
}

// Walks each draw list once and rebuilds texts from its glyph quads. A pen position predicts where
// the next glyph of the same text would start; a glyph that fits neither there nor on a following
// line begins a new text. Texts never join across draw lists.
void ImguiHarness::collect() {
  texts_.clear();
  ImDrawData *dd = ImGui::GetDrawData();
  if (!dd) return;
  const auto &lookup = g_glyphs[ctx_];
  for (int l = 0; l < dd->CmdListsCount; ++l) {
    const ImDrawList *list = dd->CmdLists[l];
    const ImDrawVert *v = list->VtxBuffer.Data;
    const int n = list->VtxBuffer.Size;
    bool open = false;
    float pen_x = 0, pen_y = 0, start_x = 0, line_h = 0;
    for (int i = 0; i < n;) {
      const GlyphInfo *gi = nullptr;
      if (i + 3 < n) {
        auto it = lookup.find(GlyphKey{v[i].uv.x, v[i].uv.y});
        // All four corners must agree, clockwise from the top left, so a shape that merely shares
        // one texture coordinate is not taken for a glyph.
        if (it != lookup.end() && v[i + 1].uv.x == it->second.u1 && v[i + 1].uv.y == v[i].uv.y &&
            v[i + 2].uv.x == it->second.u1 && v[i + 2].uv.y == it->second.v1 && v[i + 3].uv.x == v[i].uv.x &&
            v[i + 3].uv.y == it->second.v1)
          gi = &it->second;
      }
      // Other shapes share the buffer and need not have four vertices, so the search moves on by
      // one. Any such vertex also ends the current text.
      if (!gi) {
        open = false;
        ++i;
        continue;
      }
      float h = gi->y1 - gi->y0;
      // Undoes the font scaling to find the pen. An extra glyph is 7 high with offset 1, 3; drawn
      // 14 high, the scale is 2 and the pen lies 2 left of and 6 above the quad.
      float scale = h > 0 ? (v[i + 2].pos.y - v[i].pos.y) / h : 1.0f;
      float x = v[i].pos.x - gi->x0 * scale;
      float y = v[i].pos.y - gi->y0 * scale;
      float lh = ImGui::GetFont()->FontSize * scale;
      bool joined = false;
      if (open && texts_.back().colour == v[i].col && std::fabs(lh - line_h) < 0.01f) {
        float gap = x - pen_x;
        // With a line height of 13, a gap of up to about 4.5 pixels still continues the text.
        if (std::fabs(y - pen_y) < 0.5f && gap > -0.5f && gap < 0.35f * lh) {
          joined = true;
        } else if (y > pen_y && std::fabs(x - start_x) < 0.5f) {
          // The distance must be close to a whole number of lines: 26 pixels at a line height of
          // 13 give k = 2, so two newlines are added and the empty line is kept.
          float lines = (y - pen_y) / lh;
          int k = int(std::lround(lines));
          if (k >= 1 && std::fabs(lines - float(k)) < 0.05f) {
            texts_.back().text.append(size_t(k), '\n');
            joined = true;
          }
        }
      }
      if (!joined) {
        texts_.push_back(DrawnText{std::string(), x, y, v[i].col});
        start_x = x;
        line_h = lh;
        open = true;
      }
      append_utf8(texts_.back().text, gi->code);
      pen_x = x + gi->advance * scale;
      pen_y = y;
      i += 4;
    }
  }
}

std::string ImguiHarness::all_text() const {
  std::string s;
  for (const DrawnText &t : texts_) {
    s += t.text;
    s += '\n';
  }
  return s;
}

bool ImguiHarness::has_text(const std::string &text) const { return find_text(text) != nullptr; }

// The pointer leads into texts_, so it is good only until the next frame clears that list.
const DrawnText *ImguiHarness::find_text(const std::string &text) const {
  for (const DrawnText &t : texts_)
    if (t.text == text) return &t;
  return nullptr;
}

bool ImguiHarness::has_text_part(const std::string &part) const {
  for (const DrawnText &t : texts_)
    if (t.text.find(part) != std::string::npos) return true;
  return false;
}

ImDrawData *ImguiHarness::draw_data() const {
  ImGuiContext *previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx_);
  ImDrawData *dd = ImGui::GetDrawData();
  ImGui::SetCurrentContext(previous);
  return dd;
}

}  // namespace qmtest
