// Looking up an environment variable that counts only when it holds text.
#pragma once
#include <cstdlib>

// The variable's text when it is set and not empty; nullptr when it is unset,
// empty, or the name itself is null or empty.
inline const char *environment_text(const char *name) {
  if (!name || !name[0]) return nullptr;
  const char *v = std::getenv(name);
  return v && v[0] ? v : nullptr;
}
