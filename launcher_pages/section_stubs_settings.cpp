// Stand-in for the Quick Mods list until the mod list section is linked in;
// the real definition replaces this weak one.
#include "launcher_pages/launcher_state.h"

struct LauncherTheme;

__attribute__((weak)) void launcher_draw_quick_mods(LauncherState *, const LauncherTheme *) {}
