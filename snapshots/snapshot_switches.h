// The snapshot layer's diagnostics switches: read from the environment once,
// at the first look, and kept in one record (run-ahead, rewind, the frame
// pictures and the frame dump). Each switch unset means what it always meant.
#pragma once

// One variable as it was read: `set` false when it was absent. The text is
// kept here, so pointers into it stay good for the run.
struct SnapshotSwitchValue {
  bool set;
  char text[4096];  // longer values are cut at 4095 bytes
  const char *get() const { return set ? text : nullptr; }
};

struct SnapshotSwitches {
  SnapshotSwitchValue runahead;          // QUILLMOOR_RUNAHEAD: frames of run-ahead
  SnapshotSwitchValue rewind;            // QUILLMOOR_REWIND: starting with '0' turns rewind off
  SnapshotSwitchValue rewind_depth;      // QUILLMOOR_REWIND_DEPTH: snapshots kept
  SnapshotSwitchValue rewind_interval;   // QUILLMOOR_REWIND_INTERVAL: frames between snapshots
  SnapshotSwitchValue frame_bmp;         // QUILLMOOR_FRAME_BMP: one picture's file
  SnapshotSwitchValue frame_bmp_frame;   // QUILLMOOR_FRAME_BMP_FRAME: its frame
  SnapshotSwitchValue frame_bmp_dir;     // QUILLMOOR_FRAME_BMP_DIR: a folder of pictures
  SnapshotSwitchValue frame_bmp_start;   // QUILLMOOR_FRAME_BMP_START
  SnapshotSwitchValue frame_bmp_end;     // QUILLMOOR_FRAME_BMP_END
  SnapshotSwitchValue frame_bmp_step;    // QUILLMOOR_FRAME_BMP_STEP
  SnapshotSwitchValue framedump_pixels;  // QUILLMOOR_FRAMEDUMP_PIXELS: on/off word
  SnapshotSwitchValue framedump_start;   // QUILLMOOR_FRAMEDUMP_START
  SnapshotSwitchValue framedump_end;     // QUILLMOOR_FRAMEDUMP_END
  SnapshotSwitchValue framedump_video;   // QUILLMOOR_FRAMEDUMP_VIDEO: "1" adds the video memory
  bool loaded;
};

extern SnapshotSwitches g_snapshot_switches;
// Reads every switch again (the first look does it; tests after a change).
void snapshot_switches_load();

inline const SnapshotSwitches &snapshot_switches() {
  if (!g_snapshot_switches.loaded) snapshot_switches_load();
  return g_snapshot_switches;
}
