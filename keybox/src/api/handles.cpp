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

void NoteAnchor(KeyHandle& handle, const std::string& key) {
  const std::uint8_t* at = handle.header.data() + kKhPosBlock;
  handle.anchored = handle.header[kKhPosFlag] != 0 && key.size() <= handle.anchor.size();
  if (!handle.anchored) return;
  std::copy(key.begin(), key.end(), handle.anchor.begin());
  std::copy(at, at + handle.anchorAt.size(), handle.anchorAt.begin());
}

}  // namespace keybox::internal
