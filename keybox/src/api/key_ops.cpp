// Adding, finding, updating and deleting keys and records: each sets the
// current handles, normalises its arguments, applies the null-key rule and
// runs one engine function.
#include <keybox/keybox.h>

#include "engine_dispatch.h"
#include "fast_path.h"
#include "handles.h"

namespace keybox {

using namespace internal;

namespace {

// Keys that inserting and deleting operations refuse.
bool Reserved(const std::string& key) {
  return StartsWith(key, kNullKeyByte) || StartsWith(key, kLastKeyByte);
}

}  // namespace

std::int16_t AddRecord(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                       std::string& record) {
  if (!SelectHandles(keyHandle, dataHandle)) return kFileNotOpen;
  PadKey(key);
  PadRecord(record);
  if (Reserved(key)) return kInvalidNullKey;
  return DispatchToEngine(kFnAddRecord, &key, &record);
}

std::int16_t PutKey(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key) {
  if (!SelectHandles(keyHandle, dataHandle)) return kFileNotOpen;
  PadKey(key);
  if (Reserved(key)) return kInvalidNullKey;
  return DispatchToEngine(kFnPutKey, &key, nullptr);
}

std::int16_t GetEqual(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                      std::string& record) {
  if (!SelectHandles(keyHandle, dataHandle)) return kFileNotOpen;
  PadKey(key);
  // 255 is accepted here: GetLast searches for it.
  if (StartsWith(key, kNullKeyByte)) return kInvalidNullKey;
  PadRecord(record);
  std::int16_t status;
  if (FastGetEqual(key, record, status)) return status;
  return DispatchToEngine(kFnGetEqual, &key, &record);
}

std::int16_t UpdateRecord(std::int16_t dataHandle, std::string& record) {
  if (OpenData(dataHandle) == nullptr) return kFileNotOpen;
  State().currentData = dataHandle;
  PadRecord(record);
  return DispatchToEngine(kFnUpdateRecord, nullptr, &record);
}

std::int16_t DeleteRecord(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key) {
  if (!SelectHandles(keyHandle, dataHandle)) return kFileNotOpen;
  PadKey(key);
  if (Reserved(key)) return kInvalidNullKey;
  return DispatchToEngine(kFnDeleteRecord, &key, nullptr);
}

std::int16_t DeleteKey(std::int16_t keyHandle, std::string& key) {
  if (OpenKey(keyHandle) == nullptr) return kFileNotOpen;
  State().currentKey = keyHandle;
  PadKey(key);
  if (Reserved(key)) return kInvalidNullKey;
  return DispatchToEngine(kFnDeleteKey, &key, nullptr);
}

}  // namespace keybox
