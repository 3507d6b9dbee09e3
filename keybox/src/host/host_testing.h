// SPDX-License-Identifier: MIT
// Test seam of the host layer: I/O counters per file and injected faults.
// For tests only; the library itself never calls these. In a test build
// (KEYBOX_TEST_SEAMS) a program that links keybox_host_testing runs every
// host call through the counting, faulting wrapper of host_testing.cpp
// (installed into the table of host_calls.h before main); a library built
// without the tests has no table and calls the direct implementations.
//
// Counters. Every read and write the host layer is asked for (one per view
// that answers bytes, from ViewAt or a call's LockedFiles::View, and one per
// ReadAt, ReadExactAt or WriteAt call, failed ones included) is counted
// against the file it touches, keyed by the file's canonical host path (so "C:x.ind"
// and "x.ind" in the current directory are the same file). Transfers at
// offset 0 are header transfers: the key header and data header live there
// and no block or record does (block 0 is the header block, records start at
// byte 32), so `reads` and `writes` are exactly the block and record
// transfers. Creating a file resets its counters.
//
// Faults. InjectFault arms a fault for the nth matching host call from now
// on (1 = the very next one). A failing call does nothing and fails with the
// chosen errno, exactly as if the system call had failed: ENOSPC, EDQUOT and
// EFBIG become kDiskFull, anything else kIoError (kNoMoreHandles for a
// commit). With `shortTransfer` a read or write moves only half the bytes
// first, as the kernel may at the end of a file or of the disk: a read then
// meets the end of the file, a write then fails with `error`. A `sticky`
// fault keeps failing every matching call after the nth, like a full disk.
// Several faults may be armed at once; each counts its own matches. A
// kReserve fault counts only reservations actually made (a file grows past
// its reserved tail); with ENOSPC, EDQUOT or EFBIG the growth is refused
// (an insertion then answers kDiskFull before anything changes), with any
// other errno the file goes on without reserving, on pwrite. A kMap fault
// (any errno) leaves the file being opened on pread/pwrite.
//
// Example: fail the third write to the data file with a full disk.
//   ScopedHostFaults faults;
//   FailNth(HostOp::kWrite, 3, ENOSPC, "t.dat");
//
// A scratch directory for tests, removed with everything in it at the end.
#ifndef KEYBOX_SRC_HOST_HOST_TESTING_H_
#define KEYBOX_SRC_HOST_HOST_TESTING_H_

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace keybox::internal {

struct IoCounts {
  std::uint64_t reads = 0;          // reads at offset > 0: blocks and records
  std::uint64_t writes = 0;         // writes at offset > 0: blocks and records
  std::uint64_t headerReads = 0;    // reads at offset 0
  std::uint64_t headerWrites = 0;   // writes at offset 0 (creation writes the file from 0)
  std::uint64_t commits = 0;        // fsyncs
  std::uint64_t volumeQueries = 0;  // free-space measurements of the file's volume (fstatvfs)
};

// Counts for the file of that library name (drive prefixes resolved); zeros
// for a file never touched since the last ResetCounts.
IoCounts CountsFor(const std::string& name);
void ResetCounts();

enum class HostOp {
  kRead,     // pread
  kWrite,    // pwrite
  kCommit,   // fsync
  kStatvfs,  // free-space queries: DiskFree answers -1, FileDiskSpace a status
  kOpen,     // opening an existing file
  kCreate,   // creating a file
  kMap,      // mapping a file being opened: the file then works through pread/pwrite
  kReserve,  // reserving disk blocks for a file's growth (fallocate)
};

struct HostFault {
  HostOp op = HostOp::kWrite;
  int nth = 1;
  int error = EIO;
  bool shortTransfer = false;
  bool sticky = false;
  std::string name;  // library name of the one file it applies to; empty = any
};

void InjectFault(const HostFault& fault);
// Shorthand for a one-shot fault: the nth matching call fails with `error`.
void FailNth(HostOp op, int nth, int error, const std::string& name = std::string());
void ClearFaults();
// How many injected faults have fired since the last ClearFaults.
int FaultsFired();

// Free space. OverrideFreeSpace makes the free-space queries of one file (by
// library name; empty = every file) answer `freeClusters` clusters of
// `bytesPerCluster` bytes: DiskFree answers their product, FileDiskSpace the
// two values and, when `volume` is nonzero, that volume number instead of
// the real one (so two files in one directory can act as two drives).
void OverrideFreeSpace(const std::string& name, std::uint64_t freeClusters,
                       std::uint64_t bytesPerCluster, std::uint64_t volume = 0);
void ClearFreeSpaceOverrides();

// Runs `hook` after every successful open of an existing file through the
// seam, with the file's canonical path, before the open goes on to take the
// file's lock: a test makes another process's call land exactly between an
// open's first look at the file and its lock. An empty function removes it.
void SetOpenHook(std::function<void(const std::string& canonical)> hook);

// Clears faults, counters and free-space overrides when created and when it goes out of scope.
struct ScopedHostFaults {
  ScopedHostFaults() {
    ClearFaults();
    ResetCounts();
    ClearFreeSpaceOverrides();
  }
  ~ScopedHostFaults() {
    ClearFaults();
    ResetCounts();
    ClearFreeSpaceOverrides();
  }
  ScopedHostFaults(const ScopedHostFaults&) = delete;
  ScopedHostFaults& operator=(const ScopedHostFaults&) = delete;
};

}  // namespace keybox::internal

namespace keybox::internal {

struct TempDir {
  std::string path;

  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/keybox-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path = buffer.data();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Absolute host path of a file in the directory.
  std::string File(const std::string& name) const { return path + "/" + name; }
};

// Moves the test process into a mount namespace of its own, so that no
// mount outlives it: as root directly; as any other user inside a user
// namespace of its own, as `unshare -rm` does (the user is root there, so
// it may mount a tmpfs and bind-mount). Done once, before the process has
// threads (a process with threads cannot enter a user namespace). Empty when
// it worked, else why not.
inline const std::string& EnterMountNamespace() {
  static const std::string why = [] {
    const auto failed = [](const char* what) {
      return std::string(what) + ": " + std::strerror(errno);
    };
    if (geteuid() != 0) {
      const uid_t uid = geteuid();
      const gid_t gid = getegid();
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return failed("not root, and no user namespace (unshare -rm)");
      }
      const auto put = [](const char* file, const std::string& text) {
        std::ofstream out(file);
        out << text;
        out.flush();
        return static_cast<bool>(out);
      };
      if (!put("/proc/self/setgroups", "deny") ||
          !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return failed("not root, and the user namespace's ids cannot be mapped");
      }
    } else if (unshare(CLONE_NEWNS) != 0) {
      return failed("no mount namespace");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return failed("mounts cannot be made private");
    }
    return std::string();
  }();
  return why;
}

// A tmpfs of `bytes` mounted on a fresh directory, for a really full volume
// or a read-only mount; unmounted again at the end, in the process's own
// mount namespace (EnterMountNamespace). `path` is empty when the process
// cannot mount; `why` then says why, and the test skips, saying it.
struct ScratchVolume {
  TempDir dir;
  std::string path;
  std::string why;

  explicit ScratchVolume(std::uint64_t bytes) {
    why = EnterMountNamespace();
    if (!why.empty()) {
      why = "cannot mount a tmpfs (" + why + ")";
      return;
    }
    if (dir.path.empty()) {
      why = "no scratch directory";
      return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", dir.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      path = dir.path;
    } else {
      why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
  }
  ~ScratchVolume() {
    if (!path.empty()) umount2(path.c_str(), MNT_DETACH);
  }
  ScratchVolume(const ScratchVolume&) = delete;
  ScratchVolume& operator=(const ScratchVolume&) = delete;

  std::string File(const std::string& name) const { return path + "/" + name; }
  // Remounts the volume read-only; false when that fails.
  bool MakeReadOnly() const {
    return mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
};

// The whole content of a host file; empty when it cannot be read.
inline std::vector<std::uint8_t> ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

inline void WriteHostFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_HOST_HOST_TESTING_H_
