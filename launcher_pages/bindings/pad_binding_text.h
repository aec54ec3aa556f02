// The texts of gamepad binding codes: 0 unbound, 1..99 a button (code - 1),
// 100..999 an axis direction ((code - 100) / 2, odd "+", even "-"), 1,000 and
// above a chord (bit i of code - 1,000 is button i).
#pragma once
#include <cstddef>
#include <cstdint>

// SDL's name of the button with the launcher's words ("select", "l1", "r1",
// "l3", "r3"); "button" when SDL has none.
const char *pad_button_name(int button);
// The binding's text (95 characters at most) into out, cut to fit.
void pad_binding_text(int32_t code, char *out, size_t size);
