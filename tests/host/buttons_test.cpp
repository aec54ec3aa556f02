// Button-name parsing: pad gestures and input-script button lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/gamepad.h"
#include "host/script_buttons.h"

namespace {

// Runs tables of button text through the parsers and checks the bit masks and standard-error text
// that come back. gesture_parse_buttons returns a count or -1 and fills two masks, one for SNES
// buttons and one for buttons such as L3 and R3; gesture_parse turns a text into a PadGesture and
// falls back to a default text. script_parse_buttons takes the list syntax of input scripts and
// returns a single mask for both players. The tables capture standard error, so a case fails on a
// missing message as well as on an unexpected one.
TEST(GestureButtons, Table) {
  struct {
    const char *text;
    int count;
    uint16_t snes;
    uint32_t pad;
  } cases[] = {
      {"select+r3", 2, 0x004, 0x100},
      {"back+l3", 2, 0x004, 0x080},
      {"select + r3", 2, 0x004, 0x100},   // blanks around the '+'
      {"select r3", 1, 0x004, 0},         // a blank separates nothing
      {"+select++r3+", 2, 0x004, 0x100},  // extra '+' are skipped
      {"b+y+select+start", 4, 0x00F, 0},
      {"up+down+left+right", 4, 0x0F0, 0},
      {"a+x+l+r", 4, 0xF00, 0},
      {"", 0, 0, 0},
      {"start", 1, 0x008, 0},
      {"foo+a", -1, 0x100, 0},                        // unknown name: -1, parsing goes on
      {"Select+R3", -1, 0, 0},                        // names are lower case (gesture_parse lowers)
      {"selectxxxxxxxxxxxxxxxxxxxxxxxx+r3", -1, 0, 0x100},  // token cut at 23 characters
  };
  for (const auto &c : cases) {
    // Both masks start non-zero, so a case that expects 0 passes only if the parser writes the
    // output itself, even for the empty text.
    uint16_t snes = 0xFFFF;
    uint32_t pad = 0xFFFF;
    testing::internal::CaptureStderr();
    const int n = gesture_parse_buttons(c.text, &snes, &pad, "rewind", "RewindGesture");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, c.count) << c.text;
    EXPECT_EQ(snes, c.snes) << c.text;
    EXPECT_EQ(pad, c.pad) << c.text;
    // A message is expected exactly when the count is -1. "select r3" yields 1 and stays silent
    // although r3 is lost.
    EXPECT_EQ(c.count == -1, !err.empty()) << c.text << ": " << err;
  }
  testing::internal::CaptureStderr();
  uint16_t s;
  uint32_t p;
  gesture_parse_buttons("select+foo", &s, &p, "rewind", "RewindGesture");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[rewind] unknown button \"foo\" in [Controller] RewindGesture\n");
}

TEST(Gesture, ParseDefaultsFallBackAndDisable) {
  PadGesture g;
  struct {
    const char *text;
    uint16_t snes;
    uint32_t pad;
    uint8_t enabled;
    const char *message;  // standard error, "" for none
  } cases[] = {
      {"Select+R3", 0x004, 0x100, 1, ""},
      {"START + SELECT", 0x00C, 0, 1, ""},
      {"", 0x004, 0x100, 1, ""},  // empty means the default
      {"select r3", 0x004, 0x100, 1,
       "[rewind] \"select r3\" is not a usable gesture; using Select+R3\n"},
      {"a", 0x004, 0x100, 1, "[rewind] \"a\" is not a usable gesture; using Select+R3\n"},
      {"a+bogus", 0x004, 0x100, 1,
       "[rewind] unknown button \"bogus\" in [Controller] RewindGesture\n"
       "[rewind] \"a+bogus\" is not a usable gesture; using Select+R3\n"},
      {"None", 0, 0, 0, "[rewind] pad gesture disabled ([Controller] RewindGesture = none)\n"},
  };
  for (const auto &c : cases) {
    // The 0xAA fill exposes any field gesture_parse leaves unwritten, above all for "None", where
    // every checked field must come out 0.
    memset(&g, 0xAA, sizeof g);
    testing::internal::CaptureStderr();
    gesture_parse(&g, c.text, "Select+R3", "rewind", "RewindGesture");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.text;
    // After a fallback the masks are those of the default text. A lone "a" is refused although it
    // is a known name, while the two buttons of "START + SELECT" are accepted.
    EXPECT_EQ(g.buttons, c.snes) << c.text;
    EXPECT_EQ(g.pad_buttons, c.pad) << c.text;
    EXPECT_EQ(g.enabled, c.enabled) << c.text;
    EXPECT_EQ(g.latched, 0) << c.text;
  }
  // Null takes the default just as empty text does. g still holds the zeros of the "None" case, so
  // these bits can only come from this call.
  gesture_parse(&g, nullptr, "Select+L3", "launcher", "LauncherGesture");
  EXPECT_EQ(g.buttons, 0x004);
  EXPECT_EQ(g.pad_buttons, 0x080u);
}

// Player 2 uses player 1's bit order 12 bits higher: start is 0x008, so "p2:start" is 0x008 << 12
// = 0x8000.
TEST(ScriptButtons, Table) {
  struct {
    const char *text;
    uint32_t bits;
    bool message;
  } cases[] = {
      {"a+b", 0x101, false},
      {"p2:start", 0x8000, false},
      {"p1:r", 0x800, false},
      {"a++b", 0, false},   // empty piece: the whole list is 0
      {"+a", 0, false},
      {"a+", 0x100, false}, // ending right after a separator is fine
      {"a,b|x", 0x301, false},
      {"p2:a+p1:b", 0x100001, false},
      {"up+down+left+right", 0xF0, false},
      {"select|start|y|l", 0x40E, false},
      {"A", 0, true},       // names are exact and lower case
      {"p3:a", 0, true},
      {"a+zz", 0x100, true},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(script_parse_buttons(c.text), c.bits) << c.text;
    // An unknown name is reported and the bits found before it are kept, whereas an empty piece
    // gives 0 silently.
    EXPECT_EQ(!testing::internal::GetCapturedStderr().empty(), c.message) << c.text;
  }
  EXPECT_EQ(script_parse_buttons(""), 0u);
  testing::internal::CaptureStderr();
  script_parse_buttons("q");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "script: unknown button 'q'\n");

  const std::string p31(31, 'z'), p32(32, 'z');
  testing::internal::CaptureStderr();
  EXPECT_EQ(script_parse_buttons(("a+" + p31).c_str()), 0x100u) << "31 characters: an unknown name";
  // The capture ends here, so the next check covers only the value for the longer name, not
  // whether a message is printed.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unknown button"), std::string::npos);
  EXPECT_EQ(script_parse_buttons(("a+" + p32).c_str()), 0u) << "32 characters: the whole list is 0";
}

}  // namespace
