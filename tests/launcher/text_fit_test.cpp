// Text that fits a width: cut with "..." and wrapped at blanks, never
// splitting a UTF-8 character, measured here one unit per character.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher.h"

namespace {

// One unit per character (a UTF-8 sequence counts once).
float chars(const char *begin, const char *end, void *) {
  float n = 0;
  for (const char *p = begin; p < end; p++) n += ((unsigned char)*p & 0xC0) != 0x80;
  return n;
}

std::vector<std::string> fit(const char *text, float width, int max_lines) {
  LauncherTextLine lines[8];
  const int n = launcher_text_fit(text, width, max_lines, chars, nullptr, lines);
  std::vector<std::string> out;
  for (int i = 0; i < n; i++)
    out.push_back(std::string(lines[i].begin, lines[i].end) + (lines[i].ellipsis ? "..." : ""));
  return out;
}

TEST(LauncherTextFit, LinesBreakAtBlanksAndTheLastIsCut) {
  struct Case {
    const char *text;
    float width;
    int lines;
    std::vector<std::string> want;
  } cases[] = {
      {"fits", 10, 1, {"fits"}},
      {"exactly10!", 10, 1, {"exactly10!"}},
      {"eleven char", 10, 1, {"eleven..."}},  // the blank before the cut goes
      {"144 Hz, FOV Panorámico, Suave", 16, 2, {"144 Hz, FOV", "Panorámico, S..."}},
      {"144 Hz, FOV Panorámico, Suave", 16, 3, {"144 Hz, FOV", "Panorámico,", "Suave"}},
      {"a averyveryverylongword b", 8, 4, {"a", "averyver", "yverylon", "gword b"}},
      {"", 10, 2, {}},
      {"   ", 10, 2, {"   "}},
      {"ñññññññññññ", 6, 1, {"ñññ..."}},  // whole characters, never half of one
      {"áéíóú áéíóú", 5, 2, {"áéíóú", "áéíóú"}},
      {"abc", 2, 1, {"..."}},  // not even one character and the dots fit
  };
  for (const Case &c : cases) {
    auto got = fit(c.text, c.width, c.lines);
    EXPECT_EQ(got, c.want) << c.text << " in " << c.width;
    for (const std::string &l : got)
      if (l.size() > 3 && l.compare(l.size() - 3, 3, "...") == 0) {
        EXPECT_LE(chars(l.data(), l.data() + l.size(), nullptr), c.width) << l;
      }
  }
}

TEST(LauncherTextFit, CutPointKeepsWholeCharacters) {
  const char *t = "Pal\xC3\xADtroque";  // "Palítroque"
  bool cut = false;
  const char *e = launcher_text_cut_point(t, t + std::strlen(t), 6, chars, nullptr, &cut);
  EXPECT_TRUE(cut);
  EXPECT_EQ(std::string(t, e), "Pal");
  e = launcher_text_cut_point(t, t + std::strlen(t), 7, chars, nullptr, &cut);
  EXPECT_EQ(std::string(t, e), "Pal\xC3\xAD");
  e = launcher_text_cut_point(t, t + std::strlen(t), 40, chars, nullptr, &cut);
  EXPECT_FALSE(cut);
  EXPECT_EQ(e, t + std::strlen(t));
  EXPECT_EQ(launcher_text_fit(nullptr, 10, 2, chars, nullptr, nullptr), 0);
}

}  // namespace
