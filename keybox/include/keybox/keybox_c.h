// SPDX-License-Identifier: MIT
/* KEYBOX for C and other languages' foreign-function interfaces: the calls
 * of <keybox/keybox.h> with byte buffers and lengths in place of
 * std::string. Plain C99; the status numbers are the same as the C++ ones.
 *
 * Buffers. Every key or record argument is three parameters:
 *   buf       the bytes (any bytes; no terminating NUL is read or written),
 *   len       in: how many bytes of buf are the argument;
 *             out: how many bytes the call left in buf,
 *   capacity  how many bytes buf can hold.
 * As in C++, a call cuts or blank-pads (0x20) the argument to the file's
 * length and leaves that normalised key or record in buf, so buf must hold
 * the file's whole key (keyLength, at most KEYBOX_MAX_KEY_LENGTH bytes) or
 * record (recordLength bytes, as keybox_data_file_info reports).
 * When both handles a call names are open and a capacity is below the
 * file's length, the call answers KEYBOX_BUFFER_TOO_SMALL before anything
 * is read or written, and leaves the buffers and lengths untouched.
 * Where the C++ call leaves its argument as it was (GetNext at the end of
 * the file), buf and *len stay as they were too. The steps
 * (keybox_get_first, _last, _next, _prev) read nothing from their buffers
 * and write both only when they answer KEYBOX_OK (the key and its record)
 * or KEYBOX_TOP_OF_FILE (blanks); after any other status buf and *len are
 * as they were.
 *
 * Bad arguments. No call crashes on, or reads or writes through, a NULL
 * pointer: a NULL name, buf, len or output pointer, and a *len above its
 * capacity, answer KEYBOX_INVALID_ARGUMENT before anything else is checked,
 * and nothing is touched. No C++ exception leaves a call: one that cannot
 * get memory for its working copy answers KEYBOX_IO_ERROR without touching
 * a file.
 *
 * File names are NUL-terminated strings. Handles are 0 to 9, key handles
 * and data handles being separate name spaces.
 *
 * Threads: serialized, as the C++ library. Any thread may make any call;
 * one library-wide lock lets one call run at a time, and the handles are
 * shared by every thread of the process. keybox_last_os_error is per
 * thread. */
#ifndef KEYBOX_KEYBOX_C_H_
#define KEYBOX_KEYBOX_C_H_

#include <keybox/export.h>
#include <stddef.h>
#include <stdint.h>

/* The release these declarations belong to; keybox_version() gives the
 * library's own at run time. */
#define KEYBOX_VERSION_MAJOR 4
#define KEYBOX_VERSION_MINOR 20
#define KEYBOX_VERSION_PATCH 0
#define KEYBOX_VERSION_STRING "4.20.0"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes (see <keybox/keybox.h> for what raises each) ------- */
#define KEYBOX_OK 0
#define KEYBOX_KEY_NOT_FOUND 200
#define KEYBOX_KEY_EXISTS 201
#define KEYBOX_END_OF_FILE 202
#define KEYBOX_TOP_OF_FILE 203
#define KEYBOX_EMPTY_FILE 204
#define KEYBOX_DISK_FULL 205
#define KEYBOX_DATA_POINTER_INVALID 206
#define KEYBOX_KEY_POINTER_INVALID 207
#define KEYBOX_FILE_NOT_KEYBOX40 208
#define KEYBOX_STACK_OVERFLOW 210
#define KEYBOX_FUNCTION_NOT_IMPLEMENTED 211
#define KEYBOX_IO_ERROR 212
#define KEYBOX_READ_ONLY 213
#define KEYBOX_RECORD_LENGTH_INVALID 220
#define KEYBOX_KEY_LENGTH_INVALID 221
#define KEYBOX_FILE_NOT_OPEN 222
#define KEYBOX_INVALID_NULL_KEY 223
#define KEYBOX_INVALID_RECORD_NUMBER 224
#define KEYBOX_NO_MORE_HANDLES 225
#define KEYBOX_DRIVE_NOT_FOUND 226
#define KEYBOX_FILE_NEEDS_CONVERSION 227
#define KEYBOX_FILE_NOT_KEYBOX 228
#define KEYBOX_LOCK_IN_FORCE 229
#define KEYBOX_FILE_EXISTS 230
#define KEYBOX_FILE_NOT_FOUND 231
#define KEYBOX_GENERAL_LOCK_FAILURE 232
/* The C calls' own: a key or record buffer below the file's length. */
#define KEYBOX_BUFFER_TOO_SMALL 233
/* The C calls' own: a NULL pointer, or a length above its capacity; also an
 * unknown transaction mode and a negative lock timeout. */
#define KEYBOX_INVALID_ARGUMENT 234
/* Transactions (keybox_begin_transaction and the calls made inside one). */
#define KEYBOX_TRANSACTION_OPEN 235
#define KEYBOX_NO_TRANSACTION 236
#define KEYBOX_CHANGE_IN_READ_TRANSACTION 237
#define KEYBOX_TRANSACTION_FAILED 238

/* The modes of keybox_begin_transaction. */
#define KEYBOX_READ_TRANSACTION 1
#define KEYBOX_WRITE_TRANSACTION 2

/* The longest key a key file can have: a key buffer of this size fits any
 * file. */
#define KEYBOX_MAX_KEY_LENGTH 64
/* Entries of the path keybox_get_key_path reports. */
#define KEYBOX_PATH_ENTRIES 10

/* The status's message ("Key not found"), as keybox::StatusText gives it;
 * "" for KEYBOX_OK and for a number that is no status. The text is static and never freed. */
KEYBOX_API const char* keybox_status_text(int16_t status);

/* The operating system's error number (errno) behind the status of this
 * thread's last call, when that status is KEYBOX_IO_ERROR or
 * KEYBOX_DISK_FULL and came from a failed system call; 0 otherwise.
 * strerror() names it. */
KEYBOX_API int keybox_last_os_error(void);

/* The bound, in milliseconds, of every wait for a lock another call holds
 * before KEYBOX_LOCK_IN_FORCE (SetLockTimeout): 1000 by default, 0 for no
 * wait, above a day cut to a day; one value for the whole process.
 * KEYBOX_INVALID_ARGUMENT, changing nothing, for a negative value. */
KEYBOX_API int16_t keybox_set_lock_timeout(int32_t milliseconds);

/* ---- Transactions (BeginTransaction, CommitTransaction,
 * AbortTransaction; <keybox/keybox.h> says what each mode promises) ------
 * A transaction belongs to the thread that began it and covers every file
 * its calls touch until it ends. KEYBOX_READ_TRANSACTION shares its files
 * with other readers and sees one unchanging state of them; a change inside
 * it answers KEYBOX_CHANGE_IN_READ_TRANSACTION. KEYBOX_WRITE_TRANSACTION
 * holds its files alone, and its changes reach them all at once at the
 * commit or not at all.
 *
 * Begin: KEYBOX_TRANSACTION_OPEN when this thread has one open,
 * KEYBOX_INVALID_ARGUMENT for another mode. Commit, with durable nonzero
 * returning only once the changes are on stable storage: KEYBOX_NO_TRANSACTION
 * when none is open, KEYBOX_TRANSACTION_FAILED when a call inside failed
 * after it had changed something (the transaction is then aborted), and
 * KEYBOX_DISK_FULL or KEYBOX_IO_ERROR for a commit that could not be
 * written (nothing of it kept). Abort drops every change and puts every
 * handle's position back; KEYBOX_NO_TRANSACTION when none is open. */
KEYBOX_API int16_t keybox_begin_transaction(int16_t mode);
KEYBOX_API int16_t keybox_commit_transaction(int16_t durable);
KEYBOX_API int16_t keybox_abort_transaction(void);

/* Sets *version to 420 (release 4.20). */
KEYBOX_API int16_t keybox_get_version(int16_t* version);
/* The library's release as "4.20.0", for comparing with
 * KEYBOX_VERSION_STRING; static, never freed. */
KEYBOX_API const char* keybox_version(void);

/* ---- Creating files (CreateKeyFile, CreateDataFile) ------------------ */
KEYBOX_API int16_t keybox_create_key_file(const char* name, int16_t key_length);
KEYBOX_API int16_t keybox_create_data_file(const char* name, int16_t record_length);

/* ---- Opening, describing, flushing and closing ----------------------- */
KEYBOX_API int16_t keybox_open_key_file(const char* name, int16_t key_handle);
KEYBOX_API int16_t keybox_open_data_file(const char* name, int16_t data_handle);
/* OpenKeyFileReadOnly, OpenDataFileReadOnly: nothing is ever written to the file. */
KEYBOX_API int16_t keybox_open_key_file_read_only(const char* name, int16_t key_handle);
KEYBOX_API int16_t keybox_open_data_file_read_only(const char* name, int16_t data_handle);
KEYBOX_API int16_t keybox_reset_key_file(int16_t key_handle);
KEYBOX_API int16_t keybox_close_key_file(int16_t key_handle);
KEYBOX_API int16_t keybox_close_data_file(int16_t data_handle);
KEYBOX_API int16_t keybox_flush_key_file(int16_t key_handle, int16_t commit);
KEYBOX_API int16_t keybox_flush_data_file(int16_t data_handle, int16_t commit);
/* Every output pointer must be valid; they are set as KeyFileInfo and
 * DataFileInfo set theirs. */
KEYBOX_API int16_t keybox_key_file_info(int16_t key_handle, int16_t* key_length, int32_t* key_count,
                                        int16_t* file_number);
KEYBOX_API int16_t keybox_data_file_info(int16_t data_handle, int16_t* record_length,
                                         int32_t* record_count, int16_t* file_number);

/* ---- Key and record operations (see the buffer rules above) ---------- */
/* Adds the record and its key (AddRecord). */
KEYBOX_API int16_t keybox_add_record(int16_t key_handle, int16_t data_handle, void* key,
                                     size_t* key_len, size_t key_capacity, void* record,
                                     size_t* record_len, size_t record_capacity);
/* Adds the key pointing at the data handle's current record (PutKey). */
KEYBOX_API int16_t keybox_put_key(int16_t key_handle, int16_t data_handle, void* key,
                                  size_t* key_len, size_t key_capacity);
/* Finds the key and reads its record (GetEqual). */
KEYBOX_API int16_t keybox_get_equal(int16_t key_handle, int16_t data_handle, void* key,
                                    size_t* key_len, size_t key_capacity, void* record,
                                    size_t* record_len, size_t record_capacity);
/* The first, last, next and previous key and its record (GetFirst, GetLast,
 * GetNext, GetPrev); key and record are outputs (*len may be 0 on entry). */
KEYBOX_API int16_t keybox_get_first(int16_t key_handle, int16_t data_handle, void* key,
                                    size_t* key_len, size_t key_capacity, void* record,
                                    size_t* record_len, size_t record_capacity);
KEYBOX_API int16_t keybox_get_last(int16_t key_handle, int16_t data_handle, void* key,
                                   size_t* key_len, size_t key_capacity, void* record,
                                   size_t* record_len, size_t record_capacity);
KEYBOX_API int16_t keybox_get_next(int16_t key_handle, int16_t data_handle, void* key,
                                   size_t* key_len, size_t key_capacity, void* record,
                                   size_t* record_len, size_t record_capacity);
KEYBOX_API int16_t keybox_get_prev(int16_t key_handle, int16_t data_handle, void* key,
                                   size_t* key_len, size_t key_capacity, void* record,
                                   size_t* record_len, size_t record_capacity);
/* Rewrites the data handle's current record (UpdateRecord). */
KEYBOX_API int16_t keybox_update_record(int16_t data_handle, void* record, size_t* record_len,
                                        size_t record_capacity);
/* Deletes the key and frees its record (DeleteRecord). */
KEYBOX_API int16_t keybox_delete_record(int16_t key_handle, int16_t data_handle, void* key,
                                        size_t* key_len, size_t key_capacity);
/* Deletes the key only (DeleteKey); the capacity check uses the key file
 * alone. */
KEYBOX_API int16_t keybox_delete_key(int16_t key_handle, void* key, size_t* key_len,
                                     size_t key_capacity);
/* Reads record number record_number as stored (GetRecord); an output.
 * KEYBOX_FILE_NOT_OPEN sets *record_len to 0. */
KEYBOX_API int16_t keybox_get_record(int16_t data_handle, int32_t record_number, void* record,
                                     size_t* record_len, size_t record_capacity);
/* The number of the record last read or written through the key handle. */
KEYBOX_API int16_t keybox_get_record_number(int16_t key_handle, int32_t* record_number);
/* The handle's position (GetKeyPath); path[i] is block, index, flag. */
KEYBOX_API int16_t keybox_get_key_path(int16_t key_handle, int16_t* block, int16_t* index,
                                       int16_t* flag, int16_t* depth,
                                       int16_t path[KEYBOX_PATH_ENTRIES][3]);

#ifdef __cplusplus
}
#endif

#endif /* KEYBOX_KEYBOX_C_H_ */
