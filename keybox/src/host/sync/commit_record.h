// SPDX-License-Identifier: MIT
// The commit record of a transaction that changes several files: a side
// file beside the first of them, NAME-txn-<16 hex digits of its id>,
// listing every member file. Each member's journal links to it (its first
// entry, Journal::SaveLink) before any page of that member is changed, and
// removing the record is the one step that commits the transaction for all
// members at once: a pending linked journal whose record is still there
// belongs to a transaction that did not commit (rolled back), one whose
// record is gone to one that did (only cleared). docs/journal-and-locks.md
// has the layout and the rules.
#ifndef KEYBOX_SRC_HOST_SYNC_COMMIT_RECORD_H_
#define KEYBOX_SRC_HOST_SYNC_COMMIT_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "journal.h"

namespace keybox::internal {

// Put between a first main file's path and the record's id.
inline constexpr char kCommitRecordInfix[] = "-txn-";
// The largest record ever written or read.
inline constexpr std::uint64_t kCommitRecordLimit = 64 * 1024;

struct CommitRecord {
  std::string path;  // the record's host path (its first file's, resolved, + -txn-ID)
  std::uint64_t id = 0;
};

// A member as a record lists it: its identity when the record was made and
// its resolved path.
struct CommitMember {
  FileIdentity identity;
  std::string path;
};

// A record's content, as ReadCommitRecord finds it.
struct CommitRecordContent {
  std::uint64_t id = 0;
  std::vector<CommitMember> members;
  // True when `identity` is a member (the journals' rule: inode and birth
  // time, and the device where no birth time is kept).
  bool Lists(const FileIdentity& identity) const;
};

// Creates the record of a transaction over the main files
// `memberMainPaths` (the first file, `firstMainPath`, among them), with a
// new nonzero random id, beside `firstMainPath`: created with O_EXCL,
// never following a link, its permission bits the first file's. With
// `durable` the record and its directory are on stable storage when it
// returns. A record larger than kCommitRecordLimit is refused (E2BIG).
// Answers 0 (`out` names it) or the errno; nothing is left on failure.
int CreateCommitRecord(const std::string& firstMainPath,
                       const std::vector<std::string>& memberMainPaths, bool durable,
                       CommitRecord& out);

// Removes the record: the commit point of the transaction. With `durable`
// the removal is on stable storage when it returns. 0 or the errno. An
// errno with the record gone (`!RecordExists(record)`: the directory's
// fsync failed) means the commit point was passed all the same: the
// members' journals now say committed, and a rollback only clears them.
int RemoveCommitRecord(const CommitRecord& record, bool durable);

// Whether anything is under the record's name (lstat).
bool RecordExists(const CommitRecord& record);

// Reads the record at `path` read-only: only a regular file of one link,
// never following a link (ELOOP), a directory (EISDIR), anything else not
// a regular file (EINVAL), more than one link (EMLINK), never more than
// kCommitRecordLimit (EFBIG), never blocking; magic, version, length and
// checksum must hold (EPROTO). ENOENT when there is none. 0 or the errno.
int ReadCommitRecord(const std::string& path, CommitRecordContent& out);

// Whether no member of `content` other than `self` still has a pending
// journal linked to the record's id (read-only, InspectJournal). A member
// whose journal cannot be read counts as pending.
bool CommitRecordRetired(const CommitRecordContent& content, const FileIdentity& self);

// Removes the records beside `mainPath` (NAME-txn-<16 hex digits>) that no
// member's journal is pending with any more: those of transactions killed
// before their first link or just before their record's removal, which
// nothing needs. Records that cannot be read are left alone. Only for a
// holder of the file's lock with no commit of its own on the file in
// progress: a record beside a file is made only by a commit holding that
// file's lock. Answers how many it removed.
std::size_t SweepCommitRecords(const std::string& mainPath);

// fsync of the directory holding `path`, then the sync hook. 0 or the errno.
int SyncDirectoryOf(const std::string& path);

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_HOST_SYNC_COMMIT_RECORD_H_
