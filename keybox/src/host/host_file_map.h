// SPDX-License-Identifier: MIT
// Memory-mapped access to one open file, for the host layer.
//
// Reads and writes of an open key or data file are copies to and from a
// MAP_SHARED mapping of the file, so they cost no system call and every
// store is in the page cache (the OS's hands) the moment it is made: a
// process killed between calls loses nothing, and other processes reading
// the file with plain reads see every change.
//
// A store through a mapping into a page that has no disk blocks raises
// SIGBUS when the disk is full. So the mapping is only written where the
// file's blocks are known to exist (`allocated`): the existing content gets
// its blocks (holes included) when the file is mapped, and growth is
// reserved ahead with fallocate, in steps, before any new page is touched.
// The reserved tail is zeros past the length the file would have without
// it (`length`); reads treat `length` as the end of the file, and the tail
// is cut off again when the file is closed (TrimZeroTail).
//
// Where mapping or reserving is impossible (a file system without mmap or
// fallocate, a failed mapping) the same functions fall back to pread and
// pwrite, which report a full disk as an error instead.
//
// Sharing. Each open holds an open-file-description lock on the file's bytes
// below kOpenLockEnd (the lock file's fallback lock lies past them):
// exclusive while the open is being settled and during TrimZeroTail at
// close, shared otherwise. It never keeps another process from opening,
// reading or writing; it only tells an open or a close whether any other
// open of the file exists, because cutting a tail another open may have
// mapped and reserved would make that open's stores fault.
#ifndef KEYBOX_SRC_HOST_HOST_FILE_MAP_H_
#define KEYBOX_SRC_HOST_HOST_FILE_MAP_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host.h"
#if KEYBOX_TEST_SEAMS
#include "journal.h"
#endif

namespace keybox::internal {

// The open-file-description locks of an open cover [0, kOpenLockEnd), below
// the lock file's fallback byte lock (kFallbackLockOffset, 2^62), which they
// must not conflict with.
inline constexpr std::uint64_t kOpenLockEnd = std::uint64_t{1} << 62;

// Every change the functions below make to any FileMap moves the host's
// space epoch (host.h, SpaceEpoch).

struct FileMap {
  int fd = -1;
  std::uint8_t* base = nullptr;  // null: no mapping (yet, or possible)
  std::uint64_t mapped = 0;      // bytes [0, mapped) are mapped; never past the file's end
  std::uint64_t length = 0;      // the file's length as the format sees it
  std::uint64_t extent = 0;      // the file's length on disk, reserved tail included
  std::uint64_t allocated = 0;   // bytes [0, allocated) are known to have disk blocks
  std::uint64_t device = 0;      // st_dev of the file
  bool mappable = false;         // mapping allowed and not failed
  bool canReserve = false;       // fallocate works on this file and the lock is held
  bool sole = false;             // the exclusive lock is held: no other open exists
  bool locked = false;           // some lock is held
  bool readOnly = false;         // nothing is written, reserved or cut; the mapping is PROT_READ
};

// Attaches `map` to the open descriptor: takes the lock (exclusive when no
// other open exists, else shared), learns the length and, when
// `allowMapping`, gives the content its blocks and maps it. A `readOnly`
// descriptor takes the shared lock only, allocates nothing and is mapped
// for reading (MAP_SHARED, so other opens' stores are seen). Answers 0 or
// the errno of a failed fstat; a mapping that cannot be made is no error.
[[nodiscard]] int MapAttach(FileMap& map, int fd, bool allowMapping, bool readOnly);

// Makes an attached file read-only from here on: the mapping becomes
// PROT_READ, and nothing is reserved or cut any more. The exclusive lock of
// an open being settled is kept until MapShare.
void MapMakeReadOnly(FileMap& map);

// A store of `size` bytes into the mapping at `to`. In a test build a test
// that kills the process at chosen stores (journalStepHook) is called
// before the store and halfway through it, so a kill can tear a block
// mid-copy.
inline void MapStore(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
#if KEYBOX_TEST_SEAMS
  if (journalStepHook != nullptr) {
    JournalStep();
    std::memcpy(to, from, size / 2);
    JournalStep();
    std::memcpy(to + size / 2, from + size / 2, size - size / 2);
    return;
  }
#endif
  std::memcpy(to, from, size);
}

// Releases the mapping and the lock; the descriptor stays open.
void MapDetach(FileMap& map);

// Gives up the exclusive lock of the open (keeping a shared one) once the
// open is settled; later opens then see this one.
void MapShare(FileMap& map);

// Reads up to `size` bytes at `offset` into `buffer`; `got` as pread
// would deliver them up to `length`. Answers 0 or an errno.
[[nodiscard]] int MapRead(FileMap& map, std::uint64_t offset, std::uint8_t* buffer,
                          std::size_t size, std::size_t& got);

// Writes the bytes at `offset`, through the mapping where the blocks exist
// (reserving growth first when the file can grow there), else with pwrite.
// Answers 0 or the errno of the failure; `reserveFault`, when nonzero, is
// the errno an injected fault gives the next reservation.
[[nodiscard]] int MapWrite(FileMap& map, std::uint64_t offset, const std::uint8_t* buffer,
                           std::size_t size, int reserveFault);

// A store this far past the reserved end is not growth but a damaged header
// pointing far out: it goes to pwrite, which leaves a hole as it always did,
// rather than reserving the blocks in between.
inline constexpr std::uint64_t kMaxReserveJump = 32 * 1024 * 1024;

// True when a store ending at `end` would need a reservation first.
inline bool MapNeedsReserve(const FileMap& map, std::uint64_t end) {
  return end > map.allocated && end > map.extent && map.mappable && map.canReserve &&
         end - map.extent <= kMaxReserveJump;
}

// Reserves disk blocks up to at least `end` (more when growing, in steps)
// and extends the mapping over them. Answers 0, or the errno of the
// failure: ENOSPC, EDQUOT or EFBIG when the space is not there. A file that
// cannot reserve answers 0 and is left to pwrite. `fault`, when nonzero,
// fails the reservation with that errno before anything is done.
[[nodiscard]] int MapReserve(FileMap& map, std::uint64_t end, int fault);

// Learns the file's length again after another open may have grown it, and
// extends the mapping over the growth. Never shrinks anything; best effort.
void MapRefresh(FileMap& map);

// Stores zeros over [from, to) of the file (through the mapping where it
// reaches, else with pwrite), keeping its length and blocks. Answers 0 or an
// errno.
[[nodiscard]] int MapZero(FileMap& map, std::uint64_t from, std::uint64_t to);

// Makes the mapping's stores and the file durable (fsync). Answers 0
// or an errno.
[[nodiscard]] int MapSync(FileMap& map);

// Cuts zeros past `formatLength` off the end of the file, keeping any
// nonzero bytes there (rounded up to whole `unit`s past `formatLength`),
// when no other open of the file exists. A file shorter than
// `formatLength`, and a read-only one, is left alone. Answers 0 or an errno.
[[nodiscard]] int TrimZeroTail(FileMap& map, std::uint64_t formatLength, std::uint64_t unit);

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_HOST_HOST_FILE_MAP_H_
