#include "mods/mod_runtime.h"

// The launcher provider is not part of this build yet: the launcher offers
// no package management.
const ProviderOps *snes_mod_runtime_launcher_provider_c() { return nullptr; }
