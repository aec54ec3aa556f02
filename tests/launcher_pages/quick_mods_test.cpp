// The Quick Mods card and the pickers of a feature's required resources,
// against a fake mod provider and a fake picker.
#include "launcher_pages/sections/sections_controllers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mods/provider.h"
#include "state_support.h"
#include "support/imgui_harness.h"

using qmtest::ImguiHarness;

namespace {

// In-memory provider behind the C callbacks below. Tests fill the two lists, draw the card or
// start the resource walk, then compare `calls`, which holds enable and set requests in the order
// they arrived. The callbacks write accepted changes back into the lists, so a later frame or a
// later step of the walk sees them.
struct FakeProvider {
  std::vector<ProviderFeatureInfo> features;
  std::vector<ProviderResourceInfo> resources;  // of every feature
  bool enable_ok = true;
  bool set_path_ok = true;
  std::string error;
  std::vector<std::string> calls;
};
// The callbacks ignore their context argument and reach the fake through this pointer, so it must
// be set before any of them runs; the fixture sets and clears it around each test.
FakeProvider *g_fake = nullptr;

// Builds an unlocked, switched-off feature that is marked for the card. Zeroing first gives the
// unset fields a known value, and snprintf cuts overlong text while keeping the terminator.
ProviderFeatureInfo feature(const char *package, const char *id, const char *name, const char *group) {
  ProviderFeatureInfo f;
  std::memset(&f, 0, sizeof f);
  snprintf(f.package_id, sizeof f.package_id, "%s", package);
  snprintf(f.feature_id, sizeof f.feature_id, "%s", id);
  snprintf(f.name, sizeof f.name, "%s", name);
  snprintf(f.group, sizeof f.group, "%s", group);
  f.quick_toggle = 1;
  return f;
}

// The defaults describe a required file resource with two patterns. An empty `path` is what makes
// it count as missing, and `required` 0 makes it optional.
ProviderResourceInfo resource(const char *id, const char *label, const char *path, const char *format = "file",
                              const char *patterns = "*.bin,*.cue", int required = 1) {
  ProviderResourceInfo r;
  std::memset(&r, 0, sizeof r);
  snprintf(r.id, sizeof r.id, "%s", id);
  snprintf(r.label, sizeof r.label, "%s", label);
  snprintf(r.path, sizeof r.path, "%s", path);
  snprintf(r.format, sizeof r.format, "%s", format);
  snprintf(r.file_patterns, sizeof r.file_patterns, "%s", patterns);
  snprintf(r.file_description, sizeof r.file_description, "%s", "Disc images");
  r.required = required;
  return r;
}

int32_t fake_count(void *) { return int32_t(g_fake->features.size()); }
// Copies the entry out, so changes a test makes to the list show up at the next query. An index
// outside the list answers 0 and leaves `out` alone.
int32_t fake_get(void *, int32_t i, ProviderFeatureInfo *out) {
  if (i < 0 || i >= int32_t(g_fake->features.size())) return 0;
  *out = g_fake->features[size_t(i)];
  return 1;
}
// Logs first, then refuses or applies. Storing `enabled` matters for repeated clicks: the second
// click on a row can only ask for "off" if the first one was remembered.
int32_t fake_enable(void *, const char *package, const char *id, int32_t on) {
  g_fake->calls.push_back(std::string("enable ") + package + "/" + id + (on ? " on" : " off"));
  if (!g_fake->enable_ok) return 0;
  for (auto &f : g_fake->features)
    if (!std::strcmp(f.package_id, package) && !std::strcmp(f.feature_id, id)) f.enabled = on;
  return 1;
}
// Gives an empty string, not null, when no error is set. The pointer refers to the fake's own
// string and is good until a test changes that string.
const char *fake_error(void *) { return g_fake->error.c_str(); }
// Package and feature are ignored, so every feature appears to have the same resources.
int32_t fake_resource_count(void *, const char *, const char *) { return int32_t(g_fake->resources.size()); }
int32_t fake_resource_get(void *, const char *, const char *, int32_t i, ProviderResourceInfo *out) {
  if (i < 0 || i >= int32_t(g_fake->resources.size())) return 0;
  *out = g_fake->resources[size_t(i)];
  return 1;
}
// An accepted path is written into each resource with that id, which then no longer counts as
// missing. A refused one is logged but leaves the resource as it was.
int32_t fake_set_path(void *, const char *package, const char *id, const char *res, const char *path) {
  g_fake->calls.push_back(std::string("set ") + package + "/" + id + " " + res + " " + path);
  if (!g_fake->set_path_ok) return 0;
  for (auto &r : g_fake->resources)
    if (!std::strcmp(r.id, res)) snprintf(r.path, sizeof r.path, "%s", path);
  return 1;
}

// Owned copies of one picker request, so a test can inspect it after the request and its C strings
// are gone.
struct Pick {
  int kind;
  std::string title;
  std::vector<std::string> patterns;
  std::string description;
};
std::vector<Pick> g_picks;
// Used up from the front. An empty list also cancels, since fake_picker then answers null.
std::vector<const char *> g_answers;  // one per picker; null cancels

// Answers before it returns, so a walk over several resources runs to its end inside one click,
// with the next picker opened from within `done`.
void fake_picker(LauncherState *, const SectionPickRequest &r, const std::function<void(const char *)> &done) {
  // Null title or description is stored as an empty string, because std::string must not be built
  // from null.
  Pick p{r.kind, r.title ? r.title : "", {}, r.description ? r.description : ""};
  for (int i = 0; i < r.pattern_count; ++i) p.patterns.push_back(r.patterns[i]);
  g_picks.push_back(p);
  const char *answer = nullptr;
  if (!g_answers.empty()) {
    answer = g_answers.front();
    // The answer is removed before `done` runs, since `done` may open the next picker, which has
    // to find its own answer at the front.
    g_answers.erase(g_answers.begin());
  }
  done(answer);
}

class QuickMods : public ::testing::Test {
 protected:
  // Installs a full set of feature and resource callbacks; tests that need a poorer provider null
  // single entries of `ops` afterwards. The real picker is kept aside because the hook is global.
  void SetUp() override {
    g_fake = &fake;
    g_picks.clear();
    g_answers.clear();
    ops = ProviderOps{};
    ops.feature_count = fake_count;
    ops.feature_get = fake_get;
    ops.feature_enable = fake_enable;
    ops.error = fake_error;
    ops.feature_resource_count = fake_resource_count;
    ops.feature_resource_get = fake_resource_get;
    ops.feature_resource_set_path = fake_set_path;
    state = lptest::zero_state();
    state->provider = &ops;
    theme = launcher_theme_create();
    saved_picker = launcher_section_picker;
    launcher_section_picker = fake_picker;
  }
  void TearDown() override {
    // Puts the global picker hook back, so tests outside this fixture do not end up in
    // fake_picker.
    launcher_section_picker = saved_picker;
    g_fake = nullptr;
  }
  // The lambda reads state and theme through `this` on each frame, so a test can change them
  // between runs and keep using the same drawer.
  std::function<void()> card() {
    return [this] { launcher_draw_quick_mods(state.get(), &theme); };
  }
  // Gives a point slightly inside the text, 3 right and 6 down from its origin, to click or hover.
  // When the text was not drawn, x and y keep their values.
  static bool at(const ImguiHarness &h, const std::string &text, float *x, float *y) {
    const qmtest::DrawnText *t = h.find_text(text);
    if (!t) return false;
    *x = t->x + 3.0f;
    *y = t->y + 6.0f;
    return true;
  }
  // The names of the list, top to bottom.
  std::vector<std::string> names(const ImguiHarness &h) {
    std::vector<std::pair<float, std::string>> rows;
    for (const auto &t : h.texts())
      for (const auto &f : fake.features)
        if (t.text == f.name) {
          // One drawn text gives one row even if several features share its name. Without the
          // break, three features called "Same Name" would turn their three rows into nine.
          rows.emplace_back(t.y, t.text);
          break;
        }
    // Pairs compare by y first, which puts the rows in screen order whatever order they were drawn
    // in.
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> out;
    for (auto &r : rows) out.push_back(r.second);
    return out;
  }

  FakeProvider fake;
  ProviderOps ops;
  lptest::StatePtr state;
  LauncherTheme theme;
  SectionPickerFn saved_picker = nullptr;
};

TEST_F(QuickMods, EmptyCardsShowOnlyTheHeader) {
  ImguiHarness h;
  // No provider, a provider without the feature operations, no features,
  // and features that are not marked for quick access.
  state->provider = nullptr;
  // The header must be the entire output, so comparing all the text also catches a stray hint or
  // an empty group title.
  h.run(3, card());
  EXPECT_EQ(h.all_text(), "Quick Mods\n");
  state->provider = &ops;
  // state->provider points to this same struct, so nulling one callback takes effect at the next
  // frame.
  ops.feature_enable = nullptr;
  h.run(3, card());
  EXPECT_EQ(h.all_text(), "Quick Mods\n");
  ops.feature_enable = fake_enable;
  h.run(3, card());
  EXPECT_EQ(h.all_text(), "Quick Mods\n");
  fake.features.push_back(feature("pkg", "music", "Orchestral Music", "Audio"));
  // The feature is otherwise complete; clearing this one flag has to be enough to keep it off the
  // card.
  fake.features.back().quick_toggle = 0;
  h.run(3, card());
  EXPECT_EQ(h.all_text(), "Quick Mods\n");
  EXPECT_TRUE(h.errors().empty());
}

TEST_F(QuickMods, SeveralPackagesAreSortedByGroupNameAndIds) {
  // Entered out of order on purpose for the sort: Audio comes before Video, then the name decides,
  // then the package and at last the feature id.
  fake.features = {
      feature("zeta", "b", "Same Name", "Video"),  feature("alpha", "x", "Same Name", "Video"),
      feature("alpha", "w", "Same Name", "Video"), feature("pkg", "m", "Orchestral Music", "Audio"),
      feature("pkg", "c", "Crisp Sprites", "Video"), feature("pkg", "a", "Arranged Music", "Audio"),
  };
  // Gives alpha/x some options; the expected rows stay the same.
  fake.features[1].option_count = 3;
  ImguiHarness h;
  h.run(3, card());
  EXPECT_EQ(names(h), (std::vector<std::string>{"Arranged Music", "Orchestral Music", "Crisp Sprites", "Same Name",
                                                "Same Name", "Same Name"}));
  // Rows of equal names keep package then feature order: the checkbox of
  // the first "Same Name" row belongs to alpha/w.
  std::vector<QuickModRow> rows;
  // Equal names cannot be told apart on screen, so the comparison function is checked directly on
  // rows that point into the fake's list.
  for (size_t i = 0; i < fake.features.size(); ++i) rows.push_back(QuickModRow{int32_t(i), &fake.features[i]});
  std::sort(rows.begin(), rows.end(), quick_mod_order);
  // Rows 0 to 2 are the two Audio features and Crisp Sprites. The equal names follow as alpha/w,
  // alpha/x and zeta/b.
  EXPECT_STREQ(rows[3].info->feature_id, "w");
  EXPECT_STREQ(rows[4].info->feature_id, "x");
  EXPECT_STREQ(rows[5].info->package_id, "zeta");
}

TEST_F(QuickMods, LockedFeaturesFollowTheStrictLocksFlag) {
  fake.features = {feature("core", "coverage", "Coverage Capture", "Tools"), feature("pkg", "a", "Open One", "A")};
  fake.features[0].locked = 1;
  // A locked feature that is off stays hidden. One that is on is listed while strict_locks is 0
  // and hidden once it is 1.
  const struct {
    int enabled;
    int strict;
    bool listed;
  } cases[] = {{0, 0, false}, {1, 0, true}, {1, 1, false}};
  for (const auto &c : cases) {
    fake.features[0].enabled = c.enabled;
    ops.strict_locks = c.strict;
    ImguiHarness h;
    h.run(3, card());
    EXPECT_EQ(h.has_text("Coverage Capture"), c.listed) << c.enabled << c.strict;
    // The unlocked feature is the control: it shows that the card was drawn in the cases where the
    // locked one is missing.
    EXPECT_TRUE(h.has_text("Open One"));
  }
}

TEST_F(QuickMods, ClickingTheBoxOrTheNameToggles) {
  fake.features = {feature("pkg", "music", "Orchestral Music", "Audio")};
  ImguiHarness h;
  auto draw = card();
  h.run(2, draw);
  float x = 0, y = 0;
  ASSERT_TRUE(at(h, "Orchestral Music", &x, &y)) << h.all_text();
  // The click lands on the name, not on the box, and must still toggle the feature exactly once.
  h.click(x, y, draw);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"enable pkg/music on"}));
  EXPECT_EQ(fake.features[0].enabled, 1);
  // The checkbox stands before the name.
  h.click(x - 20.0f, y, draw);
  EXPECT_EQ(fake.calls.back(), "enable pkg/music off");
  EXPECT_EQ(fake.features[0].enabled, 0);
  // A refusal: the provider's text, else the generic one.
  fake.enable_ok = false;
  fake.error = "Needs the ROM first";
  // The feature is off again at this point, so this asks to switch it on; the fake refuses and its
  // text has to reach the status line.
  h.click(x, y, draw);
  EXPECT_STREQ(state->status_line, "Needs the ROM first");
  fake.error.clear();
  // The fake now returns an empty string, which must be treated like a missing text and replaced
  // by the generic message.
  h.click(x, y, draw);
  EXPECT_STREQ(state->status_line, "The mod operation failed.");
  // Hovering shows the status line, or the feature's own status when it
  // needs attention.
  h.mouse_move(x, y);
  h.run(3, draw);
  EXPECT_TRUE(h.has_text("The mod operation failed.")) << h.all_text();
  // The old message is still in the status line here, so the feature's own status has to take its
  // place in the hover text.
  fake.features[0].needs_attention = 1;
  snprintf(fake.features[0].status, sizeof fake.features[0].status, "Select the music pack");
  h.run(3, draw);
  EXPECT_TRUE(h.has_text("Select the music pack")) << h.all_text();
}

TEST_F(QuickMods, NotEditableWhileABuildRuns) {
  fake.features = {feature("pkg", "music", "Orchestral Music", "Audio")};
  // This single flag has to make the whole card read-only.
  state->build_job_running = 1;
  ImguiHarness h;
  auto draw = card();
  h.run(2, draw);
  const qmtest::DrawnText *name = h.find_text("Orchestral Music");
  ASSERT_NE(name, nullptr);
  // The alpha byte is shifted down to 0..255; anything under 255 means that the text was faded.
  EXPECT_LT(name->colour >> IM_COL32_A_SHIFT, 255u);  // drawn disabled
  h.click(name->x + 3, name->y + 6, draw);
  // 17 left of the text is where the checkbox stands, the same spot as `x - 20` in the click test,
  // whose x already includes 3.
  h.click(name->x - 17, name->y + 6, draw);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(fake.features[0].enabled, 0);
}

TEST_F(QuickMods, SwitchingOnAsksForTheMissingResourcesInTurn) {
  fake.features = {feature("pkg", "fmv", "Restored Movies", "Video")};
  fake.resources = {resource("disc1", "Disc 1 image", ""), resource("disc2", "Disc 2 image", "/have/disc2.bin"),
                    resource("notes", "Liner notes", "", "file", "*.txt", 0),
                    resource("pack", "Movie pack", "", "folder")};
  // Two answers suffice for four resources: disc2 already has a path and the notes are optional,
  // which leaves disc1 and the movie pack.
  g_answers = {"/picked/disc1.cue", "/picked/movies"};
  ImguiHarness h;
  auto draw = card();
  h.run(2, draw);
  float x = 0, y = 0;
  ASSERT_TRUE(at(h, "Restored Movies", &x, &y));
  h.click(x, y, draw);
  ASSERT_EQ(g_picks.size(), 2u);
  EXPECT_EQ(g_picks[0].kind, 0);
  EXPECT_EQ(g_picks[0].title, "Disc 1 image");
  EXPECT_EQ(g_picks[0].patterns, (std::vector<std::string>{"*.bin", "*.cue"}));
  EXPECT_EQ(g_picks[0].description, "Disc images");
  EXPECT_EQ(g_picks[1].kind, 2) << "a folder resource opens the folder picker";
  EXPECT_EQ(g_picks[1].title, "Movie pack");
  // The enable request comes first, and each picked path is stored under the id of the resource
  // that was asked for.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"enable pkg/fmv on", "set pkg/fmv disc1 /picked/disc1.cue",
                                                  "set pkg/fmv pack /picked/movies"}));
  // The message names the last resource stored, so it also shows that the walk went on past disc1.
  EXPECT_STREQ(state->status_line, "Movie pack verified. Changes apply on PLAY.");
}

TEST_F(QuickMods, CancelledOrFailedPicksStopTheWalk) {
  fake.resources = {resource("disc1", "Disc 1 image", ""), resource("disc2", "Disc 2 image", "")};
  // Cancelled: the missing resource is named and no other picker opens.
  g_answers = {nullptr};
  // Starts the walk directly, without a toggle, so no enable call is involved.
  pick_next_missing_resource(state.get(), "pkg", "fmv", 0);
  EXPECT_EQ(g_picks.size(), 1u);
  EXPECT_STREQ(state->status_line, "Disc 1 image not selected. Select it under Files before PLAY.");
  // A store the provider refuses: its error, and the walk ends there too.
  g_picks.clear();
  fake.set_path_ok = false;
  fake.error = "Wrong disc";
  g_answers = {"/picked/other.cue"};
  // Both discs are still missing, so a walk that went on after the refusal would open a second
  // picker.
  pick_next_missing_resource(state.get(), "pkg", "fmv", 0);
  EXPECT_EQ(g_picks.size(), 1u);
  EXPECT_STREQ(state->status_line, "Wrong disc");
  // From a later index only the later resources are asked for.
  g_picks.clear();
  fake.set_path_ok = true;
  g_answers = {"/picked/disc2.cue"};
  // disc1 still has no path at this point, because the first two walks stored nothing; being
  // skipped is therefore due to the start index alone.
  pick_next_missing_resource(state.get(), "pkg", "fmv", 1);
  ASSERT_EQ(g_picks.size(), 1u);
  EXPECT_EQ(g_picks[0].title, "Disc 2 image");
  // Without the resource operations nothing is asked.
  g_picks.clear();
  // disc1 is still missing, so a picker would be due if the walk did not check for this operation
  // first.
  ops.feature_resource_set_path = nullptr;
  pick_next_missing_resource(state.get(), "pkg", "fmv", 0);
  EXPECT_TRUE(g_picks.empty());
}

TEST_F(QuickMods, ResourcePickerFormats) {
  // Folder formats ignore the patterns and ask for kind 2. The match is case-sensitive, so
  // "Folder" is a file. Empty pieces of a pattern list are dropped: ",*.pcm,,*.msu," gives two
  // patterns.
  const struct {
    const char *format;
    const char *patterns;
    int kind;
    std::vector<std::string> want;
  } cases[] = {
      {"folder", "*.pcm", 2, {}},
      {"directory", "", 2, {}},
      {"file", ",*.pcm,,*.msu,", 0, {"*.pcm", "*.msu"}},
      {"Folder", "*.x", 0, {"*.x"}},
  };
  for (const auto &c : cases) {
    g_picks.clear();
    ProviderResourceInfo r = resource("res", "Audio pack", "", c.format, c.patterns);
    EXPECT_EQ(resource_is_folder(&r), c.kind == 2) << c.format;
    bool called = false;
    // No answer is queued, so the fake cancels. The callback must still run, with a null path and
    // `stored` false, or a caller waiting for it would hang.
    pick_mod_resource(state.get(), "pkg", "f", &r, [&](const char *path, bool stored) {
      called = true;
      EXPECT_EQ(path, nullptr);
      EXPECT_FALSE(stored);
    });
    ASSERT_EQ(g_picks.size(), 1u) << c.format;
    EXPECT_EQ(g_picks[0].kind, c.kind) << c.format;
    EXPECT_EQ(g_picks[0].patterns, c.want) << c.format;
    EXPECT_TRUE(called);
  }
  // Null is a valid argument and counts as not a folder.
  EXPECT_FALSE(resource_is_folder(nullptr));
}

}  // namespace
