// The host's diagnostics and self-test switches: read from the environment
// once, in the start-up as soon as the title's variable prefix is known
// (before anything reads them), and kept in one record. The host's files
// read the record, not the environment.
//
// Most are looked up as host_getenv() does: QUILLMOOR_<name> when set and
// not empty, else <prefix>_<name> with the title's prefix, else unset. Five
// are read under their own name only, as set (the empty text too).
//
// host_switches_load() reads them all again: the start-up calls it, and so
// do the in-game launcher's self-test when it clears its switches between
// runs and tests after they change the environment. Each switch unset
// means what it always meant.
#pragma once

// One variable as it was read: `set` false when it was absent. The text is
// kept here, so pointers into it stay good for the run.
struct HostSwitchValue {
  bool set;
  char text[4096];  // longer values are cut at 4095 bytes
  const char *get() const { return set ? text : nullptr; }
  // The number in the text (automatic base: 0x.., 0..), as host_getenv_long
  // reads it: `fallback` when unset or not a number.
  long number(long fallback) const;
};

struct HostSwitches {
  // Looked up through the title's prefix too (host_getenv).
  HostSwitchValue screenshot;                  // SCREENSHOT: one picture's file
  HostSwitchValue screenshot_frame;            // SCREENSHOT_FRAME: its frame (1 when unset)
  HostSwitchValue screenshot_dir;              // SCREENSHOT_DIR: a folder of pictures
  HostSwitchValue present_log;                 // PRESENT_LOG: a line per presented frame
  HostSwitchValue screenshot_from;             // SCREENSHOT_FROM: first frame of the folder (0)
  HostSwitchValue screenshot_to;               // SCREENSHOT_TO: its last frame (2147483647)
  HostSwitchValue run_frames;                  // RUN_FRAMES: frames before the loop ends
  HostSwitchValue state_trace;                 // STATE_TRACE: the state trace's file
  HostSwitchValue state_trace_start_frame;     // STATE_TRACE_START_FRAME (1 when unset)
  HostSwitchValue frame_timing;                // FRAME_TIMING: the frame timing file
  HostSwitchValue host_profile;                // HOST_PROFILE: a number, not 0 turns profiling on
  HostSwitchValue host_profile_start_frame;    // HOST_PROFILE_START_FRAME (1 when unset or 0)
  HostSwitchValue osd_fps;                     // OSD_FPS: a number, not 0 shows the rate
  HostSwitchValue keymap_dump;                 // KEYMAP_DUMP: the key map on standard output
  HostSwitchValue overlay_dump;                // OVERLAY_DUMP: the save-state browser's picture
  HostSwitchValue rewind_dump;                 // REWIND_DUMP: the rewind filmstrip's picture
  HostSwitchValue overlay_selftest;            // OVERLAY_SELFTEST: frame the browser opens
  HostSwitchValue overlay_selftest_saveonly;   // OVERLAY_SELFTEST_SAVEONLY
  HostSwitchValue overlay_selftest_saveload;   // OVERLAY_SELFTEST_SAVELOAD
  HostSwitchValue overlay_selftest_pad;        // OVERLAY_SELFTEST_PAD: frame of the virtual pad
  HostSwitchValue overlay_selftest_loadat;     // OVERLAY_SELFTEST_LOADAT
  HostSwitchValue volume_demo;                 // VOLUME_DEMO
  HostSwitchValue ingame_launcher_selftest;    // INGAME_LAUNCHER_SELFTEST
  HostSwitchValue ingame_launcher_selftest_restart;  // INGAME_LAUNCHER_SELFTEST_RESTART
  HostSwitchValue launcher_boxes;              // LAUNCHER_BOXES: the launcher window's box log
  // Read under their own name only.
  HostSwitchValue debug_port;   // QUILLMOOR_DEBUG_PORT: checked for a port number
  HostSwitchValue no_launcher;  // QUILLMOOR_NO_LAUNCHER: not empty keeps the launcher shut
  HostSwitchValue dump_dir;     // QUILLMOOR_DUMP_DIR: the script's dump folder
  HostSwitchValue crash_test;   // QUILLMOOR_CRASH_TEST: the crash drill ("die" or any other)
  HostSwitchValue start_notice; // QUILLMOOR_START_NOTICE: a message for the player, shown on
                                // screen at start (scripts/play.sh leaves one)
  bool loaded;
};

extern HostSwitches g_host_switches;
void host_switches_load();

inline const HostSwitches &host_switches() {
  if (!g_host_switches.loaded) host_switches_load();
  return g_host_switches;
}
