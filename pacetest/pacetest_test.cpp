// SPDX-License-Identifier: MIT
// PACETEST's dialogue, driven through its input and output streams, with a
// stand-in library that logs every call and fails the one a case asks for.
#include "pacetest.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pacetest {
namespace {

namespace fs = std::filesystem;

// Checks the dialogue, the sequence of library calls and the exit codes without the KEYBOX
// library. The functions in kFakeLibrary and Clock log to the global fake, and a test can make the
// n-th call of one name return a chosen status. Run feeds the answers through string streams and
// keeps the output; tests then compare that text and the log with what they expect. Since fake is
// shared, SetUp has to clear it before a failure is arranged, and tests with several cases clear
// it between them.
struct Fake {
  std::vector<std::string> calls;
  std::string failCall;  // name of the call to fail
  int failAt = 0;        // the how-many-th call of that name fails (1 = first)
  std::int16_t failStatus = 0;
  int seen = 0;  // calls so far of the name in failCall
  // Clock returns now and then advances it by tick, so a run that reads it at 100.0 and 100.25
  // reports 0.25 seconds.
  double now = 100.0;
  double tick = 0.25;
  fs::path dir;  // what drive T maps to
};
// Global because the library table and the clock are plain function pointers without room for a
// context.
Fake fake;

// Takes the bare name to match against failCall and the full text, arguments included, for the
// log. The call is logged before it may fail, so a failed call is the last entry.
std::int16_t Answer(const std::string& name, const std::string& logged) {
  fake.calls.push_back(logged);
  // The counter moves only on a matching name. With failCall "AddRecord" and failAt 2 the priming
  // call succeeds and the first timed one fails. In a fresh Fake the name is empty and matches no
  // call.
  if (name == fake.failCall && ++fake.seen == fake.failAt) return fake.failStatus;
  return 0;
}

// Creation makes the file so that deletion can be checked.
void Touch(const std::string& name) {
  // Strips "T:" to get the name inside the directory; names on other drives make no file.
  if (name.rfind("T:", 0) == 0) std::ofstream(fake.dir / name.substr(2)) << "";
}

// A failed creation makes no file, so what is left on disk after a halt depends on which of the
// two creations failed.
std::int16_t CreateKey(const std::string& name, std::int16_t length) {
  std::int16_t status =
      Answer("CreateKeyFile", "CreateKeyFile " + name + " " + std::to_string(length));
  if (status == 0) Touch(name);
  return status;
}
std::int16_t CreateData(const std::string& name, std::int16_t length) {
  std::int16_t status =
      Answer("CreateDataFile", "CreateDataFile " + name + " " + std::to_string(length));
  if (status == 0) Touch(name);
  return status;
}
std::int16_t OpenKey(const std::string& name, std::int16_t handle) {
  return Answer("OpenKeyFile", "OpenKeyFile " + name + " " + std::to_string(handle));
}
std::int16_t OpenData(const std::string& name, std::int16_t handle) {
  return Answer("OpenDataFile", "OpenDataFile " + name + " " + std::to_string(handle));
}
// The brackets make stray blanks in the key or record visible in the log.
std::int16_t Add(std::int16_t kh, std::int16_t dh, std::string& key, std::string& record) {
  return Answer("AddRecord", "AddRecord " + std::to_string(kh) + " " + std::to_string(dh) + " [" +
                                 key + "] [" + record + "]");
}
std::int16_t Put(std::int16_t kh, std::int16_t dh, std::string& key) {
  return Answer("PutKey",
                "PutKey " + std::to_string(kh) + " " + std::to_string(dh) + " [" + key + "]");
}
std::int16_t CloseKey(std::int16_t handle) {
  return Answer("CloseKeyFile", "CloseKeyFile " + std::to_string(handle));
}
std::int16_t CloseData(std::int16_t handle) {
  return Answer("CloseDataFile", "CloseDataFile " + std::to_string(handle));
}
// Logged like a library call, so that the tests can check where the timing starts and stops.
double Clock() {
  fake.calls.push_back("clock");
  double t = fake.now;
  fake.now += fake.tick;
  return t;
}

// Entries follow the field order of PaceLibrary. Several fields have the same signature, so
// swapping the key file and data file functions would still compile.
constexpr PaceLibrary kFakeLibrary{CreateKey, CreateData, OpenKey,  OpenData,
                                   Add,       Put,        CloseKey, CloseData};

// Gives each test a cleared fake and an empty directory as drive T.
class PacetestDialogue : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = Fake{};
    fake.dir = fs::temp_directory_path() / ("pacetest_dialogue_" + std::to_string(getpid()));
    fs::remove_all(fake.dir);
    fs::create_directories(fake.dir);
    // The fake library does not read this variable. It is needed for the deletion of the scratch
    // files, which does not go through the library table.
    setenv("KEYBOX_DRIVE_T", fake.dir.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KEYBOX_DRIVE_T");
    fs::remove_all(fake.dir);
  }

  // Leaves fake alone, so calls from several runs in one test add up in the log, while output
  // holds the last run alone.
  int Run(const std::string& input, bool terminal = false, bool echo = true) {
    std::istringstream in(input);
    std::ostringstream out;
    PaceConsole console;
    console.in = &in;
    console.out = &out;
    console.screenIsTerminal = terminal;
    console.echoInput = echo;
    int code = RunPacetest(console, kFakeLibrary, Clock);
    output = out.str();
    return code;
  }

  int Count(const std::string& name) const {
    int n = 0;
    // rfind from position 0 tests for a prefix; the comparison adds 1 for a match and 0 otherwise.
    for (const std::string& call : fake.calls) n += call.rfind(name, 0) == 0;
    return n;
  }
  // True when either file is present, so a false result means that both are gone.
  bool ScratchFilesExist() const {
    return fs::exists(fake.dir / "key09876.$$$") || fs::exists(fake.dir / "dat09876.$$$");
  }

  std::string output;
};

// Ends just after the prompt for the choice, so a test appends the echoed answer itself. It
// assumes drive T with echo on.
const char* const kDialogue =
    "\nPACETEST for KEYBOX\n\n"
    "Enter your test drive (A,B...):? T\n"
    "\n  1 = test PutKey()\n  2 = test AddRecord()\n  3 = quit the test    >? ";

// The leading newline is the one printed once a choice has been accepted.
const char* const kOpening =
    "\nCREATING T:key09876.$$$\n"
    "CREATING T:dat09876.$$$\n"
    " OPENING T:key09876.$$$\n"
    " OPENING T:dat09876.$$$\n";

const char* const kClosing =
    "CLOSING T:key09876.$$$\n"
    "CLOSING T:dat09876.$$$\n"
    "DELETING T:key09876.$$$ and T:dat09876.$$$\n"
    "\ndone.\n";

TEST_F(PacetestDialogue, PutKeyRunPrintsTheWholeDialogueAndCleansUp) {
  EXPECT_EQ(Run("T\n1\n3\n"), kPaceDone);
  EXPECT_EQ(output, std::string(kDialogue) + "1\n" + kOpening +
                        "\nHow many keys to make? 3\n"
                        "\nPutKey() working 3 times took 0.25 secs\n\n" +
                        kClosing);
  // The log fixes the order of the run: the priming AddRecord comes before the first clock reading
  // and so is not timed, and the closing calls come after the second. The 7 and 9 are the key and
  // record lengths, and "K 0/d" fits well within them.
  const std::vector<std::string> calls = {
      "CreateKeyFile T:key09876.$$$ 7",
      "CreateDataFile T:dat09876.$$$ 9",
      "OpenKeyFile T:key09876.$$$ 0",
      "OpenDataFile T:dat09876.$$$ 0",
      "AddRecord 0 0 [K 0] [K 0/d]",
      "clock",
      "PutKey 0 0 [K 1]",
      "PutKey 0 0 [K 2]",
      "PutKey 0 0 [K 3]",
      "clock",
      "CloseKeyFile 0",
      "CloseDataFile 0",
  };
  EXPECT_EQ(fake.calls, calls);
  EXPECT_FALSE(ScratchFilesExist());
}

// The record is rebuilt from the new key for each call: "K 1" goes with "K 1/d", "K 2" with "K
// 2/d".
TEST_F(PacetestDialogue, AddRecordRunBuildsARecordFromEachKey) {
  EXPECT_EQ(Run("T\n2\n2\n"), kPaceDone);
  EXPECT_EQ(output, std::string(kDialogue) + "2\n" + kOpening +
                        "\nHow many keys+records to make? 2\n"
                        "\nAddRecord() working 2 times took 0.25 secs\n\n" +
                        kClosing);
  const std::vector<std::string> calls = {
      "CreateKeyFile T:key09876.$$$ 7",
      "CreateDataFile T:dat09876.$$$ 9",
      "OpenKeyFile T:key09876.$$$ 0",
      "OpenDataFile T:dat09876.$$$ 0",
      "AddRecord 0 0 [K 0] [K 0/d]",
      "clock",
      "AddRecord 0 0 [K 1] [K 1/d]",
      "AddRecord 0 0 [K 2] [K 2/d]",
      "clock",
      "CloseKeyFile 0",
      "CloseDataFile 0",
  };
  EXPECT_EQ(fake.calls, calls);
  EXPECT_FALSE(ScratchFilesExist());
}

TEST_F(PacetestDialogue, LargestCountMakesFiveDigitKeys) {
  EXPECT_EQ(Run("T\n1\n99999\n"), kPaceDone);
  EXPECT_EQ(Count("PutKey"), 99999);
  // The last PutKey is followed by clock, CloseKeyFile and CloseDataFile, which puts it fourth
  // from the end. Its key has 7 characters, the full key length.
  EXPECT_EQ(fake.calls[fake.calls.size() - 4], "PutKey 0 0 [K 99999]");
  EXPECT_NE(output.find("PutKey() working 99999 times took"), std::string::npos);
}

TEST_F(PacetestDialogue, ChoiceThreeTouchesNothing) {
  EXPECT_EQ(Run("T\n3\n"), kPaceDone);
  // The first newline belongs to the echoed answer, the second is printed after the choice has
  // been accepted.
  EXPECT_EQ(output, std::string(kDialogue) + "3\n\n");
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(fs::is_empty(fake.dir));
}

TEST_F(PacetestDialogue, TerminalActionsOnlyOnATerminal) {
  EXPECT_EQ(Run("T\n3\n", /*terminal=*/true), kPaceDone);
  // The screen is cleared before the title, and the cursor moves to row 24 as the very last
  // output.
  EXPECT_EQ(output, std::string("\x1b[2J\x1b[H") + kDialogue + "3\n\n\x1b[24;1H");
  EXPECT_EQ(Run("T\n3\n", /*terminal=*/false), kPaceDone);
  EXPECT_EQ(output.find('\x1b'), std::string::npos);
}

TEST_F(PacetestDialogue, WithoutEchoTheAnswersAreNotPrinted) {
  EXPECT_EQ(Run("T\n3\n", false, /*echo=*/false), kPaceDone);
  // The newline after each answer is missing too, since a terminal would have supplied it with the
  // typed line.
  EXPECT_EQ(output,
            "\nPACETEST for KEYBOX\n\nEnter your test drive (A,B...):? "
            "\n  1 = test PutKey()\n  2 = test AddRecord()\n  3 = quit the test    >? \n");
}

TEST_F(PacetestDialogue, OtherChoicesRepeatTheWholeDialogue) {
  struct Case {
    const char* choice;
    bool accepted;
  };
  // An accepted value is one that rounds to 3: 2.6 and 3.4 do, while 3.5 goes to 4 and repeats the
  // dialogue. Text after the number is ignored, so "3xyz" is a 3.
  const Case cases[] = {
      {"4", false},     {"x", false},    {"", false},    {"0", false},
      {"-1", false},    {"3.5", false},  // a tie goes to the even integer: 4
      {"0.5", false},                    // 0
      {"40000", false}, {"1e30", false}, {"3", true},    {" 3", true},
      {"3.4", true},    {"2.6", true},   {"3xyz", true},
  };
  for (const Case& c : cases) {
    // Resetting fake is enough here, as no row gets as far as creating a file.
    fake = Fake{};
    fake.dir = fs::temp_directory_path() / ("pacetest_dialogue_" + std::to_string(getpid()));
    // A rejected choice shows the title and the drive prompt again, so the
    // second round's choice 3 quits.
    EXPECT_EQ(Run(std::string("T\n") + c.choice + "\nT\n3\n"), kPaceDone) << c.choice;
    std::size_t titles = 0;
    // Searching again from at + 1 steps past the title just found; from at itself the loop would
    // not end.
    for (std::size_t at = output.find("PACETEST for KEYBOX"); at != std::string::npos;
         at = output.find("PACETEST for KEYBOX", at + 1)) {
      ++titles;
    }
    // An accepted choice quits in the first round and leaves the second pair of answers unread.
    EXPECT_EQ(titles, c.accepted ? 1u : 2u) << c.choice;
    EXPECT_TRUE(fake.calls.empty()) << c.choice;
  }
}

TEST_F(PacetestDialogue, ChoiceTwoPointFiveIsTwo) {
  // 2.5 rounds to 2 (ties to even), so it selects the AddRecord test.
  EXPECT_EQ(Run("T\n2.5\n1\n"), kPaceDone);
  // One priming call and one timed call for the count of 1. Had 2.5 become 3, the program would
  // have quit without any call.
  EXPECT_EQ(Count("AddRecord"), 2);
}

TEST_F(PacetestDialogue, CountsConvertWithTiesToEvenAndReportAsTyped) {
  struct Case {
    const char* count;
    int calls;
    const char* report;
  };
  // The number of calls comes from the rounded count, with negative values raised to 0, but the
  // report shows the count before rounding. So 3.5 makes 4 calls and is reported as 3.5, and -5
  // makes none and is reported as -5.
  const Case cases[] = {
      {"0", 0, " 0 times took"},        {"-5", 0, "-5 times took"},
      {"abc", 0, " 0 times took"},      {"2.5", 2, " 2.5 times took"},
      {"3.5", 4, " 3.5 times took"},    {"0.5", 0, " 0.5 times took"},
      {"1.4", 1, " 1.4 times took"},    {"1.6", 2, " 1.6 times took"},
      {"  7 keys", 7, " 7 times took"}, {"-1e30", 0, "-1E+30 times took"},
      {"1e1", 10, " 10 times took"},
  };
  for (const Case& c : cases) {
    // The framework runs SetUp once per test, so it is called again to give each row an empty log
    // and directory.
    SetUp();
    EXPECT_EQ(Run(std::string("T\n1\n") + c.count + "\n"), kPaceDone) << c.count;
    EXPECT_EQ(Count("PutKey"), c.calls) << c.count;
    // No blank is written between the two parts, because the report starts with the sign position:
    // " 0" or "-5".
    EXPECT_NE(output.find(std::string("PutKey() working") + c.report), std::string::npos)
        << c.count << "\n"
        << output;
    // The clock is read before and after the loop even when the loop makes no call.
    EXPECT_EQ(Count("clock"), 2) << c.count;
    EXPECT_FALSE(ScratchFilesExist()) << c.count;
  }
}

TEST_F(PacetestDialogue, CountsBeyondTheKeyRangeAreAskedAgain) {
  // 99999.5 is refused because the tie goes to the even 100000. 1e99 does not fit single
  // precision, becomes infinity and fails the same comparison with the limit.
  for (const char* tooMany : {"100000", "99999.5", "1e30", "1e99"}) {
    SetUp();
    EXPECT_EQ(Run(std::string("T\n2\n") + tooMany + "\n2\n"), kPaceDone) << tooMany;
    EXPECT_NE(output.find(std::string("How many keys+records to make? ") + tooMany +
                          "\n  too many keys: at most 99999 stay unique in 7 bytes\n"
                          "How many keys+records to make? 2\n"),
              std::string::npos)
        << output;
    // The priming call and two timed ones. The refused count makes none, as priming waits for an
    // accepted count.
    EXPECT_EQ(Count("AddRecord"), 3) << tooMany;
    EXPECT_NE(output.find("AddRecord() working 2 times took"), std::string::npos);
    EXPECT_FALSE(ScratchFilesExist());
  }
}

TEST_F(PacetestDialogue, EndOfInputEndsCleanlyAtEveryPrompt) {
  // At the drive and choice prompts nothing exists yet.
  for (const char* input : {"", "T\n", "T\n4\n"}) {
    // This also empties fake.dir, which does no harm because these runs make no files. The second
    // loop calls SetUp, which sets it again.
    fake = Fake{};
    EXPECT_EQ(Run(input), kPaceDone) << input;
    EXPECT_TRUE(fake.calls.empty()) << input;
  }
  // At the count prompt the scratch files are closed and removed.
  for (const char* input : {"T\n1\n", "T\n2\n100000\n"}) {
    SetUp();
    EXPECT_EQ(Run(input), kPaceDone) << input;
    // The input ended at the count prompt, before the priming call.
    EXPECT_EQ(Count("AddRecord"), 0) << input;
    EXPECT_EQ(Count("CloseKeyFile"), 1) << input;
    EXPECT_EQ(Count("CloseDataFile"), 1) << input;
    EXPECT_FALSE(ScratchFilesExist()) << input;
    // At the end of the input the prompt is finished with a newline, so the closing messages start
    // on a line of their own.
    EXPECT_NE(output.find("make? \nCLOSING T:key09876.$$$\n"), std::string::npos) << output;
    EXPECT_EQ(output.substr(output.size() - 7), "\ndone.\n");
  }
}

TEST_F(PacetestDialogue, ALastLineWithoutNewlineStillCounts) {
  // getline still delivers the final "1" when the input ends in place of a newline; it fails only
  // when there is nothing left to read.
  EXPECT_EQ(Run("T\n1\n1"), kPaceDone);
  EXPECT_EQ(Count("PutKey"), 1);
}

TEST_F(PacetestDialogue, CarriageReturnsAreNotPartOfTheAnswer) {
  EXPECT_EQ(Run("T\r\n1\r\n1\r\n"), kPaceDone);
  // A carriage return left on the drive answer would end up inside the file name. The numeric
  // answers would survive it, since parsing stops there anyway.
  EXPECT_EQ(fake.calls[0], "CreateKeyFile T:key09876.$$$ 7");
  EXPECT_FALSE(ScratchFilesExist());
}

TEST_F(PacetestDialogue, AFailedCallStopsAtOnceAndLeavesTheFiles) {
  struct Case {
    const char* call;
    int at;
    std::int16_t status;
    const char* input;
    const char* tail;  // how the output ends
    bool filesLeft;
  };
  // The text before the status follows the step that failed: the two key file steps, open and
  // close, print "stat" without a colon, and AddRecord and PutKey print the number alone.
  // AddRecord at 1 is the priming call, so its row ends before the "working" line; at 2 it is the
  // first timed call. Files are left in all rows but the first, where the failed creation made
  // none.
  const Case cases[] = {
      {"CreateKeyFile", 1, 230, "T\n1\n5\n", "\nCREATING T:key09876.$$$  stat: 230 \n", false},
      {"CreateDataFile", 1, 205, "T\n1\n5\n", "\nCREATING T:dat09876.$$$  stat: 205 \n", true},
      {"OpenKeyFile", 1, 231, "T\n1\n5\n", "\n OPENING T:key09876.$$$  stat 231 \n", true},
      {"OpenDataFile", 1, 228, "T\n2\n5\n", "\n OPENING T:dat09876.$$$  stat: 228 \n", true},
      {"AddRecord", 1, 205, "T\n1\n5\n", "\nHow many keys to make? 5\n 205 \n", true},
      {"AddRecord", 1, 211, "T\n2\n5\n", "\nHow many keys+records to make? 5\n 211 \n", true},
      {"PutKey", 3, 201, "T\n1\n5\n", "\n\nPutKey() working 201 \n", true},
      {"AddRecord", 2, 210, "T\n2\n5\n", "\n\nAddRecord() working 210 \n", true},
      {"CloseKeyFile", 1, 212, "T\n1\n5\n", "secs\n\nCLOSING T:key09876.$$$  stat 212 \n", true},
      {"CloseDataFile", 1, 212, "T\n1\n5\n",
       "\nCLOSING T:key09876.$$$\nCLOSING T:dat09876.$$$  stat: 212 \n", true},
  };
  for (const Case& c : cases) {
    // Must come before the three assignments below, because it replaces the whole fake.
    SetUp();
    fake.failCall = c.call;
    fake.failAt = c.at;
    fake.failStatus = c.status;
    EXPECT_EQ(Run(c.input), kPaceHalted) << c.call;
    const std::string tail = c.tail;
    // Without this check a shorter output would make the subtraction wrap around and substr throw,
    // ending the test without a useful message.
    ASSERT_GE(output.size(), tail.size()) << c.call;
    EXPECT_EQ(output.substr(output.size() - tail.size()), tail) << c.call << "\n" << output;
    EXPECT_EQ(fake.calls.back().rfind(c.call, 0), 0u) << c.call;  // nothing after the failure
    EXPECT_EQ(ScratchFilesExist(), c.filesLeft) << c.call;
  }
}

TEST_F(PacetestDialogue, ElapsedTimeIsTheClockDifferenceAroundTheLoop) {
  fake.now = 86399.99;  // a wall clock would pass midnight here; a steady one does not care
  fake.tick = 0.000123;
  // The printed value must be exact to 7 digits. Doubles near 86400 lie about 1.5e-11 apart, so
  // the rounding error in the difference is too small to change the seventh digit of 0.000123.
  EXPECT_EQ(Run("T\n1\n4\n"), kPaceDone);
  EXPECT_NE(output.find("PutKey() working 4 times took 0.000123 secs"), std::string::npos)
      << output;
}

TEST(SteadySeconds, NeverGoesBackAndResolvesMicroseconds) {
  double first = SteadySeconds();
  double previous = first;
  // Starts above the 1e-6 wanted, so the test passes only if a small enough step was really
  // observed. The loop ends as soon as one is found.
  double smallestStep = 1;
  for (int i = 0; i < 100000 && smallestStep > 1e-6; ++i) {
    double now = SteadySeconds();
    ASSERT_GE(now, previous);
    // Equal readings are skipped; counting them as a step of 0 would meet the limit without
    // showing any resolution.
    if (now > previous && now - previous < smallestStep) smallestStep = now - previous;
    previous = now;
  }
  EXPECT_LE(smallestStep, 1e-6);
}

}  // namespace
}  // namespace pacetest
