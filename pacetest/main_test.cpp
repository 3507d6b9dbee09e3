// SPDX-License-Identifier: MIT
// The pacetest program itself, its standard input a pipe.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Tests the built program from outside, as a shell would run it. RunProgram writes the answers to
// a file, runs the binary with that file as standard input and collects its standard output and
// exit status in a Result. The fixture supplies an empty directory for drive T, which a completed
// run must leave empty again.
struct Result {
  std::string output;
  // Stays -1 when popen fails and becomes -1 when the command did not exit normally, a value no
  // real exit status has.
  int status = -1;
};

// Runs `input | pacetest` with drive T mapped to `dir`.
Result RunProgram(const std::string& input, const fs::path& dir) {
  // Placed beside the directory and not in it, so that it cannot upset the check that the
  // directory is empty.
  const fs::path inputFile = dir.parent_path() / (dir.filename().string() + ".in");
  {
    FILE* f = fopen(inputFile.c_str(), "w");
    fwrite(input.data(), 1, input.size(), f);
    // Closing flushes the buffered answers before the program starts to read them.
    fclose(f);
  }
  // The drive mapping is set for this one command and does not touch the test process.
  const std::string command =
      "KEYBOX_DRIVE_T='" + dir.string() + "' '" PACETEST_BINARY "' < '" + inputFile.string() + "'";
  Result result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  fs::remove(inputFile);
  return result;
}

class PacetestProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart.
    dir = fs::temp_directory_path() / ("pacetest_program_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(PacetestProgram, APipedRunEchoesTheAnswersAndCleansUp) {
  const Result r = RunProgram("T\n2\n20\n", dir);
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string head =
      "\nPACETEST for KEYBOX\n\n"
      "Enter your test drive (A,B...):? T\n"
      "\n  1 = test PutKey()\n  2 = test AddRecord()\n  3 = quit the test    >? 2\n"
      "\nCREATING T:key09876.$$$\nCREATING T:dat09876.$$$\n"
      " OPENING T:key09876.$$$\n OPENING T:dat09876.$$$\n"
      "\nHow many keys+records to make? 20\n"
      "\nAddRecord() working 20 times took ";
  // Head and tail are compared separately because the seconds printed between them differ from run
  // to run.
  EXPECT_EQ(r.output.substr(0, head.size()), head);
  const std::string tail =
      " secs\n\nCLOSING T:key09876.$$$\nCLOSING T:dat09876.$$$\n"
      "DELETING T:key09876.$$$ and T:dat09876.$$$\n\ndone.\n";
  ASSERT_GE(r.output.size(), tail.size());
  EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail);
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos);  // output is not a terminal
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(PacetestProgram, ExitStatusSaysWhetherACallFailed) {
  EXPECT_EQ(RunProgram("T\n3\n", dir).status, 0);
  EXPECT_EQ(RunProgram("", dir).status, 0);
  // Creation fails before the count is asked for, so the answer 5 stays unread.
  const Result r = RunProgram("Q\n1\n5\n", dir);  // drive Q is not mapped
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("CREATING Q:key09876.$$$  stat: 226 \n"), std::string::npos) << r.output;
}

}  // namespace
