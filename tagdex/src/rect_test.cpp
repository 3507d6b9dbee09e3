// SPDX-License-Identifier: MIT
#include "rect.h"

#include <gtest/gtest.h>

#include "screen_testing.h"
#include "status_line.h"

namespace tagdex {
namespace {

// Fills the screen with distinct characters and colours.
void Pattern(Ui& ui) {
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      // Codes stay between 33 and 122, so no cell looks blank; cell (1,1) gets 33 + 8 = 41 with
      // colours 1 on 1.
      SetCell(ui.screen, r, c,
              MakeCell(static_cast<uint8_t>(33 + (r * 7 + c) % 90), c % 16, r % 16));
    }
  }
}

TEST(Rect, SaveAndRestoreBringBackEveryCell) {
  TestUi t;
  Pattern(t.ui);
  auto before = t.ui.screen.cells;
  CellBuffer buf;
  SaveRect(t.ui, buf, 1, 10, 7, 25);
  // Both corners are inclusive: rows 1 to 7 by columns 10 to 25 is 7 x 16 cells.
  EXPECT_EQ(buf.size(), 7u * 16u);
  EXPECT_EQ(buf[0], GetCell(t.ui.screen, 1, 10));
  // The buffer is row-major with no gaps, so the second row starts at index 16.
  EXPECT_EQ(buf[16], GetCell(t.ui.screen, 2, 10));
  // Overwrites both characters and colours, so the restore has to bring back each of them.
  SetColors(t.ui.screen, 0, 7);
  for (int r = 1; r <= 7; ++r) {
    Locate(t.ui.screen, r, 1);
    WriteText(t.ui.screen, std::string(80, '#'));
  }
  RestoreRect(t.ui, buf, 1, 10, 7, 25);
  for (int r = 1; r <= 7; ++r) {
    for (int c = 10; c <= 25; ++c)
      EXPECT_EQ(GetCell(t.ui.screen, r, c), before[(r - 1) * 80 + c - 1]);
  }
  // Colours are left as those of the last cell restored.
  int last = CellAttr(before[6 * 80 + 24]);
  // The last cell is (7, 25), index 6 * 80 + 24 = 504, which Pattern gave foreground 25 % 16 = 9
  // and background 7.
  EXPECT_EQ(t.ui.screen.fg, last & 15);
  EXPECT_EQ(t.ui.screen.bg, last >> 4);
  EXPECT_FALSE(t.ui.screen.cursorVisible);
}

TEST(Rect, OutOfScreenAndShortBuffersStayInBounds) {
  TestUi t;
  Pattern(t.ui);
  auto before = t.ui.screen.cells;
  CellBuffer buf;
  SaveRect(t.ui, buf, -100, -100, 1000, 1000);
  // Clipped to the screen, the rectangle is 25 x 80 cells.
  EXPECT_EQ(buf.size(), 2000u);
  SaveRect(t.ui, buf, 5, 5, 4, 4);  // empty
  // The 2000 cells of the previous save must be gone too, not just left unextended.
  EXPECT_TRUE(buf.empty());
  RestoreRect(t.ui, buf, 1, 1, 25, 80);  // nothing to write
  EXPECT_EQ(t.ui.screen.cells, before);
  CellBuffer few{MakeCell('x', 1, 2), MakeCell('y', 1, 2)};
  // Clipping leaves row 25, columns 79 and 80, exactly the two cells in the buffer.
  RestoreRect(t.ui, few, 25, 79, 30, 200);
  EXPECT_EQ(t.Text(25, 79, 80), "xy");
  RecolorRect(t.ui, 0, 0, 99, 99, 1, 1);  // the whole screen, no further
  EXPECT_TRUE(t.AllAttr(25, 1, 80, 1, 1));
}

TEST(Rect, RecolorKeepsCharactersAndCursor) {
  TestUi t;
  Locate(t.ui.screen, 3, 5);
  WriteText(t.ui.screen, "hello");
  // Parks the cursor away from the rectangle, so that a recolour that moved it would show.
  Locate(t.ui.screen, 12, 34);
  RecolorRect(t.ui, 3, 5, 3, 9, 0, 7);
  EXPECT_EQ(t.Text(3, 5, 9), "hello");
  EXPECT_TRUE(t.AllAttr(3, 5, 9, 0, 7));
  // Column 10 is the first one right of the rectangle.
  EXPECT_EQ(t.Attr(3, 10), kNormalAttr);
  EXPECT_EQ(t.ui.screen.cursorRow, 12);
  EXPECT_EQ(t.ui.screen.cursorCol, 34);
  EXPECT_EQ(t.ui.screen.fg, 7);
  EXPECT_EQ(t.ui.screen.bg, 0);
}

TEST(StatusLine, ClearAndEscHint) {
  TestUi t;
  Locate(t.ui.screen, 25, 1);
  WriteText(t.ui.screen, "old message");
  SetReverse(t.ui);
  ClearStatusLine(t.ui);
  EXPECT_EQ(t.Text(25), std::string(80, ' '));
  EXPECT_TRUE(t.AllAttr(25, 1, 80, 0, 7));  // in the current colours
  EXPECT_EQ(t.ui.screen.cursorRow, 25);
  EXPECT_EQ(t.ui.screen.cursorCol, 1);

  ShowEscHint(t.ui, true);
  EXPECT_EQ(t.Text(1, 72, 79), "Esc=back");
  EXPECT_TRUE(t.AllAttr(1, 72, 79, 0, 7));
  // The hint is drawn in reverse but ends in normal colours, so the foreground is 7 again, not 0.
  EXPECT_EQ(t.ui.screen.fg, 7);
  ShowEscHint(t.ui, false);
  EXPECT_EQ(t.Text(1, 72, 79), "        ");
}

TEST(Keyboard, TimedWaitEndsOnAKeyAndLeavesIt) {
  TestUi t;
  EXPECT_FALSE(WaitSeconds(t.ui, 2));
  // No key is queued, so the full two seconds are requested from the backend, in milliseconds.
  EXPECT_EQ(t.h.waitsMs, std::vector<int>{2000});
  AddText(t.h, "x");
  EXPECT_TRUE(WaitSeconds(t.ui, 5));
  // A key that is already there ends the wait before the backend records another one.
  EXPECT_EQ(t.h.waitsMs.size(), 1u);
  EXPECT_EQ(ReadKey(t.ui), Plain('x'));
}

}  // namespace
}  // namespace tagdex
