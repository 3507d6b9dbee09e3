// SPDX-License-Identifier: MIT
// Shared fixture of the API tests: a scratch directory, a clean fault seam,
// and every handle closed again at the end.
#ifndef KEYBOX_SRC_API_API_TESTING_H_
#define KEYBOX_SRC_API_API_TESTING_H_

#include <gtest/gtest.h>
#include <keybox/keybox.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format.h"
#include "handles.h"
#include "host.h"
#include "host_testing.h"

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

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_API_API_TESTING_H_
