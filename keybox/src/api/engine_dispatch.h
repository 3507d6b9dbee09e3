// SPDX-License-Identifier: MIT
// Runs one engine function on the current handles and keeps the files'
// headers in step with the header images.
#ifndef KEYBOX_SRC_API_ENGINE_DISPATCH_H_
#define KEYBOX_SRC_API_ENGINE_DISPATCH_H_

#include <keybox/keybox.h>

#include <cstdint>
#include <string>

#include "engine.h"
#include "handles.h"
#include "host_call.h"

namespace keybox::internal {

using EngineEntry = std::int16_t (*)(const ParameterBlock&);

// Fills the library's parameter block for engine function `function` with
// the fields it uses (the node buffer, transfer buffer, header images and
// drives of the current handles, and `key` and `record`, which must then be
// normalised; the other fields are cleared) and calls `entry` (the engine,
// or a stand-in in tests).
// The call holds its files' locks (LockCurrent) throughout; on journaled
// files a call that fails is undone byte for byte, and a successful one is
// committed, the data file first for an insertion and the key file first
// for a deletion. Afterwards:
// - when a callback failed, the header images are put back as they were
//   before the call, with the position reset, the node buffer marked as
//   holding no block and no current record; nothing further is written and
//   the status is never 0;
// - otherwise each header image whose lasting part (counts, chains, root and
//   lengths: everything an open does not reset) changed is written to its
//   file at offset 0, so a program killed between calls leaves headers that
//   match the blocks and records already written. Position-only changes are
//   not written: an open discards them anyway.
[[nodiscard]] std::int16_t DispatchToEngine(std::int16_t function, std::string* key,
                                            std::string* record, EngineEntry entry = EngineCall);

// After LockFiles found that another open changed `keyFile` or `dataFile`
// (changed[0], changed[1]; 0: not locked) of the current handles: reads the
// header's lasting bytes again, finds the key position again and drops the
// fast paths' state for a changed key file, and counts the change in the
// key handle's `changes`. kOk, or the status of a failed read, with the locks given
// back.
[[nodiscard]] std::int16_t RefreshLocked(KeyHandle& key, DataHandle& data, FileId keyFile,
                                         FileId dataFile, const bool changed[2]);

// Takes the locks of `keyFile` and `dataFile` (0: not locked), the files of
// `key` and `data`, for one call and reads again what another handle or
// process changed (RefreshLocked); kOk, or the failure with nothing held.
// `change` names the files the call may change (kChangesFirst: the key
// file, kChangesSecond: the data file), which readers keep it from.
[[nodiscard]] inline std::int16_t LockHandles(KeyHandle& key, DataHandle& data, FileId keyFile,
                                              FileId dataFile, std::uint8_t change = 0) {
  if (State().locked.Resume(keyFile, dataFile)) [[unlikely]]
    return kOk;
  bool changed[2];
  if (const std::int16_t s = LockFiles(keyFile, dataFile, changed, State().locked, change);
      s != kOk) {
    return s;
  }
  if (!changed[0] && !changed[1]) [[likely]]
    return kOk;
  return RefreshLocked(key, data, keyFile, dataFile, changed);
}

// DispatchToEngine(function, &key, &record) in three
// parts, for a function whose fields include both headers (GetNext,
// GetPrev, GetEqual) and a caller that runs its fast path itself: LockRead
// takes the locks of the files of `key` and `data`, the current handles (and reads again what
// others changed) as DispatchToEngine does first, answering its status; while they are held, either
// the fast path answers and UnlockFiles(State().locked) gives them back, or EngineRead runs the
// engine call (asking FieldsOf only then) and gives them back.
[[nodiscard]] inline std::int16_t LockRead(KeyHandle& key, DataHandle& data) {
  return LockHandles(key, data, key.file, data.file);
}
[[nodiscard]] std::int16_t EngineRead(std::int16_t function, std::string& key, std::string& record);

// Takes the lock of the current key handle's file (when `useKey`) and of the
// current data handle's file (when `useData`) for one call, and, for a file
// another handle or process changed since this handle's previous call, reads
// the header's lasting bytes again (and finds the key position again); the
// fast paths' state for a changed key file
// is dropped (InvalidateFastPath). kLockInForce, kGeneralLockFailure or the
// status of a failed read; nothing is held then.
// UnlockFiles(State().locked) gives the locks back.
[[nodiscard]] std::int16_t LockCurrent(bool useKey, bool useData);

// Ends a call whose locks LockCurrent or LockHandles holds (State().locked),
// the one way every call that changes a file ends: writes the header image
// of `data`, then, if that succeeded, of `key` (null: not written), each
// handle's headerStale telling whether its write failed; then keeps the
// call's changes (KeepCall), file `keptFirst` (kLockedKey or kLockedData)
// first. When a header write failed and every file of the call is
// journaled, the whole call is undone instead (UndoCall) and no header is
// stale; the caller puts back the images it changed. The locks stay held.
// The status of the failed header write, or kOk.
[[nodiscard]] std::int16_t FinishCall(KeyHandle* key, DataHandle* data, int keptFirst);

// Undoes the current call on the files of `locked` (UndoCall) for a call
// that answers a failure of its own. A rollback that fails leaves the
// journal pending, and the next lock of the file, in this process or
// another, rolls it back before anything reads it; the call's own failure,
// which caused the undo, stays its status.
inline void AbortFailedCall(const LockedFiles& locked) {
  static_cast<void>(UndoCall(locked));
}

// Writes the header image of a key or data handle to offset 0 of its file.
[[nodiscard]] std::int16_t WriteKeyHeader(const KeyHandle& handle);
[[nodiscard]] std::int16_t WriteDataHeader(const DataHandle& handle);

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_API_ENGINE_DISPATCH_H_
