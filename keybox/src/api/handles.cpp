// SPDX-License-Identifier: MIT
// Handle tables and current handles.
#include "handles.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace keybox::internal {

// The futex word is the atomic's int: std::atomic<int> holds just that int.
static_assert(sizeof(std::atomic<int>) == sizeof(int));

void LibraryLock::Wait() {
  // Returns at once if the state is no longer 2; a spurious wake-up only
  // sends the caller round its loop again.
  syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
}

void LibraryLock::WakeOne() {
  syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

constinit Library gLibrary{};

namespace {

// What a call keeps in library-wide state across a wait for a file's lock,
// while other threads' calls run: saved when the library's lock is given
// back and put back when it is taken again. A thread waits for one lock at
// a time.
struct SavedCall {
  int depth = 0;
  std::int16_t currentKey = 0;
  std::int16_t currentData = 0;
  ParameterBlock block{};
  LockedFiles locked{};
  int lastOsError = 0;
};
thread_local SavedCall tSaved;

bool ReleaseForLockWait() {
  if (!LibraryMutex().HeldHere()) return false;
  SavedCall& saved = tSaved;
  Library& library = State();
  saved.currentKey = library.currentKey;
  saved.currentData = library.currentData;
  saved.block = library.block;
  saved.locked = library.locked;
  saved.lastOsError = gLastOsError;
  saved.depth = LibraryMutex().ReleaseAll();
  return true;
}

void ReacquireAfterLockWait() {
  SavedCall& saved = tSaved;
  LibraryMutex().Reacquire(saved.depth);
  Library& library = State();
  library.currentKey = saved.currentKey;
  library.currentData = saved.currentData;
  library.block = saved.block;
  library.locked = saved.locked;
  gLastOsError = saved.lastOsError;
}

[[maybe_unused]] const bool gHooksInstalled = [] {
  SetLockWaitHooks(&ReleaseForLockWait, &ReacquireAfterLockWait);
  return true;
}();

}  // namespace

void NoteAnchor(KeyHandle& handle, const std::string& key) {
  const std::uint8_t* at = handle.header.data() + kKhPosBlock;
  handle.anchored = handle.header[kKhPosFlag] != 0 && key.size() <= handle.anchor.size();
  if (!handle.anchored) return;
  std::copy(key.begin(), key.end(), handle.anchor.begin());
  std::copy(at, at + handle.anchorAt.size(), handle.anchorAt.begin());
}

}  // namespace keybox::internal
