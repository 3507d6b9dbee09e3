#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "form_editor.h"
#include "screen_testing.h"

namespace tagdex {
namespace {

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
  AddKeys(t.h, {Plain('a'), Extended(kScanAltP), Plain(1), Extended(kScanLeft), Plain(kEnter),
                Extended(kScanAltT), Plain(kEnter)});
  EXPECT_EQ(RunForm(t.ui, 1, 2, f, 7, 0, hooks), kEnter);
  const std::vector<std::string> want = {"begin visible=0", "key 25x", "key 1",
                                         "entered a  ",     "key 20x", "entered a  ",
                                         "end visible=0"};
  EXPECT_EQ(calls, want);
  EXPECT_EQ(f[0].value, "a  ");
  EXPECT_EQ(t.h.bells, 0);
}

}  // namespace
}  // namespace tagdex
