// Host services: the only part of the library that talks to the operating
// system. Everything else reaches files, drives and free space through these
// functions, so how bytes reach a file (through a shared mapping, see
// host_file_map.h, or pread/pwrite) can change here without touching the
// engine or the API layer.
//
// Drive mapping. A name whose second character is ':' is drive-qualified: its
// first character (either case) is the drive letter and the rest is the path
// on that drive. Drive C is the current working directory; the environment
// variable KEYBOX_DRIVE_<LETTER> (upper-case letter) maps a drive to a
// directory, C included. Any other letter is an unknown drive: nothing exists
// there and its free space is -1. A name without the prefix is a host path
// used unchanged, on the default drive.
#ifndef KEYBOX_SRC_HOST_HOST_H_
#define KEYBOX_SRC_HOST_HOST_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "dcheck.h"

namespace keybox::internal {

// The default drive; "C" as DOS programs expect. Every file opens in the
// shared read/write mode DOS 3.00 and later give (on this host a plain
// read/write open), so no version is asked.
inline constexpr char kDefaultDrive = 'C';

// Free space of the volume holding an open file.
struct VolumeSpace {
  std::uint64_t freeClusters = 0;
  std::uint64_t bytesPerCluster = 0;
  std::uint64_t volume = 0;  // equal for two files on the same volume
};

// A library file name resolved to the host.
struct HostPath {
  bool known = false;  // false: the name is on an unknown drive
  char drive = kDefaultDrive;
  std::string path;  // host path; empty when the drive is unknown
};

HostPath ResolveName(const std::string& name);

// DOS drive number of a name: its drive letter's code minus 64 (A = 1), the
// default drive's number for a name without a drive prefix.
std::int16_t DriveNumber(const std::string& name);

// True when anything exists under the name, directories included.
bool FileExists(const std::string& name);
// Free bytes on the volume that holds (or would hold) the file; -1 when the
// drive is unknown or the file's directory does not exist.
std::int64_t DiskFree(const std::string& name);

// Status of a failed host call: kDiskFull for ENOSPC, EDQUOT and EFBIG,
// kIoError for everything else. Keeps `error` in gLastOsError.
std::int16_t StatusFromErrno(int error);
// This thread's error behind the last StatusFromErrno (keybox::LastOsError).
extern constinit thread_local int gLastOsError;

// An open file: nonzero while open. Doubles as the file number the library
// reports for a handle (always within 1 to 32767).
using FileId = std::int16_t;

// Creates a new file (refusing one that exists) and opens it read/write,
// for pread/pwrite: creation writes the file once and closes it.
std::int16_t CreateFile(const std::string& name, FileId& id);
// Opens an existing file read/write and maps it where possible; a file the
// process may read but not write (permissions, a read-only mount) opens
// read-only instead (FileIsReadOnly), and so does every file with
// `readOnly`: nothing is ever written to it, and a journal a killed call
// left on it is not rolled back (its calls answer kIoError until a writer
// does). Until SettleFile (or CloseFile) a read/write open holds the file's
// exclusive lock when no other open exists, so the caller can trim it
// safely.
std::int16_t OpenFile(const std::string& name, FileId& id, bool readOnly = false);
// Ends the opening of a file: trims a reserved tail a killed process left
// (TrimFile) and lets later opens see this one.
std::int16_t SettleFile(FileId id, std::uint64_t formatLength, std::uint64_t unit);
// Cuts zeros past `formatLength`, the length the file's header gives, off
// the file's end (nonzero bytes there stay, in whole `unit`s), unless
// another open of the file exists. Called before closing, so a closed file
// keeps no reserved tail.
std::int16_t TrimFile(FileId id, std::uint64_t formatLength, std::uint64_t unit);
// Closes the file; the id is free afterwards whatever the status.
std::int16_t CloseFile(FileId id);
std::int16_t RemoveFile(const std::string& name);

// Reads up to `size` bytes at `offset`; `got` is the number read, less than
// `size` only at the end of the file. The status is nonzero only for a
// failed read.
std::int16_t ReadAt(FileId id, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                    std::size_t& got);
// Reads exactly `size` bytes; a short read (the file ends early) is kIoError.
std::int16_t ReadExactAt(FileId id, std::uint64_t offset, std::uint8_t* buffer, std::size_t size);
// Writes all `size` bytes at `offset`, or answers the status of the failure:
// kReadOnly, writing nothing, for a file open read-only.
std::int16_t WriteAt(FileId id, std::uint64_t offset, const std::uint8_t* buffer, std::size_t size);
// Commits the file's data to the disk (fsync); kNoMoreHandles on failure.
std::int16_t CommitFile(FileId id);
// Free space of the volume holding the open file; `volume` tells volumes
// apart. A file that reserves its growth counts its reserved tail as free
// and measures the volume again only after its next reservation.
std::int16_t FileDiskSpace(FileId id, VolumeSpace& out);
// A number that moves at every change that may change an answer of
// FileDiskSpace or what ReserveGrowth does: a reservation, a measurement of
// a volume, a file opened, closed, refreshed, cut or grown past what its
// last answers assumed, another table of host calls, any change of a test's
// faults or free-space figures (and every question while a test fault is
// armed). While it stands, the questions asked last, if asking them did not
// move it, would get the same answers again and again change nothing.
extern std::uint64_t gSpaceEpoch;
inline std::uint64_t SpaceEpoch() {
  return gSpaceEpoch;
}
// Moves SpaceEpoch: for the host's own changes and the test seam's.
inline void MoveSpaceEpoch() {
  ++gSpaceEpoch;
}
// Makes sure the file can grow by `bytes` past its length without meeting
// a full disk, reserving blocks ahead when it reserves growth at all (a
// file on pread/pwrite answers 0 and meets a full disk at its writes).
// kDiskFull when the space is not there, kReadOnly for a read-only file;
// nothing in the file changes.
std::int16_t ReserveGrowth(FileId id, std::uint64_t bytes);
// Opens the existing file at host path `path` for reading only, for the
// checker and the tools, which look at a file's bytes and change nothing:
// no mapping, no lock, no counters, no faults. 0, or the errno of the
// failed open (the id is then 0).
int OpenForReading(const std::string& path, FileId& id);
// Opens the existing file at host path `path` read/write for a tool's repair
// (kbcheck --repair rolling a journal back): no mapping, no reservation;
// WriteAt goes to pwrite. 0, or the errno of the failed open (the id is then 0).
int OpenForRepair(const std::string& path, FileId& id);
// Gives an open file the length `length` (cut or zero-extended); 0 or the
// errno of the failure.
int SetFileLength(FileId id, std::uint64_t length);
// The length in bytes of an open file; 0 or the errno of the failed fstat.
int FileLength(FileId id, std::uint64_t& length);
// Reads up to `size` bytes at `offset` of a file opened by OpenForReading;
// the count read, less than `size` at the end of the file or on a failed
// read.
std::size_t InspectAt(FileId id, std::uint64_t offset, std::uint8_t* buffer, std::size_t size);

// Makes an open file read-only for the rest of its open (a file the API
// layer found damaged): writes answer kReadOnly, nothing is reserved, and
// neither settling nor trimming cuts anything. kFileNotOpen for no file.
std::int16_t KeepReadOnly(FileId id);
// True for a file open read-only (see OpenFile and KeepReadOnly).
bool FileIsReadOnly(FileId id);

// ---- Calls on shared files (docs/journal-and-locks.md) -------------------------
//
// An open file (OpenFile) has a lock shared with every other open of it, in
// this process or another, and, where its directory is writable, a rollback
// journal. A call takes the locks of its files (LockFiles), and while it
// holds them every WriteAt first saves the bytes it overwrites in the file's
// journal; the call ends with CommitFiles (its changes stay) or AbortFiles
// (they are undone), then UnlockFiles.

// Takes the locks of `first` and `second` (0, or one file twice, for a call
// on one file) in the files' fixed order, waiting about a second at most;
// rolls back a journal a dead holder left; `changed[i]` tells whether another
// open changed the file since this open last held its lock (its header must
// be read again). kLockInForce when not had within the wait,
// kGeneralLockFailure when the mechanism failed, the status of a failed
// rollback; on any nonzero status no lock is held.
std::int16_t LockFiles(FileId first, FileId second, bool changed[2]);

// Ends the current call on the files that it changed, in the order given:
// the changes stay (a kill after the first file's commit keeps that file's
// changes and undoes the second's). Locks stay held.
void CommitFiles(FileId first, FileId second);
// Undoes every change of the current call on the files; the status of a
// failed rollback. Locks stay held.
std::int16_t AbortFiles(FileId first, FileId second);
// Gives back the locks LockFiles took.
void UnlockFiles(FileId first, FileId second);
// True when the file's calls are journaled (atomic).
bool FileJournaled(FileId id);
// Makes `formatLength`, the length the header an open has just read under
// the file's lock gives, within the file's extent, the length reads treat as
// the end of the file and a call's journal as the file's length. A reserved
// tail another open made past it is then reused by this open's growth, not
// counted as content that needs another step of growth beyond it.
void TakeFormatLength(FileId id, std::uint64_t formatLength);
// Extends the length reads treat as the end of the file to `formatLength`
// (the length the file's header now gives), within the file's extent.
void NoteFormatLength(FileId id, std::uint64_t formatLength);

// The `size` bytes at `offset` of an open file, to be read in place: a
// pointer into the file's mapping when those bytes are mapped and inside the
// file, null otherwise (the caller then reads them with ReadExactAt, which
// gives the status). A view counts as one read; the pointer is valid until
// the next call that opens, closes, writes or grows a file. With `prefetch`
// other than kNoPrefetch, also starts loading the `size` bytes at that
// offset, as PrefetchAt does, in the same look-up.
inline constexpr std::uint64_t kNoPrefetch = ~std::uint64_t{0};
const std::uint8_t* ViewAt(FileId id, std::uint64_t offset, std::size_t size,
                           std::uint64_t prefetch = kNoPrefetch);
// True while the file's bytes move through a mapping.
bool FileIsMapped(FileId id);
// A hint that the bytes at `offset` will be read soon: when they are mapped
// and inside the file, starts loading them into the CPU's caches. Reads and
// counts nothing and never fails.
void PrefetchAt(FileId id, std::uint64_t offset, std::size_t size);

// What one LockFiles found of its two files, so that the same call's
// UnlockFiles and reads in place reach them without looking them up again.
// Valid from a successful LockFiles to its UnlockFiles, while no file is
// opened or closed; the views (View) only until the call's first write.
// Handed to the next LockFiles of the same two files, it spares that call
// the look-ups when no file was opened or closed in between.
struct FileMap;
class LockedFiles;
// UnlockFiles for file `i` of `locked` whose lock has no word (a fallback
// lock).
void UnlockFilesSlow(const LockedFiles& locked, int i);

class LockedFiles {
 public:
  // The `size` bytes at `offset` of file `i` (0: `first`, 1: `second`), to
  // be read in place: ViewAt of that file, answered here without a call when
  // the bytes lie in the mapping as it was when the lock was taken.
  const std::uint8_t* View(int i, std::uint64_t offset, std::size_t size,
                           std::uint64_t prefetch = kNoPrefetch) const {
    KEYBOX_DCHECK(Held(i));
    if (prefetch != kNoPrefetch) Prefetch(i, prefetch, size);
    const File& f = files_[i];
    if (size <= f.viewSize && offset <= f.viewSize - size) [[likely]]
      return f.base + offset;
    return ViewAt(f.id, offset, size);
  }
  // PrefetchAt of file `i`.
  void Prefetch(int i, std::uint64_t offset, std::size_t size) const {
    KEYBOX_DCHECK(Held(i));
    const File& f = files_[i];
    if (size == 0 || size > f.mappedSize || offset > f.mappedSize - size) return;
    constexpr std::size_t kCacheLine = 64;
    const std::uint8_t* bytes = f.base + offset;
    for (std::size_t at = 0; at < size; at += kCacheLine) __builtin_prefetch(bytes + at);
    __builtin_prefetch(bytes + size - 1);
  }
  // FileIsMapped of file `i`.
  bool Mapped(int i) const { return files_[i].base != nullptr; }
  // The id of file `i` as locked (0: none).
  FileId Id(int i) const { return files_[i].id; }
  // Whether this call locked file `i` and still holds it.
  bool Held(int i) const { return *files_[i].held; }

  // UnlockFiles of the files this record names: for each file this call
  // locked and still holds, the call's flags cleared and, when the lock word
  // is this thread's, one exchange. A waiter to wake or a lock without a
  // word goes out of line.
  void Unlock() const {
    GiveBack(files_[0]);
    GiveBack(files_[1]);
  }
  // The lock word's flag for a waiting locker (LockFile::kLockWaiters).
  static constexpr std::uint32_t kWaiters = 0x80000000u;

 private:
  friend std::int16_t LockFiles(FileId, FileId, bool[2], LockedFiles&);
  friend std::int16_t LockFilesSlow(FileId, FileId, bool[2], LockedFiles&);
  friend void UnlockFilesSlow(const LockedFiles&, int);
  friend void CommitFiles(const LockedFiles&, int);
  // Fills the files in after a successful lock: `a` and `b` the host's
  // records of `first` and `second` when this call locked them, else null.
  void Note(FileId first, FileId second, void* a, void* b, std::uint32_t tid);
  // Notes the mappings again, and the locking thread, for a lock of the same
  // two files through the entries already noted.
  void NoteMaps(std::uint32_t tid);
  struct File {
    FileId id = 0;
    void* entry = nullptr;  // the host's record of the file, when this call locked it
    // With `entry`: the call's flags in the host's record (held, begun) and
    // the lock word (null: a lock without one). Without: `held` names a
    // flag that is always false.
    bool* held = &notHeld_;
    bool* begun = nullptr;
    std::uint32_t* word = nullptr;
    // The file's mapping (null: not mapped) and how many of its bytes are
    // mapped and inside the file, as at the lock.
    const std::uint8_t* base = nullptr;
    std::uint64_t mappedSize = 0;
    // mappedSize where a view may skip ViewAt (no test seam counts views),
    // else 0, so that View always asks ViewAt.
    std::uint64_t viewSize = 0;
  };
  // Notes `map` (null: none) as file `f`'s mapping now; views skip the
  // seam only when `direct`.
  static void NoteMap(File& f, const FileMap* map, bool direct);
  static inline bool notHeld_ = false;  // never set
  File files_[2];
  std::uint32_t tid_ = 0;    // the locking thread's id, for the unlock
  std::uint64_t epoch_ = 0;  // the host's table of open files as at the lock

  [[gnu::always_inline]] void GiveBack(const File& f) const {
    if (!*f.held) return;
    if (f.word == nullptr) [[unlikely]] {
      UnlockFilesSlow(*this, static_cast<int>(&f - files_));
      return;
    }
    *f.held = false;
    *f.begun = false;
    // A lock this thread does not hold (one file opened twice, given back
    // through its other open) is left alone.
    if ((__atomic_load_n(f.word, __ATOMIC_RELAXED) & ~kWaiters) != tid_) return;
    if (__atomic_exchange_n(f.word, 0, __ATOMIC_RELEASE) & kWaiters) [[unlikely]]
      WakeLockWaiter(f.word);
  }
  // Wakes one locker waiting on the lock word `word`.
  static void WakeLockWaiter(std::uint32_t* word);
};

// CommitFiles of the files `locked` names, file `first` (0 or 1) first.
void CommitFiles(const LockedFiles& locked, int first);
// LockFiles, filling `locked` for the rest of the call on success.
std::int16_t LockFiles(FileId first, FileId second, bool changed[2], LockedFiles& locked);
// UnlockFiles of the files `locked` names.
inline void UnlockFiles(const LockedFiles& locked) {
  locked.Unlock();
}

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_HOST_HOST_H_
