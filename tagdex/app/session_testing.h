// SPDX-License-Identifier: MIT
// Whole sessions of the label manager on the headless backend, for tests:
// a scratch directory as the current directory, a key script, and the
// screen as it was each time a key was taken and each time a timed wait
// ran.
#ifndef TAGDEX_APP_SESSION_TESTING_H_
#define TAGDEX_APP_SESSION_TESTING_H_

#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app.h"
#include "headless.h"
#include "screen.h"

namespace tagdex {

inline constexpr Key kAltF = Extended(kScanAltF);
inline constexpr Key kAltE = Extended(kScanAltE);
inline constexpr Key kAltP = Extended(kScanAltP);
inline constexpr Key kUp = Extended(kScanUp);
inline constexpr Key kDown = Extended(kScanDown);
inline constexpr Key kLeft = Extended(kScanLeft);
inline constexpr Key kRight = Extended(kScanRight);
inline constexpr Key kEnterKey = Plain(kEnter);
inline constexpr Key kEscKey = Plain(kEsc);

inline std::string ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scratch directory made the current directory for the test's lifetime.
struct ScratchDir {
  std::filesystem::path path;
  std::filesystem::path oldCwd;
  ScratchDir() {
    oldCwd = std::filesystem::current_path();
    std::string tmpl = (std::filesystem::temp_directory_path() / "tagdex_app_XXXXXX").string();
    path = mkdtemp(tmpl.data());
    std::filesystem::current_path(path);
  }
  ~ScratchDir() {
    std::filesystem::current_path(oldCwd);
    std::filesystem::remove_all(path);
  }
};

// LABELS.DAT and LABELS.IND with the labels A, B, C and D (line 0 holding
// the key), the data file then cut after the records of A and B: a data
// file shorter than its header's record count needs.
inline void MakeCutShortLabelFiles() {
  ASSERT_EQ(keybox::CreateDataFile("LABELS.DAT", 720), keybox::kOk);
  ASSERT_EQ(keybox::CreateKeyFile("LABELS.IND", 24), keybox::kOk);
  ASSERT_EQ(keybox::OpenDataFile("LABELS.DAT", 1), keybox::kOk);
  ASSERT_EQ(keybox::OpenKeyFile("LABELS.IND", 1), keybox::kOk);
  for (std::string key : {"A", "B", "C", "D"}) {
    std::string record = key;
    ASSERT_EQ(keybox::AddRecord(1, 1, key, record), keybox::kOk) << key;
  }
  keybox::CloseKeyFile(1);
  keybox::CloseDataFile(1);
  std::filesystem::resize_file("LABELS.DAT", 32 + 2 * 720);  // the header and two records
}

// One run of the program. Printed labels go to `printer` (a path relative
// to the scratch directory unless it is absolute).
struct Session {
  Headless h;
  Backend inner;
  App app;
  std::vector<Screen> atKey;   // the screen when key i was taken
  std::vector<Screen> atWait;  // the screen at each timed wait
  size_t pushed = 0;
  // Keys held back until the script runs out, in groups: each time it runs
  // out, the next group's work runs (another session's, or none) and its
  // keys follow.
  struct LaterKeys {
    std::function<void()> work;
    std::vector<Key> keys;
  };
  std::deque<LaterKeys> later;
  int rc = -1;

  explicit Session(const std::string& printer = "out.prn") {
    InitApp(app, printer.c_str());
    inner = MakeHeadlessBackend(h);
    app.ui.backend = Backend{this, Present, WaitKey, TakeKey, Bell};
  }
  ~Session() { CloseEverything(app); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The index of the next key to be added: atKey[Mark()] is the screen
  // just before that key is acted on.
  size_t Mark() const { return pushed; }
  Session& Keys(std::initializer_list<Key> keys) {
    AddKeys(h, keys);
    pushed += keys.size();
    return *this;
  }
  Session& Text(std::string_view text) {
    AddText(h, text);
    pushed += text.size();
    return *this;
  }
  // Text and Enter: an answer to a prompt.
  Session& Answer(std::string_view text) { return Text(text).Keys({kEnterKey}); }

  // File, Exit to DOS.
  Session& Exit() { return Keys({kAltF, kUp, kEnterKey}); }
  // Keys that arrive only when the script has run out and a key is waited
  // for without a time limit, so that the timed waits before run out.
  // They join the last group of held-back keys.
  Session& Later(std::initializer_list<Key> keys) {
    if (later.empty()) later.emplace_back();
    later.back().keys.insert(later.back().keys.end(), keys);
    pushed += keys.size();
    h.onExhausted = [](void* ctx) {
      Session& self = Self(ctx);
      if (self.later.empty()) return;
      LaterKeys next = std::move(self.later.front());
      self.later.pop_front();
      if (next.work) next.work();
      for (const Key& k : next.keys) self.h.keys.push_back(k);
    };
    h.onExhaustedCtx = this;
    return *this;
  }
  Session& ExitLater() { return Later({kAltF, kUp, kEnterKey}); }
  // Another session's work on the files (`other`), done when the script has
  // run out (after the keys held back before it), then `keys` and the Later
  // keys given after it: a new group.
  Session& Meanwhile(std::function<void()> other, std::initializer_list<Key> keys) {
    later.push_back(LaterKeys{std::move(other), {}});
    return Later(keys);
  }
  // Creates and opens LABELS.DAT and LABELS.IND through the File menu and
  // goes back to the idle menu bar.
  Session& CreateLabelFiles() {
    Keys({kAltF, kDown, kEnterKey}).Answer("labels.dat").Answer("y");
    Keys({kDown, kEnterKey}).Answer("labels.ind").Answer("y");
    return Keys({kEscKey});
  }
  // Edit, Add key/record with the first label line filled in; the Edit
  // menu stays open.
  Session& AddLabel(std::string_view key, std::string_view text, std::string_view ofs,
                    std::string_view pit, std::string_view typ, std::string_view lfpt) {
    Keys({kAltE, kDown, kDown, kEnterKey}).Answer(key);
    Answer(text).Answer(ofs).Answer(pit).Answer(typ).Answer(lfpt);
    return Keys({kEscKey});
  }

  int Run(std::string_view tail = "") {
    rc = RunTagdex(app, tail);
    return rc;
  }

  std::string Row(int row, int c1 = 1, int c2 = kCols) const {
    return RowText(app.ui.screen, row, c1, c2);
  }
  static std::string RowOf(const Screen& s, int row, int c1 = 1, int c2 = kCols) {
    return RowText(s, row, c1, c2);
  }
  // The status line when key i was taken, without trailing blanks.
  std::string StatusAt(size_t i) const {
    EXPECT_LT(i, atKey.size());
    if (i >= atKey.size()) return "<no such key>";
    return TrimRight(RowOf(atKey[i], 25));
  }
  static std::string TrimRight(std::string s) {
    size_t e = s.find_last_not_of(' ');
    s.erase(e == std::string::npos ? 0 : e + 1);
    return s;
  }
  static int AttrOf(const Screen& s, int row, int col) { return CellAttr(GetCell(s, row, col)); }

 private:
  static Session& Self(void* ctx) { return *static_cast<Session*>(ctx); }
  static void Present(void* ctx, const Screen& s) {
    Session& self = Self(ctx);
    self.inner.present(self.inner.ctx, s);
  }
  static bool WaitKey(void* ctx, int ms) {
    Session& self = Self(ctx);
    if (ms >= 0) self.atWait.push_back(self.app.ui.screen);
    return self.inner.waitKey(self.inner.ctx, ms);
  }
  static Key TakeKey(void* ctx) {
    Session& self = Self(ctx);
    self.atKey.push_back(self.app.ui.screen);
    return self.inner.takeKey(self.inner.ctx);
  }
  static void Bell(void* ctx) {
    Session& self = Self(ctx);
    self.inner.bell(self.inner.ctx);
  }
};

inline constexpr int kNormal = 0x07;
inline constexpr int kReverse = 0x70;

}  // namespace tagdex

#endif  // TAGDEX_APP_SESSION_TESTING_H_
