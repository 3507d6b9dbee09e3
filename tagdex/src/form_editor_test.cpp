#include "form_editor.h"

#include <gtest/gtest.h>

#include "label_form.h"
#include "main_screen.h"
#include "test_support.h"

namespace tagdex {
namespace {

constexpr Key kTabKey = Plain(kTab);
constexpr Key kEnterKey = Plain(kEnter);
constexpr Key kEscKey = Plain(kEsc);

struct EditorTest : ::testing::Test {
  TestUi t;
  Form label = MakeLabelForm();
  void SetUp() override { DrawMainScreen(t.ui, label); }
  int RunLabel(std::initializer_list<Key> keys) {
    AddKeys(t.h, keys);
    return RunForm(t.ui, 1, kLabelFields, label, 7, 0, true);
  }
};

TEST_F(EditorTest, FullLineKeepsTheCursorOnTheLastCell) {
  std::string line;
  for (int i = 0; i < 60; ++i) line.push_back(static_cast<char>('A' + i % 26));
  AddText(t.h, line);
  AddText(t.h, "z");
  t.h.on_exhausted = [](void* ctx) {
    auto* tu = static_cast<TestUi*>(ctx);
    EXPECT_EQ(tu->ui.screen.cursor_col, 63);  // the 60th cell
    EXPECT_EQ(tu->ui.screen.cursor_row, 10);
    EXPECT_TRUE(tu->ui.screen.cursor_visible);
    AddKeys(tu->h, {kEscKey});
  };
  t.h.on_exhausted_ctx = &t;
  EXPECT_EQ(RunForm(t.ui, 1, kLabelFields, label, 7, 0, true), kEsc);
  EXPECT_EQ(label[0].value, line.substr(0, 59) + "z");
  EXPECT_EQ(t.Text(10, 4, 63), label[0].value);
  EXPECT_TRUE(t.AllAttr(10, 1, 80, 7, 0));  // repainted inactive on Esc
  EXPECT_EQ(t.h.bells, 0);
}

TEST_F(EditorTest, NumericFieldIsCutAtTheCursorOnEnter) {
  struct Case {
    std::vector<Key> keys;
    const char* want;
  };
  const Case cases[] = {
      {{kTabKey, Plain('7'), kEnterKey}, "  7"},
      {{kTabKey, Plain('7'), Extended(kScanEnd), kEnterKey}, "723"},
      {{kTabKey, kEnterKey}, "123"},  // cursor on the start column: nothing cut
      {{kTabKey, Extended(kScanRight), Extended(kScanRight), kEnterKey}, " 12"},
      {{kTabKey, Extended(kScanRight), Extended(kScanRight), Extended(kScanRight), kEnterKey},
       "123"},  // Right on the last cell sets the at-end flag
      {{kTabKey, Extended(kScanEnd), Extended(kScanLeft), kEnterKey}, "  1"},
  };
  for (const Case& c : cases) {
    label[1].value = "123";
    for (Key k : c.keys) t.h.keys.push_back(k);
    t.h.keys.push_back(kEscKey);
    EXPECT_EQ(RunForm(t.ui, 1, kLabelFields, label, 7, 0, true), kEsc);
    EXPECT_EQ(label[1].value, c.want);
    EXPECT_EQ(t.Text(10, 65, 67), c.want);
  }
}

// Leaving a number field by any key stores what Enter would: typing 12 over
// "  0" keeps 12, not 120, and the field shows the value stored.
TEST_F(EditorTest, LeavingANumericFieldByAnyKeyCutsAtTheCursor) {
  const Key leave[] = {Plain(kTab),
                       Extended(kScanDown),
                       Extended(kScanUp),
                       Extended(kScanShiftTab),
                       Extended(kScanPgUp),
                       Extended(kScanPgDn),
                       kEscKey};
  for (Key k : leave) {
    label[1].value = "  0";
    AddKeys(t.h, {kTabKey, Plain('1'), Plain('2'), k});
    if (!(k == kEscKey)) t.h.keys.push_back(kEscKey);
    EXPECT_EQ(RunForm(t.ui, 1, kLabelFields, label, 7, 0, true), kEsc);
    EXPECT_EQ(label[1].value, " 12") << k.code;
    EXPECT_EQ(t.Text(10, 65, 67), " 12") << k.code;
  }
}

// Code page characters above ASCII go into text fields; number fields
// refuse them with a beep.
TEST_F(EditorTest, CodePageCharactersAreTyped) {
  Form f{{"05/01/05/a/", "", ""}, {"05/10/03/u/", "", ""}, {"05/20/03/n/", "", ""}};
  AddKeys(t.h, {Plain('J'), Plain(130), Plain(225), kTabKey, Plain(129), Plain('m'), kTabKey,
                Plain(130), kEscKey});
  EXPECT_EQ(RunForm(t.ui, 1, 3, f, 7, 0, false), kEsc);
  EXPECT_EQ(f[0].value, "J\x82\xe1  ");
  EXPECT_EQ(f[1].value, "\x81M ");
  EXPECT_EQ(f[2].value, "  0");
  EXPECT_EQ(t.h.bells, 1);
}

TEST_F(EditorTest, EnterInATextFieldKeepsTheWholeText) {
  label[0].value = "JOHN SMITH";
  EXPECT_EQ(RunLabel({Extended(kScanRight), Extended(kScanRight), kEnterKey, kEscKey}), kEsc);
  EXPECT_EQ(label[0].value, "JOHN SMITH" + std::string(50, ' '));
}

TEST_F(EditorTest, EnterOnTheLastFieldEndsAndEscKeepsWhatWasTyped) {
  Form f{{"05/01/03/a/", "", ""}, {"05/10/03/a/", "", ""}};
  AddText(t.h, "ab\rcd\r");
  EXPECT_EQ(RunForm(t.ui, 1, 2, f, 7, 0, false), kEnter);
  EXPECT_EQ(f[0].value, "ab ");
  EXPECT_EQ(f[1].value, "cd ");
  AddText(t.h, "xy");
  AddKeys(t.h, {kEscKey});
  EXPECT_EQ(RunForm(t.ui, 1, 2, f, 7, 0, false), kEsc);
  EXPECT_EQ(f[0].value, "xy ");
}

TEST_F(EditorTest, FieldMovesWrapAround) {
  // Each case moves and then types X: the field that gets it is the one
  // the moves reached.
  struct Case {
    std::vector<Key> moves;
    int field;
  };
  const Case cases[] = {
      {{kTabKey}, 2},
      {{kTabKey, kTabKey, kTabKey}, 1},
      {{Extended(kScanDown), Extended(kScanDown), Extended(kScanDown)}, 1},
      {{Extended(kScanShiftTab)}, 3},
      {{Extended(kScanUp)}, 3},
      {{Extended(kScanUp), Extended(kScanUp)}, 2},
      {{Extended(kScanPgDn)}, 3},
      {{Extended(kScanPgDn), Extended(kScanPgUp)}, 1},
      {{Extended(kTab)}, 2},
  };
  for (const Case& c : cases) {
    Form f{{"05/01/03/a/", "", ""}, {"05/10/03/a/", "", ""}, {"05/20/03/a/", "", ""}};
    for (Key k : c.moves) t.h.keys.push_back(k);
    AddText(t.h, "X");
    AddKeys(t.h, {kEscKey});
    RunForm(t.ui, 1, 3, f, 7, 0, false);
    for (int n = 1; n <= 3; ++n) {
      EXPECT_EQ(f[n - 1].value, n == c.field ? "X  " : "   ") << c.field << " " << n;
    }
    // Every field is inactive again.
    EXPECT_TRUE(t.AllAttr(5, 1, 22, 7, 0));
  }
}

TEST_F(EditorTest, DeletingAndInsertingKeepTheLength) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    const char* want;
  };
  const Key home = Extended(kScanHome), end = Extended(kScanEnd), right = Extended(kScanRight);
  const Key del = Extended(kScanDel), ins = Extended(kScanIns), bs = Plain(kBackspace);
  const Case cases[] = {
      {"backspace at start", {bs}, "abcde"},
      {"left at start", {Extended(kScanLeft), Plain('X')}, "Xbcde"},
      {"backspace", {right, right, bs}, "acde "},
      {"del at start", {del}, "bcde "},
      {"del at the last cell", {end, del}, "abcd "},
      {"ins in a full field", {right, ins}, "a bcd"},
      {"ins at the last cell", {end, ins}, "abcd "},
      {"ins then type", {ins, Plain('Z')}, "Zabcd"},
      {"ctrl+y in the middle", {right, right, Plain(kCtrlY)}, "ab   "},
      {"ctrl+y at start", {Plain(kCtrlY)}, "     "},
      {"home after end", {end, home, Plain('Q')}, "Qbcde"},
      {"extended backspace", {right, Extended(kBackspace)}, "bcde "},
  };
  for (const Case& c : cases) {
    Form f{{"07/01/05/a/", "abcde", ""}};
    for (Key k : c.keys) t.h.keys.push_back(k);
    AddKeys(t.h, {kEscKey});
    EXPECT_EQ(RunForm(t.ui, 1, 1, f, 7, 0, false), kEsc) << c.name;
    EXPECT_EQ(f[0].value, c.want) << c.name;
    EXPECT_EQ(t.Text(7, 1, 5), c.want) << c.name;
  }
}

TEST_F(EditorTest, RefusedCharactersBeepAndChangeNothing) {
  Form f{{"07/01/06/n/", "", ""}, {"07/10/02/l/", "", ""}, {"07/20/03/u/", "", ""}};
  AddText(t.h, "1x-+. ");
  AddKeys(t.h, {Extended(kScanEnd), kEnterKey});
  AddText(t.h, "ay\r");
  AddText(t.h, "ab\r");
  EXPECT_EQ(RunForm(t.ui, 1, 3, f, 7, 0, false), kEnter);
  EXPECT_EQ(t.h.bells, 2);  // x in the N field, a in the L field
  EXPECT_EQ(f[0].value, "     1");
  EXPECT_EQ(f[1].value, "Y ");
  EXPECT_EQ(f[2].value, "AB ");
}

TEST_F(EditorTest, KeysOutsideTheTableAreIgnoredSilently) {
  Form f{{"07/01/03/a/", "abc", ""}};
  AddKeys(t.h,
          {Extended(kScanAltF), Extended(59), Plain(1), Plain(127), Extended('a'), Plain(kEnter)});
  EXPECT_EQ(RunForm(t.ui, 1, 1, f, 7, 0, false), kEnter);
  EXPECT_EQ(f[0].value, "abc");
  EXPECT_EQ(t.h.bells, 0);
}

TEST_F(EditorTest, MoneyFieldsShowTwoDecimals) {
  const std::pair<const char*, const char*> cases[] = {
      {"3", "  3.00"}, {"2.5", "  2.50"}, {"0.5", "   .50"}, {"1.234", " 1.234"}};
  for (auto [typed, want] : cases) {
    Form f{{"08/01/06/m/", "", ""}};
    AddText(t.h, typed);
    AddKeys(t.h, {kEnterKey});
    EXPECT_EQ(RunForm(t.ui, 1, 1, f, 7, 0, false), kEnter);
    EXPECT_EQ(f[0].value, want);
  }
  Form cut{{"08/01/03/m/", "3", ""}};
  AddKeys(t.h, {kEscKey});
  RunForm(t.ui, 1, 1, cut, 7, 0, false);
  EXPECT_EQ(cut[0].value, ".00");
}

TEST_F(EditorTest, ColoursHintLineAndInches) {
  label[4].value = "12";
  auto row1 = t.Text(1);
  t.h.on_exhausted = [](void* ctx) {
    auto* tu = static_cast<TestUi*>(ctx);
    // Editing the Ofs field of line 0: hint line, active field reversed.
    EXPECT_EQ(tu->Text(1, 1, 50), std::string(29, ' ') + "Pitch     Type" + std::string(7, ' '));
    EXPECT_TRUE(tu->AllAttr(1, 1, 50, 0, 7));
    EXPECT_TRUE(tu->AllAttr(10, 65, 67, 0, 7));
    EXPECT_TRUE(tu->AllAttr(10, 4, 63, 7, 0));
    EXPECT_TRUE(tu->AllAttr(10, 69, 71, 7, 0));
    EXPECT_EQ(tu->Text(1, 60, 66), "  0.167");  // updated by the Enter
    AddKeys(tu->h, {kEscKey});
  };
  t.h.on_exhausted_ctx = &t;
  EXPECT_EQ(RunLabel({kEnterKey}), kEsc);
  EXPECT_EQ(t.Text(1), row1);  // row 1 as it was before editing
  EXPECT_TRUE(t.AllAttr(10, 1, 80, 7, 0));
  EXPECT_FALSE(t.ui.screen.cursor_visible);
}

TEST_F(EditorTest, HelpTextShowsOnTheStatusLine) {
  Form f{{"07/01/03/a/", "", "Type a code"}};
  t.h.on_exhausted = [](void* ctx) {
    auto* tu = static_cast<TestUi*>(ctx);
    EXPECT_EQ(tu->Text(25), "Type a code" + std::string(69, ' '));
    EXPECT_TRUE(tu->AllAttr(25, 1, 80, 0, 7));
    AddKeys(tu->h, {kEscKey});
  };
  t.h.on_exhausted_ctx = &t;
  EXPECT_EQ(RunForm(t.ui, 1, 1, f, 7, 0, false), kEsc);
}

TEST_F(EditorTest, EmptyLabelIsStoredAsBlanksAndZeros) {
  EXPECT_EQ(RunLabel({kEscKey}), kEsc);
  std::string record = FormToRecord(label);
  ASSERT_EQ(record.size(), 720u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(record.substr(72 * i, 72), std::string(60, ' ') + "  0  0  0  0");
  }
}

TEST_F(EditorTest, PickListsChangeNoFieldAndEditingGoesOn) {
  label[1].value = "  5";
  auto before = t.ui.screen;
  Form values = label;
  values[1].value = "  9";
  RunLabel({kTabKey, Extended(kScanAltP), Extended(kScanDown), kEnterKey, kEscKey,
            Extended(kScanAltT), Extended(kScanUp), kEnterKey, Extended(kScanLeft), Plain('9'),
            Extended(kScanEnd), kEnterKey, kEscKey});
  for (int n = 1; n <= kLabelFields; ++n) {
    EXPECT_EQ(label[n - 1].value,
              FormatFieldValue(ParseDescriptor(values[n - 1].descriptor), values[n - 1].value))
        << n;
  }
  // The lists covered rows 1-10, columns 29-57: all of it is back.
  for (int r = 1; r <= 9; ++r) EXPECT_EQ(t.Text(r), RowText(before, r)) << r;
  for (int r = 1; r <= 10; ++r) {
    for (int c = 29; c <= 57; ++c) {
      if (r == 10 && c >= 64) continue;
      EXPECT_EQ(GetCell(t.ui.screen, r, c), GetCell(before, r, c)) << r << "," << c;
    }
  }
  EXPECT_EQ(t.Text(10, 65, 67), "  9");
}

TEST_F(EditorTest, FaultyRangesAndShortValuesStayInBounds) {
  Form none;
  EXPECT_EQ(RunForm(t.ui, 1, 5, none, 7, 0, false), kEsc);
  Form f{{"25/75/10/a/", "", ""}, {"05/01/00/a/", "", ""}};
  AddText(t.h, "abcdefghijk");
  AddKeys(t.h, {Extended(kScanEnd), Extended(kScanIns), Extended(kScanDel), kTabKey});
  AddText(t.h, "q");
  AddKeys(t.h, {Extended(kScanEnd), Plain(kCtrlY), Plain(kBackspace), kEnterKey});
  EXPECT_EQ(RunForm(t.ui, 0, 9, f, 7, 0, false), kEnter);
  EXPECT_EQ(f[0].value, "abcde ");  // 6 cells fit on the row; Ins then Del at the end
  EXPECT_EQ(f[1].value, "");
  EXPECT_EQ(t.h.bells, 1);  // q in the field without cells
}

}  // namespace
}  // namespace tagdex
