// SPDX-License-Identifier: MIT
// KEYBOX: fixed-length records in a data file, fixed-length keys in a key
// file organised as a B-tree of 512-byte blocks.
//
// This header is the whole contract of the library. Every operation returns a
// status: 0 on success, otherwise one of the codes of keybox/status.h. The library never
// prints and throws nothing. Keys and records are byte strings of any bytes;
// an operation cuts or blank-pads (0x20) its key and record arguments to the
// file's lengths in the caller's own variables before it uses them.
//
// Handles are numbers 0 to 9 chosen by the caller, key handles and data
// handles being separate name spaces. The file formats are described in
// docs/format.md.
//
// Threads: the library is serialized. Any thread may call any operation; one
// library-wide mutex lets one call run at a time, so the handles are shared
// by every thread of the process.
//
// Sharing and crashes: any number of handles, in this process and in others,
// may have the same files open. Each call takes the lock of its files for its
// duration, sees every change any of them completed before it started, and
// takes effect completely or not at all, whatever instant the process dies
// at: the next open or call rolls an interrupted one back (side files
// NAME-lock and NAME-journal beside each file; docs/journal-and-locks.md).
#ifndef KEYBOX_KEYBOX_H_
#define KEYBOX_KEYBOX_H_

// The release, 4.20.0: GetVersion reports major * 100 + minor. keybox_c.h
// defines the same three macros.
#define KEYBOX_VERSION_MAJOR 4
#define KEYBOX_VERSION_MINOR 20
#define KEYBOX_VERSION_PATCH 0

#include <keybox/export.h>
#include <keybox/status.h>

#include <array>
#include <cstdint>
#include <string>

namespace keybox {

// The message programs show for `status`: "Disk full" for kDiskFull, "File
// not found" for both kDriveNotFound and kFileNotFound, and so on for every
// code of status.h, this library's own codes (kIoError) included. The empty string
// for 0, for the unused codes between 200 and 238 (209, 214 to 219) and for
// any number outside 200 to 238. The text is static; it never changes.
KEYBOX_API const char* StatusText(std::int16_t status);

// The operating system's error number (errno: EIO, EROFS, ENOSPC, ...) behind
// the status of this thread's last call, when that status is kIoError or
// kDiskFull and came from a failed system call; 0 after any other outcome,
// and after a kIoError or kDiskFull the library found itself (a file shorter
// than its header says, a format limit, too little free space before an
// insertion). Each thread has its own; read it right after the call.
KEYBOX_API int LastOsError();

// Sets how long a call or open waits for a file's lock that another call (of
// another thread or process) holds before it answers kLockInForce: at most
// `milliseconds`, for every lock wait the library makes (the file's lock
// word, the fallback byte lock, the lock file's initialisation lock, the
// journal's lock, a read-only handle's wait for a writer's call to end).
// The default is 1000. 0 makes a busy lock answer kLockInForce at once
// (a lock whose holder died is still taken over and its call rolled back).
// A value above 86,400,000 (a day) is cut to a day. One value for the whole
// process, set and read atomically from any thread; a wait already under
// way keeps the bound it started with. SQLite's sqlite3_busy_timeout is the
// like of it, set per connection there and off (0) by default. Answers 0,
// or kInvalidArgument for a negative value, which changes nothing.
KEYBOX_API std::int16_t SetLockTimeout(std::int32_t milliseconds);

// ---- Transactions ----------------------------------------------------------
// Without a transaction every call is atomic on its own files. A
// transaction makes the calls of one thread, on every file they touch until
// it ends, one: each file is locked at its first call inside it and held
// until CommitTransaction or AbortTransaction, so no other thread or
// process sees its middle, and a process killed inside it leaves all its
// files as they were at BeginTransaction (the next open, or the next call
// of a process that has them open, rolls the whole of it back).
//
// A read transaction shares its files with other read transactions and with
// other programs' reading calls, and sees one unchanging state of every file
// it reads: a call that would change a file waits (the lock timeout) while
// a read transaction holds it. Inside one, calls take no lock of their own
// after the first on each file. A write transaction holds its files alone;
// its changes are kept in this process's memory until the commit, which
// writes them through each file's journal, and are seen by its own calls
// only. The modes:
inline constexpr std::int16_t kReadTransaction = 1;
inline constexpr std::int16_t kWriteTransaction = 2;

// Begins a transaction of `mode` on the calling thread. Fails with
// kTransactionOpen when this thread has one open and kInvalidArgument for
// another mode; nothing is locked until the first call on a file. Inside a
// transaction: a call that cannot get a file's lock within the lock timeout
// answers kLockInForce and leaves the transaction as it was (retry it, or
// abort); a call that would change a file inside a read transaction answers
// kChangeInReadTransaction; closing a file the transaction holds answers
// kTransactionOpen; a call of a write transaction that fails after it
// changed something leaves the transaction failed (kTransactionFailed).
KEYBOX_API std::int16_t BeginTransaction(std::int16_t mode);
// Ends this thread's transaction keeping its changes, all of them on every
// file or, when the commit fails, none (the transaction is then aborted),
// and gives its locks back. With `durable` nonzero it returns only once the
// changes are on stable storage: a power loss after it returns keeps them,
// one before it returns keeps all of them or none (docs/journal-and-locks.md
// gives the order of writes and syncs); with 0, a killed program keeps
// them but a power loss may not. Fails with kNoTransaction when none is
// open, kTransactionFailed for a failed one, and kDiskFull or kIoError for
// a commit that could not be written.
KEYBOX_API std::int16_t CommitTransaction(std::int16_t durable);
// Ends this thread's transaction dropping every change it made: every file
// it holds, and the header and position of every handle on those files,
// are as at BeginTransaction; gives its locks back. kNoTransaction when none
// is open.
KEYBOX_API std::int16_t AbortTransaction();

// ---- Creating files ------------------------------------------------------
// A file name may start with a drive letter and ':' ("b:labels.ind"); see
// README.md for how drives map to directories. Creation opens no handle.

// Creates a key file for keys of `keyLength` bytes (1 to 64): the header
// block and a root block holding only the null key, 1024 bytes in all.
// Fails, in this order, with kFileExists (anything exists under the name,
// which is left alone), kKeyLengthInvalid, kDriveNotFound (unknown drive or
// missing directory) or kDiskFull (fewer than 1024 bytes free); a failed
// write answers kDiskFull or kIoError and leaves no file behind.
KEYBOX_API std::int16_t CreateKeyFile(const std::string& name, std::int16_t keyLength);
// Creates a data file for records of `recordLength` bytes (3 or more): the
// 32-byte header alone. Fails like CreateKeyFile, with kRecordLengthInvalid
// for the length and kDiskFull below recordLength + 32 free bytes.
KEYBOX_API std::int16_t CreateDataFile(const std::string& name, std::int16_t recordLength);

// ---- Opening, describing, flushing and closing ---------------------------
// Opens a key file on `keyHandle` (0 to 9) and puts its position before the
// first key. A file already open on the handle is first closed as
// CloseKeyFile would. Fails with kFileNotOpen for a handle out of range,
// kFileNotFound for a missing file, kFileNeedsConversion for a file of the
// older format, kFileNotKeybox for anything else that is not a sound key
// file (wrong signature, key length outside 1 to 64, wrong node capacity,
// header cut short); a refused file is closed again untouched. A file the
// process may read but not write, or one shorter than 512 x nextBlock
// (blocks lost at its end), opens read-only (0; see kReadOnly).
KEYBOX_API std::int16_t OpenKeyFile(const std::string& name, std::int16_t keyHandle);
// Opens a data file on `dataHandle`; fails like OpenKeyFile, with
// kFileNotKeybox for a wrong signature or a record length below 3. A file
// shorter than its header's records (records lost at its end) opens
// read-only like a file that may not be written.
KEYBOX_API std::int16_t OpenDataFile(const std::string& name, std::int16_t dataHandle);
// Open a key file or a data file read-only, whatever the file's
// permissions, as OpenKeyFile and OpenDataFile do a file the process may not
// write: every read works and sees each other handle's and process's calls
// whole (each call takes the file's lock as any handle's does); every call
// that would change the file answers kReadOnly; nothing is ever written to
// the file, so its bytes and modification time stay as they were, through
// the open, every read, every flush and the close. Fail like OpenKeyFile
// and OpenDataFile, and with kIoError, closing the file again, when a call a
// killed process left is still to be rolled back (its journal holds it): an
// open that may write the file does that. A call on the handle that finds
// such a call left by a writer killed meanwhile answers kIoError too.
KEYBOX_API std::int16_t OpenKeyFileReadOnly(const std::string& name, std::int16_t keyHandle);
KEYBOX_API std::int16_t OpenDataFileReadOnly(const std::string& name, std::int16_t dataHandle);
// Puts the handle's position before its first key. kFileNotOpen for a
// handle without an open file.
KEYBOX_API std::int16_t ResetKeyFile(std::int16_t keyHandle);
// Writes the header back and closes the file; the handle is closed even
// when that write fails, which is reported (kDiskFull, kIoError). A file
// whose header already reads as the handle's image is not written (its
// modification time stays). The image holds the handle's own position
// (where the reset of the open and the reads left it) and, for a data file,
// its current record, so a close can write it though nothing changed; use
// the read-only opens to leave a file as it is.
// kFileNotOpen, touching nothing, for a handle without an open file.
KEYBOX_API std::int16_t CloseKeyFile(std::int16_t keyHandle);
KEYBOX_API std::int16_t CloseDataFile(std::int16_t dataHandle);
// Writes the header back; with a nonzero `commit` also forces the file to
// the disk (kNoMoreHandles if that fails). The file stays open.
// kFileNotOpen for a handle without an open file.
KEYBOX_API std::int16_t FlushKeyFile(std::int16_t keyHandle, std::int16_t commit);
KEYBOX_API std::int16_t FlushDataFile(std::int16_t dataHandle, std::int16_t commit);
// Reports the key length, the number of keys and the file number (nonzero
// while a file is open). kFileNotOpen when no file is open; the outputs are
// set then too (a never-opened handle reports 0, -1 and 0). The count is read
// again under the file's lock; when the lock cannot be had (another program's
// call holds it past the wait), the call still answers 0, with the count as
// the handle's last call saw it. The length and file number never change
// while the file is open.
KEYBOX_API std::int16_t KeyFileInfo(std::int16_t keyHandle, std::int16_t& keyLength,
                                    std::int32_t& keyCount, std::int16_t& fileNumber);
// Reports the record length, the number of live records and the file number,
// with the count as KeyFileInfo's when the lock cannot be had.
KEYBOX_API std::int16_t DataFileInfo(std::int16_t dataHandle, std::int16_t& recordLength,
                                     std::int32_t& recordCount, std::int16_t& fileNumber);
// Sets `version` to 420 (release 4.20).
KEYBOX_API std::int16_t GetVersion(std::int16_t& version);

// ---- Key and record operations --------------------------------------------
// Every operation below answers kFileNotOpen, touching nothing, when a
// handle it names is out of range or has no file open. Keys beginning with
// byte 0 (and, where noted, 255) are refused with kInvalidNullKey before
// any file is read or written. A failed read or write ends the call with
// kDiskFull or kIoError; changes to the file headers are on disk when a
// call returns.

// Adds `record` as a new record and `key` pointing at it; the record becomes
// the data handle's current record. kKeyExists (nothing written, no current
// record), kDiskFull, kInvalidNullKey (0 or 255).
KEYBOX_API std::int16_t AddRecord(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                                  std::string& record);
// Adds `key` pointing at the data handle's current record, so one record can
// be found through several key files. Fails like AddRecord.
KEYBOX_API std::int16_t PutKey(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key);
// Finds `key` and reads its record into `record`. kKeyNotFound leaves the
// position just before the next greater key; kEmptyFile; kInvalidNullKey (0).
KEYBOX_API std::int16_t GetEqual(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                                 std::string& record);
// The first key and its record. kEmptyFile for a file without keys. It is a
// reset and a step inside: when either cannot have the files' lock
// (kLockInForce, kGeneralLockFailure) the position, the record number and
// the data handle's current record are as before, and so for GetLast (a
// search and a step) and GetNext.
KEYBOX_API std::int16_t GetFirst(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                                 std::string& record);
// The last key and its record. kEmptyFile for a file without keys.
KEYBOX_API std::int16_t GetLast(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                                std::string& record);
// The key after the position and its record. kEndOfFile past the last key
// leaves `key` and `record` as they were.
KEYBOX_API std::int16_t GetNext(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                                std::string& record);
// The key before the position and its record. kTopOfFile before the first
// key, with `key` and `record` set to blanks.
KEYBOX_API std::int16_t GetPrev(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                                std::string& record);
// Rewrites the data handle's current record; key files are not touched.
// kDataPointerInvalid when there is no current record.
KEYBOX_API std::int16_t UpdateRecord(std::int16_t dataHandle, std::string& record);
// Deletes `key` and frees the record it points at for reuse. kKeyNotFound,
// kEmptyFile, kInvalidNullKey (0 or 255).
KEYBOX_API std::int16_t DeleteRecord(std::int16_t keyHandle, std::int16_t dataHandle,
                                     std::string& key);
// Deletes `key` only; its record stays live. Fails like DeleteRecord.
KEYBOX_API std::int16_t DeleteKey(std::int16_t keyHandle, std::string& key);
// Reads record number `recordNumber` (from 1) as stored, live or free.
// kInvalidRecordNumber below 1 or past the end of the file (`record`
// untouched); kFileNotOpen sets `record` to the empty string.
KEYBOX_API std::int16_t GetRecord(std::int16_t dataHandle, std::int32_t recordNumber,
                                  std::string& record);
// The number of the record last read or written through the key handle.
// This and GetKeyPath read memory only and answer for any handle 0 to 9,
// open or not.
KEYBOX_API std::int16_t GetRecordNumber(std::int16_t keyHandle, std::int32_t& recordNumber);
// The handle's position: block, entry index, flag (0 on the entry, 1 before
// it), path stack depth in bytes and the path stack, root first.
KEYBOX_API std::int16_t GetKeyPath(std::int16_t keyHandle, std::int16_t& block, std::int16_t& index,
                                   std::int16_t& flag, std::int16_t& depth,
                                   std::array<std::array<std::int16_t, 3>, 10>& path);

}  // namespace keybox

#endif  // KEYBOX_KEYBOX_H_
