// SPDX-License-Identifier: MIT
// Walking the keys in order: GetFirst, GetLast, GetNext and GetPrev. The
// engine treats the null key as an ordinary key; these hide it.
#include <keybox/keybox.h>

#include <algorithm>
#include <array>

#include "engine.h"
#include "engine_dispatch.h"
#include "fast_path.h"
#include "format.h"
#include "handles.h"
#include "host.h"

namespace keybox {

using namespace internal;

namespace {

constexpr char kBlank = ' ';

// Statuses of a failed transfer: they end a walk at once.
bool TransferFailed(std::int16_t status) {
  return status == kIoError || status == kDiskFull;
}

// The statuses of a call that could not have its files' locks: it read and
// changed nothing.
bool LockFailed(std::int16_t status) {
  return status == kLockInForce || status == kGeneralLockFailure;
}

// What a reset, a step or a search changes of the caller's position: the key
// handle's position and path stack, the record GetRecordNumber reports and
// the data handle's current record. A call made of two (GetFirst, GetLast,
// the second step of GetNext) marks it first and gives it back when its
// second part cannot have the locks, so it then moves nothing. The node
// buffer and the cached block stay as the first part left them: they agree
// with each other, and the position names blocks by number only.
class PositionMark {
 public:
  PositionMark(KeyHandle& key, DataHandle* data)
      : key_(key), data_(data), changes_(key.changes), lastRecord_(key.lastRecord) {
    std::copy_n(key.header.begin() + kKhPosBlock, position_.size(), position_.begin());
    if (data != nullptr) {
      std::copy_n(data->header.begin() + kDhCurrentRecord, current_.size(), current_.begin());
    }
  }

  // Gives the position back, unless the first part found the key file
  // changed by another open: the position was found again in the tree as it
  // is now, and the marked one may name blocks that changed.
  void Restore() const {
    if (key_.changes != changes_) return;
    std::copy(position_.begin(), position_.end(), key_.header.begin() + kKhPosBlock);
    key_.lastRecord = lastRecord_;
    if (data_ != nullptr) {
      std::copy(current_.begin(), current_.end(), data_->header.begin() + kDhCurrentRecord);
    }
  }

 private:
  KeyHandle& key_;
  DataHandle* data_;
  std::uint8_t changes_;
  std::int32_t lastRecord_;
  std::array<std::uint8_t, kKhSpare - kKhPosBlock> position_;
  std::array<std::uint8_t, 3> current_;
};

// One step of GetNext or GetPrev (`function`, `direction`) on the handles
// SelectHandles made current, as
// DispatchToEngine(function, &key, &record) with the fast step tried first
// inside the call's locks, else the engine's. `engine` tells which answered.
[[nodiscard]] [[gnu::always_inline]] inline std::int16_t Step(std::int16_t function,
                                                              StepDirection direction,
                                                              std::string& key, std::string& record,
                                                              bool& engine) {
  KeyHandle& k = CurrentKey();
  DataHandle& d = CurrentData();
  PadTo(key, KeyLengthOf(k));
  PadTo(record, RecordLengthOf(d));
  engine = false;
  if (const std::int16_t s = LockRead(k, d); s != kOk) return s;
  std::int16_t status;
  // SelectHandles found both files open.
  if (FastStep(direction, k, d, key, record, status)) [[likely]] {
    UnlockFiles(State().locked);
    return status;
  }
  engine = true;
  return EngineRead(function, key, record);
}

// A fast step started its own read-ahead; a step of the engine gets it
// afterwards.
[[nodiscard]] [[gnu::always_inline]] inline std::int16_t FetchNext(std::string& key,
                                                                   std::string& record) {
  bool engine;
  const std::int16_t status = Step(kFnGetNext, StepDirection::kNext, key, record, engine);
  if (engine && status == kOk) ReadAhead(StepDirection::kNext);
  return status;
}

// GetNext's step, and a second one when the first lands on the null key
// (the first step after a reset does).
[[gnu::always_inline]] inline std::int16_t NextPastNullKey(std::string& key, std::string& record) {
  std::int16_t status = FetchNext(key, record);
  if (StartsWith(key, kNullKeyByte) && !TransferFailed(status)) status = FetchNext(key, record);
  return status;
}

// NextPastNullKey from a position before every key, which takes two steps:
// a second step that cannot have the locks gives the position back.
[[gnu::noinline]] std::int16_t NextFromTop(std::string& key, std::string& record) {
  const PositionMark mark(CurrentKey(), &CurrentData());
  const std::int16_t status = NextPastNullKey(key, record);
  if (LockFailed(status)) mark.Restore();
  return status;
}

}  // namespace

std::int16_t GetNext(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                     std::string& record) {
  const ApiLock lock(LibraryMutex());
  if (!SelectHandles(keyHandle, dataHandle)) return kFileNotOpen;
  if (Get16(&CurrentKey().header[kKhPosBlock]) == 0) [[unlikely]]
    return NextFromTop(key, record);
  return NextPastNullKey(key, record);
}

std::int16_t GetPrev(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                     std::string& record) {
  const ApiLock lock(LibraryMutex());
  if (!SelectHandles(keyHandle, dataHandle)) return kFileNotOpen;
  bool engine;
  const std::int16_t status = Step(kFnGetPrev, StepDirection::kPrev, key, record, engine);
  if (TransferFailed(status)) return status;
  // Stepping back onto the null key is stepping past the first key.
  if (StartsWith(key, kNullKeyByte)) {
    key.assign(KeyLengthOf(CurrentKey()), kBlank);
    record.assign(RecordLengthOf(CurrentData()), kBlank);
    return kTopOfFile;
  }
  if (engine && status == kOk) ReadAhead(StepDirection::kPrev);
  return status;
}

std::int16_t GetFirst(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                      std::string& record) {
  const ApiLock lock(LibraryMutex());
  KeyHandle* const k = OpenKey(keyHandle);
  if (k == nullptr) return kFileNotOpen;
  const PositionMark mark(*k, OpenData(dataHandle));
  if (const std::int16_t s = ResetKeyFile(keyHandle); s != kOk) return s;
  if (!SelectHandles(keyHandle, dataHandle)) return kFileNotOpen;
  // GetNext from the reset position, under this call's mark.
  const std::int16_t status = NextPastNullKey(key, record);
  if (LockFailed(status)) mark.Restore();
  return status;
}

std::int16_t GetLast(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                     std::string& record) {
  const ApiLock lock(LibraryMutex());
  if (!SelectHandles(keyHandle, dataHandle)) return kFileNotOpen;
  const PositionMark mark(CurrentKey(), &CurrentData());
  // No stored key starts with 255, so this search ends after every key.
  std::string probe(1, static_cast<char>(kLastKeyByte));
  std::string scratch;
  std::int16_t status = GetEqual(keyHandle, dataHandle, probe, scratch);
  if (status != kKeyNotFound) return status;
  status = GetPrev(keyHandle, dataHandle, key, record);
  if (LockFailed(status)) mark.Restore();
  return status;
}

}  // namespace keybox
