// Runs tagdex_demo in a real terminal: an 80x25 tmux pane, driven with real
// keys and read back as text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

std::string Output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

struct Tmux {
  std::string base;
  explicit Tmux(const std::string& socket) : base("tmux -L " + socket + " -f /dev/null ") {}
  ~Tmux() { std::system((base + "kill-server >/dev/null 2>&1").c_str()); }
  int Run(const std::string& args) const { return std::system((base + args).c_str()); }
  std::string Capture(bool colours = false) const {
    return Output(base + "capture-pane -p -N" + (colours ? " -e" : "") + " -t demo");
  }
  void Keys(const std::string& keys) const { Run("send-keys -t demo " + keys); }
  // Polls the pane until `ok` holds for its text; false after 10 seconds.
  bool WaitFor(const std::function<bool(const std::string&)>& ok) const {
    for (int i = 0; i < 200; ++i) {
      if (ok(Capture())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool WaitForText(const std::string& text) const {
    return WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; });
  }
};

std::string Line(const std::string& pane, int row) {
  size_t pos = 0;
  for (int r = 1; r < row && pos != std::string::npos; ++r) {
    pos = pane.find('\n', pos);
    if (pos != std::string::npos) ++pos;
  }
  if (pos == std::string::npos) return "";
  return pane.substr(pos, pane.find('\n', pos) - pos);
}

TEST(DemoInTerminal, MenuOpensAndClosesWithRealKeys) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  Tmux tmux("tagdex-demo-test-" + std::to_string(getpid()));
  std::string cmd = std::string("env LANG=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 ") +
                    TAGDEX_DEMO_PATH + "; echo DEMO-EXIT=$?; sleep 60";
  ASSERT_EQ(tmux.Run("new-session -d -s demo -x 80 -y 25 '" + cmd + "'"), 0);
  ASSERT_TRUE(tmux.WaitForText("Mail Label Generator")) << tmux.Capture();

  const std::string idle = tmux.Capture();
  const std::string idle_colours = tmux.Capture(true);
  EXPECT_EQ(Line(idle, 1).substr(0, 25), "  File    Edit     Print ");
  EXPECT_NE(Line(idle, 9).find("\u2500\u2500 Contents \u2500\u2500"), std::string::npos) << idle;
  EXPECT_EQ(Line(idle, 10).substr(0, 3), "L0:");
  EXPECT_NE(Line(idle, 25).find("use <Alt><first letter>    TAGDEX"), std::string::npos);

  tmux.Keys("M-f");
  ASSERT_TRUE(tmux.WaitForText(" Select data file")) << tmux.Capture();
  std::string open = tmux.Capture();
  EXPECT_EQ(Line(open, 2).substr(0, 20), "  Select data file  ");
  EXPECT_EQ(Line(open, 5).substr(0, 20), "  Exit to DOS       ");
  EXPECT_NE(Line(open, 1).find("Esc=back"), std::string::npos);
  EXPECT_EQ(Line(open, 9), Line(idle, 9));

  // Moving the highlight and closing brings back the screen exactly.
  tmux.Keys("Down Down Up Escape");
  ASSERT_TRUE(tmux.WaitFor([&](const std::string& s) { return s == idle; })) << tmux.Capture();
  EXPECT_EQ(tmux.Capture(true), idle_colours);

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
}

}  // namespace
