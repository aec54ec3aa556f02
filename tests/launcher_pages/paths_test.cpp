// Path utilities, gamepad binding texts, cover image listing and the small
// predicates of the launcher pages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files_support.h"
#include "launcher_pages/settings/cover_images.h"
#include "launcher_pages/settings/launcher_paths.h"
#include "launcher_pages/settings/launcher_predicates.h"
#include "launcher_pages/bindings/pad_binding_text.h"
#include "state_support.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using lptest::spit;

namespace {

// A path counts as absolute when it starts with a slash, or with a letter, a colon and a slash,
// after backslashes have been turned round. Thus C:x and 1:/x are relative and go below the
// program's folder.
TEST(ResolveAppPath, Table) {
  const std::string base = launcher_app_base();
  // The program's folder, as SDL reports it.
  std::string exe = fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
  // The base must end in a slash, because relative paths are simply appended to it.
  EXPECT_EQ(base, exe);
  struct Case {
    const char *path;
    std::string expected;
  } cases[] = {
      {"/abs/a.glslp", "/abs/a.glslp"},
      {"\\abs\\a.glslp", "/abs/a.glslp"},
      {"C:\\x\\y.png", "C:/x/y.png"},
      {"c:/x", "c:/x"},
      {"assets\\shaders\\crt.glslp", base + "assets/shaders/crt.glslp"},
      {"assets/shaders/crt.glslp", base + "assets/shaders/crt.glslp"},
      {"C:x", base + "C:x"},
      {"1:/x", base + "1:/x"},
      {"", base},
      {nullptr, base},
  };
  // Streaming a null char pointer is undefined, so the message puts a word in its place.
  for (const Case &c : cases) EXPECT_EQ(resolve_app_path(c.path), c.expected) << (c.path ? c.path : "(null)");
}

// Two paths are the same when they lead to the same existing file, however they are spelled. Links
// therefore match, a second file with equal contents does not, and a missing file does not even
// match itself.
TEST(SameFilePath, Table) {
  std::string dir = qmtest::make_temp_dir("same_file");
  std::string a = dir + "/a.glslp", hard = dir + "/hard.glslp", soft = dir + "/soft.glslp", b = dir + "/b.glslp";
  // Both files get the same contents, so a comparison by contents would wrongly match them.
  spit(a, "x");
  spit(b, "x");
  ASSERT_EQ(link(a.c_str(), hard.c_str()), 0);
  ASSERT_EQ(symlink(a.c_str(), soft.c_str()), 0);
  // A text relative to the program's folder names the file too.
  std::string relative = fs::relative(a, launcher_app_base()).string();
  const std::string dotted = dir + "/./a.glslp", missing = dir + "/missing";
  ASSERT_FALSE(relative.empty());
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Moving to the root directory makes sure that the relative path is resolved from the program's
  // folder and not by luck from the current one.
  ASSERT_EQ(chdir("/"), 0);
  struct Case {
    const char *stored, *text;
    bool same;
  } cases[] = {
      {a.c_str(), a.c_str(), true},
      {a.c_str(), hard.c_str(), true},
      {a.c_str(), soft.c_str(), true},
      {a.c_str(), dotted.c_str(), true},
      {a.c_str(), relative.c_str(), true},
      {a.c_str(), b.c_str(), false},
      {a.c_str(), missing.c_str(), false},
      {missing.c_str(), missing.c_str(), false},
      {a.c_str(), "", false},
      {a.c_str(), nullptr, false},
      {nullptr, a.c_str(), false},
      {"", a.c_str(), false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(same_file_path(c.stored, c.text), c.same)
        << (c.stored ? c.stored : "(null)") << " / " << (c.text ? c.text : "(null)");
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow.
  ASSERT_EQ(chdir(cwd), 0);
}

// A part is hidden when its first character is a dot or an underscore, so b_c and d.e are not. The
// parts "." and ".." fall under the same rule, while an empty part, as in a//b, does not.
TEST(PathHasHiddenPart, Table) {
  struct Case {
    const char *path;
    bool hidden;
  } cases[] = {
      {"a/b/c.glslp", false}, {"a/.git/c", true},  {"_private/x", true}, {"/abs/_x", true},
      {"/abs/x", false},      {"a/./b", true},     {"a/../b", true},     {".", true},
      {"..", true},           {"", false},         {nullptr, false},     {"a//b", false},
      {"a/b_c/d.e", false},   {"/", false},        {"x.y/z", false},     {"crt/.hidden.glslp", true},
  };
  for (const Case &c : cases) EXPECT_EQ(path_has_hidden_part(c.path), c.hidden) << (c.path ? c.path : "(null)");
}

// The last extension is dropped, then slashes, dashes and underscores each become a space and each
// word gets a capital: a_b-c.glsl turns into "a b c" and then "A B C". Only the final extension
// goes, so file.tar.glslp keeps .tar, and a double dash leaves two spaces. The literals with bytes
// above ASCII are split because b and e are hex digits and would join the escape.
TEST(PresetDisplayName, Table) {
  struct Case {
    const char *path;
    const char *name;
  } cases[] = {
      {"crt/crt-geom.glslp", "Crt Crt Geom"},
      {"a_b-c.glsl", "A B C"},
      {"noext", "Noext"},
      {"dir.v2/file.tar.glslp", "Dir.v2 File.tar"},
      {"multi--dash.glslp", "Multi  Dash"},
      {"already Upper/x y.glslp", "Already Upper X Y"},
      {"3d/scan_lines.glslp", "3d Scan Lines"},
      {"\xC3\xBC" "ber/x.glslp", "\xC3\xBC" "ber X"},  // letters beyond ASCII stay as they are
      {"", ""},
      {nullptr, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(preset_display_name(c.path), c.name) << (c.path ? c.path : "(null)");
}

// An id has 1 to 64 ASCII letters, digits, dots, dashes or underscores and may not begin with a
// dot. That rules out "..", separators and drive colons, so an id can name only one folder level.
TEST(IsSafeId, Table) {
  // One text exactly at the length limit and one just past it.
  const std::string max(64, 'a'), over(65, 'a');
  struct Case {
    const char *text;
    bool safe;
  } cases[] = {
      {"SLUS-00594", true}, {"x.y_z-1", true}, {"a", true}, {max.c_str(), true},     {over.c_str(), false},
      {"", false},          {nullptr, false},  {".x", false}, {"..", false},         {"a/b", false},
      {"a b", false},       {"a\\b", false},   {"\xC3\xA9", false}, {"x.", true},    {"-x", true},
      {"_x", true},         {"a:b", false},
  };
  for (const Case &c : cases) EXPECT_EQ(is_safe_id(c.text), c.safe) << (c.text ? c.text : "(null)");
}

// Codes fall into ranges: 0 and below is unbound, 1 to 99 is a button number plus one, 100 to 999
// is an axis, and 1000 upward is 1000 plus a mask of buttons. For an axis, code 109 gives 109 -
// 100 = 9, which is axis 4 with remainder 1, so lefttrigger+. For a mask, 1003 leaves 3, bits 0
// and 1, so "a + b"; 1000 itself has an empty mask and is unbound.
TEST(PadBindingText, Table) {
  struct Case {
    int32_t code;
    const char *text;
  } cases[] = {
      {0, "(unbound)"},
      {-7, "(unbound)"},
      {INT_MIN, "(unbound)"},
      {1, "a"},
      {2, "b"},
      {5, "select"},  // back
      {6, "guide"},
      {7, "start"},
      {8, "l3"},
      {9, "r3"},
      {10, "l1"},
      {11, "r1"},
      {12, "dpup"},
      {99, "button"},
      {100, "leftx-"},
      {101, "leftx+"},
      {102, "lefty-"},
      {109, "lefttrigger+"},
      {111, "righttrigger+"},
      {112, "axis-"},
      {999, "axis+"},
      {1000, "(unbound)"},
      {1001, "a"},
      {1003, "a + b"},
      {1000 + (1 << 4) + (1 << 9), "select + l1"},
      {1000 + (1 << 30), "button"},
  };
  for (const Case &c : cases) {
    // The old text shows whether every code really writes the buffer.
    char out[128] = "stale";
    pad_binding_text(c.code, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.code;
  }
  // Every button at once: at most 95 characters.
  char out[200];
  // 0x1FFFFF sets the 21 lowest bits. The text stops at 95 characters although the buffer has room
  // for 199, so the limit lies in the function and not in the caller's size.
  pad_binding_text(1000 + 0x1FFFFF, out, sizeof out);
  EXPECT_EQ(strlen(out), 95u);
  EXPECT_EQ(std::string(out).rfind("a + b + x + y + select + guide + start + l3 + r3 + l1 + r1 + dpup", 0), 0u) << out;
  // The caller's buffer cuts it.
  char small[4];
  // Four bytes hold three characters and the closing NUL, so "a + b" becomes "a +".
  pad_binding_text(1003, small, sizeof small);
  EXPECT_STREQ(small, "a +");
  // A null buffer or a size of zero must write nothing, which the unchanged text below confirms.
  pad_binding_text(1003, nullptr, 10);
  pad_binding_text(1003, small, 0);
  EXPECT_STREQ(small, "a +");
  EXPECT_STREQ(pad_button_name(-1), "button");
  EXPECT_STREQ(pad_button_name(1000), "button");
  EXPECT_STREQ(pad_button_name(0), "a");
}

// Kinds are 0 for front, 1 for back, 2 for disc and 3 for anything else. Only the file name
// counts, in any letter case, so a folder called front changes nothing, and front is tried before
// back, which makes backfront.png kind 0.
TEST(CoverKind, Table) {
  struct Case {
    const char *path;
    int kind;
  } cases[] = {
      {"Front.PNG", 0},      {"/x/back.jpg", 1},     {"disc_label.tga", 2}, {"spine.png", 3},
      {"/front/spine.png", 3}, {"backfront.png", 0}, {"CD_DISC.jpeg", 2},   {"", 3},
      {nullptr, 3},
  };
  for (const Case &c : cases) EXPECT_EQ(cover_kind(c.path), c.kind) << (c.path ? c.path : "(null)");
  EXPECT_TRUE(cover_image_order("/a/front.png", "/a/back.png"));
  EXPECT_FALSE(cover_image_order("/a/back.png", "/a/front.png"));
  // Upper-case B is 0x42 and lower-case a is 0x61, so B sorts first.
  EXPECT_TRUE(cover_image_order("/a/B.png", "/a/a.png"));  // byte order within a kind
  // A sort needs a strict order: an element must not come before itself.
  EXPECT_FALSE(cover_image_order("/a/x.png", "/a/x.png"));
  EXPECT_TRUE(cover_image_order("/a/disc.png", "/a/label.png"));
}

TEST(CoverImageScan, ListsImagesInDisplayOrder) {
  std::string base = qmtest::make_temp_dir("covers");
  std::string dir = base + "/SLUS-00594";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // The files are created in an order that differs from the expected one, so the result shows real
  // sorting.
  for (const char *name : {"label.png", "disc.tga", "back.jpg", "front.png"}) spit(dir + "/" + name, "img");
  EXPECT_EQ(cover_image_scan(base.c_str(), "SLUS-00594"),
            (std::vector<std::string>{dir + "/front.png", dir + "/back.jpg", dir + "/disc.tga", dir + "/label.png"}));

  // Cases, links, folders, other types and sizes.
  std::string more = base + "/SCES-1";
  ASSERT_EQ(mkdir(more.c_str(), 0755), 0);
  // Extensions match in any letter case. The text file, the name without a dot, the folder and the
  // symbolic link are left out, although the link points to a listed image.
  spit(more + "/Front.PNG", "i");
  spit(more + "/back.JPEG", "i");
  spit(more + "/disc_label.tga", "i");
  spit(more + "/spine.png", "i");
  spit(more + "/notes.txt", "i");
  spit(more + "/png", "i");
  ASSERT_EQ(mkdir((more + "/folder.png").c_str(), 0755), 0);
  ASSERT_EQ(symlink((more + "/spine.png").c_str(), (more + "/front_link.png").c_str()), 0);
  spit(more + "/exact.jpg", "");
  // Growing an empty file with truncate sets its size without writing the data. A file of exactly
  // kCoverFileMax bytes is still listed, and one byte more drops it.
  ASSERT_EQ(truncate((more + "/exact.jpg").c_str(), off_t(kCoverFileMax)), 0);
  spit(more + "/huge.jpg", "");
  ASSERT_EQ(truncate((more + "/huge.jpg").c_str(), off_t(kCoverFileMax + 1)), 0);
  EXPECT_EQ(cover_image_scan(base.c_str(), "SCES-1"),
            (std::vector<std::string>{more + "/Front.PNG", more + "/back.JPEG", more + "/disc_label.tga",
                                      more + "/exact.jpg", more + "/spine.png"}));

  // Ids that are not safe, missing folders and no base.
  spit(base + "/front.png", "i");
  for (const char *id : {"", ".", "..", "../SCES-1", "a/b", ".hidden"})
    EXPECT_TRUE(cover_image_scan(base.c_str(), id).empty()) << id;
  EXPECT_TRUE(cover_image_scan(base.c_str(), nullptr).empty());
  EXPECT_TRUE(cover_image_scan(base.c_str(), "NONE-1").empty());
  EXPECT_TRUE(cover_image_scan(nullptr, "SCES-1").empty());
  // The id is well formed, but it names a plain file, so there is no folder to list.
  spit(base + "/FILE-1", "not a folder");
  EXPECT_TRUE(cover_image_scan(base.c_str(), "FILE-1").empty());
}

TEST(CoverGallery, ResetEmptiesEverything) {
  CoverGallery g = cover_gallery_create();
  EXPECT_EQ(g.index, 0);
  EXPECT_FALSE(g.enlarge);
  g.serial = "SLUS-00594";
  g.files = {"a.png", "b.png"};
  // Texture name 0 stands for no texture in OpenGL, which lets the reset run here without a GL
  // context.
  g.covers = {LauncherTexture{0, 10, 10}, LauncherTexture{0, 20, 20}};
  g.index = 1;
  g.enlarge = true;
  cover_gallery_reset(&g);
  EXPECT_TRUE(g.serial.empty());
  EXPECT_TRUE(g.files.empty());
  EXPECT_TRUE(g.covers.empty());
  EXPECT_EQ(g.index, 0);
  EXPECT_FALSE(g.enlarge);
  cover_gallery_reset(nullptr);
}

// An unlocked feature is listed whether or not it is enabled. A locked one is listed only when it
// is enabled and the provider is known and not strict, so a null provider behaves like a strict
// one here.
TEST(QuickModListed, Table) {
  ProviderOps strict{}, loose{};
  strict.strict_locks = 1;
  struct Case {
    const ProviderOps *provider;
    int locked, enabled;
    bool listed;
  } cases[] = {
      {&loose, 0, 0, true},  {&loose, 0, 1, true},  {&strict, 0, 0, true}, {nullptr, 0, 0, true},
      {&loose, 1, 1, true},  {&loose, 1, 0, false}, {&strict, 1, 1, false}, {nullptr, 1, 1, false},
  };
  for (const Case &c : cases) {
    static ProviderFeatureInfo f;
    // The record is static and keeps its values between rounds, so it is cleared before each case.
    memset(&f, 0, sizeof f);
    f.locked = c.locked;
    f.enabled = c.enabled;
    EXPECT_EQ(quick_mod_listed(c.provider, &f), c.listed) << c.locked << c.enabled;
  }
  EXPECT_FALSE(quick_mod_listed(&loose, nullptr));
}

// Only the psx profile can report a missing pad; another profile or none counts as connected. On
// psx the source must be 2, and a row must match by instance id or by GUID. With id 5 and GUID
// 0300aaaa no id fits, but the first row's GUID does, so the pad is connected.
TEST(Psx, PlayerOnePadConnected) {
  ConsoleProfile psx{}, snes{};
  psx.id = "psx";
  snes.id = "snes";
  LauncherGamepadRow rows[2] = {};
  rows[0].instance_id = 4;
  strcpy(rows[0].guid, "0300aaaa");
  rows[1].instance_id = 9;
  strcpy(rows[1].guid, "0300bbbb");
  struct Case {
    const ConsoleProfile *profile;
    int source, instance;
    const char *guid;
    int rows;
    bool connected;
  } cases[] = {
      {nullptr, 0, 0, "", 0, true},
      {&snes, 0, 0, "", 0, true},
      {&psx, 0, 4, "", 2, false},  // not a gamepad
      {&psx, 1, 4, "", 2, false},
      {&psx, 2, 4, "", 2, true},
      {&psx, 2, 9, "", 2, true},
      {&psx, 2, 5, "", 2, false},
      {&psx, 2, 0, "0300bbbb", 2, true},
      {&psx, 2, 5, "0300aaaa", 2, true},
      {&psx, 2, 0, "0300cccc", 2, false},
      {&psx, 2, 0, "", 2, false},  // no id and no GUID
      {&psx, 2, 4, "0300aaaa", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.source) + " " + std::to_string(c.instance) + " " + c.guid);
    auto s = lptest::zero_state();
    s->profile = c.profile;
    s->settings.source[0] = c.source;
    s->pad_instance_id[0] = c.instance;
    strcpy(s->settings.pad_guid[0], c.guid);
    // Cases with no rows pass a null list, so the count has to be respected before the list is
    // read.
    s->gamepads = c.rows ? rows : nullptr;
    s->gamepad_count = c.rows;
    EXPECT_EQ(psx_player1_pad_connected(s.get()), c.connected);
  }
  // A zero row id never matches an unset player id.
  LauncherGamepadRow zero{};
  // Row and player both have id 0 and an empty GUID here. Equal but unset values must not pass for
  // a match.
  auto s = lptest::zero_state();
  s->profile = &psx;
  s->settings.source[0] = 2;
  s->gamepads = &zero;
  s->gamepad_count = 1;
  EXPECT_FALSE(psx_player1_pad_connected(s.get()));
}

// Each listed flag has to be enough by itself, so every round sets just one of them in a fresh
// zeroed state.
TEST(DisplayExtended, AnyExtendedRow) {
  auto s = lptest::zero_state();
  EXPECT_FALSE(launcher_display_extended(s.get()));
  EXPECT_FALSE(launcher_display_extended(nullptr));
  // Pointers to members let a single loop set a different field each time; a new display row that
  // should count needs an entry here.
  uint8_t LauncherState::*flags[] = {
      &LauncherState::window_size_mode,       &LauncherState::internal_res_supported,
      &LauncherState::antialias_supported,    &LauncherState::texture_filter_supported,
      &LauncherState::screen_model_supported, &LauncherState::scanlines_supported,
      &LauncherState::fmv_filter_supported,   &LauncherState::frame_interp_supported,
      &LauncherState::skip_fmv_supported,     &LauncherState::rewind_supported,
      &LauncherState::renderer_supported,
  };
  for (auto flag : flags) {
    auto one = lptest::zero_state();
    one.get()->*flag = 1;
    EXPECT_TRUE(launcher_display_extended(one.get()));
  }
  // The renderer combo is not offered when the host lists no renderer ids.
  static const char *const ids[] = {"gl"};
  // In the loop above this flag counted without an id list. Here a list is given with a count of
  // 0, and that empty list turns the row off.
  s->renderer_supported = 1;
  s->renderer_ids = ids;
  s->renderer_count = 0;
  EXPECT_FALSE(launcher_display_extended(s.get()));
  // Flags that belong to other sections change nothing.
  s->vsync_supported = 1;
  // The state still has its empty renderer list, so a true result could come only from these two
  // flags.
  s->run_ahead_supported = 1;
  EXPECT_FALSE(launcher_display_extended(s.get()));
}

}  // namespace
