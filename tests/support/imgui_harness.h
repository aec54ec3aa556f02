// A headless Dear ImGui context for widget tests: the font atlas is built but
// no window or renderer exists. Each run draws frames into one full-screen
// window and reads back, from the finished draw lists, every text that was
// drawn (widget labels, tooltips, combo previews, input fields and texts put
// straight on a draw list), with its position and colour.
//
// Texts are read back from the glyph quads: every glyph of the harness font,
// the blank included, has its own place in the atlas, so each quad names its
// character. Glyphs that follow one another on the same baseline (small extra
// gaps allowed, as in letter-spaced headers) form one text; a line of the same
// text that starts again at the first line's left edge is joined with "\n".
// Characters the font lacks come back as U+FFFD; "…" and a few other marks
// are in the font.
//
// Failures: an ImGui assertion aborts the test binary (the library is built
// with its checks on); a frame left with an open window, child, group, ID or
// style push is reported through ErrorCheckEndFrameRecover as a test failure
// and recovered, so the next frame still runs.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

namespace qmtest {

struct DrawnText {
  std::string text;  // UTF-8
  float x = 0, y = 0;  // pen position of the first glyph (top-left of its line)
  ImU32 colour = 0;
};

class ImguiHarness {
 public:
  explicit ImguiHarness(float width = 1280, float height = 800);
  ~ImguiHarness();
  ImguiHarness(const ImguiHarness &) = delete;
  ImguiHarness &operator=(const ImguiHarness &) = delete;

  // Runs `frames` frames. Each frame calls `draw` inside a window that covers
  // the display (no title bar, no padding changes, at 0,0), unless
  // `own_window` is set, then `draw` runs between NewFrame and Render alone.
  void run(int frames, const std::function<void()> &draw, bool own_window = false);
  // A click at (x, y): a frame with the mouse there, one with the button down
  // and one with it up again; `draw` runs in each (3 frames).
  void click(float x, float y, const std::function<void()> &draw, int button = 0);

  void mouse_move(float x, float y);
  void mouse_button(int button, bool down);
  void key(ImGuiKey key, bool down);  // ImGuiKey_ values (Enter, Escape, arrows...)
  // A key by its index in io.KeysDown, as pages that read SDL scancodes
  // with ImGui::IsKeyPressed(SDL_SCANCODE_...) see it (below 490).
  void raw_key(int index, bool down);
  void modifiers(bool ctrl, bool shift = false, bool alt = false, bool super = false);
  void type(const char *utf8);        // queued as typed characters

  // The texts of the last frame, in drawing order.
  const std::vector<DrawnText> &texts() const { return texts_; }
  // Every text of the last frame, one per line.
  std::string all_text() const;
  // True when a text of the last frame equals `text` exactly.
  bool has_text(const std::string &text) const;
  // The first text of the last frame equal to `text`, or null.
  const DrawnText *find_text(const std::string &text) const;
  // True when some text of the last frame contains `part`.
  bool has_text_part(const std::string &part) const;
  // The draw data of the last frame (valid until the next run).
  ImDrawData *draw_data() const;
  // Problems found at the end of frames so far (each also a test failure).
  const std::vector<std::string> &errors() const { return errors_; }

 private:
  void frame(const std::function<void()> &draw, bool own_window);
  void collect();

  ImGuiContext *ctx_ = nullptr;
  std::vector<DrawnText> texts_;
  std::vector<std::string> errors_;
  std::vector<unsigned> glyph_codes_;  // parallel to the font's glyph list
};

}  // namespace qmtest
