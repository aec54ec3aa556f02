/*
 * Keeps the variants in one fixed array whose live entries are contiguous from index 0, with the
 * current one remembered by index. Lookups are linear scans by id, and adding a package either
 * updates its entry in place or appends one. Dropping packages closes the gaps, which is the one
 * operation that moves entries, so the current index is recomputed there. Pointers handed out
 * earlier may then refer to a different variant or to a cleared slot.
 */
#include "core/variant_registry.h"

#include <cstdio>
#include <cstring>

namespace {
TitleVariant g_variants[kTitleVariantMax];
uint32_t g_variant_count = 0;
int32_t g_current = -1;  // index of the current variant, -1 for none

void copy_text(char *dst, size_t n, const char *src) { snprintf(dst, n, "%s", src); }
}  // namespace

// A null id is looked up as the empty text. A new entry comes back with a blank id: the caller has
// to write it, as variant_add_package does, or later lookups by that id will miss the entry.
TitleVariant *variant_find_or_add(const char *id) {
  if (!id) id = "";
  for (uint32_t i = 0; i < g_variant_count; i++) {
    if (strncmp(g_variants[i].info.id, id, sizeof g_variants[i].info.id) == 0) return &g_variants[i];
  }
  if (g_variant_count >= kTitleVariantMax) {
    fprintf(stderr, "[variant] registry full (%u); '%s' dropped\n", kTitleVariantMax, id);
    return nullptr;
  }
  TitleVariant *v = &g_variants[g_variant_count++];
  memset(v, 0, sizeof *v);
  return v;
}

TitleVariant *variant_add_package(const TitleVariantInfo *info) {
  if (!info || !info->id[0]) return nullptr;
  // Ids are texts of at most 63 characters; work on a terminated copy.
  char id[sizeof info->id];
  memcpy(id, info->id, sizeof id);
  id[sizeof id - 1] = 0;
  // This scan has to come before variant_find_or_add, which would return the builtin entry itself
  // and let the assignment below overwrite it.
  for (uint32_t i = 0; i < g_variant_count; i++) {
    if (strncmp(g_variants[i].info.id, id, sizeof id) == 0 && g_variants[i].builtin) {
      fprintf(stderr,
              "[variant] package variant '%s' collides with the title's builtin variant; "
              "ignored\n",
              id);
      return nullptr;
    }
  }
  TitleVariant *v = variant_find_or_add(id);
  if (!v) return nullptr;
  v->info = *info;
  TitleVariantInfo &w = v->info;
  // The struct assignment copied the id as given, perhaps without a terminator, so the terminated
  // copy replaces it.
  memcpy(w.id, id, sizeof w.id);
  if (!w.display_name[0]) copy_text(w.display_name, sizeof w.display_name, id);
  // Falling back to the id gives packages with different ids different save namespaces by default.
  if (!w.save_namespace[0]) copy_text(w.save_namespace, sizeof w.save_namespace, id);
  if (!w.selector_group[0]) copy_text(w.selector_group, sizeof w.selector_group, "default");
  // Only the upper bound is applied here; variant_boot_apply_pokes treats a negative count as 0.
  if (w.boot_poke_count > 8) w.boot_poke_count = 8;
  v->builtin = 0;
  copy_text(v->status, sizeof v->status, "not yet checked");
  v->reserved = 0;
  return v;
}

void variant_drop_packages() {
  uint32_t out = 0;
  int32_t current = -1;
  for (uint32_t i = 0; i < g_variant_count; i++) {
    if (!g_variants[i].builtin) continue;
    // `out` is the slot this entry is about to take. With builtin, package, builtin and index 2
    // current, `out` is 1 here, so the current index becomes 1.
    if ((int32_t)i == g_current) current = (int32_t)out;
    if (out != i) g_variants[out] = g_variants[i];
    out++;
  }
  // A selection existed but its entry was not kept. With nothing selected beforehand, g_current is
  // -1 and stays so.
  if (g_current >= 0 && current < 0) current = out ? 0 : -1;
  g_current = current;
  // Clears the vacated slots up to the old count, so g_variant_count may only be lowered after
  // this loop.
  for (uint32_t i = out; i < g_variant_count; i++) memset(&g_variants[i], 0, sizeof g_variants[i]);
  g_variant_count = out;
}

TitleVariant *variant_current() { return g_current >= 0 ? &g_variants[g_current] : nullptr; }

TitleVariant *variant_select(const char *id) {
  g_current = -1;
  if (!id) return nullptr;
  for (uint32_t i = 0; i < g_variant_count; i++) {
    if (strncmp(g_variants[i].info.id, id, sizeof g_variants[i].info.id) == 0) {
      g_current = (int32_t)i;
      return &g_variants[i];
    }
  }
  return nullptr;
}

uint32_t variant_count() { return g_variant_count; }

TitleVariant *variant_at(uint32_t index) {
  return index < g_variant_count ? &g_variants[index] : nullptr;
}
