#include <cstring>
#include <string>

#include "chips/ppu.h"
#include "core/aot.h"
#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/module_registry.h"
#include "core/runtime.h"
#include "support/test_support.h"
#include "title/title.h"

namespace {

// ---- descriptor and GameInfo ----

TEST(TitleDescriptor, TextsAndValues) {
  const TitleDescriptor &d = g_title_descriptor;
  EXPECT_STREQ(d.display_name, "Tides of Morrow");
  EXPECT_STREQ(d.window_title, "Tides of Morrow");
  EXPECT_EQ(d.launcher_title, nullptr);
  EXPECT_STREQ(d.region_tag, "ESP");
  EXPECT_STREQ(d.rom_file_name, "Tides of Morrow (ESP).sfc");
  EXPECT_EQ(d.expected_sha256, nullptr);  // no dump at hand: any readable ROM
  EXPECT_EQ(d.expected_crc32, nullptr);
  EXPECT_STREQ(d.id, "tidesofmorrow-esp");
  EXPECT_STREQ(d.version, "0.1.0");
  EXPECT_EQ(d.env_prefix, nullptr);
  EXPECT_STREQ(d.save_path, "saves/save.srm");
  EXPECT_EQ(d.default_config_text, nullptr);
  EXPECT_EQ(d.game_info, &g_title_game_info);
  EXPECT_EQ(d.player_count, 2);
  EXPECT_EQ(d.launcher_value1, 1u);
  EXPECT_EQ(d.launcher_value2, 0u);
  EXPECT_EQ(d.simulation_rate_hz, 0.0);
  EXPECT_EQ(d.frame_width, 0);
  EXPECT_EQ(d.frame_height, 0);
  EXPECT_EQ(d.widescreen_capable, 1u);
  EXPECT_EQ(d.legacy_state_keys, 0u);
  EXPECT_EQ(d.show_display_aspect_option, 1u);
  EXPECT_EQ(d.show_shader_option, 1u);
  EXPECT_EQ(d.frame_size_hook, &title_frame_size);
  EXPECT_EQ(d.post_frame_hook, &title_widescreen_hook);
  EXPECT_EQ(d.viewport_hook, &title_viewport);
  EXPECT_EQ(d.render_hook, nullptr);
  EXPECT_EQ(d.pre_frame_hook, nullptr);
  EXPECT_EQ(d.target_rate_hook, nullptr);
  ASSERT_EQ(d.aspect_label_count, 4);
  EXPECT_STREQ(d.aspect_labels[0], "4:3 (Original Clásico)");
  EXPECT_STREQ(d.aspect_labels[1], "16:9 Panorámico (Hack FOV)");
  EXPECT_STREQ(d.aspect_labels[2], "16:10 Panorámico (Steam Deck)");
  EXPECT_STREQ(d.aspect_labels[3], "Pantalla Completa (Estirado)");
  EXPECT_STREQ(d.option_label, "Modo de Pantalla");
  EXPECT_STREQ(d.option_description,
               "4:3 clasico original, 16:9 Panoramico, 16:10 Steam Deck o Pantalla Completa "
               "estirada.");
  EXPECT_EQ(d.accepted_sha1_count, 0);
  EXPECT_EQ(d.rewind_capable, 0u);
  EXPECT_EQ(d.ingame_launcher, 0u);
  EXPECT_EQ(d.catalog_rows, nullptr);
  EXPECT_EQ(d.catalog_row_count, 0);
  EXPECT_EQ(d.rom_hint, nullptr);
}

TEST(TitleGameInfo, Slots) {
  const GameInfo &g = g_title_game_info;
  EXPECT_STREQ(g.id, "tidesofmorrow");
  EXPECT_EQ(g.init, nullptr);
  EXPECT_EQ(g.run_frame, &gi_run_frame);
  EXPECT_EQ(g.render_frame, &gi_render_frame);
  EXPECT_STREQ(g.save_file_prefix, "save");
  EXPECT_EQ(g.reset_resume, &gi_reset_resume);
  EXPECT_EQ(g.reset, nullptr);
  EXPECT_EQ(g.coverage_flag, 0);
  EXPECT_EQ(g.min_state_version, 0);
  EXPECT_EQ(g.input_filter, nullptr);
  EXPECT_EQ(g.post_frame, nullptr);
  EXPECT_TRUE(kTitleUsesPeaC2AEQuirk);
}

// ---- the module "main" ----

TEST(TitleModule, MainIsRegisteredWithItsTables) {
  const ProgramModule *m = program_module_find("main");
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->second_name, "");
  ASSERT_EQ(m->entry_count, 2);
  EXPECT_EQ(m->entries[0].address, 0x00800Fu);
  EXPECT_EQ(m->entries[1].address, 0x808013u);
  EXPECT_EQ(m->entries[0].return_adjust, 0);
  EXPECT_EQ(m->entries[1].return_adjust, 0);
  EXPECT_EQ(m->entries[0].bodies[0], &I_IRQ_M0X0);
  EXPECT_EQ(m->entries[0].bodies[3], &I_IRQ_M1X1);
  EXPECT_EQ(m->entries[1].bodies[1], &bank_80_8013_M0X1);
  ASSERT_EQ(m->guard_count, 1);
  EXPECT_EQ(m->guards[0].address, 0xFFFFFFFFu);
  EXPECT_EQ(m->rom_size, 2097152);
  EXPECT_FALSE(program_module_has_rom_record(m));
  for (const char *digest : {m->program_digest, m->generation_digest}) {
    ASSERT_EQ(strlen(digest), 64u);
    EXPECT_EQ(strspn(digest, "0123456789abcdef"), 64u) << digest;
  }
  // A second registration of "main" is refused.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(program_module_register(m));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("duplicate module id 'main'"),
            std::string::npos);
}

class TitleCode : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_reset_for_tests();
    cpu_state_init(&g_cpu, g_ram);
    memset(g_ram, 0, kWramSize);
    fastrom_enabled = false;
    aot_set_module(program_module_find("main"));
  }
  void TearDown() override { fastrom_enabled = false; }
};

TEST_F(TitleCode, IrqEntryAvailableInEveryModeAndThroughTheMirror) {
  for (int mode = 0; mode < 4; mode++) {
    g_cpu.m = (uint8_t)(mode >> 1);
    g_cpu.x = (uint8_t)(mode & 1);
    EXPECT_TRUE(aot_entry_available(&g_cpu, 0x00800F)) << mode;
    EXPECT_TRUE(aot_entry_available(&g_cpu, 0x808013)) << mode;
    // No machine: the system-bank mirror counts.
    EXPECT_TRUE(aot_entry_available(&g_cpu, 0x80800F)) << mode;
    EXPECT_FALSE(aot_entry_available(&g_cpu, 0x008010)) << mode;
  }
  EXPECT_STREQ(aot_dispatch_reason(0x00800F, 3), "compiled_entry_available_check_policy");
  EXPECT_STREQ(aot_dispatch_reason(0x7E800F, 3), "missing_entry");
}

TEST_F(TitleCode, IrqAndRtiChargeTheirCycles) {
  g_cpu.e = 0;
  g_cpu.S = 0x1FF0;
  g_ram[0x1FF1] = 0x30;  // P on the stack
  g_cpu.X = 0x1234;
  g_cpu.Y = 0xABCD;
  g_cpu.m = 0;
  g_cpu.x = 0;
  g_cpu.master_cycles = 1000;
  EXPECT_EQ(aot_call(&g_cpu, 0x00800F, 0), 0u);
  EXPECT_EQ(g_cpu.cpu_cycles, 11u);                // JML 4 + RTI 7
  EXPECT_EQ(g_cpu.master_cycles, 1000u + 32 + 56);  // PB 0 for the JML, then $80 (SlowROM)
  EXPECT_EQ(g_cpu.bus_clock, 1000u + 32);           // start of the last instruction
  EXPECT_EQ(g_cpu.PB, 0x80);
  // RTI with P = $30 in native mode.
  EXPECT_EQ(g_cpu.P, 0x30);
  EXPECT_EQ(g_cpu.m, 1);
  EXPECT_EQ(g_cpu.x, 1);
  EXPECT_EQ(g_cpu.c, 0);
  EXPECT_EQ(g_cpu.X, 0x0034);
  EXPECT_EQ(g_cpu.Y, 0x00CD);
  EXPECT_EQ(g_cpu.S, 0x1FF4);
  EXPECT_EQ(g_cpu.open_bus, 0x30);
  // The name stack is balanced and no return context is left pending.
  EXPECT_EQ(recomp_stack_depth, 0);
  EXPECT_STREQ(last_func, "(none)");
  EXPECT_FALSE(callstack_take_return_context(nullptr, nullptr));

  // With FastROM the RTI in bank $80 costs 42; the JML still 32.
  cpu_state_init(&g_cpu, g_ram);
  fastrom_enabled = true;
  g_cpu.S = 0x1FF0;
  EXPECT_EQ(I_IRQ_M1X1(&g_cpu), 0u);
  EXPECT_EQ(g_cpu.master_cycles, 32u + 42u);
  // Emulation mode drops two bytes of return address.
  EXPECT_EQ(g_cpu.S, 0x1FF3);
}

TEST_F(TitleCode, RtiAloneUnpacksPAndReadsReturnBytesForCalls) {
  g_cpu.e = 0;
  g_cpu.PB = 0x80;
  g_cpu.S = 0x0100;
  g_ram[0x0101] = 0xC3;  // n v . . . . z c
  g_cpu.entry_kind = 3;
  EXPECT_EQ(bank_80_8013_M1X1(&g_cpu), 0u);
  EXPECT_EQ(g_cpu.n, 1);
  EXPECT_EQ(g_cpu.v, 1);
  EXPECT_EQ(g_cpu.m, 0);
  EXPECT_EQ(g_cpu.x, 0);
  EXPECT_EQ(g_cpu.z, 1);
  EXPECT_EQ(g_cpu.c, 1);
  EXPECT_EQ(g_cpu.S, 0x0104);
  EXPECT_EQ(g_cpu.master_cycles, 56u);
  // The IRQ entry hands its stack pointer and entry kind to the RTI body.
  cpu_state_init(&g_cpu, g_ram);
  g_cpu.e = 0;
  g_cpu.S = 0x0200;
  EXPECT_EQ(aot_call(&g_cpu, 0x80800F, 3), 0u);  // through the mirror
  EXPECT_EQ(g_cpu.entry_kind, 3);
  EXPECT_EQ(g_cpu.S, 0x0204);
}

// ---- presentation ----

struct AspectCase {
  int aspect, w, h;
  TitleRect want;
};

TEST(TitlePresentation, ViewportTable) {
  const AspectCase cases[] = {
      {0, 1920, 1080, {240, 0, 1440, 1080}},
      {1, 1920, 1080, {0, 0, 1920, 1080}},
      {2, 1920, 1080, {96, 0, 1728, 1080}},
      {3, 1920, 1080, {0, 0, 1920, 1080}},
      {0, 1000, 1000, {0, 125, 1000, 750}},
      {2, 1000, 1000, {0, 187, 1000, 625}},
      {3, 0, 0, {0, 0, 1, 1}},
      {0, 0, 1080, {0, 0, 0, 0}},
      {7, 640, 480, {0, 0, 640, 480}},
  };
  uint8_t aspect = 0, ignore = 0;
  title_set_display_settings(&aspect, &ignore);
  for (const AspectCase &c : cases) {
    aspect = (uint8_t)c.aspect;
    TitleRect r = {-1, -1, -1, -1};
    title_viewport(256, 224, c.w, c.h, &r);
    EXPECT_EQ(r.x, c.want.x) << c.aspect << " " << c.w << "x" << c.h;
    EXPECT_EQ(r.y, c.want.y) << c.aspect << " " << c.w << "x" << c.h;
    EXPECT_EQ(r.w, c.want.w) << c.aspect << " " << c.w << "x" << c.h;
    EXPECT_EQ(r.h, c.want.h) << c.aspect << " " << c.w << "x" << c.h;
  }
  title_set_display_settings(nullptr, nullptr);
}

TEST(TitlePresentation, AspectFitEdges) {
  TitleRect r = aspect_fit(4.0 / 3.0, 1920, 0);
  EXPECT_EQ(r.x | r.y | r.w | r.h, 0);
  r = aspect_fit(0.0, 100, 100);
  EXPECT_EQ(r.x | r.y | r.w | r.h, 0);
  r = aspect_fit(1000.0, 10, 10);  // height rounds to 0: at least 1
  EXPECT_EQ(r.w, 10);
  EXPECT_EQ(r.h, 1);
  EXPECT_EQ(r.y, 4);
}

TEST(TitlePresentation, FrameSizeByAspect) {
  uint8_t aspect = 0;
  title_set_display_settings(&aspect, nullptr);
  const int widths[] = {256, 384, 352, 256, 256};
  for (int a = 0; a < 5; a++) {
    aspect = (uint8_t)a;
    int w = 0, h = 0;
    title_frame_size(1920, 1080, &w, &h);
    EXPECT_EQ(w, widths[a]) << a;
    EXPECT_EQ(h, 224);
  }
  title_set_display_settings(nullptr, nullptr);
}

// Without the host's settings both read 0: 256 x 224 in 4:3.
TEST(TitlePresentation, UnsetSettingsReadZero) {
  uint8_t aspect = 1;
  title_set_display_settings(&aspect, &aspect);
  title_set_display_settings(nullptr, nullptr);
  int w = 0, h = 0;
  title_frame_size(1920, 1080, &w, &h);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 224);
  TitleRect r = {-1, -1, -1, -1};
  title_viewport(256, 224, 1920, 1080, &r);
  EXPECT_EQ(r.x, 240);
  EXPECT_EQ(r.w, 1440);
}

void set16(uint8_t *ram, uint32_t a, uint16_t v) {
  ram[a] = (uint8_t)v;
  ram[a + 1] = (uint8_t)(v >> 8);
}

struct WsCase {
  const char *what;
  int aspect;
  bool ignore;
  uint8_t bgmode;
  uint16_t cam_x, map_w, map_h;
  int symmetric, limit;
  bool margins;
  int left, right;
  bool clear, track;
};

TEST(TitlePresentation, WidescreenMarginTable) {
  const WsCase cases[] = {
      {"16:9 near the left edge", 1, false, 1, 10, 1024, 512, -1, 64, true, 10, 64, false, true},
      {"16:9 mid map", 1, false, 1, 700, 1024, 512, -1, 64, true, 64, 64, false, true},
      {"16:9 at the right edge", 1, false, 1, 768, 1024, 512, -1, 64, true, 64, 0, false, true},
      {"16:9 past the right edge", 1, false, 1, 900, 1024, 512, -1, 64, true, 64, 0, false, true},
      {"16:10 uses 48", 2, false, 1, 100, 1024, 512, -1, 48, true, 48, 48, false, true},
      {"narrow map", 1, false, 1, 0, 256, 512, -1, 64, true, 0, 0, true, false},
      {"map height 0", 1, false, 1, 100, 1024, 0, -1, 64, true, 0, 0, true, false},
      {"mode 7", 1, false, 7, 100, 1024, 512, 64, 64, false, 0, 0, false, false},
      {"mode 5", 1, false, 5, 100, 1024, 512, -1, 64, true, 0, 0, true, false},
      {"mode 6 (high bits ignored)", 2, false, 0x0E, 100, 1024, 512, -1, 48, true, 0, 0, true,
       false},
      {"ignore aspect", 1, true, 1, 100, 1024, 512, 0, -1, false, 0, 0, false, false},
      {"4:3", 0, false, 1, 100, 1024, 512, 0, -1, false, 0, 0, false, false},
      {"stretched", 3, false, 1, 100, 1024, 512, 0, -1, false, 0, 0, false, false},
  };
  static uint8_t ram[0x20000];
  for (const WsCase &c : cases) {
    memset(ram, 0, sizeof ram);
    set16(ram, kTitleCameraX, c.cam_x);
    set16(ram, kTitleCameraY, 40);
    set16(ram, kTitleMapWidth, c.map_w);
    set16(ram, kTitleMapHeight, c.map_h);
    // Remember this very map, so only the narrow-map cases clear the cache.
    TitleWsMemory mem = {0, c.map_w, c.map_h};
    TitleWsPlan p;
    title_ws_plan(ram, c.aspect, c.ignore, c.bgmode, &mem, &p);
    EXPECT_EQ(p.symmetric, c.symmetric) << c.what;
    EXPECT_EQ(p.limit, c.limit) << c.what;
    EXPECT_EQ(p.margins, c.margins) << c.what;
    EXPECT_EQ(p.left, c.left) << c.what;
    EXPECT_EQ(p.right, c.right) << c.what;
    EXPECT_EQ(p.clear_world, c.clear) << c.what;
    EXPECT_EQ(p.track, c.track) << c.what;
    if (c.track) {
      EXPECT_EQ(p.camera_x, c.cam_x) << c.what;
      EXPECT_EQ(p.camera_y, 40) << c.what;
    }
  }
}

TEST(TitlePresentation, MapChangeClearsTheWorldCacheOnce) {
  static uint8_t ram[0x20000];
  memset(ram, 0, sizeof ram);
  set16(ram, kTitleCameraX, 100);
  set16(ram, kTitleMapWidth, 1024);
  set16(ram, kTitleMapHeight, 512);
  ram[kTitleMapId] = 0x01;
  ram[kTitleMapId + 2] = 0x7F;
  TitleWsMemory mem = {};
  TitleWsPlan p;
  title_ws_plan(ram, 1, false, 1, &mem, &p);
  EXPECT_TRUE(p.clear_world);
  EXPECT_EQ(mem.map_id, 0x7F0001u);
  title_ws_plan(ram, 1, false, 1, &mem, &p);
  EXPECT_FALSE(p.clear_world);
  ram[kTitleMapId + 1] = 0x02;  // another map
  title_ws_plan(ram, 1, false, 1, &mem, &p);
  EXPECT_TRUE(p.clear_world);
  set16(ram, kTitleMapHeight, 256);  // same map id, new size
  title_ws_plan(ram, 1, false, 1, &mem, &p);
  EXPECT_TRUE(p.clear_world);
}

TEST(TitlePresentation, HookSetsThePpuMargins) {
  static Ppu ppu;
  ppu_init(&ppu);
  Ppu *saved_ppu = g_ppu;
  uint8_t aspect = 0, ignore = 0;
  title_set_display_settings(&aspect, &ignore);
  title_ws_reset_memory();
  title_widescreen_hook(0);  // without a PPU nothing happens
  g_ppu = &ppu;
  memset(g_ram, 0, kWramSize);
  set16(g_ram, kTitleCameraX, 10);
  set16(g_ram, kTitleMapWidth, 1024);
  set16(g_ram, kTitleMapHeight, 512);
  ppu.regs.bgmode = 1;
  aspect = 1;
  ignore = 0;
  title_widescreen_hook(1);
  EXPECT_EQ(ppu.pal, 1);
  EXPECT_EQ(ppu.margin_max, 64);
  EXPECT_EQ(ppu.margin_left, 10);
  EXPECT_EQ(ppu.margin_right, 64);
  ppu.regs.bgmode = 7;
  title_widescreen_hook(2);
  EXPECT_EQ(ppu.margin_left, 64);
  EXPECT_EQ(ppu.margin_right, 64);
  ignore = 1;
  title_widescreen_hook(3);
  EXPECT_EQ(ppu.margin_max, 0);
  EXPECT_EQ(ppu.margin_left, 0);
  EXPECT_EQ(ppu.margin_right, 0);
  g_ppu = saved_ppu;
  title_set_display_settings(nullptr, nullptr);
}

}  // namespace
