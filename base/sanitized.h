// QM_SANITIZED: defined in a build with the address sanitizer (gcc or
// clang). Such a build checks, it is not timed: the hot paths that are
// inlined many times over for speed keep one called copy there instead,
// which compiles in seconds rather than minutes.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_SANITIZED 1
#endif
#endif
