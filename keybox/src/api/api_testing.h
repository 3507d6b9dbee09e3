// SPDX-License-Identifier: MIT
// Shared fixture of the API tests: a scratch directory, a clean fault seam,
// and every handle closed again at the end.
#ifndef KEYBOX_SRC_API_API_TESTING_H_
#define KEYBOX_SRC_API_API_TESTING_H_

#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "format.h"
#include "handles.h"
#include "host.h"
#include "host_testing.h"
#include "lock_file.h"

namespace keybox::internal {

struct ApiTest : ::testing::Test {
  TempDir dir;
  ScopedHostFaults seam;

  std::string Path(const std::string& file) const { return dir.File(file); }
  std::vector<std::uint8_t> Bytes(const std::string& file) const {
    return ReadHostFile(dir.File(file));
  }

  void TearDown() override {
    ClearFaults();
    for (std::int16_t h = 0; h < 10; ++h) {
      CloseKeyFile(h);
      CloseDataFile(h);
    }
  }
};

// Puts a file on a handle the way an open does, without the engine: the
// header image is read from the file and the working fields are cleared.
inline void AttachKeyFile(std::int16_t handle, const std::string& name) {
  KeyHandle& key = State().keys[static_cast<std::size_t>(handle)];
  ASSERT_EQ(OpenFile(name, key.file), kOk);
  ASSERT_EQ(ReadExactAt(key.file, 0, key.header.data(), key.header.size()), kOk);
  for (std::size_t i = kKhCachedBlock; i < kKeyHeaderSize; ++i) key.header[i] = 0;
  key.drive = DriveNumber(name);
}

inline void AttachDataFile(std::int16_t handle, const std::string& name) {
  DataHandle& data = State().data[static_cast<std::size_t>(handle)];
  ASSERT_EQ(OpenFile(name, data.file), kOk);
  ASSERT_EQ(ReadExactAt(data.file, 0, data.header.data(), data.header.size()), kOk);
  for (std::size_t i = kDhWorkingBytes; i < kDataHeaderSize; ++i) data.header[i] = 0;
  data.transfer.assign(RecordLengthOf(data), ' ');
  data.drive = DriveNumber(name);
}

// Closes the files AttachKeyFile and AttachDataFile opened and clears every
// handle and the current handles.
inline void DetachAll() {
  for (KeyHandle& key : State().keys) {
    if (key.file != 0) {
      EXPECT_EQ(CloseFile(key.file), kOk);
    }
    key = KeyHandle{};
  }
  for (DataHandle& data : State().data) {
    if (data.file != 0) {
      EXPECT_EQ(CloseFile(data.file), kOk);
    }
    data = DataHandle{};
  }
  State().currentKey = 0;
  State().currentData = 0;
}

// Another process holding the locks of the files at `paths`: Held() returns
// once they are held. With a nonzero `holdFor` the holder gives them back
// that long after Release(); otherwise it keeps them, alive, until the
// object is dropped, which lockers cannot tell from a call stopped in the
// middle. The child only locks and blocks in a read, so the parent may start
// threads after the fork.
class LockHolder {
 public:
  explicit LockHolder(const std::vector<std::string>& paths,
                      std::chrono::milliseconds holdFor = std::chrono::milliseconds(0)) {
    if (pipe(toChild_) != 0 || pipe(toParent_) != 0) return;
    child_ = fork();
    if (child_ != 0) {
      close(toChild_[0]);
      close(toParent_[1]);
      return;
    }
    close(toChild_[1]);
    close(toParent_[0]);
    std::vector<LockFile> locks(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (locks[i].Open(paths[i]) != 0 || locks[i].Lock() != LockStatus::kOk) _exit(2);
    }
    char c = 'h';
    if (write(toParent_[1], &c, 1) != 1) _exit(3);
    // Release() sends 'g'; the parent closing its end is the end.
    if (read(toChild_[0], &c, 1) == 1) {
      if (holdFor.count() != 0) {
        std::this_thread::sleep_for(holdFor);
        for (LockFile& lock : locks) lock.Unlock();
      }
      static_cast<void>(read(toChild_[0], &c, 1));
    }
    _exit(0);
  }
  ~LockHolder() {
    if (child_ <= 0) return;
    close(toChild_[1]);
    close(toParent_[0]);
    int status = 0;
    waitpid(child_, &status, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool Held() {
    char c = 0;
    return child_ > 0 && read(toParent_[0], &c, 1) == 1 && c == 'h';
  }
  // Starts the holder's `holdFor` (without one it keeps the locks).
  void Release() {
    const char c = 'g';
    EXPECT_EQ(write(toChild_[1], &c, 1), 1);
  }

 private:
  int toChild_[2] = {-1, -1}, toParent_[2] = {-1, -1};
  pid_t child_ = -1;
};

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_API_API_TESTING_H_
