#include "label_pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "cp437.h"
#include "label_csv.h"
#include "label_settings.h"

namespace tagdex {

namespace {

constexpr double kInch = 72;
constexpr double kMillimetre = kInch / 25.4;

// Character widths of the pitches, in points.
constexpr double kNormalAdvance = kInch / 10;         // 10 characters per inch
constexpr double kCompressedAdvance = kInch / 17.16;  // the usual compressed pitch
constexpr double kExpandedFactor = 2;                 // double width

// A printed character is about 10/72 inch tall, so that lines six to the
// inch (LFpt 12) leave a little space between them.
constexpr double kCharHeight = 10;
constexpr double kBaseline = 8;  // from the top of a line to its baseline
// Superscript and subscript: smaller characters in the upper or lower part
// of the line.
constexpr double kScriptScale = 0.6;
constexpr double kSuperscriptShift = -3.5;
constexpr double kSubscriptShift = 1.5;

constexpr unsigned kPitCompressed = 4;
constexpr unsigned kPitExpanded = 8;
constexpr unsigned kTypEmphasized = 1;
constexpr unsigned kTypBold = 2;
constexpr unsigned kTypSuperscript = 4;
constexpr unsigned kTypSubscript = 8;

const std::array<SheetLayout, 3> kSheets = {{
    // A 4-inch strip in 11-inch pages, labels one after another.
    {"continuous", 4 * kInch, 11 * kInch, 1, 0, 0, 0, 4 * kInch, 0, 0, 0},
    // A4, 3 x 7 labels of 63.5 x 38.1 mm, 2.5 mm between columns, centred.
    {"a4-3x7", 210 * kMillimetre, 297 * kMillimetre, 3, 7, 7.25 * kMillimetre, 15.15 * kMillimetre,
     63.5 * kMillimetre, 38.1 * kMillimetre, 66 * kMillimetre, 38.1 * kMillimetre},
    // US Letter, 3 x 10 labels of 2.625 x 1 inch, 1/8 inch between columns.
    {"letter-3x10", 8.5 * kInch, 11 * kInch, 3, 10, 0.1875 * kInch, 0.5 * kInch, 2.625 * kInch,
     1 * kInch, 2.75 * kInch, 1 * kInch},
}};

// One printed line, placed relative to the label's first line.
struct PlacedLine {
  std::string utf8;
  double x = 0;    // left edge of the text (after the margin)
  double top = 0;  // top of the line
  double advance = kNormalAdvance;
  bool bold = false;
  int script = 0;  // -1 subscript, 1 superscript
};

struct PlacedLabel {
  std::vector<PlacedLine> lines;
  double right = 0;   // rightmost edge of any text
  double bottom = 0;  // lowest edge of any text
  double feed = 0;    // how far the paper moved: the LFpt of the printed lines
};

PlacedLabel Place(const LabelLines& lines) {
  PlacedLabel out;
  double y = 0;
  for (const LabelLine& line : lines) {
    std::string_view text = TrimBlanks(line.text);
    if (text.empty()) continue;  // the printer gets nothing for it
    PlacedLine p;
    unsigned pit = LowBits(SettingValue(line.pit)) & 0x7f;
    unsigned typ = LowBits(SettingValue(line.typ));
    p.advance = (pit & kPitCompressed) ? kCompressedAdvance : kNormalAdvance;
    if (pit & kPitExpanded) p.advance *= kExpandedFactor;
    p.bold = (typ & (kTypEmphasized | kTypBold)) != 0;
    // Subscript's codes come after superscript's, so subscript wins.
    p.script = (typ & kTypSubscript) ? -1 : (typ & kTypSuperscript) ? 1 : 0;
    p.x = std::max(0.0, SettingValue(line.ofs)) * p.advance;
    p.top = y;
    for (char c : text) AppendUtf8(p.utf8, Cp437ToUnicode(static_cast<unsigned char>(c)));
    out.right = std::max(out.right, p.x + static_cast<double>(text.size()) * p.advance);
    out.bottom = std::max(out.bottom, y + kCharHeight);
    y += std::max(0.0, SettingValue(line.lfpt));
    out.lines.push_back(std::move(p));
  }
  out.feed = y;
  return out;
}

// Width of a character of the font at size 1, for the face chosen.
double UnitAdvance(cairo_t* cr) {
  cairo_set_font_size(cr, 1000);
  cairo_text_extents_t e;
  cairo_text_extents(cr, "0", &e);
  return e.x_advance > 0 ? e.x_advance / 1000 : 0.6;
}

void DrawLine(cairo_t* cr, const PlacedLine& p, double x0, double y0) {
  cairo_select_font_face(cr, kLabelFontFamily, CAIRO_FONT_SLANT_NORMAL,
                         p.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  double unit = UnitAdvance(cr);
  double height = p.script != 0 ? kCharHeight * kScriptScale : kCharHeight;
  double shift = p.script > 0 ? kSuperscriptShift : p.script < 0 ? kSubscriptShift : 0;
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, p.advance / unit, height);
  cairo_set_font_matrix(cr, &m);
  cairo_move_to(cr, x0 + p.x, y0 + p.top + kBaseline + shift);
  cairo_show_text(cr, p.utf8.c_str());
}

void DrawLabel(cairo_t* cr, const PlacedLabel& label, double x0, double y0, double clipW,
               double clipH) {
  cairo_save(cr);
  cairo_rectangle(cr, x0, y0, clipW, clipH);
  cairo_clip(cr);
  for (const PlacedLine& p : label.lines) DrawLine(cr, p, x0 + kCellInset, y0 + kCellInset);
  cairo_restore(cr);
}

std::string Inches(double points) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f in", points / kInch);
  return buf;
}

std::string CutReport(const PdfLabel& label, const PlacedLabel& placed, double width,
                      double height) {
  std::string what = "'" + std::string(TrimTrailingBlanks(label.key)) + "' is cut at its cell (";
  if (placed.bottom + kCellInset > height) {
    what += Inches(placed.bottom + kCellInset) + " tall, the cell " + Inches(height);
  } else {
    what += Inches(placed.right + kCellInset) + " wide, the cell " + Inches(width);
  }
  return what + ")";
}

}  // namespace

const SheetLayout* FindSheet(std::string_view name) {
  for (const SheetLayout& s : kSheets) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

PdfResult WriteLabelsPdf(const std::string& path, const SheetLayout& sheet,
                         const std::vector<PdfLabel>& labels) {
  PdfResult result;
  cairo_surface_t* surface =
      cairo_pdf_surface_create(path.c_str(), sheet.pageWidth, sheet.pageHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  const bool strip = sheet.rows == 0;
  const int perPage = sheet.columns * sheet.rows;
  // The strip: where the next label starts on the page.
  double y = 0;
  int onPage = 0;  // labels on the current page
  result.pages = 1;
  for (const PdfLabel& label : labels) {
    PlacedLabel placed = Place(label.lines);
    double x0 = sheet.left, y0 = 0, height = 0;
    if (strip) {
      height = sheet.pageHeight - kCellInset;
      double extent = std::max(placed.feed, placed.bottom + kCellInset);
      if (onPage > 0 && y + extent > height) {
        cairo_show_page(cr);
        ++result.pages;
        y = 0;
        onPage = 0;
      }
      y0 = y;
      y += placed.feed;
    } else {
      if (onPage == perPage) {
        cairo_show_page(cr);
        ++result.pages;
        onPage = 0;
      }
      x0 = sheet.left + (onPage % sheet.columns) * sheet.columnStep;
      y0 = sheet.top + static_cast<double>(onPage / sheet.columns) * sheet.rowStep;
      height = sheet.cellHeight;
    }
    if (placed.bottom + kCellInset > height || placed.right + kCellInset > sheet.cellWidth) {
      result.cut.push_back(CutReport(label, placed, sheet.cellWidth, height));
    }
    DrawLabel(cr, placed, x0, y0, sheet.cellWidth, strip ? sheet.pageHeight - y0 : height);
    ++onPage;
  }
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_status_t status = cairo_surface_status(surface);
  if (status != CAIRO_STATUS_SUCCESS) result.error = cairo_status_to_string(status);
  cairo_surface_destroy(surface);
  // Drops cairo's font caches, so that nothing stays allocated at exit.
  cairo_debug_reset_static_data();
  FcFini();
  return result;
}

}  // namespace tagdex
