/*
 * Moves blocks between a component's memory and a file or buffer. The stream's writing flag picks
 * the direction, and position advances with the bytes moved. Failure is sticky: later transfers do
 * nothing, so a walk can be checked once at its end.
 */
#include "base/state_stream.h"

#include <cstring>

void state_stream_file_transfer(StateStream *s, void *block, size_t length) {
  if (s->failed) return;
  size_t n = s->writing ? std::fwrite(block, 1, length, s->file) : std::fread(block, 1, length, s->file);
  // A short transfer fails the stream, though position still counts the bytes that moved.
  if (n != length) s->failed = 1;
  s->position += n;
}

void state_stream_mem_transfer(StateStream *s, void *block, size_t length) {
  if (s->failed) return;
  // Catches a sum that wraps size_t, which the capacity check below would let through.
  if (s->position + length < s->position) {
    s->failed = 1;
    return;
  }
  if (s->buffer) {
    if (s->position + length > s->capacity) {
      s->failed = 1;
      return;
    }
    if (s->writing)
      std::memcpy(s->buffer + s->position, block, length);
    else
      std::memcpy(block, s->buffer + s->position, length);
  } else if (!s->writing) {
    s->failed = 1;
    return;
  }
  s->position += length;
}

void state_stream_skip_transfer(StateStream *s, void *, size_t length) {
  if (s->failed) return;
  // Subtracting avoids overflow: with capacity 100 and position 96, a length of 4 passes and 5
  // fails.
  if (s->capacity >= s->position && s->capacity - s->position >= length)
    s->position += length;
  else
    s->failed = 1;
}

bool state_stream_mem_peek(StateStream *s, size_t offset, void *dst, size_t length) {
  if (s->writing || s->failed || !s->buffer || s->position > s->capacity) return false;
  size_t remaining = s->capacity - s->position;
  if (offset > remaining || length > remaining - offset) return false;
  std::memcpy(dst, s->buffer + s->position + offset, length);
  return true;
}

StateStream state_stream_mem_writer(uint8_t *buffer, size_t capacity) {
  StateStream s{};
  s.transfer = state_stream_mem_transfer;
  s.buffer = buffer;
  s.capacity = capacity;
  s.writing = 1;
  return s;
}

StateStream state_stream_mem_reader(const uint8_t *buffer, size_t size) {
  StateStream s{};
  s.transfer = state_stream_mem_transfer;
  s.peek = state_stream_mem_peek;
  // writing stays 0 here, so transfers only copy out of this buffer.
  s.buffer = const_cast<uint8_t *>(buffer);
  s.capacity = size;
  return s;
}
