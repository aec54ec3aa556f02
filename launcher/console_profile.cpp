// Console names with their aliases, the console block of a launcher setup and
// the static per-console profiles of the multi-console pages.
#include <cstring>

#include "launcher/launcher.h"

namespace {

// Turns a console name into a static profile and copies part of that profile into a launcher
// setup. Names are compared without regard to ASCII case against null-ended alias lists, which
// serve both the yes/no queries and the profile lookup. The profiles are built together on the
// first lookup, from the button, order, screen and pattern tables, which they point to and do not
// copy. Callers get const pointers into that one object, so they neither free nor change a
// profile.
bool alias_equal(const char *a, const char *b) {
  for (;; a++, b++) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    // The mismatch test comes before the end test, so neither string is read past its end: "gb"
    // against "gbc" stops at the third character, where the terminator meets 'c'.
    if (x != y) return false;
    if (!x) return true;
  }
}

// Returns 1 on the first alias that equals the whole name. The list must end with nullptr, as that
// entry alone stops the loop. A null name gives 0, and so does an empty one, since no list holds
// an empty alias.
int any_alias(const char *name, const char *const *aliases) {
  if (!name) return 0;
  for (; *aliases; aliases++)
    if (alias_equal(name, *aliases)) return 1;
  return 0;
}

// Aliases hold no blanks, and none is stripped from the name, so "super nintendo" is not found. No
// alias stands in two lists; keep it so, or the order of tests in console_profile_find starts to
// matter.
const char *const kPsx[] = {"psx", "ps1", "playstation", nullptr};
const char *const kSnes[] = {"snes", "sfc", "supernintendo", nullptr};
const char *const kGba[] = {"gba", "gameboyadvance", nullptr};
const char *const kN64[] = {"n64", "nintendo64", nullptr};
const char *const kNes[] = {"nes", "famicom", "nintendoentertainmentsystem", nullptr};
const char *const kGenesis[] = {"genesis", "md", "megadrive", "segagenesis", nullptr};
const char *const kGbc[] = {"gbc", "cgb", "gameboycolor", nullptr};
const char *const kGb[] = {"gb", "dmg", "gameboy", nullptr};
const char *const kNds[] = {"nds", "ds", "nintendods", nullptr};
const char *const kSmsgg[] = {"smsgg", "sms", "gg", nullptr};
const char *const kVb[] = {"vb", "virtualboy", nullptr};

// ---- buttons ----

const ConsoleButton kSnesButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3}, {"A", 4},      {"B", 5},
                                      {"X", 6},  {"Y", 7},    {"L", 8},     {"R", 9},     {"Start", 10}, {"Select", 11}};
// The number in each pair equals its position, here 0 to 23. The length is passed by hand in
// Profiles (24 here), so a new row needs that count changed too.
const ConsoleButton kPsxButtons[] = {
    {"Up", 0},           {"Down", 1},          {"Left", 2},         {"Right", 3},          {"Triangle", 4},
    {"Circle", 5},       {"Cross", 6},         {"Square", 7},       {"L1", 8},             {"L2", 9},
    {"R1", 10},          {"R2", 11},           {"L3", 12},          {"R3", 13},            {"Start", 14},
    {"Select", 15},      {"L-Stick Up", 16},   {"L-Stick Down", 17}, {"L-Stick Left", 18}, {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21}, {"R-Stick Left", 22}, {"R-Stick Right", 23}};
const ConsoleButton kGbaButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3},  {"A", 4},
                                     {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9}};
const ConsoleButton kN64Buttons[] = {
    {"A", 0},         {"B", 1},           {"Z", 2},           {"Start", 3},        {"D-Pad Up", 4},    {"D-Pad Down", 5},
    {"D-Pad Left", 6}, {"D-Pad Right", 7}, {"L", 8},          {"R", 9},            {"C-Up", 10},       {"C-Down", 11},
    {"C-Left", 12},   {"C-Right", 13},    {"Stick Up", 14},   {"Stick Down", 15},  {"Stick Left", 16}, {"Stick Right", 17}};
// Shared by the NES, Game Boy and Game Boy Color profiles; a change here reaches all three.
const ConsoleButton kNesButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                     {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7}};
// X, Y, Z and Mode stand last, so the first 8 entries, Up to Start, match the 8 of the "3-Button"
// mode and all 12 match the "6-Button" one.
const ConsoleButton kGenesisButtons[] = {{"Up", 0},    {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},  {"B", 5},
                                         {"C", 6},     {"Start", 7}, {"X", 8},   {"Y", 9},     {"Z", 10}, {"Mode", 11}};
const ConsoleButton kVbButtons[] = {{"Left Up", 0},    {"Left Down", 1},  {"Left Left", 2},  {"Left Right", 3},
                                    {"Right Up", 4},   {"Right Down", 5}, {"Right Left", 6}, {"Right Right", 7},
                                    {"A", 8},          {"B", 9},          {"L", 10},         {"R", 11},
                                    {"Start", 12},     {"Select", 13}};

const int32_t kSnesOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Holds each index of kN64Buttons exactly once: the D-pad (4 to 7) first, then A, B, Z and Start
// (0 to 3), the stick, the C buttons, and L and R. It must have as many entries as the profile has
// buttons, 18.
const int32_t kN64Order[] = {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9};

const ConsolePadMode kGenesisModes[] = {{0, "3-Button", 8}, {1, "6-Button", 12}};

const char *const kGbaScreens[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
// Used by both the gb and gbc profiles, which each give its length, 7, by hand.
const char *const kGbScreens[] = {"DMG",           "Game Boy Pocket",  "Game Boy Light",          "Black & White",
                                  "Amber (Phosphor)", "Super Game Boy", "Super Game Boy (No Border)"};

const char *const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
// "*.bin" also appears in the GBA, Genesis and Virtual Boy lists, so that extension alone does not
// tell the console.
const char *const kPsxPatterns[] = {"*.cue", "*.bin", "*.car", "*.sbi", "*.chd"};
const char *const kGbaPatterns[] = {"*.gba", "*.agb", "*.bin"};
const char *const kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
const char *const kNesPatterns[] = {"*.nes"};
const char *const kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
const char *const kGbPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
const char *const kNdsPatterns[] = {"*.nds", "*.srl"};
const char *const kVbPatterns[] = {"*.vb", "*.vboy", "*.bin"};

// Works on real arrays only: given a pointer, it would divide the pointer's size instead of
// counting entries. For kPsxPatterns it gives 5.
#define QM_N(a) int32_t(sizeof(a) / sizeof((a)[0]))

// The arguments go by position, and many neighbours are plain int32_t, so two swapped numbers
// still compile. The pointers are stored as given, so they must refer to literals or static
// tables.
ConsoleProfile make(const char *id, const char *name, const char *core, const char *noun, const ConsoleButton *b,
                    int32_t nb, const char *pic, int32_t players, int32_t key_columns, int32_t pad_bindings,
                    int32_t save_mode, int32_t slots, int32_t media_kind, uint32_t hotkeys,
                    const char *const *patterns, int32_t npatterns, const char *filter, int32_t fixed_rate) {
  // Members that no argument covers, such as button_order or screen_models, keep the value set
  // here until the Profiles constructor fills them in.
  ConsoleProfile p{};
  p.id = id;
  p.display_name = name;
  p.core_id = core;
  p.media_noun = noun;
  p.buttons = b;
  p.button_count = nb;
  p.pad_picture = pic;
  // The optional pictures start as empty strings, not null; only the psx profile replaces the
  // analog and digital ones.
  p.pad_picture_analog = "";
  p.pad_picture_digital = "";
  p.max_players = players;
  p.key_columns = key_columns;
  p.pad_bindings = pad_bindings;
  p.save_mode = save_mode;
  p.memcard_slots = slots;
  p.media_kind = media_kind;
  p.hotkey_mask = hotkeys;
  p.file_patterns = patterns;
  p.file_pattern_count = npatterns;
  p.file_filter = filter;
  p.fixed_audio_rate = fixed_rate;
  p.brand_picture = "";
  p.wordmark_picture = "";
  return p;
}

struct Profiles {
  ConsoleProfile snes, psx, gba, n64, nes, genesis, gb, gbc, nds, vb, smsgg;
  Profiles() {
    snes = make("snes", "SUPER NINTENDO", nullptr, "ROM", kSnesButtons, 12, "pad.tga", 2, 1, 1, 1, 1, 0, 0xC7FF,
                kSnesPatterns, QM_N(kSnesPatterns), "SNES ROM (.sfc .smc .fig .swc)", 0);
    snes.button_order = kSnesOrder;
    // 3 columns by 4 rows give 12 cells, one for each button.
    snes.grid_columns = 3;
    snes.grid_rows = 4;
    // The only profile with save mode 2 and media kind 1. With pad_bindings 0,
    // launcher_setup_for_console turns it into capability flags 2 + 4 = 6, while snes gets 1 + 8 =
    // 9.
    psx = make("psx", "PLAYSTATION", "psx", "Disc", kPsxButtons, 24, "pad.tga", 8, 2, 0, 2, 2, 1, 0x2C391,
               kPsxPatterns, QM_N(kPsxPatterns), "PlayStation disc / SBI (.cue/.bin/.car/.sbi/.chd)", 1);
    psx.pad_picture_analog = "pad_analog.tga";
    psx.pad_picture_digital = "pad_digital.tga";
    gba = make("gba", "GAME BOY ADVANCE", "gba", "ROM", kGbaButtons, 10, "pad_gba.tga", 1, 0, 0, 1, 1, 0, 0x3F5,
               kGbaPatterns, QM_N(kGbaPatterns), "Game Boy Advance ROM (.gba)", 0);
    gba.screen_models = kGbaScreens;
    gba.screen_model_count = 5;
    n64 = make("n64", "NINTENDO 64", "n64", "ROM", kN64Buttons, 18, "pad_n64.tga", 4, 1, 1, 1, 1, 0, 0, kN64Patterns,
               QM_N(kN64Patterns), "N64 ROM (.z64 .n64 .v64)", 0);
    n64.button_order = kN64Order;
    n64.grid_columns = 3;
    n64.grid_rows = 6;
    n64.fixed_ports = 1;
    nes = make("nes", "NINTENDO ENTERTAINMENT SYSTEM", "nes", "ROM", kNesButtons, 8, "pad_nes.tga", 4, 0, 0, 1, 1, 0,
               0, kNesPatterns, QM_N(kNesPatterns), "NES ROM (.nes)", 1);
    nes.renderer_names[0] = "Accelerated";
    nes.renderer_names[1] = "Software";
    genesis = make("genesis", "SEGA GENESIS", "genesis", "ROM", kGenesisButtons, 12, "pad_genesis.tga", 4, 1, 1, 1, 1,
                   0, 0, kGenesisPatterns, QM_N(kGenesisPatterns), "Sega Genesis ROM (.bin/.md/.gen/.smd)", 0);
    genesis.pad_modes = kGenesisModes;
    genesis.pad_mode_count = 2;
    gb = make("gb", "GAME BOY", "gb", "ROM", kNesButtons, 8, "pad_gb.tga", 1, 2, 0, 1, 1, 0, 0, kGbPatterns,
              QM_N(kGbPatterns), "Game Boy ROM (.gb/.gbc)", 0);
    gb.screen_models = kGbScreens;
    gb.screen_model_count = 7;
    gbc = make("gbc", "GAME BOY COLOR", "gbc", "ROM", kNesButtons, 8, "pad_gbc.tga", 1, 2, 0, 1, 1, 0, 0, kGbPatterns,
               QM_N(kGbPatterns), "Game Boy Color ROM (.gbc/.gb)", 0);
    gbc.screen_models = kGbScreens;
    gbc.screen_model_count = 7;
    // Borrows the SNES button table but sets no button order or grid.
    nds = make("nds", "NINTENDO DS", "nds", "ROM", kSnesButtons, 12, "pad_nds.tga", 1, 0, 0, 0, 0, 0, 0, kNdsPatterns,
               QM_N(kNdsPatterns), "Nintendo DS ROM (.nds .srl)", 1);
    vb = make("vb", "VIRTUAL BOY", nullptr, "ROM", kVbButtons, 14, "pad.tga", 4, 1, 1, 1, 1, 0, 0x7FF, kVbPatterns,
              QM_N(kVbPatterns), "Virtual Boy ROM (.vb .vboy .bin)", 0);
    // Has no file patterns: the list and the filter are null and the count is 0, so readers must
    // check before using them.
    smsgg = make("smsgg", "MASTER SYSTEM", nullptr, "ROM", kSnesButtons, 12, "pad.tga", 2, 0, 0, 0, 0, 0, 0x7FF,
                 nullptr, 0, nullptr, 0);
  }
};

// A function-local static is built on the first call, and just once even when threads race for it.
// A lookup made while other static objects are still being set up therefore finds the profiles
// ready.
const Profiles &profiles() {
  static const Profiles p;
  return p;
}

}  // namespace

// These queries read only the alias lists and do not build the profiles. Names match whole, so
// "gbc" is not a Game Boy here.
int console_alias_is_gb(const char *name) { return any_alias(name, kGb); }
int console_alias_is_gbc(const char *name) { return any_alias(name, kGbc); }
int console_alias_is_genesis(const char *name) { return any_alias(name, kGenesis); }
int console_alias_is_nds(const char *name) { return any_alias(name, kNds); }
int console_alias_is_nes(const char *name) { return any_alias(name, kNes); }
int console_alias_is_psx(const char *name) { return any_alias(name, kPsx); }
int console_alias_is_snes(const char *name) { return any_alias(name, kSnes); }

// Each profile's id is among its own aliases, so looking up a returned id gives the same profile
// again.
const ConsoleProfile *console_profile_find(const char *name) {
  const Profiles &p = profiles();
  if (any_alias(name, kPsx)) return &p.psx;
  if (any_alias(name, kSnes)) return &p.snes;
  if (any_alias(name, kGba)) return &p.gba;
  if (any_alias(name, kN64)) return &p.n64;
  if (any_alias(name, kNes)) return &p.nes;
  if (any_alias(name, kGenesis)) return &p.genesis;
  if (any_alias(name, kGbc)) return &p.gbc;
  if (any_alias(name, kGb)) return &p.gb;
  if (any_alias(name, kNds)) return &p.nds;
  if (any_alias(name, kSmsgg)) return &p.smsgg;
  if (any_alias(name, kVb)) return &p.vb;
  return nullptr;
}

// Returns 1 only when a profile was found. Go by that result and not by console_id: snes, vb and
// smsgg succeed with a null console_id because they have no core_id.
int launcher_setup_for_console(const char *name, LauncherSetup *setup) {
  if (!setup) return 0;
  const ConsoleProfile *p = console_profile_find(name);
  if (!p) {
    // For an unknown name, the caption and the capability flags keep what the caller had in them.
    setup->console_id = nullptr;
    setup->media_noun = "ROM";
    return 0;
  }
  setup->console_caption = p->display_name;
  setup->console_id = p->core_id;
  setup->media_noun = p->media_noun;
  // Capability flags: bit 0 battery saves, bit 1 memory cards, bit 2 disc
  // media, bit 3 gamepad bindings.
  setup->console_caps = (p->save_mode == 1 ? 1u : 0u) | (p->save_mode == 2 ? 2u : 0u) |
                        (p->media_kind == 1 ? 4u : 0u) | (p->pad_bindings ? 8u : 0u);
  return 1;
}
