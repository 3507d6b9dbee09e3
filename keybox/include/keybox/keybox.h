// KEYBOX: fixed-length records in a data file, fixed-length keys in a key
// file organised as a B-tree of 512-byte blocks.
//
// This header is the whole contract of the library. Every operation returns a
// status: 0 on success, otherwise one of the codes below. The library never
// prints and throws nothing. Keys and records are byte strings of any bytes;
// an operation cuts or blank-pads (0x20) its key and record arguments to the
// file's lengths in the caller's own variables before it uses them.
//
// Handles are numbers 0 to 9 chosen by the caller, key handles and data
// handles being separate name spaces. The library is single-threaded and not
// re-entrant. The file formats are described in docs/format.md.
#ifndef KEYBOX_KEYBOX_H_
#define KEYBOX_KEYBOX_H_

#include <array>
#include <cstdint>
#include <string>

namespace keybox {

// ---- Status codes --------------------------------------------------------
inline constexpr std::int16_t kOk = 0;
inline constexpr std::int16_t kKeyNotFound = 200;
inline constexpr std::int16_t kKeyExists = 201;
inline constexpr std::int16_t kEndOfFile = 202;
inline constexpr std::int16_t kTopOfFile = 203;
inline constexpr std::int16_t kEmptyFile = 204;
inline constexpr std::int16_t kDiskFull = 205;
inline constexpr std::int16_t kDataPointerInvalid = 206;
// A key file found damaged during an operation: a node count above the
// node capacity, a block pointer or chain link past the end of the file, a
// cycle. The call stops without writing anything further.
inline constexpr std::int16_t kKeyPointerInvalid = 207;
inline constexpr std::int16_t kFileNotKeybox40 = 208;  // never raised
inline constexpr std::int16_t kStackOverflow = 210;
inline constexpr std::int16_t kFunctionNotImplemented = 211;
// A read, write, seek or commit failed for a reason other than a full disk
// (EIO, a short read of a block or record that should exist, ...). The call
// stops at the failure; nothing further is written.
inline constexpr std::int16_t kIoError = 212;
inline constexpr std::int16_t kRecordLengthInvalid = 220;
inline constexpr std::int16_t kKeyLengthInvalid = 221;
// Also answered for a handle outside 0 to 9 and for key and record
// operations on a handle with no open file.
inline constexpr std::int16_t kFileNotOpen = 222;
inline constexpr std::int16_t kInvalidNullKey = 223;
inline constexpr std::int16_t kInvalidRecordNumber = 224;
inline constexpr std::int16_t kNoMoreHandles = 225;
inline constexpr std::int16_t kDriveNotFound = 226;  // message "File not found"
inline constexpr std::int16_t kFileNeedsConversion = 227;
inline constexpr std::int16_t kFileNotKeybox = 228;
inline constexpr std::int16_t kLockInForce = 229;  // never raised
inline constexpr std::int16_t kFileExists = 230;
inline constexpr std::int16_t kFileNotFound = 231;
inline constexpr std::int16_t kGeneralLockFailure = 232;  // never raised

// ---- Creating files ------------------------------------------------------
std::int16_t CreateKeyFile(const std::string& name, std::int16_t keyLength);
std::int16_t CreateDataFile(const std::string& name, std::int16_t recordLength);

// ---- Opening, describing, flushing and closing ---------------------------
std::int16_t OpenKeyFile(const std::string& name, std::int16_t keyHandle);
std::int16_t OpenDataFile(const std::string& name, std::int16_t dataHandle);
std::int16_t ResetKeyFile(std::int16_t keyHandle);
std::int16_t CloseKeyFile(std::int16_t keyHandle);
std::int16_t CloseDataFile(std::int16_t dataHandle);
std::int16_t FlushKeyFile(std::int16_t keyHandle, std::int16_t commit);
std::int16_t FlushDataFile(std::int16_t dataHandle, std::int16_t commit);
std::int16_t KeyFileInfo(std::int16_t keyHandle, std::int16_t& keyLength, std::int32_t& keyCount,
                         std::int16_t& fileNumber);
std::int16_t DataFileInfo(std::int16_t dataHandle, std::int16_t& recordLength,
                          std::int32_t& recordCount, std::int16_t& fileNumber);
std::int16_t GetVersion(std::int16_t& version);

// ---- Key and record operations --------------------------------------------
std::int16_t AddRecord(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                       std::string& record);
std::int16_t PutKey(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key);
std::int16_t GetEqual(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                      std::string& record);
std::int16_t GetFirst(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                      std::string& record);
std::int16_t GetLast(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                     std::string& record);
std::int16_t GetNext(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                     std::string& record);
std::int16_t GetPrev(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                     std::string& record);
std::int16_t UpdateRecord(std::int16_t dataHandle, std::string& record);
std::int16_t DeleteRecord(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key);
std::int16_t DeleteKey(std::int16_t keyHandle, std::string& key);
std::int16_t GetRecord(std::int16_t dataHandle, std::int32_t recordNumber, std::string& record);
std::int16_t GetRecordNumber(std::int16_t keyHandle, std::int32_t& recordNumber);
std::int16_t GetKeyPath(std::int16_t keyHandle, std::int16_t& block, std::int16_t& index,
                        std::int16_t& flag, std::int16_t& depth,
                        std::array<std::array<std::int16_t, 3>, 10>& path);

}  // namespace keybox

#endif  // KEYBOX_KEYBOX_H_
