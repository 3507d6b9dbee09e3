// SPDX-License-Identifier: MIT
#include "form_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_testing.h"

namespace tagdex {
namespace {

constexpr Key kTabKey = Plain(kTab);
constexpr Key kEnterKey = Plain(kEnter);
constexpr Key kEscKey = Plain(kEsc);

struct EditorTest : ::testing::Test {
  TestUi t;
};

// Code page characters above ASCII go into text fields; number fields
// refuse them with a beep.
TEST_F(EditorTest, CodePageCharactersAreTyped) {
  Form f{{"05/01/05/a/", "", ""}, {"05/10/03/u/", "", ""}, {"05/20/03/n/", "", ""}};
  AddKeys(t.h, {Plain('J'), Plain(130), Plain(225), kTabKey, Plain(129), Plain('m'), kTabKey,
                Plain(130), kEscKey});
  EXPECT_EQ(RunForm(t.ui, 1, 3, f, 7, 0), kEsc);
  EXPECT_EQ(f[0].value, "J\x82\xe1  ");
  // Typing m in a U field stores M. Only a to z are raised, so code 129 is kept as typed.
  EXPECT_EQ(f[1].value, "\x81M ");
  // The refused key leaves the field blank, and Esc still formats a number field, which turns
  // blanks into a right-aligned 0.
  EXPECT_EQ(f[2].value, "  0");
  EXPECT_EQ(t.h.bells, 1);
}

TEST_F(EditorTest, EnterOnTheLastFieldEndsAndEscKeepsWhatWasTyped) {
  Form f{{"05/01/03/a/", "", ""}, {"05/10/03/a/", "", ""}};
  AddText(t.h, "ab\rcd\r");
  EXPECT_EQ(RunForm(t.ui, 1, 2, f, 7, 0), kEnter);
  EXPECT_EQ(f[0].value, "ab ");
  EXPECT_EQ(f[1].value, "cd ");
  // The second run starts on field 1 with "ab " in it. Typing overwrites from the first cell, and
  // Esc leaves a text field as it stands, with no cut at the cursor.
  AddText(t.h, "xy");
  AddKeys(t.h, {kEscKey});
  EXPECT_EQ(RunForm(t.ui, 1, 2, f, 7, 0), kEsc);
  EXPECT_EQ(f[0].value, "xy ");
}

TEST_F(EditorTest, FieldMovesWrapAround) {
  // Each case moves and then types X: the field that gets it is the one
  // the moves reached.
  struct Case {
    std::vector<Key> moves;
    int field;
  };
  // Moves start from field 1 of three, so three Tabs go 2, 3, 1 and one step up goes to 3. The
  // last case has the extended flag set: the editor takes Tab by its code alone.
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
    RunForm(t.ui, 1, 3, f, 7, 0);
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
  // The field is exactly full, so each insertion pushes a character out at the right and each
  // deletion brings a blank in. For "backspace", two moves right put the cursor on c; stepping
  // back and erasing b gives "acde ". For "ins at the last cell", the blank goes in before e, and
  // e drops off.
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
    EXPECT_EQ(RunForm(t.ui, 1, 1, f, 7, 0), kEsc) << c.name;
    EXPECT_EQ(f[0].value, c.want) << c.name;
    // Esc does not format a text field, so this compares the value with what was painted during
    // editing.
    EXPECT_EQ(t.Text(7, 1, 5), c.want) << c.name;
  }
}

TEST_F(EditorTest, RefusedCharactersBeepAndChangeNothing) {
  Form f{{"07/01/06/n/", "", ""}, {"07/10/02/l/", "", ""}, {"07/20/03/u/", "", ""}};
  AddText(t.h, "1x-+. ");
  // End marks the cursor as at the end, so Enter formats the whole value instead of cutting it at
  // the cursor. The cells hold "1-+." and blanks, which reads as 1.
  AddKeys(t.h, {Extended(kScanEnd), kEnterKey});
  AddText(t.h, "ay\r");
  AddText(t.h, "ab\r");
  EXPECT_EQ(RunForm(t.ui, 1, 3, f, 7, 0), kEnter);
  EXPECT_EQ(t.h.bells, 2);  // x in the N field, a in the L field
  EXPECT_EQ(f[0].value, "     1");
  EXPECT_EQ(f[1].value, "Y ");
  EXPECT_EQ(f[2].value, "AB ");
}

TEST_F(EditorTest, KeysOutsideTheTableAreIgnoredSilently) {
  Form f{{"07/01/03/a/", "abc", ""}};
  // Some of these codes equal those of typed characters: the scan code of Alt+F is 33, the code of
  // '!', and 'a' is sent with the extended flag. The flag must keep them from being typed. Plain
  // 127 is not a typed character either, so it does not reach the check that beeps.
  AddKeys(t.h,
          {Extended(kScanAltF), Extended(59), Plain(1), Plain(127), Extended('a'), Plain(kEnter)});
  EXPECT_EQ(RunForm(t.ui, 1, 1, f, 7, 0), kEnter);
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
    EXPECT_EQ(RunForm(t.ui, 1, 1, f, 7, 0), kEnter);
    EXPECT_EQ(f[0].value, want);
  }
  // The value is formatted twice. Showing it turns 3 into "3.00", cut to ".00" in three cells; Esc
  // then reads that as 0, and "0.00" is cut to ".00" again.
  Form cut{{"08/01/03/m/", "3", ""}};
  AddKeys(t.h, {kEscKey});
  RunForm(t.ui, 1, 1, cut, 7, 0);
  EXPECT_EQ(cut[0].value, ".00");
}

TEST_F(EditorTest, HelpTextShowsOnTheStatusLine) {
  Form f{{"07/01/03/a/", "", "Type a code"}};
  // The script starts empty, so this runs while the editor waits for its first key, with the help
  // text still on the screen. It has to queue a key, or the backend aborts after a hundred turns.
  // A lambda converted to a function pointer cannot capture, hence the context pointer.
  t.h.onExhausted = [](void* ctx) {
    auto* tu = static_cast<TestUi*>(ctx);
    EXPECT_EQ(tu->Text(25), "Type a code" + std::string(69, ' '));
    EXPECT_TRUE(tu->AllAttr(25, 1, 80, 0, 7));
    AddKeys(tu->h, {kEscKey});
  };
  t.h.onExhaustedCtx = &t;
  EXPECT_EQ(RunForm(t.ui, 1, 1, f, 7, 0), kEsc);
}

TEST_F(EditorTest, FaultyRangesAndShortValuesStayInBounds) {
  Form none;
  // With no fields the range is empty, and the editor returns Esc without reading a key.
  EXPECT_EQ(RunForm(t.ui, 1, 5, none, 7, 0), kEsc);
  Form f{{"25/75/10/a/", "", ""}, {"05/01/00/a/", "", ""}};
  // Six cells take a to f; g to k then overwrite the last cell one after another, giving "abcdek".
  // Ins there pushes the k out, and Del replaces one blank with another.
  AddText(t.h, "abcdefghijk");
  AddKeys(t.h, {Extended(kScanEnd), Extended(kScanIns), Extended(kScanDel), kTabKey});
  AddText(t.h, "q");
  // In a field of length 0 the value is empty, so End has to keep the cursor on the start column,
  // and Ctrl+Y and Backspace find nothing to change.
  AddKeys(t.h, {Extended(kScanEnd), Plain(kCtrlY), Plain(kBackspace), kEnterKey});
  EXPECT_EQ(RunForm(t.ui, 0, 9, f, 7, 0), kEnter);
  EXPECT_EQ(f[0].value, "abcde ");  // 6 cells fit on the row; Ins then Del at the end
  EXPECT_EQ(f[1].value, "");
  EXPECT_EQ(t.h.bells, 1);  // q in the field without cells
}

// The hooks run in order around the editing, Enter reports the form after
// the field it left is shown, and only keys the editor ignores reach
// otherKey.
TEST(FormHooks, RunAroundTheEditingAndGetTheIgnoredKeys) {
  TestUi t;
  Form f{{"05/01/03/a/", "", ""}, {"05/10/03/a/", "", ""}};
  std::vector<std::string> calls;
  FormHooks hooks;
  hooks.begin = [&](Ui& ui) {
    calls.push_back("begin visible=" + std::to_string(ui.screen.cursorVisible));
  };
  hooks.end = [&](Ui& ui) {
    calls.push_back("end visible=" + std::to_string(ui.screen.cursorVisible));
  };
  hooks.entered = [&](Ui&, const Form& form) { calls.push_back("entered " + form[0].value); };
  hooks.otherKey = [&](Ui&, Key key) {
    calls.push_back("key " + std::to_string(key.code) + (key.extended ? "x" : ""));
  };
  // Alt+P has scan code 25, the same number as Ctrl+Y, and must reach otherKey instead of blanking
  // the field.
  AddKeys(t.h, {Plain('a'), Extended(kScanAltP), Plain(1), Extended(kScanLeft), Plain(kEnter),
                Extended(kScanAltT), Plain(kEnter)});
  EXPECT_EQ(RunForm(t.ui, 1, 2, f, 7, 0, hooks), kEnter);
  // The second "entered" shows "a  " again because the hook above reports field 1, whichever field
  // was left.
  const std::vector<std::string> want = {"begin visible=0", "key 25x", "key 1",
                                         "entered a  ",     "key 20x", "entered a  ",
                                         "end visible=0"};
  EXPECT_EQ(calls, want);
  EXPECT_EQ(f[0].value, "a  ");
  EXPECT_EQ(t.h.bells, 0);
}

// Leaving a number field by a key other than Enter stores its value, so the
// hook sees it then too; leaving a text field by Esc does not run it.
TEST(FormHooks, EnteredRunsWhenANumberFieldIsLeftByAnyKey) {
  TestUi t;
  Form f{{"05/01/03/n/", "", ""}, {"05/10/03/a/", "", ""}};
  std::vector<std::string> calls;
  FormHooks hooks;
  hooks.entered = [&](Ui&, const Form& form) { calls.push_back(form[0].value); };
  // Tab leaves the number field with the cursor after the 5, so the value is cut to "5" and
  // formatted to "  5" before the hook sees it. The later Esc leaves a text field and adds no
  // call.
  AddKeys(t.h, {Plain('5'), Plain(kTab), Plain('x'), kEscKey});
  EXPECT_EQ(RunForm(t.ui, 1, 2, f, 7, 0, hooks), kEsc);
  EXPECT_EQ(calls, std::vector<std::string>{"  5"});
  EXPECT_EQ(f[0].value, "  5");
}

}  // namespace
}  // namespace tagdex
