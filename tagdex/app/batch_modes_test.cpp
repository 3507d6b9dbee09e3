// SPDX-License-Identifier: MIT
#include "batch_modes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch_testing.h"
#include "session_testing.h"

namespace tagdex {
namespace {

// The entries of `dir` other than the side files the library keeps beside
// an opened file ("<file>-lock", which stays after the close, and
// "<file>-journal").
int EntriesBesidesSideFiles(const std::string& dir) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const auto endsWith = [&](std::string_view suffix) {
      return name.size() >= suffix.size() &&
             name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (!endsWith("-lock") && !endsWith("-journal")) ++count;
  }
  return count;
}

TEST(PrintMode, SendsWhatPrintLabelSendsForEachLabelInKeyOrder) {
  ScratchDir dir;
  std::string odd = LabelRecord({{0, "   INDENTED", "5  ", "1 2", "-1", "12"},
                                 {2, "AFTER A BLANK LINE", " 3", "4", "8", "7.5"}});
  MakeLabels("labels",
             {{PaddedKey("SMITH"), LabelRecord({{0, "JOHN SMITH", "5", "4", "1", "12"},
                                                {1, "1 HIGH STREET", "0", "6", "2", "24"}})},
              {PaddedKey("ODD"), odd},
              {PaddedKey("BIG"), LabelRecord({{3, "TEXT", "0", "0", "0", "300"}})},
              {PaddedKey("EMPTY"), LabelRecord({})},
              {PaddedKey("ZED"), LabelRecord({{0, "LAST", "0", "2", "0", "12"}})}});
  // "Print label" after looking each label up, in key order.
  {
    Session s("interactive.prn");
    for (const char* key : {"big", "empty", "odd", "smith", "zed"}) {
      s.Keys({kAltE, kDown, kEnterKey}).Answer(key);
      s.Keys({kRight, kDown, kEnterKey, kEscKey});
    }
    s.Exit().Run("labels");
  }
  std::string interactive = ReadFileBytes("interactive.prn");
  ASSERT_NE(interactive.find("INDENTED"), std::string::npos);

  ModeRun r = RunMode({"--print", "labels"}, "batch.prn");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err,
            "tagdex: 'BIG': Label not printed: L3 LFpt 300 is not 0 to 255\n"
            "tagdex: printed 4 labels to batch.prn (1 refused)\n");
  EXPECT_EQ(ReadFileBytes("batch.prn"), interactive);

  // A range of keys, bounds made as the Edit menu makes keys.
  r = RunMode({"--print", "labels", "--from", "c", "--to", "smith"}, "range.prn");
  EXPECT_EQ(r.rc, 0) << r.err;
  std::string range = ReadFileBytes("range.prn");
  // BIG is before C and ZED after SMITH; EMPTY prints nothing.
  EXPECT_EQ(range + "\x1b\x10\x1b\x41\x0c\x1b\x32LAST\r\n", interactive);
}

TEST(PrintMode, PrinterFailureStopsWithExit2) {
  ScratchDir dir;
  MakeLabels("labels", {{PaddedKey("A"), LabelRecord({{0, "A", "0", "0", "0", "12"}})}});
  ModeRun r = RunMode({"--print", "labels"}, "no/such/dir/out.prn");
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("Printer not ready"), std::string::npos) << r.err;
}

// --pitch: every label starts one pitch below the one before; the printer
// gets line feeds for what the label's lines leave of the pitch, to the
// nearest point of the pitches so far, so that labels never drift.
TEST(PrintMode, PitchFeedsEachLabelToTheNextOne) {
  ScratchDir dir;
  // Three lines six to the inch (36 points), one empty label, one line.
  std::string three = LabelRecord({{0, "ONE", "0", "0", "0", "12"},
                                   {1, "TWO", "0", "0", "0", "12"},
                                   {3, "FOUR", "0", "0", "0", "12"}});
  MakeLabels("labels", {{PaddedKey("A"), three},
                        {PaddedKey("B"), LabelRecord({})},
                        {PaddedKey("C"), LabelRecord({{0, "C", "0", "0", "0", "24"}})}});
  const auto feed = [](int n) { return std::string("\x1b\x41") + char(n) + "\x1b\x32\r\n"; };
  const auto line = [](const std::string& text, int lf) {
    return std::string("\x1b\x41") + char(lf) + "\x1b\x32" + text + "\r\n";
  };
  const std::string a = line("ONE", 12) + line("TWO", 12) + line("FOUR", 12);
  struct Case {
    const char* pitch;
    std::string bytes;
  };
  for (const Case& c : {
           // 72 points: 36 left after A, all of it after the empty B, 48 after C.
           Case{"1", a + feed(36) + feed(72) + line("C", 24) + feed(48)},
           // 71.28 points: labels start at 0, 71, 143 and 214.
           Case{"0.99", a + feed(35) + feed(72) + line("C", 24) + feed(47)},
           // 720 points: more than one line feed can move.
           Case{"10", a + feed(255) + feed(255) + feed(174) + feed(255) + feed(255) + feed(210) +
                          line("C", 24) + feed(255) + feed(255) + feed(186)},
       }) {
    SCOPED_TRACE(c.pitch);
    std::filesystem::remove("out.prn");
    ModeRun r = RunMode({"--print", "labels", "--pitch", c.pitch});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(ReadFileBytes("out.prn"), c.bytes);
  }
  // A label whose lines feed more than the pitch cannot be put back: it is
  // refused, and the next label takes its place.
  std::filesystem::remove("out.prn");
  ModeRun r = RunMode({"--print", "labels", "--pitch", "0.4"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err,
            "tagdex: 'A': Label not printed: its lines feed 0.50 in, more than the pitch of "
            "0.40 in\n"
            "tagdex: printed 2 labels to out.prn (1 refused)\n");
  EXPECT_EQ(ReadFileBytes("out.prn"), feed(29) + line("C", 24) + feed(5));
  for (const char* bad : {"0", "-1", "x", "11.5", ""}) {
    r = RunMode({"--print", "labels", "--pitch", bad});
    EXPECT_EQ(r.rc, 2) << bad;
    EXPECT_NE(r.err.find("--pitch is the inches"), std::string::npos) << r.err;
  }
}

// Lines with LFpt 0 between two printed lines print on top of each other
// (the Edit menu's default settings): both modes name the key and lines.
TEST(BatchModes, LabelsWhoseLinesOverprintAreReported) {
  ScratchDir dir;
  MakeLabels("labels", {{PaddedKey("DEFAULTS"), LabelRecord({{0, "JOHN", "0", "0", "0", "0"},
                                                             {1, "STREET", "0", "0", "0", "0"},
                                                             {3, "TOWN", "0", "0", "0", "0"}})},
                        // The last line's LFpt moves the paper after the label only.
                        {PaddedKey("FINE"), LabelRecord({{0, "A", "0", "0", "0", "12"},
                                                         {1, "B", "0", "0", "0", "0"}})},
                        // A blank line between does not move the paper either.
                        {PaddedKey("GAP"), LabelRecord({{0, "A", "0", "0", "0", "0"},
                                                        {1, "", "0", "0", "0", "12"},
                                                        {2, "C", "0", "0", "0", "12"}})}});
  const std::string reports =
      "tagdex: 'DEFAULTS': L1 prints over L0, L3 over L1 (LFpt 0)\n"
      "tagdex: 'GAP': L2 prints over L0 (LFpt 0)\n";
  ModeRun r = RunMode({"--print", "labels"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, reports + "tagdex: printed 3 labels to out.prn (0 refused, 2 overprinting)\n");
  r = RunMode({"--pdf", "labels", "out.pdf", "--sheet", "a4-3x7"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, reports +
                       "tagdex: drew 3 labels on 1 page of a4-3x7 in out.pdf (0 refused, 0 cut, 2 "
                       "overprinting)\n");
}

// --from after --to selects nothing: a usage error, with nothing printed.
TEST(PrintMode, FromAfterToIsAUsageError) {
  ScratchDir dir;
  MakeLabels("labels", {{PaddedKey("A"), LabelRecord({{0, "A", "0", "0", "0", "12"}})}});
  ModeRun r = RunMode({"--print", "labels", "--from", "zed", "--to", "adams"});
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.err,
            "tagdex: --from 'zed' comes after --to 'adams' in key order: no label between\n"
            "Try 'tagdex --help'.\n");
  EXPECT_FALSE(std::filesystem::exists("out.prn"));
  // One key for both bounds is a range of one.
  r = RunMode({"--print", "labels", "--from", "a", "--to", "A"});
  EXPECT_EQ(r.rc, 0) << r.err;
}

// The modes find the label files as the interactive start does: in a
// lower-case directory, an existing labels.dat or LABELS.DAT (and .ind) is
// the file both open, whatever the case of the name given.
TEST(BatchModes, FindTheFilesAsTheInteractiveStartDoes) {
  struct Case {
    const char* dat;
    const char* ind;
  };
  for (const Case& c :
       {Case{"sub/labels.dat", "sub/labels.ind"}, Case{"sub/LABELS.DAT", "sub/LABELS.IND"},
        Case{"sub/Labels.dat", "sub/LABELS.IND"}}) {
    SCOPED_TRACE(c.dat);
    ScratchDir dir;
    std::filesystem::create_directory("sub");
    ASSERT_EQ(keybox::CreateDataFile(c.dat, 720), keybox::kOk);
    ASSERT_EQ(keybox::CreateKeyFile(c.ind, 24), keybox::kOk);
    ASSERT_EQ(keybox::OpenDataFile(c.dat, 0), keybox::kOk);
    ASSERT_EQ(keybox::OpenKeyFile(c.ind, 0), keybox::kOk);
    std::string key = PaddedKey("SMITH");
    std::string record = LabelRecord({{0, "JOHN SMITH", "0", "0", "0", "12"}});
    ASSERT_EQ(keybox::AddRecord(0, 0, key, record), keybox::kOk);
    keybox::CloseKeyFile(0);
    keybox::CloseDataFile(0);

    std::string dat, ind;
    LabelFileNames("sub/labels", dat, ind);
    EXPECT_EQ(dat, c.dat);
    EXPECT_EQ(ind, c.ind);
    Session s;
    s.Exit().Run("sub/labels");
    EXPECT_EQ(s.app.dataFileName, c.dat);
    EXPECT_EQ(s.app.indexFileName, c.ind);
    for (const char* name : {"sub/labels", "SUB/LABELS"}) {
      ModeRun r = RunMode({"--export", name});
      EXPECT_EQ(r.rc, 0) << name << ": " << r.err;
      EXPECT_NE(r.out.find("SMITH,JOHN SMITH"), std::string::npos) << name << ": " << r.out;
    }
    EXPECT_EQ(EntriesBesidesSideFiles("sub"), 2);
  }
}

// The modes that only read leave both files as they were, every byte and
// the modification time, though the files' headers hold what the last
// writer's handle left there (its position), which a close of a handle
// opened for writing would replace.
TEST(BatchModes, ReadingModesLeaveTheFilesAsTheyWere) {
  ScratchDir dir;
  const auto stamp = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return std::make_pair(static_cast<long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--export", "labels"},
        std::vector<std::string>{"--print", "labels"},
        std::vector<std::string>{"--pdf", "labels", "out.pdf"}}) {
    SCOPED_TRACE(args[0]);
    for (const char* file : {"LABELS.DAT", "LABELS.IND"}) std::filesystem::remove(file);
    MakeLabels("labels",
               {{PaddedKey("SMITH"), LabelRecord({{0, "JOHN SMITH", "0", "0", "0", "12"}})},
                {PaddedKey("ADAMS"), LabelRecord({{0, "ZOE ADAMS", "0", "0", "0", "12"}})}});
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char* file : {"LABELS.DAT", "LABELS.IND"}) {
      ASSERT_EQ(utimensat(AT_FDCWD, file, past, 0), 0) << file;
    }
    const std::string dat = ReadFileBytes("LABELS.DAT"), ind = ReadFileBytes("LABELS.IND");
    const auto datTime = stamp("LABELS.DAT"), indTime = stamp("LABELS.IND");
    const ModeRun r = RunMode(args);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(ReadFileBytes("LABELS.DAT"), dat);
    EXPECT_EQ(ReadFileBytes("LABELS.IND"), ind);
    EXPECT_EQ(stamp("LABELS.DAT"), datTime);
    EXPECT_EQ(stamp("LABELS.IND"), indTime);
  }
}

#ifdef TAGDEX_PATH
// The program itself: the modes run without a terminal, before the
// interactive start, and --help lists them.
TEST(BatchModes, ProgramDispatchesToThemWithoutATerminal) {
  ScratchDir dir;
  MakeLabels("labels", {{PaddedKey("A"), LabelRecord({{0, "A", "0", "0", "0", "12"}})}});
  const std::string run = std::string(TAGDEX_PATH);
  const auto output = [](const std::string& command) {
    std::string out;
    std::FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    for (size_t n; p != nullptr && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (p != nullptr) pclose(p);
    return out;
  };
  EXPECT_NE(output(run + " --help").find("  --pdf NAME OUT.pdf"), std::string::npos);
  EXPECT_EQ(output(run + " --export labels >out.csv 2>err.txt </dev/null; echo rc=$?; cat err.txt"),
            "rc=0\ntagdex: exported 1 label from LABELS.DAT to standard output\n");
  EXPECT_EQ(ReadFileBytes("out.csv").substr(0, 4), "key,");
  EXPECT_EQ(output(run + " --export missing 2>/dev/null </dev/null; echo rc=$?"), "rc=2\n");
  // An option the program lacks is a usage error, not a file name to open.
  for (const char* option : {"--bogus", "-x"}) {
    EXPECT_EQ(output(run + " " + option + " 2>&1 </dev/null; echo rc=$?"),
              "tagdex: unknown option " + std::string(option) + "\nTry 'tagdex --help'.\nrc=2\n");
  }
  EXPECT_FALSE(std::filesystem::exists("--BOGUS.DAT"));
  EXPECT_FALSE(std::filesystem::exists("-X.DAT"));
  EXPECT_EQ(output(run + " --help").rfind("Usage: tagdex [NAME]\n", 0), 0u);
}
#endif

}  // namespace
}  // namespace tagdex
