// SPDX-License-Identifier: MIT
// Names and drives: the mapping of drive letters to directories, existence,
// removal with the side files, free space of a drive, and the statuses of
// failed system calls.
#include <keybox/status.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>

#include "host.h"
#include "host_calls.h"
#include "host_internal.h"
#include "side_path.h"

namespace keybox::internal {
namespace {

// Environment variable that maps a drive: this prefix plus the upper-case letter.
constexpr char kDriveVariablePrefix[] = "KEYBOX_DRIVE_";

}  // namespace

HostPath ResolveName(const std::string& name) {
  HostPath out;
  if (name.size() < 2 || name[1] != ':') {
    out.known = true;
    out.path = name;
    return out;
  }
  const unsigned char letter = static_cast<unsigned char>(name[0]);
  if (!std::isalpha(letter)) return out;
  out.drive = static_cast<char>(std::toupper(letter));
  const std::string variable = std::string(kDriveVariablePrefix) + out.drive;
  const char* mapped = std::getenv(variable.c_str());
  std::string dir;
  if (mapped != nullptr && mapped[0] != '\0') {
    dir = mapped;
  } else if (out.drive == kDefaultDrive) {
    dir = ".";
  } else {
    return out;
  }
  // The rest of the name is a path on the drive; a leading slash means the
  // drive's root, which is the mapped directory.
  std::string rest = name.substr(2);
  while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
  out.known = true;
  if (rest.empty()) {
    out.path = dir;
  } else if (dir.back() == '/') {
    out.path = dir + rest;
  } else {
    out.path = dir + "/" + rest;
  }
  return out;
}

std::int16_t DriveNumber(const std::string& name) {
  constexpr int kLetterBase = 64;  // 'A' - 1, so A = 1
  if (name.size() >= 2 && name[1] == ':') {
    return static_cast<std::int16_t>(std::toupper(static_cast<unsigned char>(name[0])) -
                                     kLetterBase);
  }
  return static_cast<std::int16_t>(kDefaultDrive - kLetterBase);
}

bool FileExists(const std::string& name) {
  const HostPath host = ResolveName(name);
  if (!host.known || host.path.empty()) return false;
  struct stat st;
  return stat(host.path.c_str(), &st) == 0;
}

std::int64_t DirectDiskFree(const std::string& name) {
  const HostPath host = ResolveName(name);
  if (!host.known || host.path.empty()) return -1;

  std::string dir = ".";
  const std::size_t slash = host.path.find_last_of('/');
  if (slash != std::string::npos) dir = slash == 0 ? "/" : host.path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  struct statvfs vfs;
  if (statvfs(dir.c_str(), &vfs) != 0) return -1;
  std::uint64_t clusters = vfs.f_bavail;
  std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(clusters, unit, &bytes) ||
      bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(bytes);
}

std::int64_t DiskFree(const std::string& name) {
#if KEYBOX_TEST_SEAMS
  return Calls().diskFree(name);
#else
  return DirectDiskFree(name);
#endif
}

constinit thread_local int gLastOsError = 0;

std::int16_t StatusFromErrno(int error) {
  gLastOsError = error;
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    default:
      return kIoError;
  }
}

std::int16_t RemoveFile(const std::string& name) {
  const HostPath host = ResolveName(name);
  if (!host.known) return kFileNotFound;
  const std::string lockPath = SidePath(host.path, kLockSuffix);
  const std::string journalPath = SidePath(host.path, kJournalSuffix);
  if (unlink(host.path.c_str()) != 0)
    return errno == ENOENT ? kFileNotFound : StatusFromErrno(errno);
  // The side files belong to the file: a journal left beside it has nothing
  // left to roll back, and its lock file nothing left to lock. Either may be
  // absent, so a failed unlink of one is no failure of the removal.
  unlink(lockPath.c_str());
  unlink(journalPath.c_str());
  return kOk;
}

std::string CanonicalPath(const std::string& path) {
  std::string dir = ".";
  std::string base = path;
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved) == nullptr) return path;
  std::string out = resolved;
  if (out.empty() || out.back() != '/') out += '/';
  return out + base;
}

std::string CanonicalName(const std::string& name) {
  const HostPath host = ResolveName(name);
  return host.known ? CanonicalPath(host.path) : std::string();
}

bool OffsetFits(std::uint64_t offset, std::size_t size) {
  constexpr std::uint64_t kMaxOffset =
      static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  return offset <= kMaxOffset && size <= kMaxOffset - offset;
}

}  // namespace keybox::internal
