// SPDX-License-Identifier: MIT
#include "scratch_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace pacetest {
namespace {

TEST(ScratchFiles, NamesAreTheDriveAsTypedAndTheFixedNames) {
  EXPECT_EQ(ScratchKeyFileName("C"), "C:key09876.$$$");
  EXPECT_EQ(ScratchDataFileName("C"), "C:dat09876.$$$");
  EXPECT_EQ(ScratchKeyFileName("b"), "b:key09876.$$$");
  // An empty drive is not refused; the name then starts with the colon.
  EXPECT_EQ(ScratchDataFileName(""), ":dat09876.$$$");
}

TEST(ScratchFiles, DeleteRemovesTheMappedFile) {
  // The process id keeps test processes running at once out of each other's directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pacetest_delete_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Drive W has to lead here before DeleteFile looks up the name.
  setenv("KEYBOX_DRIVE_W", dir.c_str(), 1);
  { std::ofstream(dir / "key09876.$$$") << "x"; }
  EXPECT_TRUE(DeleteFile("W:key09876.$$$"));
  EXPECT_FALSE(std::filesystem::exists(dir / "key09876.$$$"));
  // DeleteFile counts kFileNotFound as success, so repeating it still answers true.
  EXPECT_TRUE(DeleteFile("W:key09876.$$$"));  // already gone
  unsetenv("KEYBOX_DRIVE_W");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pacetest
