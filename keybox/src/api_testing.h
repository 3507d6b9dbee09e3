// Shared fixture of the API tests: a scratch directory, a clean fault seam,
// and every handle closed again at the end.
#ifndef KEYBOX_SRC_API_TESTING_H_
#define KEYBOX_SRC_API_TESTING_H_

#include <gtest/gtest.h>
#include <keybox/keybox.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_testing.h"
#include "temp_dir_testing.h"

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

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_API_TESTING_H_
