/*
 * Exercises two fixed-size registries, one of program modules and one of title variants, and
 * checks refusals by the exact stderr text. Modules are registered by pointer and nothing here
 * removes them, so those tests work from whatever count they find. The variant tests begin by
 * dropping package entries, but builtin entries survive the drop and carry over to a later test in
 * the same process. The check for an empty variant registry therefore has to run before any
 * builtin is added.
 */
#include <cstring>
#include <string>

#include "core/module_registry.h"
#include "core/variant_registry.h"
#include "support/test_support.h"

namespace {

// fn is a plain function pointer, so a lambda passed here cannot capture. That is why the modules
// it uses are globals or, in one test, a static pointer.
std::string capture_stderr_of(void (*fn)()) {
  ::testing::internal::CaptureStderr();
  fn();
  return ::testing::internal::GetCapturedStderr();
}

// Stores the id pointer without copying the text, so the caller's string must outlive the module.
// The remaining fields are zero, which also means no ROM size or digest.
ProgramModule make_module(const char *id) {
  ProgramModule m = {};
  m.id = id;
  m.second_name = "";
  return m;
}

// The module tests share one registry of 16; each also passes alone (ctest
// runs every test in its own process).
ProgramModule g_main_a = make_module("main");
// A separate object with the same id as g_main_a, so its refusal must come from comparing ids, not
// addresses.
ProgramModule g_main_b = make_module("main");
ProgramModule g_no_id = make_module(nullptr);
ProgramModule g_empty_id = make_module("");
// Static storage, because modules hold pointers into these buffers after the test that filled them
// ends. An empty registry needs 16 fillers and one extra, which fits in 20.
char g_ids[20][16];
ProgramModule g_more[20];

TEST(ModuleRegistry, DuplicateMainIsRefused) {
  // The title's own module may be linked into this test (it registers
  // "main" before the test runs); the first "main" is kept either way.
  const bool title_linked = program_module_find("main") != nullptr;
  // A linked title has already taken "main", so the checks on an empty registry and on g_main_a
  // apply only without one.
  if (!title_linked) {
    ASSERT_EQ(program_module_count(), 0u);
    EXPECT_TRUE(program_module_register(&g_main_a));
  }
  const ProgramModule *first = program_module_find("main");
  ASSERT_NE(first, nullptr);
  const uint32_t count = program_module_count();
  std::string text = capture_stderr_of([] { EXPECT_FALSE(program_module_register(&g_main_b)); });
  EXPECT_EQ(text,
            "[program-module] duplicate module id 'main' -- two generated trees claim the same "
            "identity; the second is ignored\n");
  EXPECT_EQ(program_module_count(), count);
  EXPECT_EQ(program_module_find("main"), first);
  if (!title_linked) {
    EXPECT_EQ(first, &g_main_a);
  }
  EXPECT_EQ(program_module_find(nullptr), nullptr);
  EXPECT_EQ(program_module_find("other"), nullptr);
  // Registering "main" does not make it the default: with g_main_a alone in the registry, the
  // default is still null.
  if (!title_linked) {
    EXPECT_EQ(program_module_default(), nullptr);
  }
}

TEST(ModuleRegistry, ModulesWithoutIdAreRefused) {
  // A null module, a null id and an empty id are three separate paths to the same message, hence
  // three equal lines.
  std::string text = capture_stderr_of([] {
    EXPECT_FALSE(program_module_register(nullptr));
    EXPECT_FALSE(program_module_register(&g_no_id));
    EXPECT_FALSE(program_module_register(&g_empty_id));
  });
  EXPECT_EQ(text,
            "[program-module] refusing a module with no id\n"
            "[program-module] refusing a module with no id\n"
            "[program-module] refusing a module with no id\n");
}

TEST(ModuleRegistry, SeventeenthModuleIsDropped) {
  uint32_t have = program_module_count();
  int i = 0;
  // have counts the modules in the registry and i those added here. With one module already
  // present, i ends at 15 and slot 15 is free for the extra one.
  for (; have < kProgramModuleMax; i++, have++) {
    snprintf(g_ids[i], sizeof g_ids[i], "mod%02d", i);
    g_more[i] = make_module(g_ids[i]);
    ASSERT_TRUE(program_module_register(&g_more[i]));
  }
  snprintf(g_ids[i], sizeof g_ids[i], "extra");
  g_more[i] = make_module(g_ids[i]);
  // Static so that the captureless lambda below can reach it.
  static ProgramModule *extra;
  extra = &g_more[i];
  std::string text = capture_stderr_of([] { EXPECT_FALSE(program_module_register(extra)); });
  EXPECT_EQ(text, "[program-module] registry full (16); module 'extra' dropped\n");
  EXPECT_EQ(program_module_count(), 16u);
  EXPECT_EQ(program_module_find("extra"), nullptr);
  EXPECT_NE(program_module_at(15), nullptr);
  EXPECT_EQ(program_module_at(16), nullptr);
}

TEST(ModuleRegistry, RomRecord) {
  ProgramModule m = make_module("x");
  EXPECT_FALSE(program_module_has_rom_record(&m));
  m.rom_size = 2097152;
  EXPECT_FALSE(program_module_has_rom_record(&m));  // size without a digest
  // Setting just the last of the 32 bytes shows that the whole digest is examined, not only its
  // start.
  m.rom_sha256[31] = 1;
  EXPECT_TRUE(program_module_has_rom_record(&m));
  EXPECT_FALSE(program_module_has_rom_record(nullptr));
}

// Zeroes all other fields, so an empty text or a zero in them stands for a value the package did
// not give.
TitleVariantInfo info_with_id(const char *id) {
  TitleVariantInfo info;
  memset(&info, 0, sizeof info);
  snprintf(info.id, sizeof info.id, "%s", id);
  return info;
}

TEST(VariantRegistry, PackageDefaultsAndBuiltinCollision) {
  variant_drop_packages();
  ASSERT_EQ(variant_count(), 0u);
  // Marked as builtin by hand, which is what the collision check further down depends on.
  TitleVariant *builtin = variant_find_or_add("base");
  ASSERT_NE(builtin, nullptr);
  snprintf(builtin->info.id, sizeof builtin->info.id, "base");
  builtin->builtin = 1;

  TitleVariantInfo info = info_with_id("hardmode");
  snprintf(info.module, sizeof info.module, "main");
  // Above the limit on purpose: 12 is cut to 8 in the stored entry, while the entry address passes
  // through unchanged.
  info.boot_poke_count = 12;
  info.boot_entry = 0x8000;
  TitleVariant *v = variant_add_package(&info);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->info.display_name, "hardmode");
  EXPECT_STREQ(v->info.save_namespace, "hardmode");
  EXPECT_STREQ(v->info.selector_group, "default");
  EXPECT_STREQ(v->info.module, "main");
  EXPECT_EQ(v->info.boot_poke_count, 8);
  EXPECT_EQ(v->info.boot_entry, 0x8000u);
  EXPECT_EQ(v->builtin, 0);
  EXPECT_STREQ(v->status, "not yet checked");
  EXPECT_EQ(v->reserved, 0);

  // Given values are kept; the same id updates in place.
  info = info_with_id("hardmode");
  snprintf(info.display_name, sizeof info.display_name, "Hard");
  snprintf(info.save_namespace, sizeof info.save_namespace, "hard");
  snprintf(info.selector_group, sizeof info.selector_group, "difficulty");
  // The same pointer comes back, so the entry was updated where it stood and the count stays at 2:
  // "base" and "hardmode".
  EXPECT_EQ(variant_add_package(&info), v);
  EXPECT_STREQ(v->info.display_name, "Hard");
  EXPECT_STREQ(v->info.save_namespace, "hard");
  EXPECT_STREQ(v->info.selector_group, "difficulty");
  EXPECT_EQ(variant_count(), 2u);

  info = info_with_id("base");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(variant_add_package(&info), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[variant] package variant 'base' collides with the title's builtin variant; "
            "ignored\n");
  EXPECT_EQ(variant_add_package(nullptr), nullptr);
  info = info_with_id("");
  EXPECT_EQ(variant_add_package(&info), nullptr);
  EXPECT_EQ(variant_count(), 2u);
}

// Places a builtin between two packages, so the drop has to close the gaps on both sides of it and
// keep the builtins in order.
TEST(VariantRegistry, DropKeepsBuiltinsInOrderAndFullRegistry) {
  variant_drop_packages();
  uint32_t builtins = variant_count();
  TitleVariantInfo info = info_with_id("p0");
  ASSERT_NE(variant_add_package(&info), nullptr);
  TitleVariant *b2 = variant_find_or_add("second_builtin");
  snprintf(b2->info.id, sizeof b2->info.id, "second_builtin");
  b2->builtin = 1;
  info = info_with_id("p1");
  ASSERT_NE(variant_add_package(&info), nullptr);
  variant_drop_packages();
  ASSERT_EQ(variant_count(), builtins + 1);
  EXPECT_STREQ(variant_at(variant_count() - 1)->info.id, "second_builtin");

  char id[16];
  // Starts from the current count, since the number of builtins depends on which tests ran before
  // in this process.
  for (uint32_t i = variant_count(); i < kTitleVariantMax; i++) {
    snprintf(id, sizeof id, "v%u", i);
    info = info_with_id(id);
    ASSERT_NE(variant_add_package(&info), nullptr);
  }
  info = info_with_id("overflow");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(variant_add_package(&info), nullptr);
  EXPECT_EQ(variant_find_or_add("another"), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[variant] registry full (32); 'overflow' dropped\n"
            "[variant] registry full (32); 'another' dropped\n");
  // An existing id is still found when full.
  EXPECT_NE(variant_find_or_add("second_builtin"), nullptr);
  // Removes the fillers again; the surviving count is the starting builtins plus "second_builtin".
  variant_drop_packages();
  EXPECT_EQ(variant_count(), builtins + 1);
}

}  // namespace
