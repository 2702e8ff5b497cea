#pragma once
// Which sanitizer instruments this build. GCC says so in predefined macros, clang through
// __has_feature; tests that must step aside under one read TESSALY_ASAN and TESSALY_TSAN.
#if defined(__SANITIZE_ADDRESS__)
#define TESSALY_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define TESSALY_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(TESSALY_ASAN)
#define TESSALY_ASAN 1
#endif
#if __has_feature(thread_sanitizer) && !defined(TESSALY_TSAN)
#define TESSALY_TSAN 1
#endif
#endif
