// SPDX-License-Identifier: MIT
// The engine's I/O callbacks on the current key handle and current data
// handle: key file blocks and data record bytes through the host layer.
#ifndef KEYBOX_SRC_API_HANDLE_IO_H_
#define KEYBOX_SRC_API_HANDLE_IO_H_

#include <cstdint>

#include "engine.h"
#include "host.h"

namespace keybox::internal {

// The I/O state of one engine call, the callbacks' context: a new one per
// call. The API layer checks `failure` after the call, so a failed transfer
// is never reported as success.
struct IoCall {
  // The outcome of the call's reservation of growth, made at its first
  // free-space question: kOk or kDiskFull; kNotReserved before.
  static constexpr std::int16_t kNotReserved = -1;

  std::int16_t failure = 0;   // status of the first failed callback, or 0
  unsigned writes = 0;        // block and record writes that reached a file
  bool recordUnread = false;  // the first failure was a read of record bytes
  std::int16_t reservation = kNotReserved;
  GrowthQuestions growth;  // the call's free-space questions (AskFreeSpace)
};

// The callbacks to hand to the engine for one call, with `call` as their
// context. Each answers 0 or the status of the failed transfer: kDiskFull
// for a full disk, kIoError for any other failure, a short read of a block
// or record included. After a failure every callback of the call answers
// that status again without touching a file.
EngineIo HandleIo(IoCall& call);

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_API_HANDLE_IO_H_
