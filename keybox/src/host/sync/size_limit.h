// SPDX-License-Identifier: MIT
// The process's file size limit (RLIMIT_FSIZE, `ulimit -f`). Growing a file
// past it raises SIGXFSZ, which ends the process unless the program catches
// it, so every growth the library makes is held to it first and refused with
// EFBIG (a full disk to the caller) instead.
#ifndef KEYBOX_SRC_HOST_SYNC_SIZE_LIMIT_H_
#define KEYBOX_SRC_HOST_SYNC_SIZE_LIMIT_H_

#include <sys/resource.h>

#include <cstdint>
#include <limits>

namespace keybox::internal {

// The largest length a file may be given; the largest number when unlimited.
inline std::uint64_t FileSizeLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_HOST_SYNC_SIZE_LIMIT_H_
