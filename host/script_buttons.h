// Button lists of input scripts: "a+b", "p2:start", "up,left|x".
#pragma once
#include <cstddef>
#include <cstdint>

// Pad bits of a script's button text (player 2 in bits 12-23); 0 for an
// unknown name, an empty piece or a piece longer than 31 characters.
uint32_t script_parse_buttons(const char *text);

// The same without messages: false when a name is unknown or a piece is
// empty or too long; the offending piece is copied into bad (when given).
bool script_parse_buttons_checked(const char *text, uint32_t *bits, char *bad, size_t bad_size);
