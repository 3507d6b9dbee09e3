// SPDX-License-Identifier: MIT
// One change of the label files as a write transaction: a label looked at
// again and changed with no other session's call in between, all of it kept
// or none.
#ifndef TAGDEX_APP_WRITE_TRANSACTION_H_
#define TAGDEX_APP_WRITE_TRANSACTION_H_

#include <keybox/keybox.h>

#include <cstdint>

namespace tagdex {

// Begun when made; aborted unless committed, so a failure anywhere (229
// included) leaves the files and the handles' positions as they were. No
// key may be awaited while one is open: it holds the files.
class WriteTransaction {
 public:
  WriteTransaction() : begun_(keybox::BeginTransaction(keybox::kWriteTransaction)) {}
  ~WriteTransaction() { Abort(); }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  // kOk, or why the transaction could not begin.
  std::int16_t Begun() const { return begun_; }
  // Keeps the changes; a failed commit keeps none of them.
  std::int16_t Commit() {
    if (!Open()) return begun_;
    done_ = true;
    return keybox::CommitTransaction(0);
  }
  void Abort() {
    if (!Open()) return;
    done_ = true;
    keybox::AbortTransaction();
  }

 private:
  bool Open() const { return begun_ == keybox::kOk && !done_; }

  std::int16_t begun_;
  bool done_ = false;
};

}  // namespace tagdex

#endif  // TAGDEX_APP_WRITE_TRANSACTION_H_
