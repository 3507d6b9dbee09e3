// SPDX-License-Identifier: MIT
// The rollback journal of one key or data file: the old bytes of every
// region a call changes, kept in a mapped side file until the call ends.
//
// The side file is the main file's path with kJournalSuffix appended
// ("SHOP.DAT" -> "SHOP.DAT-journal"). It is shared by every handle of the
// file and written only by the holder of the file's lock (LockFile).
//
// Ordering invariant. Before a call first changes a region of the main file,
// SaveBefore copies the region's old bytes into a new entry and only then
// stores the entry count that includes it; the caller changes the region
// only after SaveBefore returns. So an entry that is incomplete (a process
// killed while writing it) is never counted, and its region is untouched; a
// counted entry always holds the bytes from before the call. Commit ends the
// call with one store (count = 0). A journal found with entries (the holder
// died, or the call failed midway) is rolled back: the counted entries are
// written back newest first (so where regions overlap, the oldest bytes
// win), the file is cut to its length from before the call, and the count
// is cleared last. Rolling back again after a rollback was interrupted gives
// the same result.
//
// Stores into a shared mapping survive a killed process in the page cache in
// the order they were made, which is all the invariant needs; no msync is
// made per call. Against power loss see Sync and docs/journal-and-locks.md.
//
// Binding. Each call's first entry stores the identity of the main file it
// belongs to (device, inode, birth time): a rollback applies only a journal
// that names the very file it is given, whose entries lie inside the length
// the call began with and the format's limit, and never writes past the
// file's true end. Any other pending journal (another file's, one of an
// earlier file of the same name, one of the older layout that names no file,
// one with lying entries) is set aside, copied to NAME-journal.stale-N and
// emptied, never applied.
#ifndef KEYBOX_SRC_HOST_JOURNAL_H_
#define KEYBOX_SRC_HOST_JOURNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace keybox::internal {

inline constexpr char kJournalSuffix[] = "-journal";
// Appended to a journal's name, with a number, for a copy of a journal that
// was set aside.
inline constexpr char kStaleSuffix[] = ".stale-";

// The most of a journal that is ever read or written: far more than any call
// saves (a dozen blocks, a header, a record), so a larger journal was not
// left by a call and is never read past it.
inline constexpr std::uint64_t kJournalSizeLimit = 16 * 1024 * 1024;
// Key and data file lengths fit in 32 bits: no entry reaches past this.
inline constexpr std::uint64_t kMainLengthLimit = std::uint64_t{1} << 32;

// What a journal names its main file by. `birth` is the file's creation
// time in nanoseconds (statx), 0 where the file system does not keep it; a
// file recreated or restored under the same name has another.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t birth = 0;
};

// The identity and length of the open file `fd`: 0 or the errno.
int IdentifyFile(int fd, FileIdentity& identity, std::uint64_t& length);

// Why a pending journal is not applied to a file.
enum class JournalVerdict {
  kApply,        // it belongs to the file and its entries are sound
  kForeign,      // it names another file (or an earlier one of the same name)
  kOlderLayout,  // version 1, which names no file: cannot be shown to belong
  kLying,        // its count or entries reach past what the format allows
};

// In a test build, called at every store the journal makes, and by tests
// at the stores they make to the main file, so that a test can kill a
// process at any one of them. Null (the default) outside tests; a build
// without the tests has no hook at all.
#if KEYBOX_TEST_SEAMS
using JournalStepHook = void (*)();
extern JournalStepHook journalStepHook;

inline void JournalStep() {
  if (journalStepHook != nullptr) journalStepHook();
}
inline bool JournalStepping() {
  return journalStepHook != nullptr;
}
#else
inline void JournalStep() {}
inline constexpr bool JournalStepping() {
  return false;
}
#endif

// In a test build, called after every fsync or msync the journal and the
// commit records make, with the synced file's path (a directory's for a
// directory's fsync), so that a test can tell what was on stable storage
// at any instant. Null (the default) outside tests.
#if KEYBOX_TEST_SEAMS
using SyncHook = void (*)(const std::string& path);
extern SyncHook syncHook;

inline void SyncStep(const std::string& path) {
  if (syncHook != nullptr) syncHook(path);
}
#else
inline void SyncStep(const std::string&) {}
#endif

struct CommitRecord;

// Where a rollback writes the old bytes back.
class RollbackTarget {
 public:
  virtual ~RollbackTarget() = default;
  // Writes `length` bytes at `offset` of the main file; answers 0 or an errno.
  virtual int Write(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) = 0;
  // Gives the main file the length `length`; answers 0 or an errno.
  virtual int SetLength(std::uint64_t length) = 0;
};

struct RollbackResult {
  int error = 0;             // errno of a failed target write or length; the count stays
  std::size_t restored = 0;  // entries written back
  std::size_t damaged = 0;   // counted entries that failed their checksum (power loss)
  bool rolledBack = false;   // the journal had entries and is now empty
  // Not applied but set aside (copied to `staleCopy`, then emptied).
  JournalVerdict verdict = JournalVerdict::kApply;
  std::string staleCopy;
  // The file is shorter than its journal says (cut after the call): entries
  // written back only up to its end (`clipped` of them cut short or left
  // out), its length left alone, so it stays short and is opened read-only.
  bool truncated = false;
  std::size_t clipped = 0;
  // The journal links to a commit record (`record`, its host path) that is
  // gone or of another id: its transaction committed, so nothing was
  // applied and the file's length was left alone; only the count was
  // cleared (`rolledBack` is set too).
  bool committed = false;
  std::string record;
};

class Journal {
 public:
  Journal() = default;
  ~Journal() { Close(false); }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Opens the journal of the main file at `mainPath`, open as `mainFd` (-1:
  // the journal opens the file itself), creating it empty (with room
  // reserved) if it does not exist. The side file is opened as OpenSideFile
  // opens them: a link, a FIFO, a directory or one that allows more than the
  // main file is refused with its errno, never written. With `forReading`
  // (a handle that cannot write the main file) nothing is created or
  // written: an existing journal is opened read-only so pending() can tell
  // of a call left to roll back, and Rollback then answers EROFS. Answers 0
  // or the errno of a journal that cannot be created, opened or mapped
  // (EROFS, EACCES: the directory is not writable; ENOENT: none there for a
  // reader), that is not a journal (EPROTO), or EAGAIN when a closing
  // handle holds it past LockWait(). A journal left with entries is kept as
  // it is: pending() tells, and Rollback empties it.
  int Open(const std::string& mainPath, int mainFd = -1, bool forReading = false);

  // True when the journal holds entries of a call that did not end: its
  // holder died or the call failed. One load from the mapping.
  bool pending() const {
    return base_ != nullptr &&
           __atomic_load_n(reinterpret_cast<const std::uint64_t*>(base_ + kCountOffset),
                           __ATOMIC_ACQUIRE) != 0;
  }

  // Starts a call on a main file `mainLength` bytes long. Answers false,
  // starting nothing, when the journal is pending (roll it back first).
  bool Begin(std::uint64_t mainLength) {
    if (base_ == nullptr || readOnly_ || pending()) return false;
    mainLength_ = mainLength;
    end_ = kFirstEntry;
    count_ = 0;
    savedCount_ = 0;
    return true;
  }

  // Makes the call's first entry a link to the commit record `record` of
  // the transaction the call belongs to: right after Begin, before any
  // SaveBefore. A rollback then applies the call's entries only while that
  // record is there with its id. Answers 0, EINVAL when the call has
  // entries already (or the record's name is empty or too long), or the
  // errno of a journal that could not grow.
  int SaveLink(const CommitRecord& record);

  // Saves the old bytes `old` of the main file's region [offset, offset +
  // length) unless this call saved that region already (then nothing is
  // written). The part at or past the
  // call's starting length is not saved: the rollback cuts it off. Answers
  // 0, or the errno of a journal that could not grow (ENOSPC: the region
  // must not be changed and the call must fail and roll back).
  int SaveBefore(std::uint64_t offset, const std::uint8_t* old, std::size_t length);

  // Ends the call: its changes stay. One store when anything was saved.
  void Commit() {
    if (base_ != nullptr && count_ != 0) StoreCount(0);
    count_ = 0;
    end_ = kFirstEntry;
  }

  // Undoes the changes of the call the journal holds (a died holder's, or
  // this handle's own failed call) through `target`; see RollbackResult.
  // Nothing is done when the journal is not pending. A journal that does not
  // belong to the file is set aside instead (RollbackResult::verdict); one
  // opened for reading, still pending after LockWait(), answers EROFS.
  //
  // A journal whose first entry links to a commit record: with the record
  // there (same id, listing this file) the transaction did not commit and
  // the entries are applied as above; then the main file and the journal
  // are synced and the record is removed once no other member's journal is
  // still pending with its id. With the record gone, or of another id, it
  // committed: only the count is cleared (RollbackResult::committed). A
  // record that is there but cannot be read or is refused (a link, not a
  // record, not listing this file) changes nothing: the journal stays
  // pending and its errno is answered (ELOOP, EPROTO, ...).
  RollbackResult Rollback(RollbackTarget& target);

  // Puts the journal on stable storage (fsync, which on Linux writes the
  // mapping's stores too); for a flush with commit, after the main file's
  // own fsync. Answers 0 or an errno.
  int Sync();

  // Releases the journal. With `removeIfUnused`, an empty journal that no
  // other handle has open is removed.
  void Close(bool removeIfUnused);

  // Open for the calls of a writer (a journal opened for reading is not).
  bool is_open() const { return fd_ >= 0 && !readOnly_; }
  const std::string& path() const { return path_; }

  // Offsets of the layout (docs/journal-and-locks.md) the inline members use.
  static constexpr std::size_t kCountOffset = 16;   // the count
  static constexpr std::uint64_t kFirstEntry = 64;  // the first entry, after the header

 private:
  struct Saved {
    std::uint64_t offset;
    std::uint64_t length;
  };

  int Map(std::uint64_t size);
  void StartEntries();
  std::string MainPath() const;
  int Reserve(std::uint64_t end);
  int SetAside(std::uint64_t end, std::string& copy);
  std::uint64_t Count() const;
  // Stores the count: the one store that makes entries count or ends a call.
  void StoreCount(std::uint64_t count) {
    JournalStep();
    __atomic_store_n(reinterpret_cast<std::uint64_t*>(base_ + kCountOffset), count,
                     __ATOMIC_RELEASE);
    JournalStep();
  }

  int fd_ = -1;
  bool readOnly_ = false;  // opened for reading: never written
  int mainFd_ = -1;        // the main file, for its identity and true length
  bool ownsMainFd_ = false;
  FileIdentity identity_;
  std::uint8_t* base_ = nullptr;
  std::uint64_t mapped_ = 0;
  std::string path_;
  std::uint64_t mainLength_ = 0;  // the main file's length at Begin
  std::uint64_t end_ = 0;         // where this call's next entry goes
  std::uint64_t count_ = 0;       // entries this call has counted
  std::uint64_t serial_ = 0;      // this call's serial, once count_ > 0
  std::uint64_t seed_ = 0;        // its entries' checksum start, with serial_
  // The first regions this call saved, each offset once. A region past
  // these is saved again at its next store: a later entry of a region only
  // repeats one the rollback writes after it, so that is safe, only slower.
  static constexpr std::size_t kSavedRoom = 64;
  std::size_t savedCount_ = 0;
  Saved saved_[kSavedRoom] = {};
};

// The environment variable that asks for files to be opened without a
// journal where their directory cannot hold one ("1": calls are then not
// atomic).
inline constexpr char kNoJournalVariable[] = "KEYBOX_NO_JOURNAL";

// Whether an open of a main file may go on without a journal after
// Journal::Open answered `error`: only when the directory or the journal
// may not be written (or, for a reader, there is none) and the open is
// `forReading` or KEYBOX_NO_JOURNAL=1 asks for it. An unsafe journal (a
// link, a FIFO, a directory, one too wide), one that is not a journal, a
// name too long or a wait past the bound never may.
bool JournalOptional(int error, bool forReading);

// What Rollback would do to a main file, read from its journal without
// changing either: for checkers, which must see a file as its next open will.
struct PendingRollback {
  bool exists = false;   // the journal file exists
  bool pending = false;  // it holds entries
  // Not kApply: the next open sets it aside, nothing is applied (`writes`
  // is empty).
  JournalVerdict verdict = JournalVerdict::kApply;
  std::size_t clipped = 0;  // regions cut short at the file's true end
  // The regions a rollback writes, in the order it writes them (later ones
  // win where they overlap), each already cut to the starting length.
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> writes;
  std::size_t damaged = 0;  // counted entries that fail their checksum
  // The rollback gives the file `length` (none is damaged, and the file is
  // not shorter than that: a rollback never lengthens a file).
  bool cut = false;
  std::uint64_t length = 0;
  // The first entry links to the commit record `record` (host path) of
  // transaction `linkId`.
  bool linked = false;
  std::uint64_t linkId = 0;
  std::string record;
  // The record is gone or of another id: the transaction committed, the
  // next open only clears the count (`writes` is empty, `cut` false).
  bool committed = false;
  // The record is there but cannot be read or is refused: the next open
  // answers this errno and changes nothing (`writes` is empty).
  int recordError = 0;
};

// Reads the journal of `mainPath` read-only into `out`, judging it as
// Rollback would against the main file as it is now. Never blocks: only a
// regular file of one link is read (a FIFO, a directory or a link answers
// EINVAL, EISDIR, ELOOP or EMLINK), and no more than kJournalSizeLimit of
// it. Answers 0 (a missing journal included: exists is false), EPROTO for a
// file that is not a journal, or the errno of a journal that cannot be read.
int InspectJournal(const std::string& mainPath, PendingRollback& out);

// The host paths of the copies of set-aside journals beside `mainPath`
// (NAME-journal.stale-N), sorted.
std::vector<std::string> StaleJournals(const std::string& mainPath);

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_HOST_JOURNAL_H_
