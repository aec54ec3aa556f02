/*
 * Copies fourteen environment variables into one global record, absent ones marked as not set, and
 * raises `loaded` last, so that snapshot_switches() calls the loader at its first look and
 * afterwards only returns the record.
 */
#include "snapshots/snapshot_switches.h"

#include <cstdio>
#include <cstdlib>

SnapshotSwitches g_snapshot_switches;

namespace {

void read(SnapshotSwitchValue *out, const char *name) {
  const char *v = std::getenv(name);
  // Absent and empty stay apart: an empty variable is set and get() gives "", an absent one gives
  // null.
  out->set = v != nullptr;
  std::snprintf(out->text, sizeof out->text, "%s", v ? v : "");
}

}  // namespace

void snapshot_switches_load() {
  SnapshotSwitches &w = g_snapshot_switches;
  read(&w.runahead, "QUILLMOOR_RUNAHEAD");
  read(&w.rewind, "QUILLMOOR_REWIND");
  read(&w.rewind_depth, "QUILLMOOR_REWIND_DEPTH");
  read(&w.rewind_interval, "QUILLMOOR_REWIND_INTERVAL");
  read(&w.frame_bmp, "QUILLMOOR_FRAME_BMP");
  read(&w.frame_bmp_frame, "QUILLMOOR_FRAME_BMP_FRAME");
  read(&w.frame_bmp_dir, "QUILLMOOR_FRAME_BMP_DIR");
  read(&w.frame_bmp_start, "QUILLMOOR_FRAME_BMP_START");
  read(&w.frame_bmp_end, "QUILLMOOR_FRAME_BMP_END");
  read(&w.frame_bmp_step, "QUILLMOOR_FRAME_BMP_STEP");
  read(&w.framedump_pixels, "QUILLMOOR_FRAMEDUMP_PIXELS");
  read(&w.framedump_start, "QUILLMOOR_FRAMEDUMP_START");
  read(&w.framedump_end, "QUILLMOOR_FRAMEDUMP_END");
  read(&w.framedump_video, "QUILLMOOR_FRAMEDUMP_VIDEO");
  w.loaded = true;
}
