// The serialisation cursor handed to every component's serialize function.
// The same walk saves and loads; only the stream differs.
#pragma once
#include <cstdint>
#include <cstddef>
#include <cstdio>

struct StateStream {
  void (*transfer)(StateStream *s, void *block, size_t length);
  // Copies `length` bytes found `offset` past the position without moving;
  // null on every write stream.
  bool (*peek)(StateStream *s, size_t offset, void *dst, size_t length);
  FILE *file;
  uint8_t *buffer;
  size_t capacity;
  size_t position;
  uint8_t writing;
  uint8_t failed;
};

void state_stream_file_transfer(StateStream *s, void *block, size_t length);
void state_stream_mem_transfer(StateStream *s, void *block, size_t length);
void state_stream_skip_transfer(StateStream *s, void *block, size_t length);
bool state_stream_mem_peek(StateStream *s, size_t offset, void *dst, size_t length);

// Convenience constructors. A memory write stream with a null buffer only
// measures: every transfer adds its length to the position.
StateStream state_stream_mem_writer(uint8_t *buffer, size_t capacity);
StateStream state_stream_mem_reader(const uint8_t *buffer, size_t size);

// False for the loader's dry run, whose skip stream moves no data: a
// serialize function that reads a block into a local copy and then decodes
// it into its record decodes only when this is true.
inline bool state_stream_moves_data(const StateStream *s) {
  return s->writing || s->transfer != state_stream_skip_transfer;
}

// Typed helper for component walks.
template <typename T>
inline void state_xfer(StateStream *s, T &value) {
  s->transfer(s, &value, sizeof(T));
}
