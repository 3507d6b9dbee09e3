// SPDX-License-Identifier: MIT
// The C calls of keybox_c.h, each a thin wrapper over the C++ call of the
// same name. It refuses NULL pointers and buffers too small for the file's
// lengths, copies the caller's buffer into a working std::string (not for a
// step, whose buffers are outputs only), calls, and copies the normalised
// bytes back. Each call holds the library lock from its
// checks to the copy back, so the lengths it checked are the ones the C++
// call uses (the C++ call takes the lock again, recursively, at no cost).
#include <keybox/keybox.h>
#include <keybox/keybox_c.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "handles.h"

namespace {

using keybox::kOk;
using keybox::internal::ApiLock;
using keybox::internal::LibraryMutex;

// A caller's key or record argument: see "Buffers" in keybox_c.h.
struct Buffer {
  // The struct borrows the caller's pointers and owns nothing. The value behind len is the
  // argument's length on the way in and the result's length on the way out.
  void* data;
  std::size_t* len;
  std::size_t capacity;
};

[[gnu::always_inline]] inline bool Valid(const Buffer& b) {
  return b.data != nullptr && b.len != nullptr && *b.len <= b.capacity;
}

// The working copies of the arguments, reused from call to call so that a
// call allocates nothing once they have grown to the files' lengths. Only
// the holder of the library lock touches them.
std::string gKey;
std::string gRecord;

// Sizes the working copy first, so that a copy of the file's length (the
// usual case) costs no more than the bytes it moves.
[[gnu::always_inline]] inline std::string& In(std::string& s, const Buffer& b) {
  if (s.size() != *b.len) s.resize(*b.len);
  if (*b.len > 0) std::memcpy(s.data(), b.data, *b.len);
  return s;
}

// Copies the call's result back, never past the capacity (the checks
// before the call make the result fit whenever the files are open).
[[gnu::always_inline]] inline void Out(const std::string& s, const Buffer& b) {
  const std::size_t n = s.size() < b.capacity ? s.size() : b.capacity;
  auto* to = static_cast<char*>(b.data);
  const char* from = s.data();
  if (n >= 16 && n <= 64) {
    // Keys and short records, in 16-byte pieces (the last one overlapping)
    // without a call to memcpy: a step's copy costs a few instructions.
    for (std::size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8 && n < 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n > 0) {
    std::memcpy(to, from, n);
  }
  *b.len = n;
}

// The key length of an open key file, 0 when none is open; read under the
// caller's library lock.
[[gnu::always_inline]] inline std::size_t KeyLength(std::int16_t keyHandle) {
  const keybox::internal::KeyHandle* key = keybox::internal::OpenKey(keyHandle);
  return key != nullptr ? keybox::internal::KeyLengthOf(*key) : 0;
}

// The record length of an open data file, 0 when none is open.
[[gnu::always_inline]] inline std::size_t RecordLength(std::int16_t dataHandle) {
  const keybox::internal::DataHandle* data = keybox::internal::OpenData(dataHandle);
  return data != nullptr ? keybox::internal::RecordLengthOf(*data) : 0;
}

// kOk when `b` can take a result of `fileLength` bytes (0: the file is not
// open, so the C++ call answers for itself), otherwise kBufferTooSmall.
[[nodiscard]] [[gnu::always_inline]] inline std::int16_t Fits(const Buffer& b,
                                                              std::size_t fileLength) {
  return fileLength > 0 && b.capacity < fileLength ? keybox::kBufferTooSmall : kOk;
}

// Runs `call` under the library lock; no exception leaves it (a failed
// allocation of a working copy answers kIoError, touching no file).
template <typename Call>
[[nodiscard]] [[gnu::always_inline]] inline std::int16_t Guarded(Call call) noexcept {
  try {
    const ApiLock lock(LibraryMutex());
    return call();
  } catch (...) {
    return keybox::kIoError;
  }
}

// Checks for the operations that take a key handle, a data handle, a key
// and a record; both lengths matter only when both files are open.
[[nodiscard]] [[gnu::always_inline]] inline std::int16_t CheckKeyAndRecord(std::int16_t keyHandle,
                                                                           std::int16_t dataHandle,
                                                                           const Buffer& key,
                                                                           const Buffer& record) {
  if (!Valid(key) || !Valid(record)) return keybox::kInvalidArgument;
  std::size_t keyLength = KeyLength(keyHandle);
  std::size_t recordLength = RecordLength(dataHandle);
  if (keyLength == 0 || recordLength == 0) return kOk;
  if (std::int16_t s = Fits(key, keyLength); s != kOk) return s;
  return Fits(record, recordLength);
}

using KeyRecordCall = std::int16_t (*)(std::int16_t, std::int16_t, std::string&, std::string&);

// Made for each call, so that the path of a step is one function.
template <KeyRecordCall call>
[[nodiscard]] [[gnu::always_inline]] inline std::int16_t KeyAndRecord(std::int16_t keyHandle,
                                                                      std::int16_t dataHandle,
                                                                      const Buffer& key,
                                                                      const Buffer& record) {
  return Guarded([&] {
    if (std::int16_t s = CheckKeyAndRecord(keyHandle, dataHandle, key, record); s != kOk) return s;
    const std::int16_t status = call(keyHandle, dataHandle, In(gKey, key), In(gRecord, record));
    Out(gKey, key);
    Out(gRecord, record);
    return status;
  });
}

// A step (GetFirst, GetLast, GetNext, GetPrev): key and record are outputs
// only, so the caller's bytes are not copied in. The step sets both when it
// answers kOk (the key and its record) or kTopOfFile (blanks); on any other
// status the caller's buffers and lengths are left as they were.
template <KeyRecordCall call>
[[nodiscard]] [[gnu::always_inline]] inline std::int16_t Step(std::int16_t keyHandle,
                                                              std::int16_t dataHandle,
                                                              const Buffer& key,
                                                              const Buffer& record) {
  return Guarded([&] {
    if (std::int16_t s = CheckKeyAndRecord(keyHandle, dataHandle, key, record); s != kOk) return s;
    const std::int16_t status = call(keyHandle, dataHandle, gKey, gRecord);
    if (status == kOk || status == keybox::kTopOfFile) [[likely]] {
      Out(gKey, key);
      Out(gRecord, record);
    }
    return status;
  });
}

// The key of PutKey and DeleteRecord: its length matters when the data file
// is open too.
[[nodiscard]] std::int16_t KeyWithData(std::int16_t (*call)(std::int16_t, std::int16_t,
                                                            std::string&),
                                       std::int16_t keyHandle, std::int16_t dataHandle,
                                       const Buffer& key) {
  return Guarded([&] {
    if (!Valid(key)) return keybox::kInvalidArgument;
    const std::size_t length = RecordLength(dataHandle) > 0 ? KeyLength(keyHandle) : 0;
    if (std::int16_t s = Fits(key, length); s != kOk) return s;
    const std::int16_t status = call(keyHandle, dataHandle, In(gKey, key));
    Out(gKey, key);
    return status;
  });
}

}  // namespace

extern "C" {

// ---- Status messages and the release --------------------------------------
const char* keybox_status_text(int16_t status) {
  return keybox::StatusText(status);
}

int keybox_last_os_error(void) {
  return keybox::LastOsError();
}

int16_t keybox_set_lock_timeout(int32_t milliseconds) {
  return keybox::SetLockTimeout(milliseconds);
}

// The transaction calls keep the library lock as the others do, and no
// exception leaves them.
int16_t keybox_begin_transaction(int16_t mode) {
  return Guarded([&] { return keybox::BeginTransaction(mode); });
}

int16_t keybox_commit_transaction(int16_t durable) {
  return Guarded([&] { return keybox::CommitTransaction(durable); });
}

int16_t keybox_abort_transaction(void) {
  return Guarded([] { return keybox::AbortTransaction(); });
}

int16_t keybox_get_version(int16_t* version) {
  if (version == nullptr) return keybox::kInvalidArgument;
  return keybox::GetVersion(*version);
}

const char* keybox_version(void) {
  return KEYBOX_VERSION_STRING;
}

int16_t keybox_create_key_file(const char* name, int16_t key_length) {
  if (name == nullptr) return keybox::kInvalidArgument;
  return Guarded([&] { return keybox::CreateKeyFile(name, key_length); });
}

int16_t keybox_create_data_file(const char* name, int16_t record_length) {
  if (name == nullptr) return keybox::kInvalidArgument;
  return Guarded([&] { return keybox::CreateDataFile(name, record_length); });
}

int16_t keybox_open_key_file(const char* name, int16_t key_handle) {
  if (name == nullptr) return keybox::kInvalidArgument;
  return Guarded([&] { return keybox::OpenKeyFile(name, key_handle); });
}

int16_t keybox_open_data_file(const char* name, int16_t data_handle) {
  if (name == nullptr) return keybox::kInvalidArgument;
  return Guarded([&] { return keybox::OpenDataFile(name, data_handle); });
}

int16_t keybox_open_key_file_read_only(const char* name, int16_t key_handle) {
  if (name == nullptr) return keybox::kInvalidArgument;
  return Guarded([&] { return keybox::OpenKeyFileReadOnly(name, key_handle); });
}

int16_t keybox_open_data_file_read_only(const char* name, int16_t data_handle) {
  if (name == nullptr) return keybox::kInvalidArgument;
  return Guarded([&] { return keybox::OpenDataFileReadOnly(name, data_handle); });
}

int16_t keybox_reset_key_file(int16_t key_handle) {
  return Guarded([&] { return keybox::ResetKeyFile(key_handle); });
}
int16_t keybox_close_key_file(int16_t key_handle) {
  return Guarded([&] { return keybox::CloseKeyFile(key_handle); });
}
int16_t keybox_close_data_file(int16_t data_handle) {
  return Guarded([&] { return keybox::CloseDataFile(data_handle); });
}

int16_t keybox_flush_key_file(int16_t key_handle, int16_t commit) {
  return Guarded([&] { return keybox::FlushKeyFile(key_handle, commit); });
}

int16_t keybox_flush_data_file(int16_t data_handle, int16_t commit) {
  return Guarded([&] { return keybox::FlushDataFile(data_handle, commit); });
}

int16_t keybox_key_file_info(int16_t key_handle, int16_t* key_length, int32_t* key_count,
                             int16_t* file_number) {
  if (key_length == nullptr || key_count == nullptr || file_number == nullptr)
    return keybox::kInvalidArgument;
  return Guarded(
      [&] { return keybox::KeyFileInfo(key_handle, *key_length, *key_count, *file_number); });
}

int16_t keybox_data_file_info(int16_t data_handle, int16_t* record_length, int32_t* record_count,
                              int16_t* file_number) {
  if (record_length == nullptr || record_count == nullptr || file_number == nullptr)
    return keybox::kInvalidArgument;
  return Guarded([&] {
    return keybox::DataFileInfo(data_handle, *record_length, *record_count, *file_number);
  });
}

int16_t keybox_add_record(int16_t key_handle, int16_t data_handle, void* key, size_t* key_len,
                          size_t key_capacity, void* record, size_t* record_len,
                          size_t record_capacity) {
  return KeyAndRecord<keybox::AddRecord>(key_handle, data_handle, {key, key_len, key_capacity},
                                         {record, record_len, record_capacity});
}

int16_t keybox_put_key(int16_t key_handle, int16_t data_handle, void* key, size_t* key_len,
                       size_t key_capacity) {
  return KeyWithData(keybox::PutKey, key_handle, data_handle, {key, key_len, key_capacity});
}

int16_t keybox_get_equal(int16_t key_handle, int16_t data_handle, void* key, size_t* key_len,
                         size_t key_capacity, void* record, size_t* record_len,
                         size_t record_capacity) {
  return KeyAndRecord<keybox::GetEqual>(key_handle, data_handle, {key, key_len, key_capacity},
                                        {record, record_len, record_capacity});
}

int16_t keybox_get_first(int16_t key_handle, int16_t data_handle, void* key, size_t* key_len,
                         size_t key_capacity, void* record, size_t* record_len,
                         size_t record_capacity) {
  return Step<keybox::GetFirst>(key_handle, data_handle, {key, key_len, key_capacity},
                                {record, record_len, record_capacity});
}

int16_t keybox_get_last(int16_t key_handle, int16_t data_handle, void* key, size_t* key_len,
                        size_t key_capacity, void* record, size_t* record_len,
                        size_t record_capacity) {
  return Step<keybox::GetLast>(key_handle, data_handle, {key, key_len, key_capacity},
                               {record, record_len, record_capacity});
}

int16_t keybox_get_next(int16_t key_handle, int16_t data_handle, void* key, size_t* key_len,
                        size_t key_capacity, void* record, size_t* record_len,
                        size_t record_capacity) {
  return Step<keybox::GetNext>(key_handle, data_handle, {key, key_len, key_capacity},
                               {record, record_len, record_capacity});
}

int16_t keybox_get_prev(int16_t key_handle, int16_t data_handle, void* key, size_t* key_len,
                        size_t key_capacity, void* record, size_t* record_len,
                        size_t record_capacity) {
  return Step<keybox::GetPrev>(key_handle, data_handle, {key, key_len, key_capacity},
                               {record, record_len, record_capacity});
}

int16_t keybox_update_record(int16_t data_handle, void* record, size_t* record_len,
                             size_t record_capacity) {
  const Buffer b{record, record_len, record_capacity};
  return Guarded([&] {
    if (!Valid(b)) return keybox::kInvalidArgument;
    if (std::int16_t s = Fits(b, RecordLength(data_handle)); s != kOk) return s;
    const std::int16_t status = keybox::UpdateRecord(data_handle, In(gRecord, b));
    Out(gRecord, b);
    return status;
  });
}

int16_t keybox_delete_record(int16_t key_handle, int16_t data_handle, void* key, size_t* key_len,
                             size_t key_capacity) {
  return KeyWithData(keybox::DeleteRecord, key_handle, data_handle, {key, key_len, key_capacity});
}

int16_t keybox_delete_key(int16_t key_handle, void* key, size_t* key_len, size_t key_capacity) {
  const Buffer b{key, key_len, key_capacity};
  return Guarded([&] {
    if (!Valid(b)) return keybox::kInvalidArgument;
    if (std::int16_t s = Fits(b, KeyLength(key_handle)); s != kOk) return s;
    const std::int16_t status = keybox::DeleteKey(key_handle, In(gKey, b));
    Out(gKey, b);
    return status;
  });
}

int16_t keybox_get_record(int16_t data_handle, int32_t record_number, void* record,
                          size_t* record_len, size_t record_capacity) {
  const Buffer b{record, record_len, record_capacity};
  return Guarded([&] {
    if (!Valid(b)) return keybox::kInvalidArgument;
    if (std::int16_t s = Fits(b, RecordLength(data_handle)); s != kOk) return s;
    const std::int16_t status = keybox::GetRecord(data_handle, record_number, In(gRecord, b));
    Out(gRecord, b);
    return status;
  });
}

int16_t keybox_get_record_number(int16_t key_handle, int32_t* record_number) {
  if (record_number == nullptr) return keybox::kInvalidArgument;
  return Guarded([&] { return keybox::GetRecordNumber(key_handle, *record_number); });
}

int16_t keybox_get_key_path(int16_t key_handle, int16_t* block, int16_t* index, int16_t* flag,
                            int16_t* depth, int16_t path[KEYBOX_PATH_ENTRIES][3]) {
  if (block == nullptr || index == nullptr || flag == nullptr || depth == nullptr ||
      path == nullptr)
    return keybox::kInvalidArgument;
  std::array<std::array<std::int16_t, 3>, KEYBOX_PATH_ENTRIES> p{};
  const std::int16_t status = keybox::GetKeyPath(key_handle, *block, *index, *flag, *depth, p);
  for (std::size_t i = 0; i < p.size(); ++i)
    for (std::size_t j = 0; j < 3; ++j) path[i][j] = p[i][j];
  return status;
}

}  // extern "C"

static_assert(KEYBOX_OK == keybox::kOk && KEYBOX_KEY_NOT_FOUND == keybox::kKeyNotFound &&
                  KEYBOX_KEY_EXISTS == keybox::kKeyExists &&
                  KEYBOX_END_OF_FILE == keybox::kEndOfFile &&
                  KEYBOX_TOP_OF_FILE == keybox::kTopOfFile &&
                  KEYBOX_EMPTY_FILE == keybox::kEmptyFile &&
                  KEYBOX_DISK_FULL == keybox::kDiskFull &&
                  KEYBOX_DATA_POINTER_INVALID == keybox::kDataPointerInvalid &&
                  KEYBOX_KEY_POINTER_INVALID == keybox::kKeyPointerInvalid &&
                  KEYBOX_FILE_NOT_KEYBOX40 == keybox::kFileNotKeybox40 &&
                  KEYBOX_STACK_OVERFLOW == keybox::kStackOverflow &&
                  KEYBOX_FUNCTION_NOT_IMPLEMENTED == keybox::kFunctionNotImplemented &&
                  KEYBOX_IO_ERROR == keybox::kIoError && KEYBOX_READ_ONLY == keybox::kReadOnly &&
                  KEYBOX_RECORD_LENGTH_INVALID == keybox::kRecordLengthInvalid &&
                  KEYBOX_KEY_LENGTH_INVALID == keybox::kKeyLengthInvalid &&
                  KEYBOX_FILE_NOT_OPEN == keybox::kFileNotOpen &&
                  KEYBOX_INVALID_NULL_KEY == keybox::kInvalidNullKey &&
                  KEYBOX_INVALID_RECORD_NUMBER == keybox::kInvalidRecordNumber &&
                  KEYBOX_NO_MORE_HANDLES == keybox::kNoMoreHandles &&
                  KEYBOX_DRIVE_NOT_FOUND == keybox::kDriveNotFound &&
                  KEYBOX_FILE_NEEDS_CONVERSION == keybox::kFileNeedsConversion &&
                  KEYBOX_FILE_NOT_KEYBOX == keybox::kFileNotKeybox &&
                  KEYBOX_LOCK_IN_FORCE == keybox::kLockInForce &&
                  KEYBOX_FILE_EXISTS == keybox::kFileExists &&
                  KEYBOX_FILE_NOT_FOUND == keybox::kFileNotFound &&
                  KEYBOX_GENERAL_LOCK_FAILURE == keybox::kGeneralLockFailure &&
                  KEYBOX_BUFFER_TOO_SMALL == keybox::kBufferTooSmall &&
                  KEYBOX_INVALID_ARGUMENT == keybox::kInvalidArgument &&
                  KEYBOX_TRANSACTION_OPEN == keybox::kTransactionOpen &&
                  KEYBOX_NO_TRANSACTION == keybox::kNoTransaction &&
                  KEYBOX_CHANGE_IN_READ_TRANSACTION == keybox::kChangeInReadTransaction &&
                  KEYBOX_TRANSACTION_FAILED == keybox::kTransactionFailed,
              "the C status numbers are the C++ ones");
static_assert(KEYBOX_READ_TRANSACTION == keybox::kReadTransaction &&
                  KEYBOX_WRITE_TRANSACTION == keybox::kWriteTransaction,
              "the C transaction modes are the C++ ones");
static_assert(KEYBOX_VERSION_MAJOR * 100 + KEYBOX_VERSION_MINOR == 420, "release 4.20");
static_assert(std::string_view(KEYBOX_VERSION_STRING) == "4.20.0", "the version macros agree");
