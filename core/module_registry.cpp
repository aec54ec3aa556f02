/*
 * Keeps the modules as an array of pointers in order of registration, with no removal or
 * reordering, so a valid index keeps naming the same module. Registration runs the same linear
 * search as lookups to keep ids unique.
 */
#include "core/module_registry.h"

#include <cstdio>
#include <cstring>

namespace {
// Only the pointers are stored, so a record must outlive its registration. Static initialization
// empties the table before any constructor can register.
const ProgramModule *g_modules[kProgramModuleMax];
uint32_t g_module_count = 0;
const ProgramModule *g_default_module = nullptr;  // nothing sets it
}  // namespace

bool program_module_register(const ProgramModule *module) {
  if (!module || !module->id || !module->id[0]) {
    fprintf(stderr, "[program-module] refusing a module with no id\n");
    return false;
  }
  // Asked before the capacity check, so a duplicate is reported as one even when all 16 slots are
  // taken.
  if (program_module_find(module->id)) {
    fprintf(stderr,
            "[program-module] duplicate module id '%s' -- two generated trees claim the same "
            "identity; the second is ignored\n",
            module->id);
    return false;
  }
  if (g_module_count >= kProgramModuleMax) {
    fprintf(stderr, "[program-module] registry full (%u); module '%s' dropped\n",
            kProgramModuleMax, module->id);
    return false;
  }
  g_modules[g_module_count++] = module;
  return true;
}

const ProgramModule *program_module_find(const char *id) {
  if (!id) return nullptr;
  for (uint32_t i = 0; i < g_module_count; i++) {
    if (strcmp(g_modules[i]->id, id) == 0) return g_modules[i];
  }
  return nullptr;
}

const ProgramModule *program_module_default() { return g_default_module; }

uint32_t program_module_count() { return g_module_count; }

const ProgramModule *program_module_at(uint32_t index) {
  return index < g_module_count ? g_modules[index] : nullptr;
}

bool program_module_has_rom_record(const ProgramModule *module) {
  if (!module || module->rom_size <= 0) return false;
  for (uint8_t b : module->rom_sha256) {
    if (b) return true;
  }
  return false;
}
