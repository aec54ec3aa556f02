// Key names: the scan code a key's name stands for, as SDL names the keys
// ("Left Shift", "Return") or by the short forms the binding files use
// ("lshift", "enter", "esc"), either without case. The one table of keys of
// every reader of key bindings.
#pragma once

// The scan code of the named key; 0 for no name or a name of no key.
int key_name_to_scancode(const char *name);
