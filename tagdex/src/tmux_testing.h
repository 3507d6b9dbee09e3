// SPDX-License-Identifier: MIT
// Test support: a program in a real terminal, an 80x25 (or other) tmux pane
// on a private server, driven with real keys and read back as text.
#ifndef TAGDEX_SRC_TMUX_TESTING_H_
#define TAGDEX_SRC_TMUX_TESTING_H_

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace tagdex::testing {

// Standard output of a shell command.
inline std::string Output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline bool HaveTmux() {
  return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

// A tmux server of its own (socket name) with one session (target); the
// server is killed when the pane goes.
struct TmuxPane {
  std::string base;
  std::string target;
  TmuxPane(const std::string& socket, const std::string& session)
      : base("tmux -L " + socket + " -f /dev/null "), target(session) {}
  ~TmuxPane() { Kill(); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;
  void Kill() const { std::system((base + "kill-server >/dev/null 2>&1").c_str()); }
  int Run(const std::string& args) const { return std::system((base + args).c_str()); }
  // The pane's text, with its colours as escape sequences when asked.
  std::string Capture(bool colours = false) const {
    return Output(base + "capture-pane -p -N" + (colours ? " -e" : "") + " -t " + target);
  }
  void Keys(const std::string& keys) const { Run("send-keys -t " + target + " " + keys); }
  void Type(const std::string& text) const { Run("send-keys -t " + target + " -l '" + text + "'"); }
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
  bool WaitForGone(const std::string& text) const {
    return WaitFor([&](const std::string& s) { return s.find(text) == std::string::npos; });
  }
};

// Row `row` (1-based) of a captured pane, or "" past its end.
inline std::string Line(const std::string& pane, int row) {
  size_t pos = 0;
  for (int r = 1; r < row && pos != std::string::npos; ++r) {
    pos = pane.find('\n', pos);
    if (pos != std::string::npos) ++pos;
  }
  if (pos == std::string::npos) return "";
  return pane.substr(pos, pane.find('\n', pos) - pos);
}

}  // namespace tagdex::testing

#endif  // TAGDEX_SRC_TMUX_TESTING_H_
