// SPDX-License-Identifier: MIT
#include "label_pdf.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "batch_testing.h"
#include "session_testing.h"

namespace tagdex {
namespace {

// The standard output of a command.
std::string Output(const std::string& command) {
  std::string out;
  // Only a failure to start the shell gives a null stream. A command that is missing or fails
  // still gives a stream, and what it wrote to standard output, perhaps nothing, is returned.
  // Callers therefore see an empty result rather than an error.
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  // fread does not end the buffer with a zero byte, so exactly the n bytes read are appended. A
  // count of 0 means end of output or a read error, and both end the loop.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

struct Word {
  std::string text;
  double x0, y0, x1, y1;
};

// The words of page 1 with their boxes, in points from the top left.
std::vector<Word> WordsOf(const std::string& pdf) {
  std::string xml = Output("pdftotext -f 1 -l 1 -bbox " + pdf + " -");
  // Groups 1 to 4 are the box in the order left, top, right, bottom, and group 5 is the text up to
  // the next tag. XML entities in the text are not decoded.
  std::regex word(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)<");
  std::vector<Word> words;
  for (std::sregex_iterator it(xml.begin(), xml.end(), word), end; it != end; ++it) {
    const std::smatch& m = *it;
    words.push_back(Word{m[5], std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
  }
  return words;
}

// The first match wins. The pointer goes into `words`, so it holds only while that vector lives
// unchanged. A missing word fails the test without stopping it, so callers must check for null
// before using the result.
const Word* Find(const std::vector<Word>& words, const std::string& text) {
  for (const Word& w : words) {
    if (w.text == text) return &w;
  }
  ADD_FAILURE() << "no word " << text;
  return nullptr;
}

std::string PdfInfo(const std::string& pdf, const std::string& field) {
  std::string info = Output("pdfinfo " + pdf);
  // The colon keeps "Pages" from matching a longer field name that starts the same way.
  size_t at = info.find(field + ":");
  if (at == std::string::npos) return "";
  // pdfinfo pads after the colon to line its values up; the value runs from the first non-blank to
  // the end of the line.
  size_t b = info.find_first_not_of(' ', at + field.size() + 1);
  return info.substr(b, info.find('\n', b) - b);
}

// Each row is the line number, the text, then Ofs, pitch, type and LFpt. Four lines of LFpt 12
// feed 48 points.
std::string AddressLabel(int n) {
  return LabelRecord({{0, "NAME " + std::to_string(n), "0", "2", "0", "12"},
                      {1, "STREET", "0", "2", "0", "12"},
                      {2, "TOWN", "0", "2", "0", "12"},
                      {3, "CODE", "0", "2", "0", "12"}});
}

TEST(PdfMode, PagesAndPageSizeOfEachSheet) {
  ScratchDir dir;
  KeyedRecords labels;
  // 22 labels are one more than A4 holds, which forces a second page there. On the strip a label
  // starts at 48 * n and needs 36 + 10 + 7.2 = 53.2 points above the limit of 784.8: n = 15 ends
  // at 773.2 and fits, n = 16 would end at 821.2 and opens page 2.
  for (int i = 0; i < 22; ++i)
    labels.emplace_back(PaddedKey("K" + std::to_string(100 + i)), AddressLabel(i));
  MakeLabels("labels", labels);
  struct Case {
    const char* sheet;
    const char* pages;
    const char* size;
  };
  // A4 holds 21 labels, Letter 30; the strip 16 labels of four lines (48/72
  // inch apart) per 11 inches.
  for (const Case& c : {Case{"a4-3x7", "2", "595.276 x 841.89 pts (A4)"},
                        Case{"letter-3x10", "1", "612 x 792 pts (letter)"},
                        Case{"continuous", "2", "288 x 792 pts"}}) {
    ModeRun r = RunMode({"--pdf", "labels", "out.pdf", "--sheet", c.sheet});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, std::string("tagdex: drew 22 labels on ") + c.pages +
                         (c.pages == std::string("1") ? " page of " : " pages of ") + c.sheet +
                         " in out.pdf (0 refused, 0 cut)\n");
    EXPECT_EQ(PdfInfo("out.pdf", "Pages"), c.pages) << c.sheet;
    EXPECT_EQ(PdfInfo("out.pdf", "Page size"), c.size) << c.sheet;
  }
  // Without --sheet the strip is used. Both ends of the range count, and the lower-case k110 finds
  // K110.
  ModeRun r = RunMode({"--pdf", "labels", "out.pdf", "--from", "k110", "--to", "K112"});
  EXPECT_NE(r.err.find("drew 3 labels on 1 page of continuous"), std::string::npos) << r.err;
}

TEST(PdfMode, TextsWhereThePrinterPutsThem) {
  ScratchDir dir;
  // Pitch 4 is compressed and 10 contains the expanded bit 8; type 1 is emphasized and 4
  // superscript. C is there to be refused for its negative Ofs while A and B are still drawn.
  MakeLabels("labels", {{PaddedKey("A"), LabelRecord({{0, "JOHN SMITH", "5", "2", "1", "12"},
                                                      {2, "COMPRESSED TEXT", "2", "4", "0", "24"},
                                                      {3, "WIDE", "0", "10", "0", "12"},
                                                      {4, "HIGH", "0", "2", "4", "12"}})},
                        {PaddedKey("B"), LabelRecord({{0, "SECOND", "0", "0", "0", "12"}})},
                        {PaddedKey("C"), LabelRecord({{0, "REFUSED", "-1", "0", "0", "12"}})}});
  ModeRun r = RunMode({"--pdf", "labels", "out.pdf", "--sheet", "a4-3x7"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err,
            "tagdex: 'C': Label not printed: L0 Ofs -1 is negative\n"
            "tagdex: drew 2 labels on 1 page of a4-3x7 in out.pdf (1 refused, 0 cut)\n");
  std::vector<Word> words = WordsOf("out.pdf");
  const double mm = 72 / 25.4;
  // The inset applies because it is larger than the default margin: 7.2 points against about 4.25.
  const double left = 7.25 * mm + kCellInset, top = 15.15 * mm + kCellInset;
  const Word* john = Find(words, "JOHN");
  const Word* compressed = Find(words, "COMPRESSED");
  const Word* wide = Find(words, "WIDE");
  const Word* high = Find(words, "HIGH");
  const Word* second = Find(words, "SECOND");
  ASSERT_TRUE(john && compressed && wide && high && second);
  for (const Word& w : words) EXPECT_NE(w.text, "REFUSED");
  // Margins and widths at the line's pitch: 10, 17.16 and 5 per inch.
  EXPECT_NEAR(john->x0, left + 5 * 7.2, 0.3);
  EXPECT_NEAR(john->x1 - john->x0, 4 * 7.2, 0.3);
  EXPECT_NEAR(compressed->x0, left + 2 * 72 / 17.16, 0.3);
  EXPECT_NEAR(compressed->x1 - compressed->x0, 10 * 72 / 17.16, 0.3);
  EXPECT_NEAR(wide->x0, left, 0.3);
  EXPECT_NEAR(wide->x1 - wide->x0, 4 * 14.4, 0.3);
  // Line 1 is blank and skipped: line 2 follows line 0 by its LFpt of 12,
  // line 3 line 2 by 24.
  EXPECT_NEAR(compressed->y0 - john->y0, 12, 0.3);
  EXPECT_NEAR(wide->y0 - compressed->y0, 24, 0.3);
  // A range is used here, since the top of a word's box depends on the font's metrics and not just
  // on where the line starts.
  EXPECT_GT(john->y0, top - 3);
  EXPECT_LT(john->y0, top + 1);
  // Superscript: smaller and raised within its line.
  EXPECT_LT(high->y1 - high->y0, 0.7 * (john->y1 - john->y0));
  // HIGH is one line of 12 points below WIDE, so unraised text of full size would end at wide->y1
  // + 12. It must end at least 3 points above that.
  EXPECT_LT(high->y1, wide->y1 + 12 - 3);
  // The next label in the next column, 66 mm on.
  EXPECT_NEAR(second->x0, left + 66 * mm, 0.3);
  EXPECT_NEAR(second->y0, john->y0, 0.3);
}

TEST(PdfMode, LabelTooTallForItsCellIsCutAndReported) {
  ScratchDir dir;
  std::string tall;
  // Each line is a text field of 60 characters and four numbers of 3. The tenth line starts at 9 *
  // 12 = 108 and ends at 118; with the inset of 7.2 and the margin of 4.25 that makes 129.45
  // points, the 1.80 in of the report.
  for (int i = 0; i < 10; ++i) tall += "TTTTT" + std::string(55, ' ') + "  0  2  0 12";
  MakeLabels("labels", {{PaddedKey("TALL"), tall}});
  ModeRun r = RunMode({"--pdf", "labels", "out.pdf", "--sheet", "letter-3x10"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(
      r.err,
      "tagdex: 'TALL' is cut at its cell (1.80 in tall, the cell 1.00 in with a 1.5 mm margin)\n"
      "tagdex: drew 1 label on 1 page of letter-3x10 in out.pdf (0 refused, 1 cut)\n");
}

// Mean difference, 0 to 1, of two greyscale images scaled down to blocks.
double MeanBlockDifference(cairo_surface_t* a, cairo_surface_t* b, int block) {
  // The size comes from `a` alone, so `b` must be at least as large.
  int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  const auto grey = [](cairo_surface_t* s, int x, int y) {
    const unsigned char* row =
        cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    uint32_t px;
    // A pixel is read as a native 32-bit word with red, green and blue in its low 24 bits.
    std::memcpy(&px, row + 4 * x, 4);
    return (((px >> 16) & 0xff) + ((px >> 8) & 0xff) + (px & 0xff)) / 3.0;
  };
  double total = 0;
  int blocks = 0;
  // Partial blocks at the right and bottom edges are left out.
  for (int by = 0; by + block <= h; by += block) {
    for (int bx = 0; bx + block <= w; bx += block) {
      double sa = 0, sb = 0;
      for (int y = by; y < by + block; ++y) {
        for (int x = bx; x < bx + block; ++x) {
          sa += grey(a, x, y);
          sb += grey(b, x, y);
        }
      }
      // Sums are compared, not single pixels, so ink that shifts within a block cancels out. White
      // against black gives 1.
      total += std::fabs(sa - sb) / (block * block * 255.0);
      ++blocks;
    }
  }
  // Images smaller than one block count as wholly different, so they cannot pass as equal.
  return blocks > 0 ? total / blocks : 1;
}

TEST(PdfMode, RenderedSheetMatchesTheReadmeImage) {
  // fc-match answers with the nearest font when the one asked for is absent, so the name in its
  // answer has to be checked.
  if (Output("fc-match -f '%{family}' 'DejaVu Sans Mono'").find("DejaVu Sans Mono") ==
      std::string::npos) {
    GTEST_SKIP() << "the font DejaVu Sans Mono is not installed";
  }
  const std::string docs = TAGDEX_DOCS_DIR;
  ScratchDir dir;
  // The README's worked example; docs/labels-a4.png is that PDF through
  // "pdftoppm -r 100 -gray -png -singlefile".
  ModeRun r = RunMode({"--import", "labels", docs + "/addresses.csv", "--key", "Id", "--lines",
                       "Name,Company,Street,Town,Postcode"});
  ASSERT_EQ(r.rc, 0) << r.err;
  r = RunMode({"--pdf", "labels", "labels.pdf", "--sheet", "a4-3x7"});
  ASSERT_EQ(r.rc, 0) << r.err;
  cairo_surface_t* want = cairo_image_surface_create_from_png((docs + "/labels-a4.png").c_str());
  ASSERT_EQ(cairo_surface_status(want), CAIRO_STATUS_SUCCESS);
  int w = cairo_image_surface_get_width(want), h = cairo_image_surface_get_height(want);
  // Scaling to the reference's exact pixel size makes the two images comparable block by block.
  ASSERT_EQ(std::system(("pdftoppm -gray -png -singlefile -scale-to-x " + std::to_string(w) +
                         " -scale-to-y " + std::to_string(h) + " labels.pdf page")
                            .c_str()),
            0);
  cairo_surface_t* got = cairo_image_surface_create_from_png("page.png");
  ASSERT_EQ(cairo_surface_status(got), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(got), w);
  ASSERT_EQ(cairo_image_surface_get_height(got), h);
  // The ink of the reference: how far a blank page is from it.
  cairo_surface_t* blank = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(blank);
  // A new surface starts out black, so it needs painting to stand for empty paper.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  double ink = MeanBlockDifference(want, blank, 8);
  cairo_surface_destroy(blank);
  // Small differences of anti-aliasing and hinting are allowed; a label in
  // the wrong cell or a line at the wrong height is not.
  EXPECT_GT(ink, 0.005);
  // The limit is relative because a page is mostly white: a blank page would differ by the full
  // `ink`, well over 0.15 of it.
  EXPECT_LT(MeanBlockDifference(want, got, 8), 0.15 * ink);
  cairo_surface_destroy(got);
  cairo_surface_destroy(want);
  // The caches may be dropped only once the surfaces and contexts above are destroyed.
  cairo_debug_reset_static_data();
}

}  // namespace
}  // namespace tagdex
