// Switching a Quick Mods feature through a fake mod provider: the checks
// before the call, the refusal texts, the resource walk after switching on
// and the BIOS refresh afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher_pages/sections/sections_controllers.h"
#include "launcher_pages/settings/launcher_predicates.h"
#include "state_support.h"

namespace {

// Script and log of the fake provider in one: a test sets the answer of the next switch and the
// error text, and fake_enable appends what it was asked to do. ProviderOps::context points to the
// global instance below, which is how the callbacks reach it without captures.
struct Fake {
  int enable_result = 1;
  const char *error = nullptr;
  std::vector<std::string> enables;  // "package/feature/on"
};
Fake g_fake;

// The call is logged before the result is returned, so a refused switch still leaves an entry.
// `on` is written as a number: switching pkg/feat on gives "pkg/feat/1".
int32_t fake_enable(void *ctx, const char *package, const char *feature, int32_t on) {
  auto *f = static_cast<Fake *>(ctx);
  f->enables.push_back(std::string(package) + "/" + feature + "/" + std::to_string(on));
  return f->enable_result;
}
const char *fake_error(void *ctx) { return static_cast<Fake *>(ctx)->error; }

// The resource walk that follows switching on asks the provider for the
// feature's resources from a start index; each ask is noted as
// "package/feature/index". The one resource is never found, so no picker opens.
std::vector<std::string> g_picks;
int32_t fake_resource_count(void *, const char *, const char *) { return 1; }
// Returning 0 leaves the output struct unwritten. With a count of 1, a successful switch on
// therefore leaves the single entry "pkg/feat/0" in g_picks.
int32_t fake_resource_get(void *, const char *package, const char *feature, int32_t index, ProviderResourceInfo *) {
  g_picks.push_back(std::string(package) + "/" + feature + "/" + std::to_string(index));
  return 0;
}
int32_t fake_resource_set_path(void *, const char *, const char *, const char *, const char *) { return 0; }
int g_bios_checks = 0;
// Zeroes the whole result before marking it usable, so the caller reads no uninitialised field.
// The counter is what the BIOS test compares.
int bios_for_disc(void *, const char *, const char *, BiosCheck *out) {
  ++g_bios_checks;
  memset(out, 0, sizeof *out);
  out->usable = 1;
  return 1;
}

// Every case starts with the status line "before", so an expected "before" means that the toggle
// wrote no message. Empty `enables` means that a check stopped it before the provider was called.
TEST(QuickModToggle, Table) {
  struct Case {
    const char *name;
    bool provider, enable_op, changeable, listed;
    int result;
    const char *error;
    bool on;
    std::vector<std::string> enables, picks;
    std::string status;
  } cases[] = {
      {"switch on", true, true, true, true, 1, nullptr, true, {"pkg/feat/1"}, {"pkg/feat/0"}, "before"},
      {"switch off", true, true, true, true, 1, nullptr, false, {"pkg/feat/0"}, {}, "before"},
      {"refused with text", true, true, true, true, 0, "Feature is locked by the package.", true, {"pkg/feat/1"},
       {}, "Feature is locked by the package."},
      {"refused without text", true, true, true, true, 0, nullptr, true, {"pkg/feat/1"}, {},
       "The mod operation failed."},
      {"refused with empty text", true, true, true, true, 0, "", false, {"pkg/feat/0"}, {},
       "The mod operation failed."},
      {"no provider", false, true, true, true, 1, nullptr, true, {}, {}, "before"},
      {"no enable operation", true, false, true, true, 1, nullptr, true, {}, {}, "before"},
      {"mods cannot change", true, true, false, true, 1, nullptr, true, {}, {}, "before"},
      {"not listed", true, true, true, false, 1, nullptr, true, {}, {}, "before"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The fake is global, so without this reset the log of one case would run into the next.
    g_fake = Fake{};
    g_fake.enable_result = c.result;
    g_fake.error = c.error;
    g_picks.clear();
    ProviderOps ops{};
    ops.context = &g_fake;
    ops.feature_enable = c.enable_op ? fake_enable : nullptr;
    ops.error = fake_error;
    ops.feature_resource_count = fake_resource_count;
    ops.feature_resource_get = fake_resource_get;
    ops.feature_resource_set_path = fake_resource_set_path;
    ops.strict_locks = 1;
    auto s = lptest::zero_state();
    s->provider = c.provider ? &ops : nullptr;
    // A nonzero disc_build_flag is how this case makes the mods unchangeable; no enable call may
    // follow.
    s->disc_build_flag = c.changeable ? 0 : 1;
    strcpy(s->status_line, "before");
    static ProviderFeatureInfo f;
    // The static struct keeps its contents between cases, so it is cleared before the fields are
    // filled in again.
    memset(&f, 0, sizeof f);
    strcpy(f.package_id, "pkg");
    strcpy(f.feature_id, "feat");
    // The feature is left switched off and strict_locks is 1, so locking it is enough to take it
    // off the list and block the toggle.
    f.locked = c.listed ? 0 : 1;
    launcher_toggle_quick_mod(s.get(), &f, c.on);
    EXPECT_EQ(g_fake.enables, c.enables);
    EXPECT_EQ(g_picks, c.picks);
    EXPECT_EQ(std::string(s->status_line), c.status);
  }
  // Null state and null feature must be accepted; returning without a crash is the whole check.
  launcher_toggle_quick_mod(nullptr, nullptr, true);
}

TEST(QuickModToggle, RefreshesTheBiosStatusWithADiscVerifier) {
  g_fake = Fake{};
  ProviderOps ops{};
  // The error callback and the resource callbacks stay null here, so the refused case also covers
  // a provider that offers no error text function.
  ops.context = &g_fake;
  ops.feature_enable = fake_enable;
  static ProviderFeatureInfo f;
  memset(&f, 0, sizeof f);
  strcpy(f.package_id, "pkg");
  strcpy(f.feature_id, "feat");
  struct Case {
    bool needed, verifier;
    int result;
    int checks;
  } cases[] = {{true, true, 1, 1}, {true, true, 0, 1}, {false, true, 1, 0}, {true, false, 1, 0}};
  // The refresh depends on a needed BIOS and a verifier, not on the provider's answer: the refused
  // case {true, true, 0, 1} still expects one check.
  for (const Case &c : cases) {
    auto s = lptest::zero_state();
    s->provider = &ops;
    s->bios_needed = c.needed;
    s->bios_verify_for_disc = c.verifier ? bios_for_disc : nullptr;
    g_fake.enable_result = c.result;
    g_bios_checks = 0;
    // Switching off keeps the resource walk out of this test.
    launcher_toggle_quick_mod(s.get(), &f, false);
    EXPECT_EQ(g_bios_checks, c.checks) << c.needed << c.verifier << c.result;
  }
}

}  // namespace
