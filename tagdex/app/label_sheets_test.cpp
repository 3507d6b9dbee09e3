// SPDX-License-Identifier: MIT
#include "label_sheets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "batch_testing.h"
#include "label_pdf.h"
#include "session_testing.h"

namespace tagdex {
namespace {

// Tests sheet templates at three levels: the geometry that LoadTemplates and FindSheet give, the
// PDFs drawn on those sheets, and the messages and exit codes of the command line. ScratchDir and
// TemplateDir set up files and the environment, and Numbered makes labels whose names tell their
// order. The drawing tests run the program through RunMode, read the PDF back with pdftotext and
// pdfinfo, and compare word positions with the expected cells. Those two tools must be on the path
// for the drawing checks to pass.
constexpr double kMm = 72 / 25.4;
constexpr double kIn = 72;

// Two rectangular templates as gLabels writes them, in three units, one of
// them of two layouts given out of label order; a template of the same
// geometry under another part number; shapes and values that are no sheet.
const char* const kTemplates = R"(<?xml version="1.0"?>
<Glabels-templates>
  <Template brand="Testco" part="T21" size="A4" _description="Address labels">
    <Meta category="label"/>
    <Label-rectangle id="0" width="63.5mm" height="38.1mm" round="2mm">
      <Markup-margin size="1mm"/>
      <Layout nx="3" ny="7" x0="7.25mm" y0="15.15mm" dx="66mm" dy="38.1mm"/>
    </Label-rectangle>
  </Template>
  <Template brand="Testco" part="L21" equiv="T21"/>
  <Template brand="Testco" part="TWO" size="Other" width="4in" height="216pt"
            _description="Two layouts on a card">
    <Label-rectangle id="0" width="1.5in" height="72" round="0">
      <Layout nx="1" ny="1" x0="2in" y0="0.25in"/>
      <Layout nx="1" ny="2" x0="0.25in" y0="18pt" dx="0" dy="1.25in"/>
    </Label-rectangle>
  </Template>
  <Template brand="Testco" part="TINY" size="Tiny" _description="On a paper of the&#10;sizes&#x9;file&#xc2;&#x9b;">
    <Label-rectangle id="0" width="4cm" height="2cm">
      <Layout nx="2" ny="1" x0="0.5cm" y0="0.5cm" dx="4.5cm" dy="0"/>
    </Label-rectangle>
  </Template>
  <Template brand="Testco" part="ROUND" size="A4" _description="Round labels">
    <Label-round id="0" radius="20mm">
      <Layout nx="3" ny="3" x0="10mm" y0="10mm" dx="50mm" dy="50mm"/>
    </Label-round>
  </Template>
  <Template brand="Testco" part="NEGATIVE" size="A4" _description="Broken labels">
    <Label-rectangle id="0" width="-4mm" height="20mm">
      <Layout nx="3" ny="3" x0="10mm" y0="10mm" dx="50mm" dy="50mm"/>
    </Label-rectangle>
  </Template>
  <Template brand="Testco" part="HUGE" size="A4" _description="Broken labels">
    <Label-rectangle id="0" width="4mm" height="20mm">
      <Layout nx="100000" ny="100000" x0="10mm" y0="10mm" dx="1mm" dy="1mm"/>
    </Label-rectangle>
  </Template>
  <Template brand="Testco" part="FURLONG" size="A4" _description="Broken labels">
    <Label-rectangle id="0" width="4furlong" height="20mm">
      <Layout nx="1" ny="1" x0="10mm" y0="10mm"/>
    </Label-rectangle>
  </Template>
  <Template brand="Testco" part="NOPAPER" size="B9" _description="Broken labels">
    <Label-rectangle id="0" width="4mm" height="20mm">
      <Layout nx="1" ny="1" x0="10mm" y0="10mm"/>
    </Label-rectangle>
  </Template>
  <Template brand="Other" part="T21" size="US-Letter" _description="Same part, other maker">
    <Label-rectangle id="0" width="2in" height="1in">
      <Layout nx="1" ny="1" x0="1in" y0="1in"/>
    </Label-rectangle>
  </Template>
</Glabels-templates>
)";

// "Tiny" is not among the standard papers, so the TINY template can load only if this file is
// read.
const char* const kPaperSizes = R"(<?xml version="1.0"?>
<Glabels-paper-sizes>
  <Paper-size id="Tiny" _name="Tiny" width="100mm" height="30mm"/>
</Glabels-paper-sizes>
)";

// A template directory written by the test, named by TAGDEX_TEMPLATES while
// the test runs.
struct TemplateDir {
  // Absolute, and taken from the current directory at construction; the tests that use a
  // TemplateDir declare their ScratchDir first.
  std::string path;
  explicit TemplateDir(const char* templates = kTemplates) {
    path = (std::filesystem::current_path() / "templates").string();
    std::filesystem::create_directory(path);
    WriteText(path + "/test-templates.xml", templates);
    WriteText(path + "/paper-sizes.xml", kPaperSizes);
    // Cut off inside a tag, so it does not parse. Its name sorts before the other two, which means
    // that loading has to carry on after a failure to find any sheets.
    WriteText(path + "/broken-templates.xml", "<Glabels-templates><Template brand=");
    setenv("TAGDEX_TEMPLATES", path.c_str(), 1);
  }
  // The variable is removed, not put back to a value it had before the test.
  ~TemplateDir() { unsetenv("TAGDEX_TEMPLATES"); }
};

// Compares names exactly, unlike FindSheet. The result points into `sheets`, which has to outlive
// it; null when no sheet has the name.
const SheetLayout* Named(const std::vector<SheetLayout>& sheets, const std::string& name) {
  for (const SheetLayout& s : sheets) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

TEST(Templates, GeometryInEveryUnitLayoutsInLabelOrderAndEquivalents) {
  ScratchDir scratch;
  TemplateDir dir;
  std::vector<SheetLayout> sheets = LoadTemplates({dir.path});
  std::vector<std::string> names;
  for (const SheetLayout& s : sheets) names.push_back(s.name);
  // Round labels and templates with broken values are no sheets.
  EXPECT_EQ(names, (std::vector<std::string>{"Testco T21", "Testco L21", "Testco TWO",
                                             "Testco TINY", "Other T21"}));

  const SheetLayout* t21 = Named(sheets, "Testco T21");
  ASSERT_NE(t21, nullptr);
  // Sizes from millimetres are compared with a tolerance, because the code and the test may round
  // at different steps of the conversion.
  EXPECT_NEAR(t21->pageWidth, 210 * kMm, 1e-9);
  EXPECT_NEAR(t21->pageHeight, 297 * kMm, 1e-9);
  EXPECT_NEAR(t21->cellWidth, 63.5 * kMm, 1e-9);
  EXPECT_NEAR(t21->cellHeight, 38.1 * kMm, 1e-9);
  ASSERT_EQ(t21->cells.size(), 21u);
  EXPECT_NEAR(t21->cells[1].x, (7.25 + 66) * kMm, 1e-9);  // along the first row
  EXPECT_NEAR(t21->cells[3].y, (15.15 + 38.1) * kMm, 1e-9);
  // Cell 20 is the last of the 21: third column, 2 * 66 = 132 mm on, and seventh row, 6 * 38.1 mm
  // down.
  EXPECT_NEAR(t21->cells[20].x, (7.25 + 132) * kMm, 1e-9);
  EXPECT_NEAR(t21->cells[20].y, (15.15 + 6 * 38.1) * kMm, 1e-9);

  const SheetLayout* l21 = Named(sheets, "Testco L21");
  ASSERT_NE(l21, nullptr);
  // L21 has no description, size or label shape of its own; all of these come from T21.
  EXPECT_EQ(l21->description, "Address labels");
  EXPECT_EQ(l21->cells.size(), 21u);
  EXPECT_EQ(l21->cellWidth, t21->cellWidth);

  // Two layouts: the cells top to bottom, then left to right.
  const SheetLayout* two = Named(sheets, "Testco TWO");
  ASSERT_NE(two, nullptr);
  // Whole and quarter inches are exact in binary, so these lengths can be compared for equality.
  EXPECT_EQ(two->pageWidth, 4 * kIn);
  EXPECT_EQ(two->pageHeight, 216);
  EXPECT_EQ(two->cellWidth, 1.5 * kIn);
  EXPECT_EQ(two->cellHeight, 72);
  ASSERT_EQ(two->cells.size(), 3u);
  // The file gives the cell at 144, 18 first and then those at 18, 18 and 18, 108. Sorting by y
  // and then x puts 18, 18 in front and leaves 144, 18 second.
  EXPECT_EQ(two->cells[0].x, 0.25 * kIn);
  EXPECT_EQ(two->cells[0].y, 18);
  EXPECT_EQ(two->cells[1].x, 2 * kIn);
  EXPECT_EQ(two->cells[1].y, 18);
  EXPECT_EQ(two->cells[2].y, 18 + 1.25 * kIn);

  // In the description, U+00C2 is an ordinary letter and stays as its bytes c3 82, while U+009B,
  // bytes c2 9b, turns into one blank. Looking at single bytes would not tell the two apart.
  const SheetLayout* tiny = Named(sheets, "Testco TINY");
  ASSERT_NE(tiny, nullptr);
  // Control characters (a line break, a tab, a C1 CSI) are listed as blanks.
  EXPECT_EQ(tiny->description, "On a paper of the sizes file\xc3\x82 ");
  EXPECT_NEAR(tiny->pageWidth, 100 * kMm, 1e-9);
  EXPECT_NEAR(tiny->pageHeight, 30 * kMm, 1e-9);
  // The width is given as 4cm, and the second cell starts at 0.5 + 4.5 = 5 cm: this covers the one
  // unit that needs a factor of ten.
  EXPECT_NEAR(tiny->cellWidth, 40 * kMm, 1e-9);
  ASSERT_EQ(tiny->cells.size(), 2u);
  EXPECT_NEAR(tiny->cells[1].x, 50 * kMm, 1e-9);
}

TEST(Templates, FoundByMakerAndPartOrAPartOnlyOneMakerUses) {
  ScratchDir scratch;
  TemplateDir dir;
  struct Case {
    const char* asked;
    const char* found;  // null: refused
    // The whole message for a refused name; null where the wording is not checked, as for
    // "Testco", a maker without a part.
    const char* why;
  };
  for (const Case& c : {
           Case{"Testco T21", "Testco T21", ""},
           Case{"  testco   t21 ", "Testco T21", ""},
           Case{"L21", "Testco L21", ""},
           Case{"a4-3x7", "a4-3x7", ""},
           Case{"CONTINUOUS", "continuous", ""},
           Case{"T21", nullptr,
                "sheet 'T21' is made by 2 makers (Testco T21, Other T21): name the maker too, "
                "e.g. --sheet \"Testco T21\""},
           Case{"Testco ROUND", nullptr,
                "no sheet 'Testco ROUND': tagdex --sheets WORD lists the sheets whose name or "
                "description holds WORD"},
           Case{"Testco", nullptr, nullptr},
       }) {
    SCOPED_TRACE(c.asked);
    SheetLayout s;
    std::string why;
    // The directory is passed in directly, so this test does not depend on TAGDEX_TEMPLATES.
    bool found = FindSheet(c.asked, {dir.path}, s, why);
    EXPECT_EQ(found, c.found != nullptr);
    if (c.found != nullptr) {
      EXPECT_EQ(s.name, c.found);
    } else if (c.why != nullptr) {
      EXPECT_EQ(why, c.why);
    }
  }
  // No templates at all: the built-in sheets still work, and the refusal says
  // where templates come from.
  SheetLayout s;
  std::string why;
  // The directory does not exist, which counts as having no templates and is not an error.
  EXPECT_TRUE(FindSheet("letter-3x10", {scratch.path.string() + "/none"}, s, why));
  EXPECT_FALSE(FindSheet("Avery L7160", {scratch.path.string() + "/none"}, s, why));
  EXPECT_NE(why.find("install glabels-data, or set TAGDEX_TEMPLATES"), std::string::npos) << why;
}

// A template file may name entities; none is fetched or expanded into a
// sheet, and an entity bomb is only a file that is passed over.
TEST(Templates, EntitiesAreNotFetchedAndBombsDoNotExplode) {
  ScratchDir scratch;
  // The marker to look for: if the external entity were fetched, this text would turn up in the
  // brand and so in the sheet's name.
  WriteText("secret.txt", "LEAKED");
  std::string doc =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE Glabels-templates [\n"
      "  <!ENTITY secret SYSTEM \"file://" +
      scratch.path.string() +
      "/secret.txt\">\n"
      "  <!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
      "  <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
      "  <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
      "  <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
      "  <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
      "  <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n"
      "  <!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n"
      "]>\n"
      "<Glabels-templates>\n"
      "  <Template brand=\"X&secret;\" part=\"P1\" size=\"A4\" _description=\"&g;\">\n"
      "    <Label-rectangle id=\"0\" width=\"20mm\" height=\"20mm\">\n"
      "      <Layout nx=\"1\" ny=\"1\" x0=\"1mm\" y0=\"1mm\"/>\n"
      "    </Label-rectangle>\n"
      "  </Template>\n"
      "</Glabels-templates>\n";
  std::filesystem::create_directory("t");
  WriteText("t/hostile-templates.xml", doc);
  // Both outcomes are accepted: a file refused by the parser gives no sheets and nothing to check,
  // and a sheet that does load must have neither the marker in its name nor a description swollen
  // by the nested entities.
  for (const SheetLayout& s : LoadTemplates({"t"})) {
    EXPECT_EQ(s.name.find("LEAKED"), std::string::npos) << s.name;
    EXPECT_LT(s.description.size(), 100000u);
  }
}

// The standard output of a command.
std::string Output(const std::string& command) {
  // A command that cannot run gives empty or partial text, and its exit status is dropped, so a
  // missing tool shows up as failed expectations in the caller.
  std::string out;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// pdfinfo's "Page size" of the first page.
std::string PageSize(const std::string& pdf) {
  std::string info = Output("pdfinfo " + pdf);
  size_t at = info.find("Page size:");
  if (at == std::string::npos) return "";
  // 10 is the length of "Page size:"; the value runs from the first character after the padding to
  // the end of the line. Without such a line the result is empty.
  size_t b = info.find_first_not_of(' ', at + 10);
  return info.substr(b, info.find('\n', b) - b);
}

// One word of the page text: x0, y0 is the top left of its box and x1, y1 the bottom right.
struct Word {
  std::string text;
  double x0, y0, x1, y1;
  int page;
};

// Every word of the PDF with its box, in points from its page's top left.
std::vector<Word> WordsOf(const std::string& pdf) {
  std::string xml = Output("pdftotext -bbox " + pdf + " -");
  std::regex token(
      "<page |<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
      "yMax=\"([0-9.]+)\">([^<]*)<");
  std::vector<Word> words;
  // Pages are counted by their opening tags, which come before their words, so the first page is
  // 1.
  int page = 0;
  for (std::sregex_iterator it(xml.begin(), xml.end(), token), end; it != end; ++it) {
    const std::smatch& m = *it;
    // This alternative of the pattern captures nothing, so it has to be handled before the groups
    // are converted to numbers.
    if (m[0] == "<page ") {
      ++page;
      continue;
    }
    words.push_back(
        Word{m[5], std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), page});
  }
  return words;
}

// A missing word is recorded as a failure here and returned as null, which ExpectAt checks before
// using it. The result points into `words`.
const Word* Find(const std::vector<Word>& words, const std::string& text) {
  for (const Word& w : words) {
    if (w.text == text) return &w;
  }
  ADD_FAILURE() << "no word " << text;
  return nullptr;
}

// Labels N00, N01, ...: one line "N00" at Normal pitch, six lines to the inch.
KeyedRecords Numbered(int count, int lines = 1) {
  KeyedRecords labels;
  for (int i = 0; i < count; ++i) {
    char name[16];
    // Two digits keep the names in key order up to N99; from 100 on they would repeat.
    std::snprintf(name, sizeof name, "N%02d", i % 100);
    std::string record;
    // A record has ten lines of 72 characters: 60 of text and four settings three wide. Lines past
    // `lines` have blank text but the same settings, with 12 points of line feed.
    for (int l = 0; l < 10; ++l) {
      std::string text = l < lines ? (l == 0 ? std::string(name) : "LINE" + std::to_string(l)) : "";
      text.resize(60, ' ');
      record += text + "  0  2  0 12";
    }
    labels.emplace_back(PaddedKey(name), record);
  }
  return labels;
}

// The top left of a label's first word: 0.1 inch in from its cell's corner
// (pdftotext's box starts a little above the line's top).
void ExpectAt(const Word* w, double x, double y, int page = 1) {
  // A fatal assertion returns from this helper alone, so after a missing word the test goes on
  // with its next check.
  ASSERT_NE(w, nullptr);
  EXPECT_NEAR(w->x0, x + kCellInset, 0.3) << w->text;
  // The box's top may lie up to 3 points above the line's start or 1 below it, still far less than
  // the distance between two rows of cells.
  EXPECT_GT(w->y0, y + kCellInset - 3) << w->text;
  EXPECT_LT(w->y0, y + kCellInset + 1) << w->text;
  EXPECT_EQ(w->page, page) << w->text;
}

TEST(PdfSheets, LabelsInTheCellsOfTemplatesWrittenByTheTest) {
  ScratchDir scratch;
  TemplateDir dir;
  // 25 labels on a sheet of 21 run over: N00 to N20 fill the first page and N21 starts the second.
  MakeLabels("labels", Numbered(25));
  ModeRun r = RunMode({"--pdf", "labels", "out.pdf", "--sheet", "Testco L21"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err,
            "tagdex: drew 25 labels on 2 pages of Testco L21 in out.pdf (0 refused, 0 cut)\n");
  std::vector<Word> words = WordsOf("out.pdf");
  ExpectAt(Find(words, "N00"), 7.25 * kMm, 15.15 * kMm);
  ExpectAt(Find(words, "N02"), (7.25 + 132) * kMm, 15.15 * kMm);
  ExpectAt(Find(words, "N03"), 7.25 * kMm, (15.15 + 38.1) * kMm);
  ExpectAt(Find(words, "N20"), (7.25 + 132) * kMm, (15.15 + 6 * 38.1) * kMm);
  ExpectAt(Find(words, "N21"), 7.25 * kMm, 15.15 * kMm, 2);

  // Two layouts, read in label order; the card takes three labels.
  r = RunMode({"--pdf", "labels", "card.pdf", "--sheet", "testco two", "--to", "N04"});
  // The --to label is included, so N00 to N04 make five: three on the first card and two on the
  // second.
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("drew 5 labels on 2 pages of Testco TWO"), std::string::npos) << r.err;
  // 4 inches are 288 points; the height is given as 216pt in the template.
  EXPECT_EQ(PageSize("card.pdf"), "288 x 216 pts");
  words = WordsOf("card.pdf");
  ExpectAt(Find(words, "N00"), 18, 18);
  ExpectAt(Find(words, "N01"), 144, 18);
  ExpectAt(Find(words, "N02"), 18, 108);
  ExpectAt(Find(words, "N03"), 18, 18, 2);
}

TEST(PdfSheets, SkipLeavesTheFirstPositionsOfTheFirstSheetEmpty) {
  ScratchDir scratch;
  TemplateDir dir;
  MakeLabels("labels", Numbered(5));
  // 19 of 21 positions skipped leave two on the first sheet, and the other three labels make the
  // first row of the second.
  ModeRun r = RunMode({"--pdf", "labels", "out.pdf", "--sheet", "Testco T21", "--skip", "19"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("drew 5 labels on 2 pages"), std::string::npos) << r.err;
  std::vector<Word> words = WordsOf("out.pdf");
  // Positions 20 and 21 of the first sheet, then the second from its start.
  ExpectAt(Find(words, "N00"), (7.25 + 66) * kMm, (15.15 + 6 * 38.1) * kMm);
  ExpectAt(Find(words, "N01"), (7.25 + 132) * kMm, (15.15 + 6 * 38.1) * kMm);
  ExpectAt(Find(words, "N02"), 7.25 * kMm, 15.15 * kMm, 2);
  // N04 is third in that row, so it also shows that nothing is skipped on the second sheet.
  ExpectAt(Find(words, "N04"), (7.25 + 132) * kMm, 15.15 * kMm, 2);
}

// The margin: text that would cross it is cut and reported; a margin wider
// than the 0.1 inch the printer starts in moves the text in.
TEST(PdfSheets, TextCrossingTheMarginIsCutAndAWideMarginMovesTextIn) {
  ScratchDir scratch;
  // Letter labels are 2.625 inches wide and text starts 0.1 inch in: 25
  // characters at 10 per inch end 0.025 inch from the edge.
  struct Case {
    int chars;
    const char* margin;  // null: the default 1.5 mm
    bool cut;
  };
  // In points, the cell is 189 wide and a character 7.2. Text from 7.2 on ends at 187.2 with 25
  // characters and at 180 with 24; the default margin of 1.5 mm puts the limit at 184.7, between
  // the two. With no margin the limit is 189, so 25 fit and 26 do not. At 3.8 mm the text starts
  // at 10.8 and must end by 178.2: 23 characters end at 176.4, 24 at 183.6.
  for (const Case& c : {Case{25, nullptr, true}, Case{24, nullptr, false}, Case{25, "0", false},
                        Case{26, "0", true}, Case{23, "3.8", false}, Case{24, "3.8", true}}) {
    SCOPED_TRACE(std::to_string(c.chars) + " characters, margin " +
                 (c.margin ? c.margin : "default"));
    // The files of the previous case are removed so that this one starts with a new label file of
    // a single label.
    std::filesystem::remove_all("LABELS.DAT");
    std::filesystem::remove_all("LABELS.IND");
    MakeLabels("labels", {{PaddedKey("W"),
                           LabelRecord({{0, std::string(c.chars, 'W'), "0", "2", "0", "12"}})}});
    std::vector<std::string> args = {"--pdf", "labels", "out.pdf", "--sheet", "letter-3x10"};
    if (c.margin != nullptr) args.insert(args.end(), {"--margin", c.margin});
    ModeRun r = RunMode(args);
    // A cut label is still drawn, but the exit code of 1 tells that the output is not complete.
    EXPECT_EQ(r.rc, c.cut ? 1 : 0) << r.err;
    EXPECT_EQ(r.err.find("'W' is cut at its cell") != std::string::npos, c.cut) << r.err;
  }
  // 3.8 mm is more than 0.1 inch: the first line starts there.
  ModeRun r = RunMode({"--pdf", "labels", "out.pdf", "--sheet", "letter-3x10", "--margin", "3.8"});
  // The label file still holds the 24 characters of the last case above.
  std::vector<Word> words = WordsOf("out.pdf");
  ASSERT_FALSE(words.empty());
  EXPECT_NEAR(words[0].x0, 0.1875 * kIn + 3.8 * kMm, 0.3);
  // The width reported includes the margin on both sides: 24 characters are 2.40 inches and twice
  // 3.8 mm is 0.30, together 2.70.
  EXPECT_EQ(r.err,
            "tagdex: 'W' is cut at its cell (2.70 in wide, the cell 2.62 in with a 3.8 mm margin)\n"
            "tagdex: drew 1 label on 1 page of letter-3x10 in out.pdf (0 refused, 1 cut)\n");
}

TEST(PdfSheets, PitchPlacesLabelsOnTheStripAndCutsTallerOnes) {
  ScratchDir scratch;
  KeyedRecords labels = Numbered(8, 3);
  // Two lines of 60 points feed 120 points, or 1.67 inches, which is more than the 1.5 inch pitch.
  labels.emplace_back(PaddedKey("TALL"), LabelRecord({{0, "TALL", "0", "2", "0", "60"},
                                                      {1, "END", "0", "2", "0", "60"}}));
  MakeLabels("labels", labels);
  // 1.5 inches: seven labels to an 11-inch page.
  ModeRun r = RunMode({"--pdf", "labels", "out.pdf", "--pitch", "1.5"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err,
            "tagdex: 'TALL' is taller than the pitch (1.67 in of line feeds, the pitch 1.50 in)\n"
            "tagdex: drew 9 labels on 2 pages of continuous in out.pdf (0 refused, 1 cut)\n");
  std::vector<Word> words = WordsOf("out.pdf");
  for (int i = 0; i < 7; ++i) ExpectAt(Find(words, "N0" + std::to_string(i)), 0, i * 1.5 * kIn);
  ExpectAt(Find(words, "N07"), 0, 0, 2);
  // TALL is the ninth label and so second on the second page. It starts at its place by the pitch
  // although it is too tall for it.
  ExpectAt(Find(words, "TALL"), 0, 1.5 * kIn, 2);
  // Without a pitch the strip's labels are as tall as their line feeds.
  r = RunMode({"--pdf", "labels", "out.pdf", "--to", "N07"});
  // Stopping at N07 leaves TALL out, so nothing is cut and the exit code is 0.
  EXPECT_EQ(r.rc, 0) << r.err;
  words = WordsOf("out.pdf");
  // The three text lines of N00 feed 36 points. The seven blank lines of its record add no height,
  // although their settings also say 12.
  ExpectAt(Find(words, "N01"), 0, 36);
}

TEST(PdfSheets, OptionsThatDoNotFitTheSheetAreUsageErrors) {
  ScratchDir scratch;
  TemplateDir dir;
  MakeLabels("labels", Numbered(2));
  struct Case {
    std::vector<std::string> args;
    const char* why;
  };
  // Several values sit on or just past a limit: a pitch of 12 is more than the strip's 11 inch
  // page, skipping 21 would leave no position on a sheet of 21, and margins of 12.7 mm, half an
  // inch, use up the whole height of a 1 inch label.
  for (const Case& c : {
           Case{{"--sheet", "a4-3x7", "--pitch", "1"},
                "--pitch goes with the continuous strip, not a sheet of labels (a4-3x7)"},
           Case{{"--pitch", "0"}, "--pitch is the inches from one label's top to the next"},
           Case{{"--pitch", "12"}, "--pitch is the inches from one label's top to the next"},
           Case{{"--pitch", "1in"}, "--pitch is the inches from one label's top to the next"},
           Case{{"--skip", "1"}, "--skip goes with a sheet of labels, not the continuous strip"},
           Case{{"--sheet", "a4-3x7", "--skip", "21"},
                "--skip is a number of labels from 0 to 20 (a4-3x7 has 21), not '21'"},
           Case{{"--sheet", "a4-3x7", "--skip", "-1"}, "--skip is a number of labels from 0"},
           Case{{"--sheet", "a4-3x7", "--skip", "1.5"}, "--skip is a number of labels from 0"},
           Case{{"--sheet", "letter-3x10", "--margin", "12.7"}, "--margin is the millimetres"},
           Case{{"--margin", "-1"}, "--margin is the millimetres"},
           Case{{"--sheet", "Testco ROUND"}, "--sheet: no sheet 'Testco ROUND'"},
           Case{{"--from", "b", "--to", "A"},
                "--from 'b' comes after --to 'A' in key order: no label between"},
       }) {
    std::vector<std::string> args = {"--pdf", "labels", "out.pdf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.why);
    ModeRun r = RunMode(args);
    // Usage errors exit with 2, unlike a run that draws but has to cut, which exits with 1.
    EXPECT_EQ(r.rc, 2);
    // rfind with position 0 can match only at the start, so `why` needs to hold just the beginning
    // of the message.
    EXPECT_EQ(r.err.rfind(std::string("tagdex: ") + c.why, 0), 0u) << r.err;
    // The options have to be refused before the output file is created.
    EXPECT_FALSE(std::filesystem::exists("out.pdf"));
  }
}

TEST(SheetsMode, ListsTheSheetsWhoseNameOrDescriptionMatches) {
  ScratchDir scratch;
  TemplateDir dir;
  // The word is found in the description "Two layouts on a card", whatever its case. The 8 sheets
  // in the count are the three built in and the five usable templates.
  ModeRun r = RunMode({"--sheets", "LAYOUTS"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out,
            "Testco TWO             38.1 x 25.4 mm, 3 on 102 x 76 mm  Two layouts on a card\n");
  EXPECT_EQ(r.err, "tagdex: listed 1 of 8 sheets\n");
  // L21 is not listed although it shares T21's geometry, because neither its name nor its
  // description holds the word.
  r = RunMode({"--sheets", "t21"});
  EXPECT_EQ(r.out,
            "Testco T21             63.5 x 38.1 mm, 21 on 210 x 297 mm  Address labels\n"
            "Other T21              50.8 x 25.4 mm, 1 on 216 x 279 mm  Same part, other maker\n");
  r = RunMode({"--sheets"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(
      r.out.substr(0, r.out.find('\n')),
      "continuous             101.6 mm wide, one after another  continuous labels, 4 in wide");
  // The round template is dropped on loading, so even its name finds nothing; no match exits with
  // 1.
  r = RunMode({"--sheets", "round"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tagdex: no sheet matches 'round' (8 sheets)\n");
  r = RunMode({"--sheets", "a", "b"});
  EXPECT_EQ(r.rc, 2);
  // Without templates the built-in sheets are listed, and where templates
  // come from is said.
  setenv("TAGDEX_TEMPLATES", (scratch.path / "none").c_str(), 1);
  // "x" is in the names of the two grid sheets but not in the name or description of the strip,
  // hence 2 of 3.
  r = RunMode({"--sheets", "x"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out.substr(0, 7), "a4-3x7 ");
  EXPECT_EQ(r.err,
            "tagdex: listed 2 of 3 sheets; no label templates found (install glabels-data, or set "
            "TAGDEX_TEMPLATES to their directory)\n");
}

// The templates Debian's glabels-data installs, where it is installed.
TEST(PdfSheets, AveryL7160And5160FromTheInstalledTemplates) {
  // An earlier value would hide the installed directories from the program, which has to find the
  // same templates as the call below.
  unsetenv("TAGDEX_TEMPLATES");
  std::vector<SheetLayout> installed = LoadTemplates(TemplateDirs(nullptr));
  if (Named(installed, "Avery L7160") == nullptr || Named(installed, "Avery 5160") == nullptr) {
    GTEST_SKIP() << "glabels-data is not installed";
  }
  ScratchDir scratch;
  // 31 is one more than the larger sheet holds, so both sheets need a second page.
  MakeLabels("labels", Numbered(31));
  struct Case {
    const char* sheet;
    int perPage;
    double x0, y0, dx, dy;  // the template's first cell and steps
    const char* size;
  };
  for (const Case& c :
       {Case{"Avery L7160", 21, 21.2, 43.9, 187.2, 108.0, "595.276 x 841.89 pts (A4)"},
        Case{"Avery 5160", 30, 0.15625 * kIn, 0.5 * kIn, 2.78125 * kIn, 1 * kIn,
             "612 x 792 pts (letter)"}}) {
    SCOPED_TRACE(c.sheet);
    ModeRun r = RunMode({"--pdf", "labels", "out.pdf", "--sheet", c.sheet});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, std::string("tagdex: drew 31 labels on 2 pages of ") + c.sheet +
                         " in out.pdf (0 refused, 0 cut)\n");
    EXPECT_EQ(PageSize("out.pdf"), c.size);
    std::vector<Word> words = WordsOf("out.pdf");
    ExpectAt(Find(words, "N00"), c.x0, c.y0);
    ExpectAt(Find(words, "N01"), c.x0 + c.dx, c.y0);
    // With three columns, label 4 is in the second column of the second row, which checks both
    // steps at once.
    ExpectAt(Find(words, "N04"), c.x0 + c.dx, c.y0 + c.dy);
    char last[16];
    // Numbering starts at 0, so the label with the number perPage is the first one on the second
    // page: N21 or N30.
    std::snprintf(last, sizeof last, "N%02d", c.perPage);
    ExpectAt(Find(words, last), c.x0, c.y0, 2);
  }
}

}  // namespace
}  // namespace tagdex
