// SPDX-License-Identifier: MIT
// keybox::Pair: a key file and a data file used together, over the calls of
// <keybox/keybox.h> (header-only; C++17).
//
//   keybox::Pair people;
//   if (people.Open("people.ind", "people.dat") != keybox::kOk) ...
//   if (people.Add("SMITH", "John Smith, 1 High Street") != keybox::kOk) ...
//   if (std::optional<std::string> r = people.Find("SMITH")) ...
//   for (const keybox::Pair::Entry& e : people) ...  // in key order
//
// A Pair owns its handles: Open takes a key handle and a data handle that no
// file is open on and no other Pair holds, and Close (or the destructor)
// gives them back. Code that also uses handle numbers directly must keep
// off the handles its Pairs hold (KeyHandle(), DataHandle()).
//
// Every call answers a status (keybox.h; kFileNotOpen on a Pair not open)
// or, where only the value matters, a std::optional that is empty on any
// failure. Keys and records are cut or
// blank-padded to the files' lengths as by the library; what comes back is
// padded.
//
// Iteration walks the keys in order. Each iterator keeps its own place, the
// last key it gave: when anything else moved the key handle's position in
// between (a lookup, an addition, another iterator), its next step finds
// that key again and goes on after it, so lookups inside a loop and nested
// loops work. A key deleted under an iterator is stepped over. A failure
// ends the walk; IterationStatus() tells kEndOfFile (the end) from the rest.
// An iterator belongs to one Pair and must not outlive it or be used after
// the Pair is moved.
//
// Threads: as the library, any thread may call; one Pair used by several
// threads at once needs the caller's own lock (its iterators and working
// copies are not shared safely).
//
// keybox::Transaction is the calling thread's transaction for the life of a
// scope (BeginTransaction in keybox.h says what each mode promises):
//
//   keybox::Transaction txn(keybox::kWriteTransaction);
//   if (txn.status() != keybox::kOk) ...  // the begin failed; nothing is open
//   if (people.Remove("SMITH") != keybox::kOk) return;  // leaving aborts
//   if (people.Add("SMYTH", "John Smith, 1 High Street") != keybox::kOk) return;
//   if (txn.Commit(1) != keybox::kOk) ...  // durable: on the disk when kOk
//
// The constructor begins it; a failed begin is seen in status() (as every
// failure here, a status: nothing throws), and such a Transaction does
// nothing, leaving any transaction the thread already had alone. Commit
// answers CommitTransaction's status; leaving the scope without a commit
// aborts, which drops every change and puts every handle's position back
// (iterators find their place again from their last key). A Transaction
// belongs to the thread that made it: Commit and Abort from another answer
// kNoTransaction, touching nothing. Do not end it with the plain calls.
#ifndef KEYBOX_PAIR_HPP_
#define KEYBOX_PAIR_HPP_

#include <keybox/keybox.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace keybox {

namespace pair_detail {
// A count of the aborts made through Transaction: an abort moves positions
// back, so an iterator that sees it change finds its place again.
inline std::atomic<std::uint64_t>& Aborts() noexcept {
  static std::atomic<std::uint64_t> aborts{0};
  return aborts;
}
}  // namespace pair_detail

class Transaction {
 public:
  // Begins a transaction of `mode` (kReadTransaction, kWriteTransaction) on
  // the calling thread; status() tells whether it did.
  explicit Transaction(std::int16_t mode = kWriteTransaction) noexcept
      : status_(BeginTransaction(mode)), open_(status_ == kOk) {}
  // Aborts when still open.
  ~Transaction() { static_cast<void>(Abort()); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // kOk when the constructor began the transaction, otherwise why not
  // (kTransactionOpen: the thread had one open; kInvalidArgument: the mode).
  [[nodiscard]] std::int16_t status() const noexcept { return status_; }
  // True from a successful begin to the commit or abort.
  [[nodiscard]] bool IsOpen() const noexcept { return open_; }

  // CommitTransaction(durable): kOk when every change is kept (with
  // `durable` nonzero, on stable storage); on a failure nothing is kept and
  // the transaction is over all the same. A failed begin answers its
  // status; an ended transaction, kNoTransaction.
  [[nodiscard]] std::int16_t Commit(std::int16_t durable = 0) noexcept {
    if (!open_) return status_ != kOk ? status_ : kNoTransaction;
    if (std::this_thread::get_id() != owner_) return kNoTransaction;
    open_ = false;
    const std::int16_t status = CommitTransaction(durable);
    if (status != kOk) ++pair_detail::Aborts();  // a failed commit aborts
    return status;
  }
  // AbortTransaction: drops every change; kNoTransaction when not open.
  std::int16_t Abort() noexcept {
    if (!open_ || std::this_thread::get_id() != owner_) return kNoTransaction;
    open_ = false;
    ++pair_detail::Aborts();
    return AbortTransaction();
  }

 private:
  std::int16_t status_;
  bool open_;
  std::thread::id owner_ = std::this_thread::get_id();
};

class Pair {
 public:
  struct Entry {
    std::string key;
    std::string record;
  };
  class Iterator;

  Pair() = default;
  ~Pair() { Drop(); }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
  Pair(Pair&& other) noexcept { *this = std::move(other); }
  Pair& operator=(Pair&& other) noexcept {
    if (this != &other) {
      Drop();
      keyHandle_ = std::exchange(other.keyHandle_, kNone);
      dataHandle_ = std::exchange(other.dataHandle_, kNone);
      keyClosed_ = std::exchange(other.keyClosed_, false);
      keyStatus_ = other.keyStatus_;
      moves_ = other.moves_ + 1;
      lastStatus_ = other.lastStatus_;
    }
    return *this;
  }

  // Opens `keyFile` and `dataFile` on free handles; a Pair already open is
  // closed first. kNoMoreHandles when every key or data handle is taken;
  // otherwise OpenKeyFile's or OpenDataFile's status (nothing stays open on
  // a failure).
  [[nodiscard]] std::int16_t Open(std::string_view keyFile, std::string_view dataFile) {
    if (const std::int16_t s = Close(); s != kOk) return s;
    std::int16_t k = kNone, d = kNone;
    if (!Claim(k, d)) return kNoMoreHandles;
    std::int16_t status = OpenKeyFile(std::string(keyFile), k);
    if (status == kOk) {
      status = OpenDataFile(std::string(dataFile), d);
      if (status != kOk) static_cast<void>(CloseKeyFile(k));
    }
    if (status != kOk) {
      Release(k, d);
      return status;
    }
    keyHandle_ = k;
    dataHandle_ = d;
    ++moves_;
    return kOk;
  }

  // Closes both files and gives the handles back; kOk for a closed Pair.
  // The handles are given back even when a close reports a failed write,
  // which is the status. A file an open transaction holds is not closed
  // (kTransactionOpen): the Pair stays open, to be closed after the
  // transaction ends.
  [[nodiscard]] std::int16_t Close() noexcept {
    if (!IsOpen()) return kOk;
    if (!keyClosed_) {
      const std::int16_t k = CloseKeyFile(keyHandle_);
      if (k == kTransactionOpen) return k;
      keyClosed_ = true;  // a refused data file leaves the key file closed
      keyStatus_ = k;
    }
    const std::int16_t d = CloseDataFile(dataHandle_);
    if (d == kTransactionOpen) return d;
    Release(keyHandle_, dataHandle_);
    keyHandle_ = dataHandle_ = kNone;
    keyClosed_ = false;
    return keyStatus_ != kOk ? keyStatus_ : d;
  }

  bool IsOpen() const noexcept { return keyHandle_ != kNone; }
  std::int16_t KeyHandle() const noexcept { return keyHandle_; }
  std::int16_t DataHandle() const noexcept { return dataHandle_; }

  // AddRecord: kKeyExists when the key is there (nothing written).
  [[nodiscard]] std::int16_t Add(std::string_view key, std::string_view record) {
    Moved();
    key_.assign(key);
    record_.assign(record);
    return AddRecord(keyHandle_, dataHandle_, key_, record_);
  }

  // GetEqual: the record of `key` into `record`; kKeyNotFound, kEmptyFile.
  [[nodiscard]] std::int16_t Get(std::string_view key, std::string& record) {
    Moved();
    key_.assign(key);
    return GetEqual(keyHandle_, dataHandle_, key_, record);
  }
  // The record of `key`; empty when it is not there or the lookup failed.
  std::optional<std::string> Find(std::string_view key) {
    std::string record;
    if (Get(key, record) != kOk) return std::nullopt;
    return record;
  }
  bool Contains(std::string_view key) { return Find(key).has_value(); }

  // Rewrites the record of `key` (GetEqual, then UpdateRecord).
  [[nodiscard]] std::int16_t Update(std::string_view key, std::string_view record) {
    if (const std::int16_t s = Get(key, record_); s != kOk) return s;
    record_.assign(record);
    return UpdateRecord(dataHandle_, record_);
  }

  // DeleteRecord: the key and its record; kKeyNotFound.
  [[nodiscard]] std::int16_t Remove(std::string_view key) {
    Moved();
    key_.assign(key);
    return DeleteRecord(keyHandle_, dataHandle_, key_);
  }

  // The number of keys (the null key not counted); empty when not open.
  std::optional<std::int32_t> Size() const {
    std::int16_t length = 0, number = 0;
    std::int32_t count = 0;
    if (!IsOpen() || KeyFileInfo(keyHandle_, length, count, number) != kOk) return std::nullopt;
    return count;
  }

  // Iteration in key order: from the first key, or from the first key at or
  // after `key`.
  Iterator begin();
  Iterator end();
  Iterator LowerBound(std::string_view key);
  // Why the last walk ended: kEndOfFile at the end, otherwise its failure.
  [[nodiscard]] std::int16_t IterationStatus() const noexcept { return lastStatus_; }

 private:
  static constexpr std::int16_t kNone = -1;
  static constexpr int kHandles = 10;

  // Handles held by Pairs, and the lock that keeps two Pairs opening at once
  // from choosing the same ones.
  struct Registry {
    std::mutex lock;
    std::array<bool, kHandles> keys{}, data{};
  };
  static Registry& Held() {
    static Registry registry;
    return registry;
  }
  // Chooses a key and a data handle that no Pair holds and no file is open
  // on, and marks them held.
  static bool Claim(std::int16_t& k, std::int16_t& d) {
    Registry& r = Held();
    const std::lock_guard<std::mutex> guard(r.lock);
    std::int16_t length = 0, number = 0;
    std::int32_t count = 0;
    k = d = kNone;
    for (std::int16_t h = 0; h < kHandles && k == kNone; ++h)
      if (!r.keys[h] && KeyFileInfo(h, length, count, number) == kFileNotOpen) k = h;
    for (std::int16_t h = 0; h < kHandles && d == kNone; ++h)
      if (!r.data[h] && DataFileInfo(h, length, count, number) == kFileNotOpen) d = h;
    if (k == kNone || d == kNone) return false;
    r.keys[k] = r.data[d] = true;
    return true;
  }
  static void Release(std::int16_t k, std::int16_t d) noexcept {
    Registry& r = Held();
    const std::lock_guard<std::mutex> guard(r.lock);
    if (k != kNone) r.keys[k] = false;
    if (d != kNone) r.data[d] = false;
  }

  // The key handle's position moves: iterators find their place again.
  void Moved() noexcept { ++moves_; }

  // Closes the Pair for good (destruction, assignment): files a
  // transaction holds stay open on their handles, which no Pair takes
  // while a file is open on them.
  void Drop() noexcept {
    if (Close() == kOk) return;
    Release(keyHandle_, dataHandle_);
    keyHandle_ = dataHandle_ = kNone;
    keyClosed_ = false;
  }

  std::int16_t keyHandle_ = kNone;
  std::int16_t dataHandle_ = kNone;
  bool keyClosed_ = false;        // Close closed the key file, not the data file
  std::int16_t keyStatus_ = kOk;  // and the key file's close answered this
  std::uint64_t moves_ = 0;       // changes of the key handle's position not made by a step
  std::int16_t lastStatus_ = kOk;
  std::string key_, record_;  // working copies, kept to spare allocations
};

class Pair::Iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = Entry;
  using difference_type = std::ptrdiff_t;
  using pointer = const Entry*;
  using reference = const Entry&;

  Iterator() = default;  // the end

  reference operator*() const { return entry_; }
  pointer operator->() const { return &entry_; }
  Iterator& operator++() {
    Step();
    return *this;
  }
  bool operator==(const Iterator& other) const { return pair_ == other.pair_; }
  bool operator!=(const Iterator& other) const { return pair_ != other.pair_; }

 private:
  friend class Pair;
  explicit Iterator(Pair* pair) : pair_(pair) {}

  // The first key (`from` empty) or the first at or after `from`.
  void Start(std::string_view from) {
    if (!pair_->IsOpen()) return Finish(kFileNotOpen);
    std::int16_t status;
    if (from.empty()) {
      status = GetFirst(pair_->keyHandle_, pair_->dataHandle_, entry_.key, entry_.record);
    } else {
      entry_.key.assign(from);
      status = GetEqual(pair_->keyHandle_, pair_->dataHandle_, entry_.key, entry_.record);
      if (status == kKeyNotFound)
        status = GetNext(pair_->keyHandle_, pair_->dataHandle_, entry_.key, entry_.record);
    }
    Landed(status);
  }

  // The key after this iterator's place, found again when something else
  // moved the position since this iterator's last step.
  void Step() {
    const std::int16_t k = pair_->keyHandle_, d = pair_->dataHandle_;
    if (moves_ != pair_->moves_ || aborts_ != pair_detail::Aborts().load()) {
      std::string record;
      std::string key = entry_.key;
      const std::int16_t found = GetEqual(k, d, key, record);
      // Not found (deleted since): the position is already before the next
      // greater key.
      if (found != kOk && found != kKeyNotFound) return Finish(found);
    }
    Landed(GetNext(k, d, entry_.key, entry_.record));
  }

  void Landed(std::int16_t status) {
    if (status != kOk) return Finish(status == kEmptyFile ? kEndOfFile : status);
    // This step moved the position: other iterators must find theirs again,
    // this one need not.
    moves_ = ++pair_->moves_;
    aborts_ = pair_detail::Aborts().load();
  }
  void Finish(std::int16_t status) {
    pair_->lastStatus_ = status;
    pair_ = nullptr;
  }

  Pair* pair_ = nullptr;
  std::uint64_t moves_ = 0;
  std::uint64_t aborts_ = 0;  // Aborts() at the last step
  Entry entry_;
};

inline Pair::Iterator Pair::begin() {
  Iterator it(this);
  it.Start(std::string_view());
  return it;
}

inline Pair::Iterator Pair::end() {
  return Iterator();
}

inline Pair::Iterator Pair::LowerBound(std::string_view key) {
  Iterator it(this);
  it.Start(key);
  return it;
}

}  // namespace keybox

#endif  // KEYBOX_PAIR_HPP_
