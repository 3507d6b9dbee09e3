// The engine's I/O callbacks on the current key handle and current data
// handle: key file blocks and data record bytes through the host layer.
#ifndef KEYBOX_SRC_API_HANDLE_IO_H_
#define KEYBOX_SRC_API_HANDLE_IO_H_

#include <cstdint>

#include "engine.h"

namespace keybox::internal {

// The callbacks to hand to the engine. Each answers 0 or the status of the
// failed transfer: kDiskFull for a full disk, kIoError for any other failure,
// a short read of a block or record included.
const EngineIo& HandleIo();

// The status of the first failed callback since the last ClearIoFailure, or
// 0. The API layer checks it after each engine call, so a failed transfer is
// never reported as success.
std::int16_t IoFailure();
// True when a block or record write reached a file since ClearIoFailure.
bool WroteSinceClear();
// Starts a new engine call: clears the failure, the count of writes and the
// call's reservation of growth (made at its first free-space question).
void ClearIoFailure();

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_API_HANDLE_IO_H_
