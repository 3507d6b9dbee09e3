// SPDX-License-Identifier: MIT
#include "menu.h"

#include <gtest/gtest.h>

#include "edit_menu.h"
#include "file_menu.h"
#include "label_form.h"
#include "main_screen.h"
#include "print_menu.h"
#include "screen_testing.h"

namespace tagdex {
namespace {

// Drives the pull-down menus with queued keys on a test screen and checks the text, colours and
// exit keys that result. The main screen is drawn before each test, because the menus open over it
// and must give it back on closing. A test either calls Run, which takes a menu from opening to
// closing, or holds an OpenMenu itself to look at it between keys and then closes it.
struct MenuTest : ::testing::Test {
  TestUi t;
  Form form = MakeLabelForm();
  void SetUp() override { DrawMainScreen(t.ui, form); }

  // Runs the menu on the keys queued; returns the items whose command ran.
  std::vector<int> Run(const MenuDef& def, int& exitKey) {
    std::vector<int> ran;
    // The command only notes its item number, so the result shows the order and the repeats as
    // well as which items ran.
    RunPullDown(t.ui, def, exitKey, [&](OpenMenu&, int item) { ran.push_back(item); });
    return ran;
  }
};

TEST_F(MenuTest, GeometryOfTheThreeMenus) {
  struct Case {
    const MenuDef& def;
    MenuGeometry want;
  };
  // Top is the row of the bar itself, with the items on the rows below it: File's 1 to 5 holds
  // four items, Edit's 1 to 7 holds six.
  const Case cases[] = {{FileMenuDef(), {1, 2, 5, 20}},
                        {EditMenuDef(), {1, 10, 7, 25}},
                        {PrintMenuDef(), {1, 19, 3, 38}}};
  for (const Case& c : cases) {
    MenuGeometry g = GeometryOf(c.def);
    EXPECT_EQ(g.top, c.want.top);
    EXPECT_EQ(g.left, c.want.left);
    EXPECT_EQ(g.bottom, c.want.bottom);
    EXPECT_EQ(g.right, c.want.right);
    // Items are padded to a common length; File's are 19 characters, filling columns 2 to 20.
    for (const std::string& item : c.def.items) EXPECT_EQ(item.size(), c.def.items[0].size());
  }
}

TEST_F(MenuTest, OpenMenuShowsItemsAndTitleWithNothingHighlighted) {
  // Starts away from 0 so that the check below proves that opening resets it.
  int exitKey = 99;
  OpenMenu m = OpenPullDown(t.ui, FileMenuDef(), exitKey);
  EXPECT_EQ(exitKey, 0);
  EXPECT_EQ(t.Text(2, 2, 20), " Select data file  ");
  EXPECT_EQ(t.Text(5, 2, 20), " Exit to DOS       ");
  for (int r = 2; r <= 5; ++r) EXPECT_TRUE(t.AllAttr(r, 2, 20, 0, 7)) << r;
  // The bar is reverse (0 on 7), so the open menu's title stands out by being normal (7 on 0).
  EXPECT_TRUE(t.AllAttr(1, 3, 6, 7, 0));   // "File" highlighted
  EXPECT_TRUE(t.AllAttr(1, 7, 26, 0, 7));  // the rest of the bar not
  EXPECT_EQ(t.Text(1, 3, 6), "File");
  ClosePullDown(t.ui, m);
}

TEST_F(MenuTest, ClosingRestoresEveryCell) {
  for (const MenuDef* def : {&FileMenuDef(), &EditMenuDef(), &PrintMenuDef()}) {
    auto before = t.ui.screen.cells;
    int exitKey = 0;
    // The highlight moves before Esc, so the restore is checked on a menu that has already
    // repainted its items.
    AddKeys(t.h, {Extended(kScanDown), Extended(kScanDown), Extended(kScanUp), Plain(kEsc)});
    EXPECT_TRUE(Run(*def, exitKey).empty());
    EXPECT_EQ(exitKey, kEsc);
    EXPECT_EQ(t.ui.screen.cells, before);
  }
}

TEST_F(MenuTest, UpAndDownWrapAndMoveTheHighlight) {
  int exitKey = 0;
  OpenMenu m = OpenPullDown(t.ui, EditMenuDef(), exitKey);
  struct Step {
    Key key;
    int highlighted;
  };
  // Each step starts from the highlight the last one left. With nothing highlighted Up goes to the
  // last item, 6, and Down from there wraps to 1. The letters H and P have the character codes 72
  // and 80, the same numbers as the scan codes of Up and Down, yet as plain keys they must not
  // move the highlight.
  const Step steps[] = {{Extended(kScanUp), 6},   {Extended(kScanDown), 1}, {Extended(kScanUp), 6},
                        {Extended(kScanDown), 1}, {Extended(kScanDown), 2}, {Plain('H'), 2},
                        {Plain('P'), 2},          {Extended(kScanUp), 1}};
  for (const Step& s : steps) {
    // Enter makes SelectInMenu return with the menu still open, so the effect of the one key
    // before it can be checked.
    AddKeys(t.h, {s.key, Plain(kEnter)});
    EXPECT_EQ(SelectInMenu(t.ui, m, exitKey), kEnter);
    EXPECT_EQ(m.current, s.highlighted);
    for (int i = 1; i <= 6; ++i) {
      bool lit = i == s.highlighted;
      EXPECT_TRUE(t.AllAttr(1 + i, 11, 24, lit ? 7 : 0, lit ? 0 : 7)) << i;
      EXPECT_TRUE(t.AllAttr(1 + i, 10, 10, 0, 7));  // the frame columns stay reverse
      EXPECT_TRUE(t.AllAttr(1 + i, 25, 25, 0, 7));
    }
  }
  EXPECT_EQ(exitKey, 0);
  ClosePullDown(t.ui, m);
}

TEST_F(MenuTest, EnterRunsTheHighlightedItemOnly) {
  int exitKey = 0;
  // The first Enter finds nothing highlighted and runs nothing. Down and two Enters run item 1
  // twice, as the menu stays open after a command; the next Down and Enter run item 2.
  AddKeys(t.h, {Plain(kEnter), Extended(kScanDown), Plain(kEnter), Plain(kEnter),
                Extended(kScanDown), Plain(kEnter), Plain(kEsc)});
  EXPECT_EQ(Run(FileMenuDef(), exitKey), (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(exitKey, kEsc);
}

TEST_F(MenuTest, LeftAndRightLeaveTheMenu) {
  // K is 75 and M is 77, the scan codes of Left and Right. Here the plain letters do count as the
  // arrows, unlike H and P in the test above, and Esc is known by its code 27 even as an extended
  // key.
  const std::pair<Key, int> cases[] = {{Extended(kScanLeft), 75},
                                       {Extended(kScanRight), 77},
                                       {Plain('K'), 75},
                                       {Plain('M'), 77},
                                       {Extended(kEsc), 27}};
  for (auto [key, want] : cases) {
    auto before = t.ui.screen.cells;
    int exitKey = 0;
    AddKeys(t.h, {Extended(kScanDown), key});
    EXPECT_TRUE(Run(PrintMenuDef(), exitKey).empty());
    EXPECT_EQ(exitKey, want);
    EXPECT_EQ(t.ui.screen.cells, before);
  }
}

TEST_F(MenuTest, MainScreenLayout) {
  EXPECT_EQ(t.Text(1, 1, 30), "  File    Edit     Print      ");
  EXPECT_EQ(t.Text(1, 53, 66), "Inches:  0.000");
  EXPECT_TRUE(t.AllAttr(1, 1, 80, 0, 7));
  std::string title = "use <Alt><first letter>    TAGDEX  Mail Label Generator ";
  // The padding checked next rests on this length: 12 + 56 + 12 fills the 80 columns.
  ASSERT_EQ(title.size(), 56u);
  EXPECT_EQ(t.Text(25), std::string(12, ' ') + title + std::string(12, ' '));
  EXPECT_TRUE(t.AllAttr(25, 1, 80, 0, 7));
  std::string rule(25, char(196));
  EXPECT_EQ(t.Text(9, 4, 63), rule + " Contents " + rule);
  EXPECT_EQ(t.Text(9, 64, 80), " Ofs Pit Typ LFpt");
  EXPECT_EQ(t.Text(10, 1, 4), "L0: ");
  EXPECT_EQ(t.Text(19, 1, 3), "L9:");
  EXPECT_EQ(t.Text(19, 64, 80), "   0   0   0   0 ");
  EXPECT_TRUE(t.AllAttr(19, 1, 80, 7, 0));
}

}  // namespace
}  // namespace tagdex
