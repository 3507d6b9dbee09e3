// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "label_form.h"
#include "main_screen.h"
#include "screen_testing.h"

namespace tagdex {
namespace {

// Drives the label form editor with queued keys and checks the field values, the screen cells and
// the stored record. The fixture draws the main screen before each test; a test then queues keys,
// runs the form until an Esc leaves it, and looks at the result. To see the screen while a field
// is still being edited, a test sets an onExhausted callback, which checks the cells once the keys
// have run out and then queues the closing Esc. Form and screen carry over between runs within one
// test, so the loops set their field afresh each time.
constexpr Key kTabKey = Plain(kTab);
constexpr Key kEnterKey = Plain(kEnter);
constexpr Key kEscKey = Plain(kEsc);

// The form editor on the label form, as the program runs it.
struct LabelEditorTest : ::testing::Test {
  TestUi t;
  Form label = MakeLabelForm();
  void SetUp() override { DrawMainScreen(t.ui, label); }
  // The keys must include one that leaves the form, unless an onExhausted callback supplies it.
  int RunLabel(std::initializer_list<Key> keys) {
    AddKeys(t.h, keys);
    return RunLabelForm(t.ui, label);
  }
};

TEST_F(LabelEditorTest, FullLineKeepsTheCursorOnTheLastCell) {
  std::string line;
  for (int i = 0; i < 60; ++i) line.push_back(static_cast<char>('A' + i % 26));
  AddText(t.h, line);
  // The 61st character: the line is already full, so z replaces the character in the last cell and
  // the first 59 stay.
  AddText(t.h, "z");
  t.h.onExhausted = [](void* ctx) {
    auto* tu = static_cast<TestUi*>(ctx);
    EXPECT_EQ(tu->ui.screen.cursorCol, 63);  // the 60th cell
    EXPECT_EQ(tu->ui.screen.cursorRow, 10);
    EXPECT_TRUE(tu->ui.screen.cursorVisible);
    AddKeys(tu->h, {kEscKey});
  };
  // The callback captures nothing and reaches the test's objects only through this pointer, so it
  // must be set before the form runs.
  t.h.onExhaustedCtx = &t;
  EXPECT_EQ(RunLabelForm(t.ui, label), kEsc);
  EXPECT_EQ(label[0].value, line.substr(0, 59) + "z");
  EXPECT_EQ(t.Text(10, 4, 63), label[0].value);
  EXPECT_TRUE(t.AllAttr(10, 1, 80, 7, 0));  // repainted inactive on Esc
  EXPECT_EQ(t.h.bells, 0);
}

TEST_F(LabelEditorTest, NumericFieldIsCutAtTheCursorOnEnter) {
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
    // The previous run stored its cut value, so each case has to start from "123" again.
    label[1].value = "123";
    for (Key k : c.keys) t.h.keys.push_back(k);
    t.h.keys.push_back(kEscKey);
    EXPECT_EQ(RunLabelForm(t.ui, label), kEsc);
    EXPECT_EQ(label[1].value, c.want);
    EXPECT_EQ(t.Text(10, 65, 67), c.want);
  }
}

// Leaving a number field by any key stores what Enter would: typing 12 over
// "  0" keeps 12, not 120, and the field shows the value stored.
TEST_F(LabelEditorTest, LeavingANumericFieldByAnyKeyCutsAtTheCursor) {
  const Key leave[] = {Plain(kTab),
                       Extended(kScanDown),
                       Extended(kScanUp),
                       Extended(kScanShiftTab),
                       Extended(kScanPgUp),
                       Extended(kScanPgDn),
                       kEscKey};
  for (Key k : leave) {
    // The typed 1 and 2 cover the two blanks, which leaves the cursor on the 0 that must be cut.
    label[1].value = "  0";
    AddKeys(t.h, {kTabKey, Plain('1'), Plain('2'), k});
    // Esc already ends the run by itself; after any other key the form is still open and needs one
    // more.
    if (!(k == kEscKey)) t.h.keys.push_back(kEscKey);
    EXPECT_EQ(RunLabelForm(t.ui, label), kEsc);
    EXPECT_EQ(label[1].value, " 12") << k.code;
    EXPECT_EQ(t.Text(10, 65, 67), " 12") << k.code;
  }
}

TEST_F(LabelEditorTest, EnterInATextFieldKeepsTheWholeText) {
  label[0].value = "JOHN SMITH";
  EXPECT_EQ(RunLabel({Extended(kScanRight), Extended(kScanRight), kEnterKey, kEscKey}), kEsc);
  // With the cursor on the third cell a number field would be cut to two characters. The text
  // field keeps all ten and is padded with 50 blanks to its 60 cells.
  EXPECT_EQ(label[0].value, "JOHN SMITH" + std::string(50, ' '));
}

TEST_F(LabelEditorTest, ColoursHintLineAndInches) {
  label[4].value = "12";
  // Taken after SetUp has drawn the screen and before the form runs, for the comparison at the
  // end.
  auto row1 = t.Text(1);
  t.h.onExhausted = [](void* ctx) {
    auto* tu = static_cast<TestUi*>(ctx);
    // Editing the Ofs field of line 0: hint line, active field reversed.
    EXPECT_EQ(tu->Text(1, 1, 50), std::string(29, ' ') + "Pitch     Type" + std::string(7, ' '));
    EXPECT_TRUE(tu->AllAttr(1, 1, 50, 0, 7));
    EXPECT_TRUE(tu->AllAttr(10, 65, 67, 0, 7));
    EXPECT_TRUE(tu->AllAttr(10, 4, 63, 7, 0));
    EXPECT_TRUE(tu->AllAttr(10, 69, 71, 7, 0));
    // The 12 set in label[4] shows as 12 / 72, rounded to three places.
    EXPECT_EQ(tu->Text(1, 60, 66), "  0.167");  // updated by the Enter
    AddKeys(tu->h, {kEscKey});
  };
  t.h.onExhaustedCtx = &t;
  EXPECT_EQ(RunLabel({kEnterKey}), kEsc);
  EXPECT_EQ(t.Text(1), row1);  // row 1 as it was before editing
  EXPECT_TRUE(t.AllAttr(10, 1, 80, 7, 0));
  EXPECT_FALSE(t.ui.screen.cursorVisible);
}

TEST_F(LabelEditorTest, EmptyLabelIsStoredAsBlanksAndZeros) {
  EXPECT_EQ(RunLabel({kEscKey}), kEsc);
  std::string record = FormToRecord(label);
  ASSERT_EQ(record.size(), 720u);
  for (int i = 0; i < 10; ++i) {
    // A number that was never filled in is stored as a right-aligned 0, not as blanks, while text
    // is stored as 60 blanks.
    EXPECT_EQ(record.substr(72 * i, 72), std::string(60, ' ') + "  0  0  0  0");
  }
}

TEST_F(LabelEditorTest, PickListsChangeNoFieldAndEditingGoesOn) {
  label[1].value = "  5";
  auto before = t.ui.screen;
  // The expected form: a copy in which only the field typed into below differs, so that a value
  // written by a pick list would show up.
  Form values = label;
  values[1].value = "  9";
  // The first Esc must be taken by the pick list; if it left the form, the 9 queued after it would
  // never be typed.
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
  // Row 10 is compared only across the columns of the lists, because its Ofs cells at 65 to 67 now
  // show the new 9.
  for (int r = 1; r <= 10; ++r) {
    for (int c = 29; c <= 57; ++c) {
      if (r == 10 && c >= 64) continue;
      EXPECT_EQ(GetCell(t.ui.screen, r, c), GetCell(before, r, c)) << r << "," << c;
    }
  }
  EXPECT_EQ(t.Text(10, 65, 67), "  9");
}

}  // namespace
}  // namespace tagdex
