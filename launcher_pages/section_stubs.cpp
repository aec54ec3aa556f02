// Stand-ins for the sections drawn elsewhere, so the registry links on its own.
#include "launcher_pages/section_registry.h"

#define QM_WEAK __attribute__((weak))

QM_WEAK void launcher_page_controller(LauncherState *, const LauncherTheme *) {}
QM_WEAK void launcher_page_save(LauncherState *, const LauncherTheme *) {}
QM_WEAK void launcher_page_tpak(LauncherState *, const LauncherTheme *) {}
QM_WEAK void launcher_page_audio(LauncherState *, const LauncherTheme *) {}
QM_WEAK void launcher_page_input(LauncherState *, const LauncherTheme *) {}
QM_WEAK void launcher_page_system(LauncherState *, const LauncherTheme *) {}
QM_WEAK void launcher_page_solar(LauncherState *, const LauncherTheme *) {}
QM_WEAK void launcher_page_hotkeys(LauncherState *, const LauncherTheme *) {}
QM_WEAK void launcher_page_controller_config(LauncherState *, const LauncherTheme *) {}
QM_WEAK void launcher_draw_password_and_save(LauncherState *, const LauncherTheme *) {}
// The Quick Mods list of the save section's last card.
QM_WEAK void launcher_draw_quick_mods(LauncherState *, const LauncherTheme *) {}
