// SPDX-License-Identifier: MIT
// Adding, finding, updating and deleting keys and records: each sets the
// current handles, normalises its arguments, applies the null-key rule and
// runs one engine function. A changing call inside a read transaction
// answers kChangeInReadTransaction, and one on a file open read-only
// kReadOnly, before it touches its arguments or any file.
#include <keybox/keybox.h>

#include "engine_dispatch.h"
#include "fast_path.h"
#include "handles.h"
#include "host_call.h"

namespace keybox {

using namespace internal;

namespace {

// What a changing call answers before it touches its arguments or any
// file: inside a read transaction, or on a file open read-only (`readOnly`);
// kOk when it may go on.
std::int16_t RefusedChange(bool readOnly) {
  if (InReadTransaction()) return kChangeInReadTransaction;
  return readOnly ? kReadOnly : kOk;
}

// Keys that inserting and deleting operations refuse.
bool Reserved(const std::string& key) {
  return StartsWith(key, kNullKeyByte) || StartsWith(key, kLastKeyByte);
}

}  // namespace

std::int16_t AddRecord(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                       std::string& record) {
  const ApiLock lock(LibraryMutex());
  if (!SelectHandles(keyHandle, dataHandle)) return kFileNotOpen;
  if (const std::int16_t s = RefusedChange(CurrentKey().readOnly || CurrentData().readOnly);
      s != kOk) {
    return s;
  }
  PadKey(key);
  PadRecord(record);
  if (Reserved(key)) return kInvalidNullKey;
  return DispatchToEngine(kFnAddRecord, &key, &record);
}

std::int16_t PutKey(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key) {
  const ApiLock lock(LibraryMutex());
  if (!SelectHandles(keyHandle, dataHandle)) return kFileNotOpen;
  // The data file is only read.
  if (const std::int16_t s = RefusedChange(CurrentKey().readOnly); s != kOk) return s;
  PadKey(key);
  if (Reserved(key)) return kInvalidNullKey;
  return DispatchToEngine(kFnPutKey, &key, nullptr);
}

std::int16_t GetEqual(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                      std::string& record) {
  const ApiLock lock(LibraryMutex());
  if (!SelectHandles(keyHandle, dataHandle)) return kFileNotOpen;
  PadKey(key);
  // 255 is accepted here: GetLast searches for it.
  if (StartsWith(key, kNullKeyByte)) return kInvalidNullKey;
  PadRecord(record);
  KeyHandle& k = CurrentKey();
  DataHandle& d = CurrentData();
  if (const std::int16_t s = LockRead(k, d); s != kOk) return s;
  std::int16_t status;
  if (FastGetEqual(key, record, status)) {
    UnlockFiles(State().locked);
  } else {
    status = EngineRead(kFnGetEqual, key, record);
  }
  if (status == kKeyNotFound) NoteAnchor(k, key);
  return status;
}

std::int16_t UpdateRecord(std::int16_t dataHandle, std::string& record) {
  const ApiLock lock(LibraryMutex());
  if (OpenData(dataHandle) == nullptr) return kFileNotOpen;
  State().currentData = dataHandle;
  if (const std::int16_t s = RefusedChange(CurrentData().readOnly); s != kOk) return s;
  PadRecord(record);
  return DispatchToEngine(kFnUpdateRecord, nullptr, &record);
}

std::int16_t DeleteRecord(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key) {
  const ApiLock lock(LibraryMutex());
  if (!SelectHandles(keyHandle, dataHandle)) return kFileNotOpen;
  if (const std::int16_t s = RefusedChange(CurrentKey().readOnly || CurrentData().readOnly);
      s != kOk) {
    return s;
  }
  PadKey(key);
  if (Reserved(key)) return kInvalidNullKey;
  const std::int16_t status = DispatchToEngine(kFnDeleteRecord, &key, nullptr);
  if (status == kOk) NoteAnchor(CurrentKey(), key);
  return status;
}

std::int16_t DeleteKey(std::int16_t keyHandle, std::string& key) {
  const ApiLock lock(LibraryMutex());
  if (OpenKey(keyHandle) == nullptr) return kFileNotOpen;
  State().currentKey = keyHandle;
  if (const std::int16_t s = RefusedChange(CurrentKey().readOnly); s != kOk) return s;
  PadKey(key);
  if (Reserved(key)) return kInvalidNullKey;
  const std::int16_t status = DispatchToEngine(kFnDeleteKey, &key, nullptr);
  if (status == kOk) NoteAnchor(CurrentKey(), key);
  return status;
}

}  // namespace keybox
