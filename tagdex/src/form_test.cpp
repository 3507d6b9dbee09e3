// SPDX-License-Identifier: MIT
#include "form.h"

#include <gtest/gtest.h>

#include "screen_testing.h"

namespace tagdex {
namespace {

TEST(Form, ReadsDescriptors) {
  FieldLayout a = ParseDescriptor("10/01/60/a/L0:");
  EXPECT_EQ(a.row, 10);
  EXPECT_EQ(a.labelCol, 1);
  EXPECT_EQ(a.length, 60);
  EXPECT_EQ(a.type, 'A');
  EXPECT_EQ(a.label, "L0:");
  // The label's three characters fill columns 1 to 3, so input starts at 4.
  EXPECT_EQ(a.startCol, 4);

  FieldLayout n = ParseDescriptor("10/65/03/n/");
  EXPECT_EQ(n.type, 'N');
  EXPECT_EQ(n.label, "");
  EXPECT_EQ(n.startCol, 65);

  FieldLayout p = ParseDescriptor("03/40/30/a/  RESET:");
  // Blanks in a label count: two of them and "RESET:" make eight cells, and 40 + 8 is 48.
  EXPECT_EQ(p.startCol, 48);

  // Faulty descriptors stay on the screen.
  FieldLayout bad = ParseDescriptor("99/99/99");
  EXPECT_EQ(bad.row, 25);
  EXPECT_EQ(bad.labelCol, 80);
  // The length is first clamped from 99 to 80, then to the one cell left from column 80.
  EXPECT_EQ(bad.length, 1);  // cut to what fits on the row
  FieldLayout wide = ParseDescriptor("05/70/20/a/Label:");
  EXPECT_EQ(wide.startCol, 76);
  // Columns 76 to 80 remain after the label.
  EXPECT_EQ(wide.length, 5);
  EXPECT_EQ(ParseDescriptor("05/78/20/a/Label:").length, 0);
  FieldLayout empty = ParseDescriptor("");
  EXPECT_EQ(empty.row, 1);
  EXPECT_EQ(empty.length, 0);
}

TEST(Form, TypesAcceptTheirCharacters) {
  struct Case {
    char type;
    const char* accepted;
    const char* refused;
  };
  // 'X' stands for a letter without a rule of its own, which accepts what 'A' does. The blank is
  // accepted by the numeric types and by D, but refused by L.
  const Case cases[] = {
      {'A', "aZ9 ~!", ""},
      {'U', "aZ9 ~", ""},
      {'L', "TFYNtfyn", "axZ1 "},
      {'N', "0123456789.-+ ", "aE,"},
      {'M', "0123456789.-+ ", "a,"},
      {'D', "0123456789 ", ".-+a"},
      {'X', "a1 ~", ""},
  };
  for (const Case& c : cases) {
    for (const char* p = c.accepted; *p; ++p) EXPECT_TRUE(AcceptsChar(c.type, *p)) << c.type << *p;
    for (const char* p = c.refused; *p; ++p) EXPECT_FALSE(AcceptsChar(c.type, *p)) << c.type << *p;
    // Control codes are refused before the type is looked at, so this holds for each row.
    EXPECT_FALSE(AcceptsChar(c.type, 127));
    EXPECT_FALSE(AcceptsChar(c.type, 9));
  }
}

TEST(Form, FormatsValuesByType) {
  struct Case {
    const char* descriptor;
    const char* value;
    const char* shown;
  };
  // Only the first word of a number counts, so "12 34" gives 12, and a number too wide loses its
  // leading digits. D values are padded on the right like text, although the editor treats D as a
  // number field when leaving it.
  const Case cases[] = {
      {"10/65/03/n/", "", "  0"},
      {"10/65/03/n/", "   ", "  0"},
      {"10/65/03/n/", "7", "  7"},
      {"10/65/03/n/", "  12", " 12"},
      {"10/65/03/n/", "0.5", " .5"},
      {"10/65/03/n/", "-0.50", "-.5"},
      {"10/65/03/n/", "12 34", " 12"},
      {"10/65/03/n/", "007", "  7"},
      {"10/65/03/n/", "1234", "234"},
      {"10/65/03/n/", "abc", "  0"},
      {"10/65/06/m/", "3", "  3.00"},
      {"10/65/06/m/", "2.5", "  2.50"},
      {"10/65/06/m/", "0.5", "   .50"},
      {"10/65/06/m/", "1.234", " 1.234"},
      {"10/65/04/m/", "", "0.00"},
      {"10/65/04/m/", "  2.5  ", "2.50"},
      {"10/65/03/m/", "3", ".00"},
      {"10/01/05/a/X:", "ab", "ab   "},
      {"10/01/05/a/X:", "abcdefg", "abcde"},
      {"10/01/03/d/", "1", "1  "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFieldValue(ParseDescriptor(c.descriptor), c.value), c.shown)
        << c.descriptor << " '" << c.value << "'";
  }
}

TEST(Form, ShowFieldsWritesLabelAndFormattedValue) {
  TestUi t;
  Form form{{"05/02/04/a/Nm:", "ab", ""}, {"05/20/03/n/", "", ""}, {"06/02/02/u/", "zz", ""}};
  Locate(t.ui.screen, 20, 20);
  ShowFields(t.ui, 1, 2, form, 0, 7);
  // The label takes columns 2 to 4 and the value 5 to 8; the right-aligned 0 lands in column 22.
  EXPECT_EQ(t.Text(5, 1, 23), " Nm:ab               0 ");
  EXPECT_TRUE(t.AllAttr(5, 2, 7, 0, 7));
  EXPECT_TRUE(t.AllAttr(5, 20, 22, 0, 7));
  EXPECT_EQ(form[0].value, "ab  ");
  EXPECT_EQ(form[1].value, "  0");
  EXPECT_EQ(form[2].value, "zz");  // outside the range: untouched
  EXPECT_EQ(t.ui.screen.cursorRow, 20);
  EXPECT_EQ(t.ui.screen.cursorCol, 20);
  // The fields were written with foreground 0, so 7 shows that the normal colours were set again.
  EXPECT_EQ(t.ui.screen.fg, 7);
  ShowFields(t.ui, -5, 99, form, 7, 0);  // a range beyond the form is cut to it
  EXPECT_EQ(t.Text(6, 2, 3), "zz");
}

}  // namespace
}  // namespace tagdex
