// Walking the keys in order: GetFirst, GetLast, GetNext and GetPrev. The
// engine treats the null key as an ordinary key; these hide it.
#include <keybox/keybox.h>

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

// One step of GetNext or GetPrev (`function`, `direction`) on the handles
// SelectHandles made current, as
// DispatchToEngine(function, &key, &record) with the fast step tried first
// inside the call's locks, else the engine's. `engine` tells which answered.
[[gnu::always_inline]] inline std::int16_t Step(std::int16_t function, StepDirection direction,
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
[[gnu::always_inline]] inline std::int16_t FetchNext(std::string& key, std::string& record) {
  bool engine;
  const std::int16_t status = Step(kFnGetNext, StepDirection::kNext, key, record, engine);
  if (engine && status == kOk) ReadAhead(StepDirection::kNext);
  return status;
}

}  // namespace

std::int16_t GetNext(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                     std::string& record) {
  const ApiLock lock(LibraryMutex());
  if (!SelectHandles(keyHandle, dataHandle)) return kFileNotOpen;
  std::int16_t status = FetchNext(key, record);
  // The first step after a reset lands on the null key: step once more.
  if (StartsWith(key, kNullKeyByte) && !TransferFailed(status)) status = FetchNext(key, record);
  return status;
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
  ResetKeyFile(keyHandle);
  return GetNext(keyHandle, dataHandle, key, record);
}

std::int16_t GetLast(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                     std::string& record) {
  const ApiLock lock(LibraryMutex());
  // No stored key starts with 255, so this search ends after every key.
  std::string probe(1, static_cast<char>(kLastKeyByte));
  std::string scratch;
  const std::int16_t status = GetEqual(keyHandle, dataHandle, probe, scratch);
  if (status != kKeyNotFound) return status;
  return GetPrev(keyHandle, dataHandle, key, record);
}

}  // namespace keybox
