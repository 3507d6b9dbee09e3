// SPDX-License-Identifier: MIT
// Runs the built tagdex in a real terminal: an 80x25 tmux pane, driven with
// real keys, read back as text; the printer is a file.
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "tmux_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace tagdex::testing;

#ifdef TAGDEX_PATH

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

struct Scratch {
  fs::path dir;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "tagdex_e2e_XXXXXX").string();
    dir = mkdtemp(tmpl.data());
  }
  ~Scratch() { fs::remove_all(dir); }
};

// Starts tagdex in a new 80x25 pane in `dir`; its pid goes to dir/pid.
// After it ends the pane shows "TAGDEX-EXIT=" and its exit status.
void Start(const TmuxPane& pane, const fs::path& dir) {
  const fs::path script = dir / "run.sh";
  {
    std::ofstream out(script);
    out << "cd '" << dir.string() << "'\n"
        << "sh -c 'echo $$ > pid; exec env LANG=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 "
        << "TAGDEX_PRINTER=\"" << (dir / "printer.out").string() << "\" " << TAGDEX_PATH << "'\n"
        << "echo TAGDEX-EXIT=$?\n"
        << "sleep 60\n";
  }
  ASSERT_EQ(pane.Run("new-session -d -s tdx -x 80 -y 25 'sh " + script.string() + "'"), 0);
  ASSERT_TRUE(pane.WaitForText("Mail Label Generator")) << pane.Capture();
}

// Creates LABELS.DAT and LABELS.IND through the File menu and adds the JOHN
// SMITH label through the Edit menu; leaves the Edit menu open.
void CreateFilesAndAddLabel(const TmuxPane& pane) {
  pane.Keys("M-f");
  ASSERT_TRUE(pane.WaitForText(" Select data file")) << pane.Capture();
  pane.Keys("Down Enter");
  ASSERT_TRUE(pane.WaitForText("Data file:")) << pane.Capture();
  pane.Type("labels.dat");
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitForText("'LABELS.DAT' does not exists.  Create (y/n)?")) << pane.Capture();
  pane.Keys("y Enter");
  ASSERT_TRUE(pane.WaitForGone("Create (y/n)?")) << pane.Capture();
  pane.Keys("Down Enter");
  ASSERT_TRUE(pane.WaitForText("Index file:")) << pane.Capture();
  pane.Type("labels.ind");
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitForText("'LABELS.IND' does not exists.  Create (y/n)?")) << pane.Capture();
  pane.Keys("y Enter");
  ASSERT_TRUE(pane.WaitForGone("Create (y/n)?")) << pane.Capture();
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitForGone(" Select data file")) << pane.Capture();

  pane.Keys("M-e");
  ASSERT_TRUE(pane.WaitForText(" Add key/record")) << pane.Capture();
  pane.Keys("Down Down Enter");
  ASSERT_TRUE(pane.WaitForText("key:")) << pane.Capture();
  pane.Type("smith");
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitForText("Pitch")) << pane.Capture();  // the form editor's hint line
  pane.Type("JOHN SMITH");
  pane.Keys("Enter 5 Enter 4 Enter 1 Enter 1 2 Enter");
  ASSERT_TRUE(pane.WaitForText("  0.167")) << pane.Capture();
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitForText("Added 'SMITH'")) << pane.Capture();
}

// The label as the library finds it in the files.
void ExpectLabelInFiles(const fs::path& dir) {
  EXPECT_EQ(fs::file_size(dir / "LABELS.DAT"), 752u);
  ASSERT_EQ(keybox::OpenDataFile((dir / "LABELS.DAT").string(), 0), 0);
  ASSERT_EQ(keybox::OpenKeyFile((dir / "LABELS.IND").string(), 0), 0);
  std::int16_t length = 0, number = 0;
  std::int32_t count = 0;
  keybox::DataFileInfo(0, length, count, number);
  EXPECT_EQ(count, 1);
  keybox::KeyFileInfo(0, length, count, number);
  EXPECT_EQ(count, 1);
  std::string key = "SMITH", record;
  EXPECT_EQ(keybox::GetEqual(0, 0, key, record), 0);
  EXPECT_EQ(record.substr(0, 10), "JOHN SMITH");
  EXPECT_EQ(record.substr(60, 12), "  5  4  1 12");
  keybox::CloseDataFile(0);
  keybox::CloseKeyFile(0);
}

TEST(TagdexCommandLine, HelpVersionAndNoTerminal) {
  const std::string run = std::string("ASAN_OPTIONS=detect_leaks=0 ") + TAGDEX_PATH;
  std::string help = Output(run + " --help; echo rc=$?");
  EXPECT_EQ(help.rfind("Usage: tagdex [NAME]\n", 0), 0u) << help;
  EXPECT_NE(help.find("TAGDEX_PRINTER"), std::string::npos);
  EXPECT_TRUE(help.ends_with("rc=0\n")) << help;
  EXPECT_EQ(Output(run + " --version; echo rc=$?"), "tagdex 4.20 (KEYBOX 4.20)\nrc=0\n");
  EXPECT_EQ(Output(run + " labels </dev/null 2>&1; echo rc=$?"),
            "tagdex: needs a terminal\nrc=1\n");
}

TEST(TagdexInTerminal, CreateAddPrintExit) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Scratch s;
  TmuxPane pane("tagdex-e2e-" + std::to_string(getpid()), "tdx");
  Start(pane, s.dir);
  const std::string idle = pane.Capture();
  EXPECT_EQ(Line(idle, 1).substr(0, 26), "  File    Edit     Print  ");
  EXPECT_EQ(Line(idle, 25),
            "            use <Alt><first letter>    TAGDEX  Mail Label Generator             ");

  CreateFilesAndAddLabel(pane);
  const std::string added = pane.Capture();
  EXPECT_EQ(Line(added, 10), "L0:JOHN SMITH" + std::string(50, ' ') + "   5   4   1  12 ");
  EXPECT_NE(Line(added, 1).find("Inches:  0.167"), std::string::npos) << added;

  pane.Keys("Right");  // the ring: from Edit to Print
  ASSERT_TRUE(pane.WaitForText(" Print label")) << pane.Capture();
  pane.Keys("Down Enter");
  const fs::path printer = s.dir / "printer.out";
  for (int i = 0; i < 200 && ReadAll(printer).size() < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(ReadAll(printer), Bytes({27, 16, 32, 32, 32, 32, 32, 15, 27, 69, 27, 65, 12, 27, 50}) +
                                  "JOHN SMITH" + Bytes({18, 27, 70, 13, 10}));

  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitForGone(" Print label")) << pane.Capture();
  pane.Keys("M-f");
  ASSERT_TRUE(pane.WaitForText(" Exit to DOS")) << pane.Capture();
  pane.Keys("Up Enter");
  ASSERT_TRUE(pane.WaitForText("TAGDEX-EXIT=0")) << pane.Capture();
  // The screen stays; the shell goes on from row 24, so the pane has
  // scrolled by one row when the shell's next line follows.
  const std::string after = pane.Capture();
  EXPECT_NE(after.find("L0:JOHN SMITH"), std::string::npos) << after;
  EXPECT_EQ(Line(after, 24).substr(0, 13), "TAGDEX-EXIT=0") << after;
  ExpectLabelInFiles(s.dir);
}

// Esc and a letter typed a moment later open the menu as Alt and the letter
// do; letters of code page 437 typed on a UTF-8 terminal are stored as their
// code page bytes.
TEST(TagdexInTerminal, EscLetterAndCodePageLetters) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Scratch s;
  TmuxPane pane("tagdex-e2e-esc-" + std::to_string(getpid()), "tdx");
  Start(pane, s.dir);
  pane.Keys("Escape");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  pane.Keys("f");
  ASSERT_TRUE(pane.WaitForText(" Select data file")) << pane.Capture();
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitForGone(" Select data file")) << pane.Capture();

  CreateFilesAndAddLabel(pane);
  if (HasFatalFailure()) return;
  pane.Keys("Enter");  // Add key/record again
  ASSERT_TRUE(pane.WaitForText("key:")) << pane.Capture();
  pane.Type("m\xc3\xbcller");
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitForText("Pitch")) << pane.Capture();
  pane.Type("Jos\xc3\xa9 M\xc3\xbcller \xe2\x82\xac");  // the euro sign is not in the page
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitForText("Added 'M\xc3\xbcLLER'")) << pane.Capture();
  EXPECT_NE(pane.Capture().find("L0:Jos\xc3\xa9 M\xc3\xbcller "), std::string::npos)
      << pane.Capture();
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitForGone(" Add key/record")) << pane.Capture();
  pane.Keys("M-f");
  ASSERT_TRUE(pane.WaitForText(" Exit to DOS")) << pane.Capture();
  pane.Keys("Up Enter");
  ASSERT_TRUE(pane.WaitForText("TAGDEX-EXIT=0")) << pane.Capture();

  ASSERT_EQ(keybox::OpenDataFile((s.dir / "LABELS.DAT").string(), 0), 0);
  ASSERT_EQ(keybox::OpenKeyFile((s.dir / "LABELS.IND").string(), 0), 0);
  std::string key = "M\x81LLER", record;
  EXPECT_EQ(keybox::GetEqual(0, 0, key, record), 0);
  EXPECT_EQ(record.substr(0, 13), "Jos\x82 M\x81ller  ");
  keybox::CloseDataFile(0);
  keybox::CloseKeyFile(0);
}

// While the terminal is too small for the screen, its notice says keys are
// ignored, and they are: letters and Esc typed then change neither the
// label being edited nor the editing.
TEST(TagdexInTerminal, KeysTypedWhileTheTerminalIsTooSmallAreIgnored) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Scratch s;
  TmuxPane pane("tagdex-e2e-small-" + std::to_string(getpid()), "tdx");
  Start(pane, s.dir);
  CreateFilesAndAddLabel(pane);
  if (HasFatalFailure()) return;
  pane.Keys("Enter");  // Add key/record again
  ASSERT_TRUE(pane.WaitForText("key:")) << pane.Capture();
  pane.Type("adams");
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitForText("Pitch")) << pane.Capture();
  pane.Type("Zoe Adams");
  ASSERT_TRUE(pane.WaitForText("L0:Zoe Adams ")) << pane.Capture();

  ASSERT_EQ(pane.Run("resize-window -t tdx -x 60 -y 20"), 0);
  ASSERT_TRUE(pane.WaitForText("keys are ignored")) << pane.Capture();
  pane.Keys("Home");
  pane.Type("XY");
  pane.Keys("Escape");
  // The keys reach the program and are read while the notice is up.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_NE(pane.Capture().find("keys are ignored"), std::string::npos) << pane.Capture();

  ASSERT_EQ(pane.Run("resize-window -t tdx -x 80 -y 25"), 0);
  ASSERT_TRUE(pane.WaitForText("L0:Zoe Adams ")) << pane.Capture();
  const std::string back = pane.Capture();
  EXPECT_EQ(back.find("Added 'ADAMS'"), std::string::npos) << back;  // still editing
  pane.Type(" Jr");
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitForText("Added 'ADAMS'")) << pane.Capture();
  EXPECT_EQ(Line(pane.Capture(), 10).substr(0, 20), "L0:Zoe Adams Jr     ") << pane.Capture();
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitForGone(" Add key/record")) << pane.Capture();
  pane.Keys("M-f");
  ASSERT_TRUE(pane.WaitForText(" Exit to DOS")) << pane.Capture();
  pane.Keys("Up Enter");
  ASSERT_TRUE(pane.WaitForText("TAGDEX-EXIT=0")) << pane.Capture();

  ASSERT_EQ(keybox::OpenDataFile((s.dir / "LABELS.DAT").string(), 0), 0);
  ASSERT_EQ(keybox::OpenKeyFile((s.dir / "LABELS.IND").string(), 0), 0);
  std::string key = "ADAMS", record;
  EXPECT_EQ(keybox::GetEqual(0, 0, key, record), 0);
  EXPECT_EQ(record.substr(0, 16), "Zoe Adams Jr    ");
  keybox::CloseDataFile(0);
  keybox::CloseKeyFile(0);
}

TEST(TagdexInTerminal, SignalsCloseTheFiles) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* name;
    int sig;  // 0: the pane is closed, which hangs the terminal up
  };
  for (const Case& c : {Case{"term", SIGTERM}, Case{"int", SIGINT}, Case{"hangup", 0}}) {
    SCOPED_TRACE(c.name);
    Scratch s;
    TmuxPane pane("tagdex-e2e-" + std::string(c.name) + "-" + std::to_string(getpid()), "tdx");
    Start(pane, s.dir);
    CreateFilesAndAddLabel(pane);
    if (HasFatalFailure()) return;
    pid_t pid = static_cast<pid_t>(std::atol(ReadAll(s.dir / "pid").c_str()));
    ASSERT_GT(pid, 1);
    if (c.sig != 0) {
      ASSERT_EQ(kill(pid, c.sig), 0);
      ASSERT_TRUE(pane.WaitForText("TAGDEX-EXIT=" + std::to_string(128 + c.sig))) << pane.Capture();
    } else {
      pane.Kill();
      for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ASSERT_NE(kill(pid, 0), 0) << "tagdex still runs";
    }
    ExpectLabelInFiles(s.dir);
  }
}

#endif  // TAGDEX_PATH

}  // namespace
