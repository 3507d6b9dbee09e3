// SPDX-License-Identifier: MIT
// Random key sequences through every interactive routine: whatever is typed,
// nothing reads or writes outside the screen or a value (the sanitizers
// check), values keep their field lengths and the screen stays restorable.
#include <gtest/gtest.h>

#include <random>

#include "edit_menu.h"
#include "file_menu.h"
#include "form_editor.h"
#include "label_form.h"
#include "label_pick_lists.h"
#include "line_input.h"
#include "main_screen.h"
#include "menu.h"
#include "pick_list.h"
#include "print_menu.h"
#include "screen_testing.h"

namespace tagdex {
namespace {

// Drives the label form, an odd-shaped form, the pull-down menus, the pick lists and the prompt
// with random keys, 600 rounds in turn. Each round Feed loads 60 keys drawn by RandomKey and sets
// up a refill that lets the routine end. The screen and both forms carry over from round to round,
// so later rounds start from whatever earlier keys left behind.
Key RandomKey(std::mt19937& rng) {
  static const Key kSpecial[] = {
      Plain(kEnter),        Plain(kEsc),         Plain(kTab),         Plain(kBackspace),
      Plain(kCtrlY),        Extended(kScanUp),   Extended(kScanDown), Extended(kScanLeft),
      Extended(kScanRight), Extended(kScanHome), Extended(kScanEnd),  Extended(kScanPgUp),
      Extended(kScanPgDn),  Extended(kScanIns),  Extended(kScanDel),  Extended(kScanShiftTab),
      Extended(kScanAltP),  Extended(kScanAltT), Extended(kEsc),      Plain(0),
      Extended(0),          Plain(255),          Extended(255),       Plain(-1),
  };
  std::uniform_int_distribution<int> pick(0, 99);
  int p = pick(rng);
  // Codes 32 to 126, the printable ASCII range: pick gives 0 to 99, and the remainder by 95 is 0
  // to 94.
  if (p < 45) return Plain(32 + pick(rng) % 95);
  return kSpecial[static_cast<size_t>(pick(rng)) % std::size(kSpecial)];
}

// Keys for one run: random ones, then Esc until the routine ends.
void Feed(Headless& h, std::mt19937& rng, int count) {
  // A routine may end before it has taken all its keys; the rest must not leak into the next
  // round.
  h.keys.clear();
  for (int i = 0; i < count; ++i) h.keys.push_back(RandomKey(rng));
  // Esc alone might leave a routine waiting, so each refill adds Enter as well. The lambda
  // captures nothing and reaches the queue through the context pointer set below.
  h.onExhausted = [](void* ctx) {
    auto* hh = static_cast<Headless*>(ctx);
    hh->keys.push_back(Plain(kEsc));
    hh->keys.push_back(Plain(kEnter));
  };
  h.onExhaustedCtx = &h;
}

TEST(RandomKeys, FormsMenusListsAndInputStayInBounds) {
  std::mt19937 rng(20261222);
  TestUi t;
  Form label = MakeLabelForm();
  DrawMainScreen(t.ui, label);
  Form odd{{"25/75/10/m/", "", ""},    {"01/01/03/l/L:", "x", ""},  {"", "", ""},
           {"24/78/05/a/abc", "", ""}, {"12/40/99/u/", "", "help"}, {"05/05/02/d/", "123456", ""}};
  CellBuffer row1;
  for (int round = 0; round < 600; ++round) {
    Feed(t.h, rng, 60);
    switch (round % 5) {
      case 0:
        RunLabelForm(t.ui, label);
        for (int n = 1; n <= kLabelFields; ++n) {
          // Fields come in groups of five, one of 60 characters and four of 3. That is 72 per
          // group, and the 720-character record equals ten groups.
          ASSERT_EQ(label[n - 1].value.size(), n % 5 == 1 ? 60u : 3u);
        }
        ASSERT_EQ(FormToRecord(label).size(), 720u);
        break;
      case 1:
        RunForm(t.ui, 1, static_cast<int>(odd.size()), odd, 0, 7,
                round % 2 == 0 ? LabelFormHooks(row1) : PickListHooks());
        break;
      case 2: {
        auto before = t.ui.screen.cells;
        // This case runs at rounds 2, 7, 12 and so on, whose remainders by 3 are 2, 1, 0, so all
        // three menus get their turn.
        const MenuDef* defs[] = {&FileMenuDef(), &EditMenuDef(), &PrintMenuDef()};
        int exitKey = 0;
        RunPullDown(t.ui, *defs[round % 3], exitKey, [](OpenMenu&, int) {});
        ASSERT_EQ(t.ui.screen.cells, before);
        break;
      }
      case 3: {
        auto before = t.ui.screen.cells;
        ShowPickList(t.ui, round % 2 ? PitchListDef() : TypeListDef());
        ASSERT_EQ(t.ui.screen.cells, before);
        break;
      }
      case 4:
        Locate(t.ui.screen, 1 + round % 25, 1 + (round * 7) % 80);
        PromptedInput(t.ui, "?", round % 3 == 0 ? 4 : -1);
        break;
    }
  }
}

}  // namespace
}  // namespace tagdex
