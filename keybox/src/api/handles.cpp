// Handle tables and current handles.
#include "handles.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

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

}  // namespace keybox::internal
