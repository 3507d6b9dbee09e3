// SPDX-License-Identifier: MIT
// Every installed program answers --version with its name and the release,
// --help with "Usage: NAME ...", and a usage error with one line and a hint
// to --help.
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs the built programs through the shell and checks their exit codes, standard output and
// standard error. RunProgram captures both streams in files under a fresh temporary directory and
// hands them back in a ProgramRun; the tests loop over kPrograms and compare. An entry with an
// empty path is skipped, so a partial build can still pass. A failed EXPECT lets the loop go on to
// the next program.
struct ProgramRun {
  int code = -1;
  std::string out, err;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `binary` with `args` (already quoted), input from /dev/null.
ProgramRun RunProgram(const std::string& binary, const std::string& args) {
  char dir[] = "/tmp/keybox-programs-XXXXXX";
  ProgramRun run;
  if (mkdtemp(dir) == nullptr) return run;
  const std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
  const std::string command =
      "'" + binary + "' " + args + " </dev/null >'" + out + "' 2>'" + err + "'";
  const int status = std::system(command.c_str());
  // A normal exit alone sets code; when system fails or the shell is killed it stays -1, which no
  // test accepts.
  if (status != -1 && WIFEXITED(status)) run.code = WEXITSTATUS(status);
  run.out = ReadAll(out);
  run.err = ReadAll(err);
  // rmdir removes only an empty directory, so both files go first.
  std::remove(out.c_str());
  std::remove(err.c_str());
  rmdir(dir);
  return run;
}

struct Program {
  const char* name;
  const char* path;
  bool hasUsageErrors;
};

const Program kPrograms[] = {
    {"kbcheck", KBCHECK_PATH, true},   {"kbdump", KBDUMP_PATH, true}, {"kbload", KBLOAD_PATH, true},
    {"pacetest", PACETEST_PATH, true}, {"tagdex", TAGDEX_PATH, true},
};

const std::string kRelease =
    std::to_string(KEYBOX_VERSION_MAJOR) + "." + std::to_string(KEYBOX_VERSION_MINOR);

TEST(Programs, VersionNamesTheProgramAndTheRelease) {
  EXPECT_EQ(kRelease, "4.20");
  for (const Program& p : kPrograms) {
    if (p.path[0] == '\0') continue;  // not built
    const ProgramRun run = RunProgram(p.path, "--version");
    EXPECT_EQ(run.code, 0) << p.name;
    // rfind at position 0 matches only a prefix: the output must open with, say, "kbdump 4.20".
    EXPECT_EQ(run.out.rfind(std::string(p.name) + " " + kRelease, 0), 0u) << p.name << run.out;
    // The first newline must be the last character. Empty output would pass here, npos being 0 -
    // 1, so the prefix check above is what rejects it.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << p.name << ": one line";
    EXPECT_EQ(run.err, "") << p.name;
  }
}

TEST(Programs, HelpGoesToStandardOutput) {
  for (const Program& p : kPrograms) {
    if (p.path[0] == '\0') continue;  // not built
    const ProgramRun run = RunProgram(p.path, "--help");
    EXPECT_EQ(run.code, 0) << p.name;
    // One style for every program: the synopsis first, after "Usage: ".
    const std::string synopsis = "Usage: " + std::string(p.name);
    EXPECT_EQ(run.out.rfind(synopsis, 0), 0u) << p.name << run.out;
    // A space or newline must follow the name, so "Usage: kbdumper" does not pass for kbdump.
    EXPECT_NE(std::string(" \n").find(run.out[synopsis.size()]), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("--version"), std::string::npos) << p.name;
    EXPECT_EQ(run.err, "") << p.name;
  }
}

TEST(Programs, UsageErrorIsOneLineAndAHint) {
  for (const Program& p : kPrograms) {
    if (p.path[0] == '\0') continue;  // not built
    if (!p.hasUsageErrors) continue;
    const ProgramRun run = RunProgram(p.path, "--no-such-option");
    EXPECT_EQ(run.code, 2) << p.name;
    EXPECT_EQ(run.out, "") << p.name;
    const std::string hint = "Try '" + std::string(p.name) + " --help'.\n";
    const std::size_t firstEnd = run.err.find('\n');
    // Ends the test, since npos + 1 wraps to 0 and the hint would be compared with the whole text.
    ASSERT_NE(firstEnd, std::string::npos) << p.name;
    EXPECT_EQ(run.err.rfind(std::string(p.name) + ": ", 0), 0u) << p.name << run.err;
    EXPECT_EQ(run.err.substr(firstEnd + 1), hint) << p.name;
  }
}

}  // namespace
