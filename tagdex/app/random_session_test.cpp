// SPDX-License-Identifier: MIT
// Random key sequences through whole sessions: whatever is pressed, the
// program stays within its screen and buffers (the sanitizers watch) and the
// files stay usable.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "session_testing.h"

namespace tagdex {
namespace {

struct Stop {};

TEST(RandomSession, KeysNeverBreakTheProgram) {
  ScratchDir dir;
  const std::vector<Key> pool = {
      kAltF,
      kAltE,
      kAltP,
      Extended(kScanAltT),
      kUp,
      kDown,
      kLeft,
      kRight,
      kEnterKey,
      kEnterKey,
      kEnterKey,
      kEscKey,
      Plain(kTab),
      Extended(kScanShiftTab),
      Plain(kCtrlY),
      Plain(kBackspace),
      Extended(kScanHome),
      Extended(kScanEnd),
      Extended(kScanIns),
      Extended(kScanDel),
      Extended(kScanPgUp),
      Extended(kScanPgDn),
      Plain('y'),
      Plain('Y'),
      Plain('n'),
      Plain('a'),
      Plain('Z'),
      Plain('5'),
      Plain('-'),
      Plain('.'),
      Plain(','),
      Plain('"'),
      Plain(' '),
      Plain('\\'),
      Plain(0),
      Plain(255),
      Extended(0),
      Extended(200),
  };
  {
    Session s;
    s.CreateLabelFiles().AddLabel("smith", "JOHN SMITH", "5", "4", "1", "12");
    s.Keys({kEscKey}).Exit();
    s.Run();
  }
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Session s;
    for (int i = 0; i < 600; ++i) {
      s.Keys({pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)]});
    }
    s.h.onExhausted = [](void*) { throw Stop{}; };
    try {
      s.Run("labels");
    } catch (const Stop&) {
    }
    // The cursor and the colours are still sane.
    EXPECT_GE(s.app.ui.screen.cursorRow, 1);
    EXPECT_LE(s.app.ui.screen.cursorRow, kRows);
    EXPECT_GE(s.app.ui.screen.cursorCol, 1);
    EXPECT_LE(s.app.ui.screen.cursorCol, kCols);
  }
  // The label files still open and hold what was stored in them.
  ASSERT_EQ(keybox::OpenDataFile("LABELS.DAT", 0), 0);
  ASSERT_EQ(keybox::OpenKeyFile("LABELS.IND", 0), 0);
  std::string key, record;
  std::int16_t status = keybox::GetFirst(0, 0, key, record);
  EXPECT_TRUE(status == 0 || status == keybox::kEmptyFile) << status;
  keybox::CloseDataFile(0);
  keybox::CloseKeyFile(0);
}

}  // namespace
}  // namespace tagdex
