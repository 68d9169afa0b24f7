// Which sanitizer a build runs under. GCC says so with macros of its own,
// clang through __has_feature; code asks KORVANE_UNDER_TSAN and
// KORVANE_UNDER_ASAN, 1 or 0.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define KORVANE_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVANE_UNDER_TSAN 1
#endif
#endif
#ifndef KORVANE_UNDER_TSAN
#define KORVANE_UNDER_TSAN 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_UNDER_ASAN 1
#endif
#endif
#ifndef KORVANE_UNDER_ASAN
#define KORVANE_UNDER_ASAN 0
#endif
