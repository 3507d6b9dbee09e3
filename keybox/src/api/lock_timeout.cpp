// SPDX-License-Identifier: MIT
#include <keybox/keybox.h>

#include <chrono>

#include "lock_file.h"

namespace keybox {

// One value for the process, kept by the lock layer; no library lock is
// needed to set it, and a call already waiting keeps the bound it started
// with.
std::int16_t SetLockTimeout(std::int32_t milliseconds) {
  if (milliseconds < 0) return kInvalidArgument;
  internal::SetLockWait(std::chrono::milliseconds(milliseconds));
  return kOk;
}

}  // namespace keybox
