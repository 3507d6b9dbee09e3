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
  EXPECT_EQ(ScratchDataFileName(""), ":dat09876.$$$");
}

TEST(ScratchFiles, HostPathFollowsTheDriveMapping) {
  setenv("KEYBOX_DRIVE_Q", "/some/dir", 1);
  setenv("KEYBOX_DRIVE_S", "/s/", 1);
  setenv("KEYBOX_DRIVE_E", "", 1);
  unsetenv("KEYBOX_DRIVE_C");
  unsetenv("KEYBOX_DRIVE_R");
  struct Case {
    const char* name;
    bool known;
    const char* path;
  };
  const Case cases[] = {
      {"C:key09876.$$$", true, "./key09876.$$$"},  // drive C: the working directory
      {"c:key09876.$$$", true, "./key09876.$$$"},
      {"Q:/key09876.$$$", true, "/some/dir/key09876.$$$"},  // the drive's root
      {"Q:sub/k", true, "/some/dir/sub/k"},
      {"Q:", true, "/some/dir"},
      {"S:key09876.$$$", true, "/s/key09876.$$$"},  // no doubled slash
      {"E:key09876.$$$", false, ""},                // mapped to nothing: not mapped
      {"Q:key09876.$$$", true, "/some/dir/key09876.$$$"},
      {"q:dat09876.$$$", true, "/some/dir/dat09876.$$$"},
      {"R:key09876.$$$", false, ""},  // not mapped: no such drive
      {"1:key09876.$$$", false, ""},
      {":key09876.$$$", true, ":key09876.$$$"},  // no drive prefix: a host path
      {"/tmp:key09876.$$$", true, "/tmp:key09876.$$$"},
      {"plain", true, "plain"},
  };
  for (const Case& c : cases) {
    std::string path;
    EXPECT_EQ(HostPathOf(c.name, path), c.known) << c.name;
    if (c.known) {
      EXPECT_EQ(path, c.path) << c.name;
    }
  }
  setenv("KEYBOX_DRIVE_C", "/elsewhere", 1);
  std::string path;
  EXPECT_TRUE(HostPathOf("C:x", path));
  EXPECT_EQ(path, "/elsewhere/x");
  unsetenv("KEYBOX_DRIVE_C");
  unsetenv("KEYBOX_DRIVE_Q");
  unsetenv("KEYBOX_DRIVE_S");
  unsetenv("KEYBOX_DRIVE_E");
}

TEST(ScratchFiles, DeleteRemovesTheMappedFile) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pacetest_delete_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("KEYBOX_DRIVE_W", dir.c_str(), 1);
  { std::ofstream(dir / "key09876.$$$") << "x"; }
  EXPECT_TRUE(DeleteFile("W:key09876.$$$"));
  EXPECT_FALSE(std::filesystem::exists(dir / "key09876.$$$"));
  EXPECT_TRUE(DeleteFile("W:key09876.$$$"));  // already gone
  unsetenv("KEYBOX_DRIVE_W");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pacetest
