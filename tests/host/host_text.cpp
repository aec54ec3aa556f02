// Text and path helpers.
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/text.h"
#include "support/test_support.h"

namespace {

// Checks the text, path, file and clock helpers one at a time against fixed inputs. The line, word
// and token readers work through a writable array by moving the caller's pointer on, so the calls
// within a case depend on their order. Where a helper hands back heap memory, the case releases
// it.
TEST(TextHelpers, NextLineCutsCommentAndBlanks) {
  char text[] = "  key = 1  # note\r\nsecond\n\nlast";
  char *cur = text;
  EXPECT_STREQ(text_next_line(&cur), "key = 1");
  EXPECT_STREQ(text_next_line(&cur), "second");
  // An empty line gives "" and only the end gives null, so a loop over lines must stop on null.
  EXPECT_STREQ(text_next_line(&cur), "");
  EXPECT_STREQ(text_next_line(&cur), "last");
  // No newline follows "last", so handing it out already sets the cursor to null.
  EXPECT_EQ(cur, nullptr);
  EXPECT_EQ(text_next_line(&cur), nullptr);
}

TEST(TextHelpers, NextWordQuotedAndPlain) {
  char text[] = "  \"my file.ini\"  next\tthird \"unclosed rest";
  char *cur = text;
  EXPECT_STREQ(text_next_word(&cur), "my file.ini");
  EXPECT_STREQ(text_next_word(&cur), "next");
  EXPECT_STREQ(text_next_word(&cur), "third");
  // Without a closing quote the word runs to the end of the text, blanks included.
  EXPECT_STREQ(text_next_word(&cur), "unclosed rest");
  // Unlike lines and tokens, words end with "", and asking again keeps giving "".
  EXPECT_STREQ(text_next_word(&cur), "");
  EXPECT_STREQ(text_next_word(&cur), "");
}

TEST(TextHelpers, NextTokenSkipsLeadingBlanksOnly) {
  char text[] = "  F1,  Shift+F2 ,,x";
  char *cur = text;
  EXPECT_STREQ(text_next_token(&cur, ','), "F1");
  // The blank before the comma stays in the token; a caller that wants it bare has to trim it.
  EXPECT_STREQ(text_next_token(&cur, ','), "Shift+F2 ");
  EXPECT_STREQ(text_next_token(&cur, ','), "");
  EXPECT_STREQ(text_next_token(&cur, ','), "x");
  EXPECT_EQ(cur, nullptr);
  EXPECT_EQ(text_next_token(&cur, ','), nullptr);
}

TEST(TextHelpers, ParseBoolTable) {
  struct Case {
    const char *text;
    int accepted;
    uint8_t value;
  } cases[] = {{"0", 1, 0},    {"1", 1, 1},     {"false", 1, 0}, {"no", 1, 0},  {"off", 1, 0},
               {"on", 1, 1},   {"true", 1, 1},  {"yes", 1, 1},   {"YES", 1, 1}, {"Off", 1, 0},
               {"TrUe", 1, 1}, {"2", 0, 0},     {"y", 0, 0},     {"", 0, 0},    {"true ", 0, 0},
               {" true", 0, 0}, {"01", 0, 0},   {"n", 0, 0}};
  for (const Case &c : cases) {
    // 77 is neither 0 nor 1, so a write on refused text would show.
    uint8_t out = 77;
    EXPECT_EQ(text_parse_bool(c.text, &out), c.accepted) << c.text;
    EXPECT_EQ(out, c.accepted ? c.value : 77) << c.text;
    // With no output the return is the value, not the accepted flag: "off" and "2" both give 0.
    EXPECT_EQ(text_parse_bool(c.text, nullptr), c.accepted ? c.value : 0) << c.text;
  }
}

TEST(TextHelpers, SplitKeyValue) {
  char a[] = "Volume=80";
  char *v = text_split_key_value(a);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(a, "Volume");
  EXPECT_STREQ(v, "80");
  // Only the first '=' splits. Blanks on both sides of it go, while the later '=' and the trailing
  // blank stay in the value.
  char b[] = "Key \t =  \t a = b ";
  v = text_split_key_value(b);
  EXPECT_STREQ(b, "Key");
  EXPECT_STREQ(v, "a = b ");
  char c[] = "no equals here";
  EXPECT_EQ(text_split_key_value(c), nullptr);
  char d[] = "=x";
  v = text_split_key_value(d);
  EXPECT_STREQ(d, "");
  EXPECT_STREQ(v, "x");
}

TEST(TextHelpers, SiblingPath) {
  // The last separator of either kind ends the folder part, so "a/b\\c" with "n" keeps "a/b\\". A
  // path without one gives the bare name.
  struct Case {
    const char *path, *name, *want;
  } cases[] = {{"shaders/crt.glslp", "crt.glsl", "shaders/crt.glsl"},
               {"crt.glslp", "crt.glsl", "crt.glsl"},
               {"a\\b\\c.ini", "d.ini", "a\\b\\d.ini"},
               {"/abs/x/", "y", "/abs/x/y"},
               {"a/b\\c", "n", "a/b\\n"}};
  for (const Case &c : cases) {
    char *s = text_sibling_path(c.path, c.name);
    EXPECT_STREQ(s, c.want);
    free(s);
  }
}

TEST(TextHelpers, BufAppendGrowth) {
  TextBuf b;
  text_buf_append(&b, "0123456789", 10);
  EXPECT_EQ(b.size, 10u);
  EXPECT_EQ(b.capacity, 10u);
  text_buf_append(&b, "a", 1);
  // The eleventh byte does not fit in 10, and the buffer grows past the 11 needed, leaving room
  // for later appends.
  EXPECT_EQ(b.capacity, 23u);
  EXPECT_EQ(std::string(b.data, b.size), "0123456789a");
  text_buf_append(&b, "", 0);
  EXPECT_EQ(b.size, 11u);
  text_buf_free(&b.data);
  EXPECT_EQ(b.data, nullptr);
}

TEST(TextHelpers, PrefixesAndCase) {
  EXPECT_STREQ(text_skip_prefix("!include x", "!include "), "x");
  EXPECT_EQ(text_skip_prefix("!Include x", "!include "), nullptr);
  // A match returns the text after the prefix, not a flag.
  EXPECT_STREQ(text_has_prefix_nocase("SHIFT+F1", "Shift+"), "F1");
  EXPECT_EQ(text_has_prefix_nocase("Shif", "Shift+"), nullptr);
  EXPECT_EQ(text_equal_nocase("KeyMap", "KEYMAP"), 1);
  EXPECT_EQ(text_equal_nocase("KeyMap", "KeyMa"), 0);
  // Only A-Z fold: a byte above 127 is compared as it is.
  EXPECT_EQ(text_equal_nocase("\xC9", "\xE9"), 0);
}

TEST(TextHelpers, AssignAndAppendf) {
  char *owned = nullptr;
  text_assign(&owned, "one");
  text_assign(&owned, "two");
  EXPECT_STREQ(owned, "two");
  free(owned);

  char buf[8] = "ab";
  EXPECT_EQ(text_appendf(buf, sizeof buf, "%d", 123), 5);
  EXPECT_STREQ(buf, "ab123");
  // Eight bytes hold 7 characters and the ending zero. 5 + 3 would need 8, so "z" is cut and the
  // result is the stored length 7, not the 8 snprintf would count.
  EXPECT_EQ(text_appendf(buf, sizeof buf, "%s", "xyz"), 7);
  EXPECT_STREQ(buf, "ab123xy");
  EXPECT_EQ(text_appendf(buf, sizeof buf, "%s", "more"), 7);  // already full
  EXPECT_STREQ(buf, "ab123xy");
}

TEST(TextHelpers, ReadFileAndExists) {
  std::string dir = qmtest::make_temp_dir("host_text");
  std::string path = dir + "/f.bin";
  const char data[] = {'a', 0, 'b'};
  ASSERT_TRUE(qmtest::write_file(path, data, 3));
  size_t len = 99;
  char *t = text_read_file(path.c_str(), &len);
  ASSERT_NE(t, nullptr);
  // The file holds a zero byte, so its size comes from len, not strlen. The buffer has one more
  // zero after the 3 bytes.
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(memcmp(t, data, 3), 0);
  EXPECT_EQ(t[3], 0);
  free(t);
  EXPECT_EQ(text_read_file((dir + "/missing").c_str(), &len), nullptr);
  EXPECT_EQ(text_read_file(dir.c_str(), &len), nullptr);  // a folder is not a file
  EXPECT_EQ(file_exists(path.c_str()), 1);
  EXPECT_EQ(file_exists((dir + "/missing").c_str()), 0);
  EXPECT_EQ(host_mkdir((dir + "/sub").c_str()), 0);
  EXPECT_NE(host_mkdir((dir + "/sub").c_str()), 0);
}

TEST(TextHelpers, Clocks) {
  double a = host_seconds(), b = host_seconds();
  EXPECT_GE(b, a);
  // Volatile keeps the loop from being optimized away, so some processor time is spent before the
  // clock is read.
  volatile double sink = 0;
  for (int i = 0; i < 2000000; i++) sink = sink + i;
  EXPECT_GE(host_cpu_seconds(), 0.0);
}

}  // namespace
