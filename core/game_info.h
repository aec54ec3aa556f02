// The execution hooks a title hands the machine (title_bind, core/frame.h):
// bound once before boot, each of them optional.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;

struct GameInfo {
  const char *id;  // title id for coverage and saves
  void (*init)();  // run by SnesInit after the ROM is loaded
  void (*run_frame)();     // the CPU pass of a frame
  void (*render_frame)();  // the picture pass
  const char *save_file_prefix;
  void (*state_extra_write)(StateStream *s);
  void (*state_extra_read)(StateStream *s, int version);  // state versions above 4
  void (*post_load)();
  void (*reset_resume)();  // the next frame starts at the reset vector
  void (*reset)();         // run by the console reset
  int32_t coverage_flag;   // coverage capture's title default
  int32_t min_state_version;
  size_t (*snapshot_extra_size)();
  void (*snapshot_extra_write)(uint8_t *dst, size_t size);
  void (*snapshot_extra_read)(const uint8_t *src, size_t size);
  const char *(*state_identity)();
  bool (*state_validator)(const uint8_t *data, size_t size);
  bool (*save_load_gate)(int is_load);
  bool (*input_filter)(int32_t *pad_word);  // false: no frame runs
  void (*post_frame)();                     // end of snes_run_frame
};
