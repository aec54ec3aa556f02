// Registry of generated-code modules. Each module carries its dispatch tables
// (entry points and RAM guards, see aot.h) and the identity of the ROM and
// the generated tree it came from. Modules are not owned; they are static
// records registered before main runs.
#pragma once
#include <cstdint>

struct AotEntry;
struct RamGuard;

struct ProgramModule {
  const char *id;           // "main" for the title's own module
  const char *second_name;  // empty for "main"; read by nothing
  const AotEntry *entries;
  int32_t entry_count;
  const RamGuard *guards;
  int32_t guard_count;
  int32_t rom_size;          // size of the ROM the module was generated from
  uint8_t rom_sha256[32];    // all zero when the source ROM is not recorded
  const char *program_digest;     // 64 lower-case hex digits
  const char *generation_digest;  // 64 lower-case hex digits
};

constexpr uint32_t kProgramModuleMax = 16;

// Appends the module; false (with a log line) for a module without an id, a
// duplicate id or a full registry.
bool program_module_register(const ProgramModule *module);
// The registered module with that id, or null (null for a null id).
const ProgramModule *program_module_find(const char *id);
// The default module; nothing sets one in this program.
const ProgramModule *program_module_default();

uint32_t program_module_count();
const ProgramModule *program_module_at(uint32_t index);

// True when the module records the ROM it was generated from (a size and a
// digest that is not all zero).
bool program_module_has_rom_record(const ProgramModule *module);
