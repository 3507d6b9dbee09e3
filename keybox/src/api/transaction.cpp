// SPDX-License-Identifier: MIT
// BeginTransaction, CommitTransaction, AbortTransaction: the thread's
// transaction (docs/journal-and-locks.md, "Transactions").
#include <keybox/keybox.h>

namespace keybox {

namespace {

// The calling thread's open transaction: 0 none, else its mode.
thread_local std::int16_t tMode = 0;

}  // namespace

std::int16_t BeginTransaction(std::int16_t mode) {
  if (tMode != 0) return kTransactionOpen;
  if (mode != kReadTransaction && mode != kWriteTransaction) return kInvalidArgument;
  tMode = mode;
  return kOk;
}

std::int16_t CommitTransaction(std::int16_t durable) {
  static_cast<void>(durable);
  if (tMode == 0) return kNoTransaction;
  tMode = 0;
  return kOk;
}

std::int16_t AbortTransaction() {
  if (tMode == 0) return kNoTransaction;
  tMode = 0;
  return kOk;
}

}  // namespace keybox
