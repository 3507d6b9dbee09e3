// SPDX-License-Identifier: MIT
#include "line_input.h"

#include <gtest/gtest.h>

#include "screen_testing.h"

namespace tagdex {
namespace {

// Covers blanks, quotes and commas separately from the key loop. An empty or blank line is a valid
// empty field, not an error.
TEST(LineInput, ParsesOneField) {
  struct Case {
    const char* line;
    bool ok;
    const char* field;
  };
  const Case cases[] = {
      {"", true, ""},
      {"   ", true, ""},
      {"  labels.dat  ", true, "labels.dat"},
      {"a b", true, "a b"},
      {"smith, john", false, ""},
      {",", false, ""},
      {"\"smith, john\"", true, "smith, john"},
      {"  \" padded \"  ", true, " padded "},
      {"\"open quote, to the end", true, "open quote, to the end"},
      {"\"a\"b", false, ""},
      {"\"a\",b", false, ""},
      {"say \"hi\"", true, "say \"hi\""},
  };
  for (const Case& c : cases) {
    // The preset text shows that a successful parse of an empty line really assigns the field.
    // After a failure the content of `out` is left unchecked.
    std::string out = "unchanged";
    EXPECT_EQ(ParseInputField(c.line, out), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(out, c.field) << c.line;
    }
  }
}

TEST(LineInput, EchoesAfterThePromptAndTrims) {
  TestUi t;
  Locate(t.ui.screen, 10, 10);
  SetReverse(t.ui);
  AddText(t.h, "  lxbels");
  // Five Backspaces cut "  lxbels" to "  l", and the text that follows makes it "  labels  ". The
  // screen keeps the leading blanks that the returned field loses.
  AddKeys(t.h, {Plain(8), Plain(8), Plain(8), Plain(8), Plain(8)});
  AddText(t.h, "abels  \r");
  EXPECT_EQ(PromptedInput(t.ui, "Data file:"), "labels");
  EXPECT_EQ(t.Text(10, 10, 30), "Data file:  labels   ");
  EXPECT_TRUE(t.AllAttr(10, 10, 28, 0, 7));
  EXPECT_FALSE(t.ui.screen.cursorVisible);
  EXPECT_EQ(t.ui.screen.cursorRow, 10);  // no new line
}

TEST(LineInput, TakesCodePageCharactersAndTellsOfARefusedOne) {
  TestUi t;
  Locate(t.ui.screen, 2, 28);
  // Starts as true to show that the call itself resets the flag.
  bool overflowed = true;
  AddKeys(t.h, {Plain('m'), Plain(129), Plain('l'), Plain(kEnter)});
  EXPECT_EQ(PromptedInput(t.ui, "key:", 10, &overflowed), "m\x81l");
  EXPECT_FALSE(overflowed);
  AddText(t.h, "abcdefg\r");  // two more than fit
  // Five of the seven characters fit, so two are refused, each with a bell.
  EXPECT_EQ(PromptedInput(t.ui, "key:", 5, &overflowed), "abcde");
  EXPECT_TRUE(overflowed);
  EXPECT_EQ(t.h.bells, 2);
  AddText(t.h, "abcdefg");
  // Backspace removes the 'e' and clears the flag, although 'f' and 'g' were refused earlier.
  AddKeys(t.h, {Plain(kBackspace), Plain(kEnter)});  // corrected: no longer cut
  EXPECT_EQ(PromptedInput(t.ui, "key:", 5, &overflowed), "abcd");
  EXPECT_FALSE(overflowed);
}

TEST(LineInput, UnquotedCommaAsksAgain) {
  TestUi t;
  Locate(t.ui.screen, 2, 28);
  // The comma makes Enter reject the entry, so the call goes on reading after these keys are used
  // up. The hook then checks the message and supplies the quoted entry that ends the call.
  AddText(t.h, "smith,john\r");
  // The message stays until the next key, which starts the new entry.
  t.h.onExhausted = [](void* ctx) {
    auto* tu = static_cast<TestUi*>(ctx);
    EXPECT_EQ(tu->Text(2, 28, 50), "key:Redo from start    ");
    AddText(tu->h, "\"smith,john\"\r");
  };
  t.h.onExhaustedCtx = &t;
  EXPECT_EQ(PromptedInput(t.ui, "key:"), "smith,john");
  EXPECT_EQ(t.Text(2, 28, 50), "key:\"smith,john\"       ");
}

// Checks the limits set by the row's end, by `width` and by a prompt that leaves no free cell.
TEST(LineInput, EntryStaysInsideItsArea) {
  TestUi t;
  Locate(t.ui.screen, 25, 75);
  AddText(t.h, "abcdefgh\r");
  EXPECT_EQ(PromptedInput(t.ui, "? "), "abcd");
  // The entry has columns 77 to 80, so four of the eight characters are refused.
  EXPECT_EQ(t.h.bells, 4);
  EXPECT_EQ(t.Text(25, 75, 80), "? abcd");

  Locate(t.ui.screen, 10, 10);
  AddText(t.h, "123456\r");
  EXPECT_EQ(PromptedInput(t.ui, "n:", 3), "123");
  EXPECT_EQ(t.Text(10, 10, 20), "n:123      ");

  // A prompt that fills the row up to the last cell still takes an answer.
  Locate(t.ui.screen, 25, 1);
  AddText(t.h, "yy\r");
  EXPECT_EQ(PromptedInput(t.ui, std::string(80, '.')), "y");
  // The answer replaces the last dot of the prompt, and the second 'y' finds no room.
  EXPECT_EQ(t.Text(25, 79, 80), ".y");
}

TEST(LineInput, EscErasesTheEntry) {
  TestUi t;
  Locate(t.ui.screen, 5, 1);
  AddText(t.h, "wrong");
  AddKeys(t.h, {Plain(kEsc)});
  AddText(t.h, "ok\r");
  EXPECT_EQ(PromptedInput(t.ui, ">"), "ok");
  // The new entry is shorter than "wrong", so the blanks after it show that Esc cleared the old
  // cells.
  EXPECT_EQ(t.Text(5, 1, 8), ">ok     ");
}

}  // namespace
}  // namespace tagdex
