// SPDX-License-Identifier: MIT
#include "label_form.h"

#include <gtest/gtest.h>

#include "screen_testing.h"

namespace tagdex {
namespace {

// Checks the form's field layout, the cut and join of a full and a short record, and the inches
// total with its rounding and its place on screen. Field indexes follow the five-per-line pattern:
// the text of line i is field 5i, and the LFpt it adds to the total is field 5i + 4.
TEST(LabelForm, Descriptors) {
  Form f = MakeLabelForm();
  ASSERT_EQ(f.size(), 50u);
  EXPECT_EQ(f[0].descriptor, "10/01/60/a/L0:");
  EXPECT_EQ(f[1].descriptor, "10/65/03/n/");
  EXPECT_EQ(f[2].descriptor, "10/69/03/n/");
  EXPECT_EQ(f[3].descriptor, "10/73/03/n/");
  EXPECT_EQ(f[4].descriptor, "10/77/03/n/");
  EXPECT_EQ(f[45].descriptor, "19/01/60/a/L9:");
  EXPECT_EQ(f[49].descriptor, "19/77/03/n/");
  for (const Field& field : f) {
    EXPECT_TRUE(field.value.empty());
    EXPECT_TRUE(field.help.empty());
  }
}

TEST(LabelForm, RecordRoundTrip) {
  std::string record;
  for (int i = 0; i < 10; ++i) {
    std::string text = "line " + std::to_string(i);
    text.resize(60, ' ');
    record += text + "  " + std::to_string(i) + " 12  4 " + std::to_string(10 + i);
  }
  ASSERT_EQ(record.size(), 720u);
  Form f = MakeLabelForm();
  RecordToForm(f, record);
  EXPECT_EQ(f[5].value.substr(0, 6), "line 1");
  EXPECT_EQ(f[6].value, "  1");
  EXPECT_EQ(f[7].value, " 12");
  EXPECT_EQ(f[8].value, "  4");
  EXPECT_EQ(f[9].value, " 11");
  EXPECT_EQ(FormToRecord(f), record);

  RecordToForm(f, "short");  // a short record gives short values, never more
  EXPECT_EQ(f[0].value, "short");
  EXPECT_EQ(f[1].value, "");
  EXPECT_EQ(FormToRecord(f), "short");
}

TEST(LabelForm, Inches) {
  Form f = MakeLabelForm();
  EXPECT_EQ(InchesText(f), "  0.000");
  for (int i = 0; i < 10; ++i) f[5 * i + 4].value = " 12";
  EXPECT_EQ(InchesText(f), "  1.667");
  f[4].value = " 1.5";  // totals rounded after each addition, ties to even
  f[9].value = " 0.5";
  for (int i = 2; i < 10; ++i) f[5 * i + 4].value = "";
  // 0 + 1.5 rounds to 2, then 2 + 0.5 ties back down to 2; rounding halves up would give 3/72,
  // shown as 0.042.
  EXPECT_EQ(InchesText(f), "  0.028");  // 2 then 2: 2/72
  TestUi t;
  SetReverse(t.ui);
  for (int i = 0; i < 10; ++i) f[5 * i + 4].value = "108";
  ShowInches(t.ui, f);
  EXPECT_EQ(t.Text(1, 60, 66), " 15.000");
  EXPECT_TRUE(t.AllAttr(1, 60, 66, 0, 7));
}

}  // namespace
}  // namespace tagdex
