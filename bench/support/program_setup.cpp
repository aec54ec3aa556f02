// Linked into every benchmark: the hooks the desktop program installs in the
// lower layers first thing at start-up (host/lower_hooks.h), installed here
// before main, so that the machine runs as it does in the program (the audio
// lock with the process-wide barrier, among them).
#include "host/lower_hooks.h"

namespace {

const bool kInstalled = (host_install_lower_hooks(), true);

}  // namespace
