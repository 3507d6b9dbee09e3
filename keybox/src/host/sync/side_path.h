// SPDX-License-Identifier: MIT
// Names of the side files kept beside a key or data file, and the one safe
// way to open them.
#ifndef KEYBOX_SRC_HOST_SIDE_PATH_H_
#define KEYBOX_SRC_HOST_SIDE_PATH_H_

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace keybox::internal {

// The path of the side file of `mainPath` with `suffix` appended. A main
// path that is a symbolic link is resolved first, so every name that reaches
// the file through links shares one side file; a hard link is a different
// name and gets its own (a file should be opened by one name).
std::string SidePath(const std::string& mainPath, const char* suffix);

// The permission bits for a side file of a main file with mode `mainMode`:
// the main file's read and write bits, so a side file never lets anyone do
// more than the main file does.
mode_t SideMode(mode_t mainMode);

// A side file as OpenSideFile found it.
struct SideFile {
  int fd = -1;
  bool created = false;   // this open created it (O_EXCL): empty and this process's
  bool writable = false;  // opened read/write; else read-only
  struct stat st {};      // as it is after the open (mode set right)
};

// Opens the side file at `path` of the main file whose fstat is `main`,
// read/write, else (when the process may not write it: EACCES, EROFS)
// read-only; creates it with O_EXCL when it is absent and `create` is set.
// The name itself is never followed and only a plain file is accepted, so
// nothing planted under the name is written: a symbolic link answers ELOOP,
// a directory EISDIR, anything else that is not a regular file (a FIFO, a
// device) EINVAL, a file of more than one link EMLINK. Its permission bits
// are kept within the main file's read and write bits: a side file this
// process owns gets exactly those (a chmod of the main file takes effect at
// the next open), one of another owner that allows more than the main file
// answers EPERM. A side file created by root goes to the main file's owner.
// Opening never blocks (a FIFO cannot hang it). Answers 0 (out.fd is then
// open, close-on-exec), or the errno; ENOENT for an absent file not to be
// created.
int OpenSideFile(const std::string& path, const struct stat& main, bool create, SideFile& out);

// Creates a new side file at `path` (O_EXCL: EEXIST when anything is under
// the name, nothing opened) by OpenSideFile's rules, read/write, its bits
// exactly the main file's. Answers 0 (out.fd open, close-on-exec) or the
// errno; a file it created and then refused is removed.
int CreateSideFile(const std::string& path, const struct stat& main, SideFile& out);

// True for the errors of OpenSideFile that say the process may not have a
// writable side file there (a directory or file it may not write, a
// read-only mount), as opposed to a side file that is unsafe to use.
inline bool SideFileNotWritable(int error) {
  return error == EACCES || error == EROFS || error == ENOENT;
}

// Takes an open-file-description lock of `type` on [start, start + length)
// of `fd` (length 0: to the end), retrying a refusal every millisecond for
// at most `wait`: 0, EAGAIN when the lock was not had in time, or the errno.
int BoundedFileLock(int fd, short type, off_t start, off_t length, std::chrono::nanoseconds wait);

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_HOST_SIDE_PATH_H_
