// SPDX-License-Identifier: MIT
// Runs tagdex_demo in a real terminal: an 80x25 tmux pane, driven with real
// keys and read back as text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "tmux_testing.h"

namespace {

using namespace tagdex::testing;

bool TerminalFitsScreen(int cols, int rows) {
  return cols >= 80 && rows >= 25;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string TempPath(const char* what) {
  return "/tmp/tagdex-demo-" + std::string(what) + "-" + std::to_string(getpid());
}

// Starts the demo in a new 80x25 pane. After it ends the pane shows its exit
// status and the terminal modes it left ("MODES: icanon echo" when restored).
void StartDemo(const TmuxPane& tmux, const std::string& mark, int cols = 80, int rows = 25) {
  const std::string script = mark + ".sh";
  {
    std::ofstream out(script);
    // The shell survives a Ctrl+C so that it can report how the demo ended.
    out << "trap : INT\n";
    out << "env LANG=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 TAGDEX_DEMO_MARK=" << mark << " "
        << TAGDEX_DEMO_PATH << "\n"
        << "echo DEMO-EXIT=$?\n"
        << "echo MODES: $(stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e -icanon -e echo -e "
           "-echo)\n"
        << "sleep 60\n";
  }
  ASSERT_EQ(tmux.Run("new-session -d -s demo -x " + std::to_string(cols) + " -y " +
                     std::to_string(rows) + " 'sh " + script + "'"),
            0);
  ASSERT_TRUE(
      tmux.WaitForText(TerminalFitsScreen(cols, rows) ? "Mail Label Generator" : "make it larger"))
      << tmux.Capture();
}

TEST(DemoInTerminal, MenuOpensAndClosesWithRealKeys) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TmuxPane tmux("tagdex-demo-test-" + std::to_string(getpid()), "demo");
  const std::string mark = TempPath("menu");
  StartDemo(tmux, mark);

  const std::string idle = tmux.Capture();
  const std::string idleColours = tmux.Capture(true);
  EXPECT_EQ(Line(idle, 1).substr(0, 25), "  File    Edit     Print ");
  EXPECT_NE(Line(idle, 9).find("\u2500\u2500 Contents \u2500\u2500"), std::string::npos) << idle;
  EXPECT_EQ(Line(idle, 10).substr(0, 3), "L0:");
  EXPECT_NE(Line(idle, 25).find("use <Alt><first letter>    TAGDEX"), std::string::npos);

  tmux.Keys("M-f");
  ASSERT_TRUE(tmux.WaitForText(" Select data file")) << tmux.Capture();
  std::string open = tmux.Capture();
  const std::string openColours = tmux.Capture(true);
  EXPECT_EQ(Line(open, 2).substr(0, 20), "  Select data file  ");
  EXPECT_EQ(Line(open, 5).substr(0, 20), "  Exit to DOS       ");
  EXPECT_NE(Line(open, 1).find("Esc=back"), std::string::npos);
  EXPECT_EQ(Line(open, 9), Line(idle, 9));

  // Moving the highlight and closing brings back the screen exactly.
  tmux.Keys("Down Down Up");
  // Only the colours change: the highlight is on the first item.
  for (int i = 0; i < 200 && tmux.Capture(true) == openColours; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto escSent = std::chrono::steady_clock::now();
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitFor([&](const std::string& s) { return s == idle; })) << tmux.Capture();
  // A lone Esc counts after tens of milliseconds, not a second.
  EXPECT_LT(std::chrono::steady_clock::now() - escSent, std::chrono::milliseconds(700));
  EXPECT_EQ(tmux.Capture(true), idleColours);

  // Right from the Print menu opens the File menu (the ring); Esc closes.
  tmux.Keys("M-p");
  ASSERT_TRUE(tmux.WaitForText(" Edit printer codes ")) << tmux.Capture();
  tmux.Keys("Right");
  ASSERT_TRUE(tmux.WaitForText(" Select index file ")) << tmux.Capture();
  EXPECT_EQ(tmux.Capture().find("Edit printer codes"), std::string::npos);
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitFor([&](const std::string& s) { return s == idle; })) << tmux.Capture();

  tmux.Keys("M-f Up Enter");
  ASSERT_TRUE(tmux.WaitForText("DEMO-EXIT=0")) << tmux.Capture();
  // The last screen stays and the shell goes on from row 24: there it
  // reports the exit, and the next line scrolls the pane by one row.
  ASSERT_TRUE(tmux.WaitForText("MODES:")) << tmux.Capture();
  std::string after = tmux.Capture();
  auto trimmed = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
  EXPECT_EQ(trimmed(Line(after, 8)), trimmed(Line(idle, 9)));
  EXPECT_EQ(trimmed(Line(after, 9)), trimmed(Line(idle, 10)));
  EXPECT_EQ(trimmed(Line(after, 23)), "DEMO-EXIT=0");
  EXPECT_TRUE(tmux.WaitForText("MODES: icanon echo")) << tmux.Capture();
  EXPECT_EQ(ReadFile(mark).find("hook"), std::string::npos);  // no signal, no hook
  std::remove(mark.c_str());
  std::remove((mark + ".sh").c_str());
}

TEST(DemoInTerminal, SignalsRunTheHookAndRestoreTheTerminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* name;
    int sig;  // sent with kill(), or 0 for keys
    const char* keys;
  };
  const Case cases[] = {{"term", SIGTERM, ""}, {"hup", SIGHUP, ""}, {"int", 0, "C-c"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxPane tmux("tagdex-demo-sig-" + std::string(c.name) + "-" + std::to_string(getpid()),
                  "demo");
    const std::string mark = TempPath(c.name);
    StartDemo(tmux, mark);
    tmux.Keys("M-e Down");  // in the middle of a menu
    ASSERT_TRUE(tmux.WaitForText(" Select key ")) << tmux.Capture();
    long pid = std::atol(ReadFile(mark).c_str());
    ASSERT_GT(pid, 1);
    if (c.sig != 0) {
      ASSERT_EQ(kill(static_cast<pid_t>(pid), c.sig), 0);
    } else {
      tmux.Keys(c.keys);
    }
    int sig = c.sig != 0 ? c.sig : SIGINT;
    ASSERT_TRUE(tmux.WaitForText("DEMO-EXIT=" + std::to_string(128 + sig))) << tmux.Capture();
    EXPECT_TRUE(tmux.WaitForText("MODES: icanon echo")) << tmux.Capture();
    EXPECT_EQ(ReadFile(mark), std::to_string(pid) + "\nhook\n");
    std::remove(mark.c_str());
    std::remove((mark + ".sh").c_str());
  }
}

TEST(DemoInTerminal, SmallTerminalWaitsForAResizeAndLargeOnesUseTheTopLeft) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TmuxPane tmux("tagdex-demo-size-" + std::to_string(getpid()), "demo");
  const std::string mark = TempPath("size");
  StartDemo(tmux, mark, 60, 20);
  std::string notice = tmux.Capture();
  EXPECT_NE(notice.find("80 columns and 25 rows"), std::string::npos) << notice;
  EXPECT_NE(notice.find("60 columns and 20 rows"), std::string::npos) << notice;
  EXPECT_EQ(notice.find("Contents"), std::string::npos);

  tmux.Run("resize-window -t demo -x 100 -y 30");
  ASSERT_TRUE(tmux.WaitForText("Mail Label Generator")) << tmux.Capture();
  std::string big = tmux.Capture();
  EXPECT_EQ(Line(big, 1).substr(0, 25), "  File    Edit     Print ");
  EXPECT_EQ(Line(big, 10).substr(0, 3), "L0:");
  EXPECT_EQ(Line(big, 26).find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(big.find("make it larger"), std::string::npos);

  tmux.Keys("M-f Up Enter");
  ASSERT_TRUE(tmux.WaitForText("DEMO-EXIT=0")) << tmux.Capture();
  std::remove(mark.c_str());
  std::remove((mark + ".sh").c_str());
}

}  // namespace
