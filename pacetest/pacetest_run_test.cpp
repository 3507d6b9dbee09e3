// SPDX-License-Identifier: MIT
// PACETEST end to end on the KEYBOX library, its scratch files on a drive
// mapped to a temporary directory.
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "pacetest.h"

namespace pacetest {
namespace {

namespace fs = std::filesystem;

// What the files held just before they were closed.
struct Seen {
  // Still -1 after a run that halted before closing the key file, which tells that case from a
  // file with no keys.
  std::int32_t keys = -1;
  std::int32_t records = -1;
  int putKeys = 0;
};
// Global because the library table holds plain function pointers, which cannot carry a test object
// with them. SetUp resets it.
Seen seen;

// Counts the call and passes it on, so the run still works on real files and sees the library's
// own status.
std::int16_t CountingPutKey(std::int16_t kh, std::int16_t dh, std::string& key) {
  ++seen.putKeys;
  return keybox::PutKey(kh, dh, key);
}
// The run deletes its files right after closing them, so the key count is read here, while the
// handle is still open.
std::int16_t InspectingCloseKeyFile(std::int16_t handle) {
  std::int16_t length = 0;
  std::int16_t file = 0;
  keybox::KeyFileInfo(handle, length, seen.keys, file);
  return keybox::CloseKeyFile(handle);
}
std::int16_t InspectingCloseDataFile(std::int16_t handle) {
  std::int16_t length = 0;
  std::int16_t file = 0;
  keybox::DataFileInfo(handle, length, seen.records, file);
  return keybox::CloseDataFile(handle);
}

// Runs the program on the real library with three table entries wrapped to count and inspect. Each
// test gets an empty directory as drive T.
class PacetestRun : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = Seen{};
    dir = fs::temp_directory_path() / ("pacetest_run_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("KEYBOX_DRIVE_T", dir.c_str(), 1);
    // A mapping inherited from the environment would let the unknown-drive test create its files.
    unsetenv("KEYBOX_DRIVE_Q");
    library = KeyboxLibrary();
    library.putKey = CountingPutKey;
    library.closeKeyFile = InspectingCloseKeyFile;
    library.closeDataFile = InspectingCloseDataFile;
  }
  void TearDown() override {
    unsetenv("KEYBOX_DRIVE_T");
    fs::remove_all(dir);
  }

  // The input holds one answer per line: drive, choice, count. The output is replaced on each
  // call, but the counters in seen carry on.
  int Run(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    PaceConsole console;
    console.in = &in;
    console.out = &out;
    console.echoInput = true;
    int code = RunPacetest(console, library, SteadySeconds);
    output = out.str();
    return code;
  }

  bool Has(const std::string& text) const { return output.find(text) != std::string::npos; }

  fs::path dir;
  PaceLibrary library;
  std::string output;
};

TEST_F(PacetestRun, PutKeyPointsEveryKeyAtThePrimingRecord) {
  ASSERT_EQ(Run("T\n1\n300\n"), kPaceDone) << output;
  EXPECT_TRUE(Has("\nPutKey() working 300 times took ")) << output;
  EXPECT_TRUE(
      Has(" secs\n\nCLOSING T:key09876.$$$\nCLOSING T:dat09876.$$$\n"
          "DELETING T:key09876.$$$ and T:dat09876.$$$\n\ndone.\n"))
      << output;
  EXPECT_EQ(seen.putKeys, 300);
  // The 300 timed keys and "K 0" from the priming AddRecord, which also wrote the single record.
  EXPECT_EQ(seen.keys, 301);
  EXPECT_EQ(seen.records, 1);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(PacetestRun, AddRecordGivesEveryKeyItsOwnRecord) {
  ASSERT_EQ(Run("T\n2\n300\n"), kPaceDone) << output;
  EXPECT_TRUE(Has("\nAddRecord() working 300 times took ")) << output;
  EXPECT_EQ(seen.keys, 301);
  // Here the timed calls add a record each, so records keep pace with keys: 300 and the priming
  // one.
  EXPECT_EQ(seen.records, 301);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(PacetestRun, ACountOfZeroRunsNoTimedCall) {
  ASSERT_EQ(Run("T\n1\n0\n"), kPaceDone) << output;
  EXPECT_TRUE(Has("\nPutKey() working 0 times took ")) << output;
  EXPECT_EQ(seen.putKeys, 0);
  EXPECT_EQ(seen.keys, 1);  // the priming key only
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(PacetestRun, TiesGoToEven) {
  ASSERT_EQ(Run("T\n1\n3.5\n"), kPaceDone) << output;
  EXPECT_TRUE(Has("\nPutKey() working 3.5 times took ")) << output;
  EXPECT_EQ(seen.putKeys, 4);
  ASSERT_EQ(Run("T\n1\n2.5\n"), kPaceDone) << output;
  EXPECT_TRUE(Has("\nPutKey() working 2.5 times took ")) << output;
  // Both runs share one SetUp, so the 2 calls of this run add to the 4 before. The second run can
  // create its files because the first deleted them.
  EXPECT_EQ(seen.putKeys, 4 + 2);
}

TEST_F(PacetestRun, ChoiceThreeTouchesNoDisk) {
  ASSERT_EQ(Run("T\n3\n"), kPaceDone);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(PacetestRun, ALeftoverScratchFileStopsTheRunWith230) {
  { std::ofstream(dir / "key09876.$$$") << "left over"; }
  ASSERT_EQ(Run("T\n2\n10\n"), kPaceHalted);
  // The expected text is 37 characters long, so this also shows that nothing is printed after the
  // status.
  EXPECT_EQ(output.substr(output.size() - 37), "\nCREATING T:key09876.$$$  stat: 230 \n");
  // The old content must survive: creation refuses an existing file instead of truncating it.
  std::ifstream in(dir / "key09876.$$$");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "left over");
  EXPECT_FALSE(fs::exists(dir / "dat09876.$$$"));
}

TEST_F(PacetestRun, AFailedRunLeavesItsScratchFilesForTheNextToFind) {
  { std::ofstream(dir / "dat09876.$$$") << "left over"; }
  // The key file is created first, then the data file is refused because it exists.
  ASSERT_EQ(Run("T\n1\n10\n"), kPaceHalted);
  EXPECT_TRUE(Has("\nCREATING T:dat09876.$$$  stat: 230 \n")) << output;
  EXPECT_TRUE(fs::exists(dir / "key09876.$$$"));  // created, then left
  fs::remove(dir / "dat09876.$$$");
  // With the data file gone, this run is stopped by the key file that the first run left.
  ASSERT_EQ(Run("T\n1\n10\n"), kPaceHalted);
  EXPECT_TRUE(Has("\nCREATING T:key09876.$$$  stat: 230 \n")) << output;
}

TEST_F(PacetestRun, AnUnknownDriveIsReportedByCreation) {
  // The dialogue accepts any drive text; the first call that uses the name finds the fault.
  ASSERT_EQ(Run("Q\n1\n10\n"), kPaceHalted);
  EXPECT_TRUE(Has("\nCREATING Q:key09876.$$$  stat: 226 \n")) << output;
}

TEST_F(PacetestRun, EndOfInputAtTheCountRemovesTheScratchFiles) {
  // The input ends when both files are already open, so the run closes and deletes them and still
  // counts as done.
  ASSERT_EQ(Run("T\n2\n"), kPaceDone) << output;
  EXPECT_TRUE(Has("DELETING T:key09876.$$$ and T:dat09876.$$$\n")) << output;
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace pacetest
