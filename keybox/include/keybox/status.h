// SPDX-License-Identifier: MIT
// The status codes every KEYBOX operation answers: 0 on success, 200 to 232
// on failure, 233 from the C calls of keybox_c.h only, 234 from them, from
// SetLockTimeout and from BeginTransaction, and 235 to 238 from the calls
// made in or on a transaction. keybox.h includes this header; StatusText there gives
// each code's message.
#ifndef KEYBOX_STATUS_H_
#define KEYBOX_STATUS_H_

#include <cstdint>

namespace keybox {

inline constexpr std::int16_t kOk = 0;
inline constexpr std::int16_t kKeyNotFound = 200;
inline constexpr std::int16_t kKeyExists = 201;
inline constexpr std::int16_t kEndOfFile = 202;
inline constexpr std::int16_t kTopOfFile = 203;
inline constexpr std::int16_t kEmptyFile = 204;
inline constexpr std::int16_t kDiskFull = 205;
// No current record for UpdateRecord; also a data file found damaged during
// an operation (a free record link, or a record a key names, at or past
// nextRecord): no record is then read, written or freed (DeleteRecord still
// removes its key).
inline constexpr std::int16_t kDataPointerInvalid = 206;
// A key file found damaged during an operation: a node count above the
// node capacity, a block pointer or chain link past the end of the file, a
// cycle. The call stops without writing anything further.
inline constexpr std::int16_t kKeyPointerInvalid = 207;
inline constexpr std::int16_t kFileNotKeybox40 = 208;  // never raised
inline constexpr std::int16_t kStackOverflow = 210;
inline constexpr std::int16_t kFunctionNotImplemented = 211;
// A read, write, seek or commit failed for a reason other than a full disk
// (EIO, a short read of a block or record that should exist, a call a
// killed process left on a file open read-only, which cannot roll it back,
// ...). The call stops at the failure; nothing further is written. A record that cannot be
// read (GetEqual and the steps) leaves the position on its key, so GetNext
// and GetPrev move on past it.
inline constexpr std::int16_t kIoError = 212;
// The file is open read-only (the process may not write it, it is shorter
// than its header says, or it was opened by OpenKeyFileReadOnly or
// OpenDataFileReadOnly): every read works, and every call that would change
// it answers this status and touches nothing. AddRecord and DeleteRecord
// answer it when either file is read-only, PutKey and DeleteKey for the key
// file, UpdateRecord for the data file; it comes before every other check
// of the arguments, so DeleteKey with a key starting with byte 0 tells a
// read-only key file (this status) from a writable one (kInvalidNullKey),
// and UpdateRecord right after the open a read-only data file from a
// writable one (kDataPointerInvalid), without changing anything. Flushing
// and closing a read-only file write nothing and answer 0; KeyFileInfo and
// DataFileInfo report the header as usual.
inline constexpr std::int16_t kReadOnly = 213;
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
// A call that could not get its files' lock within about a second (another
// program's call holds it); nothing changed.
inline constexpr std::int16_t kLockInForce = 229;
inline constexpr std::int16_t kFileExists = 230;
inline constexpr std::int16_t kFileNotFound = 231;
// The files' lock mechanism failed (a lock file of another layout, a lock
// that cannot be taken); nothing changed.
inline constexpr std::int16_t kGeneralLockFailure = 232;
// Raised by the C calls of keybox_c.h only: a key or record buffer whose
// capacity is below the file's key or record length.
inline constexpr std::int16_t kBufferTooSmall = 233;
// Raised by the C calls of keybox_c.h: a NULL name, buffer, length or output
// pointer, or a length above its buffer's capacity; and by SetLockTimeout
// for a negative timeout.
inline constexpr std::int16_t kInvalidArgument = 234;
// BeginTransaction while this thread's transaction is open, or a close of a
// file that transaction holds; nothing changed.
inline constexpr std::int16_t kTransactionOpen = 235;
// CommitTransaction or AbortTransaction on a thread with no transaction open.
inline constexpr std::int16_t kNoTransaction = 236;
// A call that would change a file, made inside a read transaction; nothing
// changed.
inline constexpr std::int16_t kChangeInReadTransaction = 237;
// A call inside a write transaction failed after it had changed something,
// so the transaction cannot be committed: the later calls of the
// transaction answer this, and so does CommitTransaction, which then aborts
// it as AbortTransaction would.
inline constexpr std::int16_t kTransactionFailed = 238;

}  // namespace keybox

#endif  // KEYBOX_STATUS_H_
