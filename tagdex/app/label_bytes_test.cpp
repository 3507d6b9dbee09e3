// SPDX-License-Identifier: MIT
#include "label_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "label_form.h"

namespace tagdex {
namespace {

// Bytes from a list of numbers and texts.
struct B {
  // One part as raw bytes. Both constructors convert implicitly, so a braced list can mix numbers
  // and texts.
  std::string s;
  // A byte 0 has to be written as the number 0, as in {27, 65, 0}. The literal 0 matches int
  // exactly, so it takes this constructor and not the pointer one.
  B(int v) : s(1, static_cast<char>(v)) {}
  // Copies up to the terminating zero, so a text part can't carry a byte 0 itself.
  B(const char* t) : s(t) {}
};
std::string Bytes(std::initializer_list<B> parts) {
  std::string out;
  for (const B& p : parts) out += p.s;
  return out;
}

LabelLines OneLine(std::string text, std::string ofs, std::string pit, std::string typ,
                   std::string lfpt) {
  LabelLines lines;
  lines[0] =
      LabelLine{std::move(text), std::move(ofs), std::move(pit), std::move(typ), std::move(lfpt)};
  return lines;
}

// Fills with blanks up to n characters, as a form field holds its value. A text already that long
// comes back whole, never cut.
std::string Pad(std::string s, size_t n, bool rightAlign = false) {
  if (s.size() >= n) return s;
  return rightAlign ? std::string(n - s.size(), ' ') + s : s + std::string(n - s.size(), ' ');
}

// A label that must be accepted, with the exact stream it sends. The text in what tells a failing
// case from the others, since they all run in one loop.
struct StreamCase {
  const char* what;
  LabelLines lines;
  std::string bytes;
};

TEST(LabelBytes, StreamsWithTheDefaultCodes) {
  LabelLines mixed;
  // The blanks around AB are trimmed before sending. They don't act as a margin, which only Ofs
  // makes.
  mixed[1] = LabelLine{"  AB  ", "0", "0", "0", "10"};
  mixed[2] = LabelLine{Pad("", 60), "5", "4", "1", "999"};  // blank: nothing at all
  // Empty settings count as 0: no margin, no pitch or type codes, and a spacing code with 0 in its
  // place (27, 65, 0, 27, 50).
  mixed[4] = LabelLine{"C", "", "", "", ""};
  // The first case traced: Ofs 5 sends NORMAL (27, 16) and five blanks. Pit 4 is bit 2, Compressed
  // (15, off 18), and Typ 1 is bit 0 (27, 69, off 27, 70). LFpt 12 goes into the spacing code,
  // then comes the text, the pitch off code before the type off code, and the line end. Further
  // down, Pit 130 is 128 + 2, of which the seven pitch bits leave 2, and Typ 257 is 256 + 1, of
  // which the eight type bits leave 1.
  const std::vector<StreamCase> cases = {
      {"the JOHN SMITH line", OneLine("JOHN SMITH", "5", "4", "1", "12"),
       Bytes({27, 16, "     ", 15, 27, 69, 27, 65, 12, 27, 50, "JOHN SMITH", 18, 27, 70, 13, 10})},
      {"the same as the form holds it", OneLine(Pad("JOHN SMITH", 60), "  5", "  4", "  1", " 12"),
       Bytes({27, 16, "     ", 15, 27, 69, 27, 65, 12, 27, 50, "JOHN SMITH", 18, 27, 70, 13, 10})},
      {"Pit 6: Normal then Compressed", OneLine("A", "0", "6", "0", "12"),
       Bytes({27, 16, 15, 27, 65, 12, 27, 50, "A", 18, 13, 10})},
      {"Pit 1 with the empty RESET", OneLine("A", "0", "1", "0", "12"),
       Bytes({27, 65, 12, 27, 50, "A", 13, 10})},
      {"Pit 8: Expanded", OneLine("A", "0", "8", "0", "12"),
       Bytes({14, 27, 65, 12, 27, 50, "A", 19, 13, 10})},
      {"Typ 12: Superscript and Subscript", OneLine("A", "0", "0", "12", "6"),
       Bytes({27, 83, 0, 27, 83, 1, 27, 65, 6, 27, 50, "A", 27, 84, 27, 84, 13, 10})},
      {"everything 0", OneLine("A", "0", "0", "0", "0"), Bytes({27, 65, 0, 27, 50, "A", 13, 10})},
      {"Ofs 2.5 rounds to 2", OneLine("A", "2.5", "0", "0", "0"),
       Bytes({27, 16, "  ", 27, 65, 0, 27, 50, "A", 13, 10})},
      {"Pit 130 and Typ 257 use their low bits", OneLine("A", "0", "130", "257", "0"),
       Bytes({27, 16, 27, 69, 27, 65, 0, 27, 50, "A", 27, 70, 13, 10})},
      {"Pit -1 and Typ -1 select every entry", OneLine("A", "0", "-1", "-1", "0"),
       Bytes({27, 16, 15, 14,  27, 69, 27, 71, 27, 83, 0,  27, 83, 1,  27, 65,
              0,  27, 50, "A", 18, 19, 27, 70, 27, 72, 27, 84, 27, 84, 13, 10})},
      {"leading, trailing and whole blank lines", mixed,
       Bytes({27, 65, 10, 27, 50, "AB", 13, 10, 27, 65, 0, 27, 50, "C", 13, 10})},
      {"an empty label", LabelLines{}, ""},
  };
  for (const StreamCase& c : cases) {
    LabelBytes out = LabelByteStream(c.lines, DefaultPrinterCodes());
    // Doesn't end the test, so the remaining cases still run and the refusal text is shown with
    // the case that failed.
    EXPECT_TRUE(out.ok()) << c.what << ": " << out.refusal;
    EXPECT_EQ(out.bytes, c.bytes) << c.what;
  }
}

TEST(LabelBytes, EditedCodes) {
  PrinterCodes codes = DefaultPrinterCodes();
  // The padding alone must not change any bytes: the padded line spacing code below still gives
  // 27, 65, 7, 27, 50.
  for (std::string& c : codes) c = Pad(c, 30);  // as the form keeps them once shown
  codes[2] = std::string(30, ' ');              // COMPRE blanked with Ctrl+Y
  codes[3] = Pad("15\\", 30);                   // an off part of blanks only
  // The backslash normally parts the on codes from the off codes, but in front of a margin the
  // text is converted whole, so 15\18 is a single piece there.
  codes[1] = Pad("15\\18", 30);                 // NORMAL with a backslash
  // Pit 12 is 4 + 8, so it selects the blanked COMPRE, which adds nothing, and EXPAND. NORMAL
  // comes in only through Ofs 1.
  LabelBytes out = LabelByteStream(OneLine("A", "1", "12", "0", "7"), codes);
  ASSERT_TRUE(out.ok()) << out.refusal;
  // NORMAL 15\18 as one piece reads 15; EXPAND sends 15 and its blank off part 0.
  EXPECT_EQ(out.bytes, Bytes({15, " ", 15, 27, 65, 7, 27, 50, "A", 0, 13, 10}));

  codes[1] = std::string(30, ' ');  // NORMAL blanked: no bytes before the margin
  // The code texts are compiled again on each call, so the edit just made takes effect. With Pit 0
  // the margin is the only user of NORMAL.
  out = LabelByteStream(OneLine("A", "2", "0", "0", "7"), codes);
  ASSERT_TRUE(out.ok()) << out.refusal;
  EXPECT_EQ(out.bytes, Bytes({"  ", 27, 65, 7, 27, 50, "A", 13, 10}));

  codes[7] = std::string(30, ' ');  // no line spacing at all
  // LFpt 300 would be refused if the template had a place for it. Without one the value is never
  // turned into a byte.
  out = LabelByteStream(OneLine("A", "0", "0", "0", "300"), codes);
  ASSERT_TRUE(out.ok()) << out.refusal;  // the LFpt value is not used
  EXPECT_EQ(out.bytes, Bytes({"A", 13, 10}));
}

// A label under the default codes with up to three entries replaced. Either bytes or refusal
// describes the result: when refusal is set, no bytes are expected.
struct TableCase {
  const char* what;
  LabelLines lines;
  std::array<const char*, 3> edits;  // NORMAL, EXPAND and LFn/72 texts; null: the default
  std::string bytes;
  std::string refusal;
};

// The bytes of a few labels under edited code tables: the line spacing
// template in its forms, off codes with blanks, NORMAL with a backslash in
// front of a margin, and which refusal a line meets first.
TEST(LabelBytes, BytesUnderEditedCodeTables) {
  // Pit 10 is 2 + 8, so NORMAL goes out twice on this line: once before the one-blank margin and
  // once as pitch bit 1, followed by EXPAND.
  LabelLines two = OneLine("AB", "1", "10", "1", "7");
  two[4] = LabelLine{"C", "0", "8", "0", "12"};
  // The refusal cases fix the order of the checks: pitch entries come before the spacing code, and
  // the spacing template is read from left to right. With LFpt 300, "1000,n" therefore blames the
  // code 1000, while "n,1000" blames the LFpt value.
  const std::vector<TableCase> cases = {
      {"the placeholder alone",
       OneLine("A", "0", "0", "0", "9"),
       {nullptr, nullptr, "n"},
       Bytes({9, "A", 13, 10}),
       ""},
      {"a comma at the end starts no piece",
       OneLine("A", "0", "0", "0", "9"),
       {nullptr, nullptr, "27,65,n,"},
       Bytes({27, 65, 9, "A", 13, 10}),
       ""},
      {"an empty piece is a byte 0",
       OneLine("A", "0", "0", "0", "9"),
       {nullptr, nullptr, "27,,n, "},
       Bytes({27, 0, 9, 0, "A", 13, 10}),
       ""},
      {"n inside a piece is no placeholder",
       OneLine("A", "0", "0", "0", "9"),
       {nullptr, nullptr, "1n,2"},
       Bytes({1, 2, "A", 13, 10}),
       ""},
      {"only the first n counts",
       OneLine("A", "0", "0", "0", "9"),
       {nullptr, nullptr, "n,n"},
       Bytes({9, 0, "A", 13, 10}),
       ""},
      {"a leading comma sends no spacing",
       OneLine("A", "0", "0", "0", "9"),
       {nullptr, nullptr, ",27,n"},
       Bytes({"A", 13, 10}),
       ""},
      {"a blank template sends no spacing",
       OneLine("A", "0", "0", "0", "300"),
       {nullptr, nullptr, "   "},
       Bytes({"A", 13, 10}),
       ""},
      {"off codes keep their blanks",
       OneLine("A", "0", "8", "0", "9"),
       {nullptr, " 14 \\ 19 , 20 ", "n"},
       Bytes({14, 9, "A", 19, 20, 13, 10}),
       ""},
      {"NORMAL whole in front of a margin",
       OneLine("A", "2", "2", "0", "9"),
       {"27,16\\18", nullptr, "n"},
       Bytes({27, 16, "  ", 27, 16, 9, "A", 18, 13, 10}),
       ""},
      {"two lines",
       two,
       {nullptr, nullptr, nullptr},
       Bytes({27, 16, " ", 27, 16, 14, 27, 69, 27, 65, 7,   27, 50, "AB", 19,
              27, 70, 13,  10, 14, 27, 65, 12, 27, 50, "C", 19, 13, 10}),
       ""},
      {"a bad piece before the placeholder comes first",
       OneLine("A", "0", "0", "0", "300"),
       {nullptr, nullptr, "1000,n"},
       "",
       "Label not printed: L0 LFn/72 code 1000 is not 0 to 255"},
      {"a bad LFpt before a bad piece comes first",
       OneLine("A", "0", "0", "0", "300"),
       {nullptr, nullptr, "n,1000"},
       "",
       "Label not printed: L0 LFpt 300 is not 0 to 255"},
      {"a bad piece after a good placeholder",
       OneLine("A", "0", "0", "0", "9"),
       {nullptr, nullptr, "n,-3"},
       "",
       "Label not printed: L0 LFn/72 code -3 is not 0 to 255"},
      {"a bad off code of a pitch entry",
       OneLine("A", "0", "8", "0", "9"),
       {nullptr, "14\\1,256", nullptr},
       "",
       "Label not printed: L0 EXPAND code 256 is not 0 to 255"},
      {"a pitch code before the spacing code",
       OneLine("A", "0", "8", "0", "9"),
       {nullptr, "999", "n,1000"},
       "",
       "Label not printed: L0 EXPAND code 999 is not 0 to 255"},
  };
  for (const TableCase& c : cases) {
    // Starts from the defaults for each case, so the edits of one case don't reach the next.
    PrinterCodes codes = DefaultPrinterCodes();
    // Table positions in the order of the edits array. The named constants count entries from 1,
    // hence the - 1; EXPAND is given by its position 3.
    const size_t edited[] = {kNormalEntry - 1, 3, kLineFeedEntry - 1};
    for (size_t k = 0; k < 3; ++k) {
      // Null keeps the default. An empty or blank text is an edit of its own, so the test is for
      // the pointer and not for the content.
      if (c.edits[k] != nullptr) codes[edited[k]] = c.edits[k];
    }
    LabelBytes out = LabelByteStream(c.lines, codes);
    EXPECT_EQ(out.refusal, c.refusal) << c.what;
    EXPECT_EQ(out.bytes, c.refusal.empty() ? c.bytes : "") << c.what;
  }
}

// Carries a whole code table, since these cases need at most one bad entry each and share the
// tables between them.
struct RefusalCase {
  const char* what;
  LabelLines lines;
  PrinterCodes codes;
  std::string refusal;
};

TEST(LabelBytes, RefusalsSendNothing) {
  PrinterCodes badExpand = DefaultPrinterCodes();
  // The bad value is in the off part, yet the entry is refused as a whole, so its good on code 14
  // isn't sent either.
  badExpand[3] = "14\\300";
  PrinterCodes badNormal = DefaultPrinterCodes();
  badNormal[1] = "27,-16";
  PrinterCodes badSpacing = DefaultPrinterCodes();
  // With LFpt 0 the placeholder is filled without trouble, and the refusal has to come from the
  // piece after it.
  badSpacing[7] = "27,65,n,1000";
  // Takes the label by value and puts a printable line in front. Its bytes are already collected
  // when the later line is refused, which checks that they are thrown away again.
  auto withFirstLine = [](LabelLines lines) {
    lines[0] = LabelLine{"FIRST", "0", "0", "0", "12"};  // fine, but not sent either
    return lines;
  };
  LabelLines negOfs;
  // The blank in front of -2 is trimmed in the message, which reads "Ofs -2".
  negOfs[3] = LabelLine{"X", " -2", "0", "0", "0"};
  LabelLines bigLf;
  // Uses the last line, so nine lines have been passed before the refusal.
  bigLf[9] = LabelLine{"X", "0", "0", "0", "300"};
  LabelLines negLf;
  negLf[2] = LabelLine{"X", "0", "0", "0", "-1"};
  const std::vector<RefusalCase> cases = {
      {"negative Ofs", withFirstLine(negOfs), DefaultPrinterCodes(),
       "Label not printed: L3 Ofs -2 is negative"},
      {"huge Ofs", OneLine("X", "99999", "0", "0", "0"), DefaultPrinterCodes(),
       "Label not printed: L0 Ofs 99999 is too large"},
      {"LFpt above 255", withFirstLine(bigLf), DefaultPrinterCodes(),
       "Label not printed: L9 LFpt 300 is not 0 to 255"},
      {"negative LFpt", withFirstLine(negLf), DefaultPrinterCodes(),
       "Label not printed: L2 LFpt -1 is not 0 to 255"},
      {"a pitch code", OneLine("X", "0", "8", "0", "0"), badExpand,
       "Label not printed: L0 EXPAND code 300 is not 0 to 255"},
      {"NORMAL in front of a margin", OneLine("X", "1", "0", "0", "0"), badNormal,
       "Label not printed: L0 NORMAL code -16 is not 0 to 255"},
      {"NORMAL as pitch bit 2", OneLine("X", "0", "2", "0", "0"), badNormal,
       "Label not printed: L0 NORMAL code -16 is not 0 to 255"},
      {"the line spacing code", OneLine("X", "0", "0", "0", "0"), badSpacing,
       "Label not printed: L0 LFn/72 code 1000 is not 0 to 255"},
  };
  for (const RefusalCase& c : cases) {
    LabelBytes out = LabelByteStream(c.lines, c.codes);
    EXPECT_EQ(out.refusal, c.refusal) << c.what;
    EXPECT_EQ(out.bytes, "") << c.what;
  }
  // A bad entry that no line selects, and a bad LFpt on a blank line, are
  // never sent and do not stop the label.
  LabelLines fine = OneLine("X", "0", "4", "0", "0");
  fine[1] = LabelLine{"   ", "-5", "0", "0", "999"};
  // Pit 4 selects only COMPRE, so the bad EXPAND entry isn't looked at.
  EXPECT_TRUE(LabelByteStream(fine, badExpand).ok());
  // NORMAL is used for a margin or for pitch bit 1; Ofs 0 and Pit 0 call for neither.
  EXPECT_TRUE(LabelByteStream(OneLine("X", "0", "0", "0", "0"), badNormal).ok());
}

TEST(LabelBytes, FromTheForms) {
  Form label = MakeLabelForm();
  label[5].value = "JOHN SMITH";
  label[6].value = "  5";
  label[9].value = " 12";
  label[49].value = "  9";
  LabelLines lines = LabelLinesOf(label);
  EXPECT_EQ(lines[1].text, "JOHN SMITH");
  EXPECT_EQ(lines[1].ofs, "  5");
  EXPECT_EQ(lines[1].lfpt, " 12");
  EXPECT_EQ(lines[9].lfpt, "  9");
  EXPECT_EQ(lines[0].text, "");
  // A form too short for all lines leaves the rest empty.
  Form shorter(label.begin(), label.begin() + 12);
  EXPECT_EQ(LabelLinesOf(shorter)[1].text, "JOHN SMITH");
  EXPECT_EQ(LabelLinesOf(shorter)[2].text, "");

  // Codes are matched by position alone, so the form is built in table order with the code text as
  // each field's value.
  Form codes;
  for (const PrinterCodeEntry& e : kPrinterCodeEntries) {
    codes.push_back(Field{std::string(e.descriptor), std::string(e.defaultText), ""});
  }
  EXPECT_EQ(PrinterCodesOf(codes), DefaultPrinterCodes());
  // With two fields only the first two codes are copied, and the third keeps its empty text.
  EXPECT_EQ(PrinterCodesOf(Form(codes.begin(), codes.begin() + 2))[2], "");
}

}  // namespace
}  // namespace tagdex
