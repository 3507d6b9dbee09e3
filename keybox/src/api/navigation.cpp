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

// The fast steps, tried inside the call's locks (DispatchToEngine). Set when
// a fast step answered the call, which then started its own read-ahead; a
// step of the engine gets it afterwards. Under the library lock.
bool gFastTaken = false;

bool FastNext(std::string& key, std::string& record, std::int16_t& status) {
  gFastTaken = FastStep(StepDirection::kNext, key, record, status);
  return gFastTaken;
}

bool FastPrev(std::string& key, std::string& record, std::int16_t& status) {
  gFastTaken = FastStep(StepDirection::kPrev, key, record, status);
  return gFastTaken;
}

std::int16_t FetchNext(std::string& key, std::string& record) {
  PadKey(key);
  PadRecord(record);
  gFastTaken = false;
  const std::int16_t status = DispatchRead(kFnGetNext, key, record, FastNext);
  if (!gFastTaken && status == kOk) ReadAhead(StepDirection::kNext);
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
  PadKey(key);
  PadRecord(record);
  gFastTaken = false;
  const std::int16_t status = DispatchRead(kFnGetPrev, key, record, FastPrev);
  const bool engine = !gFastTaken;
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
