// SPDX-License-Identifier: MIT
// Host services: the only part of the library that talks to the operating
// system. Everything else reaches files, drives and free space through these
// functions, so how bytes reach a file (through a shared mapping, see
// host_file_map.h, or pread/pwrite) can change here without touching the
// engine or the API layer. The code is split by concept: names and drives
// (host_names.cpp), the file table and its I/O (host_files.cpp), free space
// and growth (host_space.cpp), and the call protocol on shared files
// (host_call.h, host_call.cpp).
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
[[nodiscard]] std::int16_t StatusFromErrno(int error);
// This thread's error behind the last StatusFromErrno (keybox::LastOsError).
extern constinit thread_local int gLastOsError;

// An open file: nonzero while open. Doubles as the file number the library
// reports for a handle (always within 1 to 32767).
using FileId = std::int16_t;

// Creates a new file (refusing one that exists) and opens it read/write,
// for pread/pwrite: creation writes the file once and closes it.
[[nodiscard]] std::int16_t CreateFile(const std::string& name, FileId& id);
// Opens an existing file read/write and maps it where possible; a file the
// process may read but not write (permissions, a read-only mount) opens
// read-only instead (FileIsReadOnly), and so does every file with
// `readOnly`: nothing is ever written to it, and a journal a killed call
// left on it is not rolled back (its calls answer kIoError until a writer
// does). Until SettleFile (or CloseFile) a read/write open holds the file's
// exclusive lock when no other open exists, so the caller can trim it
// safely.
[[nodiscard]] std::int16_t OpenFile(const std::string& name, FileId& id, bool readOnly = false);
// Ends the opening of a file: trims a reserved tail a killed process left
// (TrimFile) and lets later opens see this one.
[[nodiscard]] std::int16_t SettleFile(FileId id, std::uint64_t formatLength, std::uint64_t unit);
// Cuts zeros past `formatLength`, the length the file's header gives, off
// the file's end (nonzero bytes there stay, in whole `unit`s), unless
// another open of the file exists. Called before closing, so a closed file
// keeps no reserved tail.
[[nodiscard]] std::int16_t TrimFile(FileId id, std::uint64_t formatLength, std::uint64_t unit);
// Closes the file; the id is free afterwards whatever the status.
[[nodiscard]] std::int16_t CloseFile(FileId id);
[[nodiscard]] std::int16_t RemoveFile(const std::string& name);

// Reads up to `size` bytes at `offset`; `got` is the number read, less than
// `size` only at the end of the file. The status is nonzero only for a
// failed read.
[[nodiscard]] std::int16_t ReadAt(FileId id, std::uint64_t offset, std::uint8_t* buffer,
                                  std::size_t size, std::size_t& got);
// Reads exactly `size` bytes; a short read (the file ends early) is kIoError.
[[nodiscard]] std::int16_t ReadExactAt(FileId id, std::uint64_t offset, std::uint8_t* buffer,
                                       std::size_t size);
// Writes all `size` bytes at `offset`, or answers the status of the failure:
// kReadOnly, writing nothing, for a file open read-only.
[[nodiscard]] std::int16_t WriteAt(FileId id, std::uint64_t offset, const std::uint8_t* buffer,
                                   std::size_t size);
// Puts the file's data, then its journal, on the disk (fsync);
// kNoMoreHandles on failure. Not to be confused with KeepCall
// (host_call.h), which ends a call and syncs nothing.
[[nodiscard]] std::int16_t SyncFile(FileId id);
// Free space of the volume holding the open file; `volume` tells volumes
// apart. A file that reserves its growth counts its reserved tail as free
// and measures the volume again only after its next reservation.
[[nodiscard]] std::int16_t FileDiskSpace(FileId id, VolumeSpace& out);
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
[[nodiscard]] std::int16_t ReserveGrowth(FileId id, std::uint64_t bytes);

// One insertion's free-space questions about its data file and its key
// file (a file not open has nothing to reserve). The first question of the
// insertion reserves the growth of `dataBytes` in the data file and, unless
// that met a full disk, of `keyBytes` in the key file (ReserveGrowth); each
// answers its file's free space (FileDiskSpace, `dataQuestion` saying which
// file), no space at all after a reservation that met a full disk. The host
// remembers the answers of the last insertion whose reservation and both
// questions changed nothing (SpaceEpoch stood through them) and, while it
// still stands, answers the next insertion on the same files with the same
// growth from them: asking again would give the same answers and again
// reserve and measure nothing. `growth` is the insertion's own state, new
// for each insertion; `reserved` tells whether its reservation was made.
struct GrowthQuestions {
  bool reserved = false;         // the first question was asked
  bool remembered = false;       // the answers come from an earlier insertion's
  std::int16_t reservation = 0;  // kOk or kDiskFull, once `reserved`
  std::uint64_t epoch = 0;       // SpaceEpoch before the reservation
};
[[nodiscard]] std::int16_t AskFreeSpace(FileId dataFile, std::uint64_t dataBytes, FileId keyFile,
                                        std::uint64_t keyBytes, bool dataQuestion,
                                        GrowthQuestions& growth, VolumeSpace& out);
// Opens the existing file at host path `path` for reading only, for the
// checker and the tools, which look at a file's bytes and change nothing:
// no mapping, no lock, no counters, no faults. 0, or the errno of the
// failed open (the id is then 0).
[[nodiscard]] int OpenForReading(const std::string& path, FileId& id);
// Opens the existing file at host path `path` read/write for a tool's repair
// (kbcheck --repair rolling a journal back): no mapping, no reservation;
// WriteAt goes to pwrite. 0, or the errno of the failed open (the id is then 0).
[[nodiscard]] int OpenForRepair(const std::string& path, FileId& id);
// Gives an open file the length `length` (cut or zero-extended); 0 or the
// errno of the failure.
[[nodiscard]] int SetFileLength(FileId id, std::uint64_t length);
// The length in bytes of an open file; 0 or the errno of the failed fstat.
[[nodiscard]] int FileLength(FileId id, std::uint64_t& length);
// Reads up to `size` bytes at `offset` of a file opened by OpenForReading;
// the count read, less than `size` at the end of the file or on a failed
// read.
std::size_t InspectAt(FileId id, std::uint64_t offset, std::uint8_t* buffer, std::size_t size);

// Makes an open file read-only for the rest of its open (a file the API
// layer found damaged): writes answer kReadOnly, nothing is reserved, and
// neither settling nor trimming cuts anything. kFileNotOpen for no file.
[[nodiscard]] std::int16_t KeepReadOnly(FileId id);
// True for a file open read-only (see OpenFile and KeepReadOnly).
bool FileIsReadOnly(FileId id);

// Makes `formatLength`, the length the header an open has just read under
// the file's lock gives, within the file's extent, the length reads treat as
// the end of the file and a call's journal as the file's length. A reserved
// tail another open made past it is then reused by this open's growth, not
// counted as content that needs another step of growth beyond it.
void TakeFormatLength(FileId id, std::uint64_t formatLength);
// Extends the length reads treat as the end of the file to `formatLength`
// (the length the file's header now gives), within the file's extent.
void NoteFormatLength(FileId id, std::uint64_t formatLength);

// True while the file's bytes move through a mapping.
bool FileIsMapped(FileId id);
// A hint that the bytes at `offset` will be read soon: when they are mapped
// and inside the file, starts loading them into the CPU's caches. Reads and
// counts nothing and never fails.
void PrefetchAt(FileId id, std::uint64_t offset, std::size_t size);

// The calls on shared files (locks, journals, commit and rollback) are in
// host_call.h.

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_HOST_HOST_H_
