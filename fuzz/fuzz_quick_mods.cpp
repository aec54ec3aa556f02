// The Quick Mods card and the resource pickers on provider records made of
// arbitrary bytes (names, groups, ids, file patterns and formats come from
// package manifests): the list is filtered, sorted and drawn in a headless
// ImGui frame, every listed feature is switched, and the picker chain walks
// the resources with answers taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <imgui.h>

#include "launcher_pages/settings/launcher_predicates.h"
#include "launcher_pages/sections/launcher_theme.h"
#include "launcher_pages/sections/sections_controllers.h"
#include "mods/provider.h"

namespace {

// Bytes are handed out in order, and a spent input gives zeros, so even an empty input decodes
// fully, to zero features and zero resources.
struct Input {
  const uint8_t *data;
  size_t size;
  size_t pos = 0;
  uint8_t byte() { return pos < size ? data[pos++] : 0; }
  // A text field filled from the input and ended inside its array, as the
  // provider's truncating copies leave it.
  void text(char *out, size_t cap) {
    // The remainder keeps n between 0 and cap - 1, so the terminator fits: with cap 8, a byte of
    // 10 gives n = 2. A zero among the copied bytes ends the text sooner.
    size_t n = byte() % cap;
    for (size_t i = 0; i < n; ++i) out[i] = char(byte());
    out[n] = 0;
    out[cap - 1] = 0;
  }
};

std::vector<ProviderFeatureInfo> g_features;
std::vector<ProviderResourceInfo> g_resources;
// Points at the current run's local Input, because the callbacks ignore their context argument;
// they may only be called while that run lasts.
Input *g_in = nullptr;
int g_picks = 0;

int32_t f_count(void *) { return int32_t(g_features.size()); }
int32_t f_get(void *, int32_t i, ProviderFeatureInfo *out) {
  if (i < 0 || size_t(i) >= g_features.size()) return 0;
  *out = g_features[size_t(i)];
  return 1;
}
// Success or refusal comes from the input and g_features is left unchanged, so the toggle loop can
// keep its reference into the vector.
int32_t f_enable(void *, const char *, const char *, int32_t) { return g_in->byte() & 1; }
// Each call takes another input byte, so two calls in a row can disagree; the literals returned
// stay valid after the call.
const char *f_error(void *) { return (g_in->byte() & 1) ? "refused" : ""; }
int32_t r_count(void *, const char *, const char *) { return int32_t(g_resources.size()); }
int32_t r_get(void *, const char *, const char *, int32_t i, ProviderResourceInfo *out) {
  if (i < 0 || size_t(i) >= g_resources.size()) return 0;
  *out = g_resources[size_t(i)];
  return 1;
}
// The path is not stored, so a resource looks the same after a pick as before it. A chain of picks
// therefore can't rely on this call to run out of work.
int32_t r_set(void *, const char *, const char *, const char *, const char *) { return g_in->byte() & 1; }

void picker(LauncherState *, const SectionPickRequest &r, const std::function<void(const char *)> &done) {
  for (int i = 0; i < r.pattern_count; ++i)
    if (!r.patterns[i] || !r.patterns[i][0]) __builtin_trap();  // empty pieces are left out
  // The 65th request returns without calling done, which bounds a chain that asks again from its
  // callback. Since done runs inside this call, such a chain also nests.
  if (++g_picks > 64) return;
  done((g_in->byte() & 1) ? "/picked/file.bin" : nullptr);
}

// Built once and kept for the whole process, so ImGui's window state carries over from one input
// to the next.
ImGuiContext *context() {
  static ImGuiContext *ctx = [] {
    ImGuiContext *c = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    // With no file name ImGui neither loads nor saves its settings, so runs leave nothing on disk.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->AddFontDefault();
    // Asking for the pixels builds the font atlas, which has to exist before NewFrame when no
    // renderer backend does it; the pixels themselves are unused.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    return c;
  }();
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, size};
  g_in = &in;
  g_picks = 0;
  g_features.clear();
  g_resources.clear();
  int nf = in.byte() % 8;
  for (int i = 0; i < nf; ++i) {
    ProviderFeatureInfo f;
    // Clears the bytes past each text's terminator too, so the record depends on the input alone.
    std::memset(&f, 0, sizeof f);
    in.text(f.feature_id, sizeof f.feature_id);
    in.text(f.package_id, sizeof f.package_id);
    in.text(f.name, sizeof f.name);
    in.text(f.group, sizeof f.group);
    in.text(f.status, sizeof f.status);
    // One bit per flag: 0x0B sets enabled, needs_attention and quick_toggle and leaves locked
    // clear.
    uint8_t flags = in.byte();
    f.enabled = flags & 1;
    f.needs_attention = (flags >> 1) & 1;
    f.locked = (flags >> 2) & 1;
    f.quick_toggle = (flags >> 3) & 1;
    g_features.push_back(f);
  }
  int nr = in.byte() % 6;
  for (int i = 0; i < nr; ++i) {
    ProviderResourceInfo r;
    std::memset(&r, 0, sizeof r);
    in.text(r.id, sizeof r.id);
    in.text(r.label, sizeof r.label);
    in.text(r.path, 8);
    in.text(r.file_patterns, sizeof r.file_patterns);
    in.text(r.file_description, sizeof r.file_description);
    in.text(r.format, sizeof r.format);
    r.required = in.byte() & 1;
    g_resources.push_back(r);
  }

  ProviderOps ops{};
  ops.feature_count = f_count;
  ops.feature_get = f_get;
  ops.feature_enable = f_enable;
  ops.error = f_error;
  ops.feature_resource_count = r_count;
  ops.feature_resource_get = r_get;
  ops.feature_resource_set_path = r_set;
  ops.strict_locks = in.byte() & 1;

  LauncherState *s = static_cast<LauncherState *>(calloc(1, sizeof(LauncherState)));
  if (!s) return 0;
  s->provider = &ops;
  // The hook is a global that outlives this run, so it is put back before returning; the early
  // return above comes before it is changed.
  SectionPickerFn saved = launcher_section_picker;
  launcher_section_picker = picker;
  LauncherTheme theme = launcher_theme_create();

  ImGui::SetCurrentContext(context());
  // The second frame draws with the window state the first one left behind.
  for (int frame = 0; frame < 2; ++frame) {
    ImGui::NewFrame();
    ImGui::Begin("fuzz");
    launcher_draw_quick_mods(s, &theme);
    ImGui::End();
    ImGui::Render();
  }
  for (const ProviderFeatureInfo &f : g_features) {
    if (!f.quick_toggle || !quick_mod_listed(&ops, &f)) continue;
    launcher_toggle_quick_mod(s, &f, !f.enabled);
    // The status text must end inside its array, whatever names and error went into it.
    if (!std::memchr(s->status_line, 0, sizeof s->status_line)) __builtin_trap();
  }
  // The last argument ranges from -1 to 2, and is -1 once the input is spent. The fixed ids are
  // enough because the resource callbacks ignore them.
  pick_next_missing_resource(s, "pkg", "feature", int(in.byte() % 4) - 1);

  launcher_section_picker = saved;
  free(s);
  return 0;
}
