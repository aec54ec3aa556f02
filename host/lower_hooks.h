// What the lower layers reach the host and the platform through: the audio
// lock's process-wide barrier, the log of the save-state slots, the title's
// display settings and the mod runtime's wrong-ROM explanation. Installed
// once, first thing at start-up (the audio lock takes its barrier at its
// first use).
#pragma once

void host_install_lower_hooks();
