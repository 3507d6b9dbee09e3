// SPDX-License-Identifier: MIT
#include "side_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace keybox::internal {

std::string SidePath(const std::string& mainPath, const char* suffix) {
  std::string base = mainPath;
  // When resolution fails, the path stays as given.
  if (char* resolved = realpath(mainPath.c_str(), nullptr)) {
    base = resolved;
    std::free(resolved);
  }
  return base + suffix;
}

mode_t SideMode(mode_t mainMode) {
  // For example, 0755 gives 0644.
  return mainMode & 0666;
}

namespace {

constexpr int kSideOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Whether the open side file `fd` (fstat `st`) may be used for the main file
// `main`; sets its permission bits when this process owns it. 0 or the errno.
int CheckSideFile(int fd, struct stat& st, const struct stat& main, bool created) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (st.st_nlink != 1) return EMLINK;
  const mode_t want = SideMode(main.st_mode);
  const mode_t have = st.st_mode & 07777;
  if (have != want) {
    if (st.st_uid != geteuid()) {
      // Not this process's to change: usable only while it allows no more.
      if ((have & ~want) != 0) return EPERM;
    } else {
      // Exactly the main file's bits, whatever the umask took away.
      if (fchmod(fd, want) != 0) return errno;
      st.st_mode = (st.st_mode & ~mode_t{07777}) | want;
    }
  }
  if (created && geteuid() == 0 && (st.st_uid != main.st_uid || st.st_gid != main.st_gid)) {
    // Root may give what it creates to the file's owner, who could not use
    // a side file of root's otherwise.
    if (fchown(fd, main.st_uid, main.st_gid) != 0) return errno;
    st.st_uid = main.st_uid;
    st.st_gid = main.st_gid;
  }
  return 0;
}

}  // namespace

int OpenSideFile(const std::string& path, const struct stat& main, bool create, SideFile& out) {
  out = SideFile{};
  // A name that vanishes or appears between the tries is tried again: an
  // open racing removals and creations by other opens and closes.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    bool created = false;
    bool writable = true;
    int fd = open(path.c_str(), O_RDWR | kSideOpenFlags);
    if (fd < 0 && errno == ENOENT && create) {
      fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kSideOpenFlags, SideMode(main.st_mode));
      if (fd < 0 && errno == EEXIST) continue;
      created = fd >= 0;
    }
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
      const int refusal = errno;
      fd = open(path.c_str(), O_RDONLY | kSideOpenFlags);
      if (fd < 0 && errno == ENOENT) {
        if (create) return refusal;  // absent and not creatable
        continue;
      }
      if (fd < 0) return errno == EACCES ? refusal : errno;
      writable = false;
    }
    if (fd < 0) return errno;
    struct stat st;
    int error = fstat(fd, &st) == 0 ? 0 : errno;
    if (error == 0 && st.st_nlink == 0) {
      close(fd);  // removed since it was opened: the name may give another
      continue;
    }
    if (error == 0) error = CheckSideFile(fd, st, main, created);
    // Only a regular file is left open: O_NONBLOCK has done its work.
    if (error == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) error = errno;
    if (error != 0) {
      close(fd);
      return error;
    }
    out.fd = fd;
    out.created = created;
    out.writable = writable;
    out.st = st;
    return 0;
  }
  return EAGAIN;
}

int CreateSideFile(const std::string& path, const struct stat& main, SideFile& out) {
  out = SideFile{};
  const int fd =
      open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kSideOpenFlags, SideMode(main.st_mode));
  if (fd < 0) return errno;
  struct stat st {};
  int error = fstat(fd, &st) == 0 ? 0 : errno;
  if (error == 0) error = CheckSideFile(fd, st, main, true);
  if (error == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) error = errno;
  if (error != 0) {
    // Only the file this call made, not one that took the name since.
    struct stat named;
    if (lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
        named.st_ino == st.st_ino) {
      unlink(path.c_str());
    }
    close(fd);
    return error;
  }
  out.fd = fd;
  out.created = true;
  out.writable = true;
  out.st = st;
  return 0;
}

int BoundedFileLock(int fd, short type, off_t start, off_t length, std::chrono::nanoseconds wait) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) return errno;
    if (std::chrono::steady_clock::now() >= deadline) return EAGAIN;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace keybox::internal
