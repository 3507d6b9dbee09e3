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
#ifndef KEYBOX_SRC_HOST_JOURNAL_H_
#define KEYBOX_SRC_HOST_JOURNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace keybox::internal {

inline constexpr char kJournalSuffix[] = "-journal";

// Called at every store the journal makes, and by tests at the stores they
// make to the main file, so that a test can kill a process at any one of
// them. Null (the default) outside tests.
using JournalStepHook = void (*)();
extern JournalStepHook journalStepHook;

inline void JournalStep() {
  if (journalStepHook != nullptr) journalStepHook();
}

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
};

class Journal {
 public:
  Journal() = default;
  ~Journal() { Close(false); }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Opens the main file's journal, creating it empty (with room reserved)
  // if it does not exist. Answers 0 or the errno of a journal that cannot be
  // created, opened or mapped (EROFS, EACCES: the directory is not
  // writable) or that is not a journal (EPROTO). A journal left with entries
  // is kept as it is: pending() tells, and Rollback empties it.
  int Open(const std::string& mainPath);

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
    if (base_ == nullptr || pending()) return false;
    mainLength_ = mainLength;
    end_ = kFirstEntry;
    count_ = 0;
    savedCount_ = 0;
    return true;
  }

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
  // Nothing is done when the journal is not pending.
  RollbackResult Rollback(RollbackTarget& target);

  // Writes the journal to disk (msync); for a flush with commit, after the
  // main file's own msync and fsync. Answers 0 or an errno.
  int Sync();

  // Releases the journal. With `removeIfUnused`, an empty journal that no
  // other handle has open is removed.
  void Close(bool removeIfUnused);

  bool is_open() const { return fd_ >= 0; }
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
  int Reserve(std::uint64_t end);
  std::uint64_t Count() const;
  // Stores the count: the one store that makes entries count or ends a call.
  void StoreCount(std::uint64_t count) {
    JournalStep();
    __atomic_store_n(reinterpret_cast<std::uint64_t*>(base_ + kCountOffset), count,
                     __ATOMIC_RELEASE);
    JournalStep();
  }

  int fd_ = -1;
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

// What Rollback would do to a main file, read from its journal without
// changing either: for checkers, which must see a file as its next open will.
struct PendingRollback {
  bool exists = false;   // the journal file exists
  bool pending = false;  // it holds entries
  // The regions a rollback writes, in the order it writes them (later ones
  // win where they overlap), each already cut to the starting length.
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> writes;
  std::size_t damaged = 0;  // counted entries that fail their checksum
  bool cut = false;         // the rollback gives the file `length` (none is damaged)
  std::uint64_t length = 0;
};

// Reads the journal of `mainPath` read-only into `out`. Answers 0 (a missing
// journal included: exists is false), EPROTO for a file that is not a
// journal, EFBIG for one far larger than any call leaves, or the errno of a
// journal that cannot be read.
int InspectJournal(const std::string& mainPath, PendingRollback& out);

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_HOST_JOURNAL_H_
