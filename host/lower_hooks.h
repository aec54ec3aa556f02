// What the lower layers reach the host and the platform through: the
// machine's services (the snapshots, the mod runtime and coverage capture it
// calls, core/machine_services.h), the audio lock's process-wide barrier,
// the log of the save-state slots, the title's display settings and the mod
// runtime's wrong-ROM explanation. Installed once, first thing at start-up
// (the audio lock takes its barrier at its first use).
#pragma once

void host_install_lower_hooks();
// The machine's services alone (host_install_lower_hooks installs them
// first): what a program that boots the machine without the desktop host's
// other hooks (the tests, the headless runner, the fuzz targets) installs.
void host_install_machine_services();
// The machine's sections of the post-mortem report ("stack_balance",
// "unresolved_abandons", "dispatch_log", "execution_share"), installed with
// the crash handling.
void host_install_report_sections();
