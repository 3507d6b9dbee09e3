// SPDX-License-Identifier: MIT
#include "pick_list.h"

#include <gtest/gtest.h>

#include <functional>

#include "label_form.h"
#include "label_pick_lists.h"
#include "main_screen.h"
#include "menu.h"
#include "screen_testing.h"

namespace tagdex {
namespace {

// Runs the pick lists on queued keys and checks the screen while a list is still open. The checks
// have to run from inside ShowPickList, so Run installs a hook that is called when the key queue
// is empty. The hook hands the screen to the next stage, which may queue more keys, and closes the
// list once the stages are used up.
constexpr Key kDown = Extended(kScanDown);
constexpr Key kUp = Extended(kScanUp);
constexpr Key kEnterKey = Plain(kEnter);

using Stage = std::function<void(TestUi&)>;

struct PickListTest : ::testing::Test {
  TestUi t;
  Form form = MakeLabelForm();
  std::vector<Stage> stages;
  // Index of the next stage; once it equals stages.size() the hook sends Esc.
  size_t stage = 0;
  void SetUp() override { DrawMainScreen(t.ui, form); }

  // Runs the list on `keys`. Each time the keys run out the next stage
  // checks the screen and may queue more keys; after the last stage, Esc.
  void Run(const PickListDef& def, std::initializer_list<Key> keys, std::vector<Stage> checks) {
    AddKeys(t.h, keys);
    stages = std::move(checks);
    stage = 0;
    t.h.onExhausted = [](void* ctx) {
      // The lambda captures nothing and reaches the fixture through ctx, which is set below before
      // the list starts.
      auto* self = static_cast<PickListTest*>(ctx);
      if (self->stage < self->stages.size()) {
        self->stages[self->stage++](self->t);
      } else {
        AddKeys(self->t.h, {Plain(kEsc)});
      }
    };
    t.h.onExhaustedCtx = this;
    ShowPickList(t.ui, def);
    // A list that closed too early would skip its remaining checks unnoticed; this count catches
    // that.
    EXPECT_EQ(stage, stages.size());
  }
};

TEST_F(PickListTest, PitchListShowsItemsOffAndValueZero) {
  Run(PitchListDef(), {}, {[](TestUi& t) {
        EXPECT_EQ(t.Text(2, 29, 46), " OFF Reset      1 ");
        EXPECT_EQ(t.Text(3, 29, 46), " OFF Normal     2 ");
        EXPECT_EQ(t.Text(8, 29, 46), " OFF Pitch 6   64 ");
        EXPECT_EQ(t.Text(9, 29, 46), "VALUE:        0   ");
        for (int r = 2; r <= 9; ++r) EXPECT_TRUE(t.AllAttr(r, 29, 46, 0, 7)) << r;
        EXPECT_TRUE(t.AllAttr(1, 30, 35, 7, 0));  // the hint columns stand out
      }});
}

TEST_F(PickListTest, NormalAndCompressedSumToSix) {
  // Two Downs reach Normal (2) and a third Compressed (4). Enter switches each on, so the sum is 2
  // + 4 = 6.
  Run(PitchListDef(), {kDown, kDown, kEnterKey, kDown, kEnterKey}, {[](TestUi& t) {
        EXPECT_EQ(t.Text(3, 29, 46), "  ON Normal     2 ");
        EXPECT_EQ(t.Text(4, 29, 46), "  ON Compressed 4 ");
        EXPECT_EQ(t.Text(9, 29, 46), "VALUE:        6   ");
        EXPECT_EQ(t.Text(9, 42, 44), " 6 ");
        // Compressed stays highlighted from column 34 to 45.
        EXPECT_TRUE(t.AllAttr(4, 34, 45, 7, 0));
        EXPECT_TRUE(t.AllAttr(4, 29, 33, 0, 7));
        EXPECT_TRUE(t.AllAttr(4, 46, 46, 0, 7));
      }});
  // Opening it again starts from scratch.
  Run(PitchListDef(), {}, {[](TestUi& t) {
        for (int r = 2; r <= 8; ++r) EXPECT_EQ(t.Text(r, 29, 32), " OFF") << r;
        EXPECT_EQ(t.Text(9, 42, 44), " 0 ");
      }});
}

TEST_F(PickListTest, AllTypesSumTo255AndTheOldSumIsOverwritten) {
  // Eight pairs of Down and Enter switch on every type, and the values, doubling from 1 to 128,
  // add up to 255.
  Run(TypeListDef(),
      {kDown, kEnterKey, kDown, kEnterKey, kDown, kEnterKey, kDown, kEnterKey, kDown, kEnterKey,
       kDown, kEnterKey, kDown, kEnterKey, kDown, kEnterKey},
      {[](TestUi& t) {
         EXPECT_EQ(t.Text(9, 39, 57), "  ON Type 8    128 ");
         EXPECT_EQ(t.Text(10, 39, 57), "VALUE:         255 ");
         EXPECT_EQ(t.Text(10, 53, 57), " 255 ");
         AddKeys(t.h, {kEnterKey});  // Type 8 off
       },
       [](TestUi& t) {
         EXPECT_EQ(t.Text(9, 39, 42), " OFF");
         // Enter on an item that is on takes its value away again: 255 - 128 = 127.
         EXPECT_EQ(t.Text(10, 53, 57), " 127 ");
         // All but Bold off.
         AddKeys(t.h, {kUp, kEnterKey, kUp, kEnterKey, kUp, kEnterKey, kUp, kEnterKey, kUp,
                       kEnterKey, kUp, kUp, kEnterKey});
       },
       [](TestUi& t) {
         // The blanks after the 2 show that no digit of 127 is left behind.
         EXPECT_EQ(t.Text(10, 39, 57), "VALUE:         2   ");
         EXPECT_EQ(t.Text(3, 39, 42), "  ON");
       }});
}

TEST_F(PickListTest, EnterWithNothingHighlightedDoesNothingAndClosingRestores) {
  auto before = t.ui.screen.cells;
  Run(TypeListDef(), {kEnterKey, kEnterKey}, {[](TestUi& t) {
        for (int r = 2; r <= 9; ++r) EXPECT_EQ(t.Text(r, 39, 42), " OFF") << r;
        EXPECT_EQ(t.Text(10, 53, 57), " 0   ");
      }});
  EXPECT_EQ(t.ui.screen.cells, before);
  // The hook from Run would send Esc when the keys run out and so hide a closing key that did not
  // work.
  t.h.onExhausted = nullptr;
  for (Key close : {Extended(kScanLeft), Extended(kScanRight), Plain('K'), Plain('M')}) {
    AddKeys(t.h, {kDown, kEnterKey, close});
    ShowPitchList(t.ui);
    EXPECT_EQ(t.ui.screen.cells, before);
    EXPECT_TRUE(t.h.keys.empty());
  }
}

}  // namespace
}  // namespace tagdex
