// SPDX-License-Identifier: MIT
// The seam of the host layer, in a test build only (KEYBOX_TEST_SEAMS, set
// when the tests are built): the calls whose outcome tests want to count or
// fail, behind a table of functions. The host calls through Calls(); it
// starts as DirectHostCalls(), the plain implementations, and the test
// wrapper of host_testing.h installs another table, which counts and
// injects faults before passing each call on to the direct one. A library
// built without the tests has no table: it calls the plain implementations
// directly, and they hold no counters and ask about no faults.
#ifndef KEYBOX_SRC_HOST_HOST_CALLS_H_
#define KEYBOX_SRC_HOST_HOST_CALLS_H_

#include <sys/statvfs.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "host.h"

namespace keybox::internal {

#if KEYBOX_TEST_SEAMS
struct HostCalls {
  // The operations of host.h of the same names.
  std::int16_t (*createFile)(const std::string& name, FileId& id);
  std::int16_t (*openFile)(const std::string& name, FileId& id, bool readOnly);
  std::int16_t (*closeFile)(FileId id);
  std::int16_t (*readAt)(FileId id, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                         std::size_t& got);
  std::int16_t (*writeAt)(FileId id, std::uint64_t offset, const std::uint8_t* buffer,
                          std::size_t size);
  std::int16_t (*syncFile)(FileId id);
  std::int16_t (*fileDiskSpace)(FileId id, VolumeSpace& out);
  std::int64_t (*diskFree)(const std::string& name);
  // The bytes at `offset` for reading in place, as ViewAt of host.h.
  const std::uint8_t* (*viewAt)(FileId id, std::uint64_t offset, std::size_t size,
                                std::uint64_t prefetch);
  // Questions the direct implementations ask on the way. mayMap: whether a
  // file being opened may be mapped (the direct answer: yes). reserveError:
  // the errno to fail a reservation of growth with, asked only when one is
  // about to be made (direct: 0). measureVolume: measures the volume of an
  // open file (direct: fstatvfs); 0 or the errno.
  bool (*mayMap)(const std::string& canonical);
  int (*reserveError)(FileId id);
  int (*measureVolume)(FileId id, int fd, struct statvfs& out);
};

// The table in use.
const HostCalls& Calls();
// The plain implementations.
const HostCalls& DirectHostCalls();
// Makes `calls` the table in use (tests only).
void InstallHostCalls(const HostCalls& calls);
#endif

// The canonical form of host path `path`: its directory resolved by
// realpath, then the last component; works for files that do not exist yet.
std::string CanonicalPath(const std::string& path);
// The canonical form of a library name's host path, the key of counters and
// faults: its directory resolved by realpath, then the last component (so
// "C:x.ind" and "x.ind" in the current directory are the same file). Empty
// for a name on an unknown drive.
std::string CanonicalName(const std::string& name);

// True when `size` bytes at `offset` lie within the offsets the host allows.
bool OffsetFits(std::uint64_t offset, std::size_t size);

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_HOST_HOST_CALLS_H_
