// SPDX-License-Identifier: MIT
// KEYBOX_DCHECK(condition): an invariant of the code, as its comments state
// it (never a check of input or file content, which answer statuses). In the
// debug and sanitizer builds a false condition prints where and what, then
// aborts; in release builds the condition is not evaluated and costs nothing.
// Every layer may include this header (target keybox_base).
#ifndef KEYBOX_SRC_BASE_DCHECK_H_
#define KEYBOX_SRC_BASE_DCHECK_H_

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEYBOX_DCHECK_ON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KEYBOX_DCHECK_ON 1
#endif
#endif

#ifdef KEYBOX_DCHECK_ON
#include <cstdio>
#include <cstdlib>

namespace keybox::internal {
// Prints "file:line: invariant failed: condition" on standard error and
// aborts.
[[noreturn, gnu::cold, gnu::noinline]] inline void DcheckFailed(const char* file, int line,
                                                                const char* condition) {
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, condition);
  std::abort();
}
}  // namespace keybox::internal
#define KEYBOX_DCHECK(condition)                                        \
  do {                                                                  \
    if (!(condition)) [[unlikely]]                                      \
      ::keybox::internal::DcheckFailed(__FILE__, __LINE__, #condition); \
  } while (false)
#else
// Type-checked, never evaluated.
#define KEYBOX_DCHECK(condition) static_cast<void>(sizeof(!(condition)))
#endif

#endif  // KEYBOX_SRC_BASE_DCHECK_H_
