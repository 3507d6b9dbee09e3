// SPDX-License-Identifier: MIT
// BeginTransaction, CommitTransaction, AbortTransaction: the thread's
// transaction over the host's (host_call.h, "Transactions"), and the
// handles' state it puts back when it ends without its changes.
#include <keybox/keybox.h>

#include <algorithm>
#include <array>
#include <vector>

#include "fast_path.h"
#include "handles.h"
#include "host_call.h"

namespace keybox {

using namespace internal;

namespace {

// The handles as at BeginTransaction: what an abort puts back on the
// handles whose files the transaction held.
struct HandleSnapshot {
  std::array<KeyHandle, kHandleCount> keys;
  std::array<FileId, kHandleCount> dataFiles{};
  std::array<std::array<std::uint8_t, kDataHeaderSize>, kHandleCount> dataHeaders{};
  std::array<bool, kHandleCount> dataStale{};
};

thread_local HandleSnapshot tSnapshot;

void TakeSnapshot() {
  const Library& lib = State();
  tSnapshot.keys = lib.keys;
  for (int i = 0; i < kHandleCount; ++i) {
    const DataHandle& d = lib.data[static_cast<std::size_t>(i)];
    tSnapshot.dataFiles[static_cast<std::size_t>(i)] = d.file;
    tSnapshot.dataHeaders[static_cast<std::size_t>(i)] = d.header;
    tSnapshot.dataStale[static_cast<std::size_t>(i)] = d.headerStale;
  }
}

// Puts back each handle still on the open it had at the begin, when the
// transaction held that open: its header image and position as they were.
void RestoreHandles(const std::vector<FileId>& held) {
  const auto heldHere = [&held](FileId id) {
    return id != 0 && std::find(held.begin(), held.end(), id) != held.end();
  };
  Library& lib = State();
  for (std::size_t i = 0; i < kHandleCount; ++i) {
    KeyHandle& key = lib.keys[i];
    if (heldHere(key.file) && key.file == tSnapshot.keys[i].file) {
      key = tSnapshot.keys[i];
      // The node buffer may hold a block as the transaction changed it.
      InvalidateFastPath(key);
    }
    DataHandle& data = lib.data[i];
    if (heldHere(data.file) && data.file == tSnapshot.dataFiles[i]) {
      data.header = tSnapshot.dataHeaders[i];
      data.headerStale = tSnapshot.dataStale[i];
    }
  }
}

}  // namespace

std::int16_t BeginTransaction(std::int16_t mode) {
  const ApiLock lock(LibraryMutex());
  if (InFilesTransaction()) return kTransactionOpen;
  if (mode != kReadTransaction && mode != kWriteTransaction) return kInvalidArgument;
  TakeSnapshot();
  BeginFilesTransaction(mode == kWriteTransaction);
  return kOk;
}

std::int16_t CommitTransaction(std::int16_t durable) {
  const ApiLock lock(LibraryMutex());
  if (!InFilesTransaction()) return kNoTransaction;
  const std::vector<FileId> held = TransactionFiles();
  bool kept = false;
  const std::int16_t status = CommitFilesTransaction(durable != 0, kept);
  // A commit that failed before its commit point ended the transaction
  // without its changes.
  if (!kept) RestoreHandles(held);
  return status;
}

std::int16_t AbortTransaction() {
  const ApiLock lock(LibraryMutex());
  if (!InFilesTransaction()) return kNoTransaction;
  const std::vector<FileId> held = TransactionFiles();
  AbortFilesTransaction();
  RestoreHandles(held);
  return kOk;
}

}  // namespace keybox
