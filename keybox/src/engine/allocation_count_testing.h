// SPDX-License-Identifier: MIT
// Counts heap allocations for the cost tests ("no call allocates"): while
// `counting` is set, every operator new of the program adds one to
// `allocations`. The file replaces the global operators new and delete, so
// exactly one source file of a test program may include it.
#ifndef KEYBOX_SRC_ENGINE_ALLOCATION_COUNT_TESTING_H_
#define KEYBOX_SRC_ENGINE_ALLOCATION_COUNT_TESTING_H_

#include <cstdlib>
#include <new>

namespace keybox::testing {
inline bool counting = false;
inline long allocations = 0;
}  // namespace keybox::testing

// The replacements pair malloc with free; GCC cannot see that the operator
// new they free from is this one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (keybox::testing::counting) ++keybox::testing::allocations;
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

#endif  // KEYBOX_SRC_ENGINE_ALLOCATION_COUNT_TESTING_H_
