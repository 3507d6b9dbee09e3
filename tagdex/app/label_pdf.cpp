// SPDX-License-Identifier: MIT
#include "label_pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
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

// Draws the label with its first line `inset` in from the top left corner
// (x0, y0), cut where the text would go past `right` or `bottom`.
void DrawLabel(cairo_t* cr, const PlacedLabel& label, double x0, double y0, double inset,
               double right, double bottom) {
  cairo_save(cr);
  cairo_rectangle(cr, x0, y0, std::max(0.0, right - x0), std::max(0.0, bottom - y0));
  cairo_clip(cr);
  for (const PlacedLine& p : label.lines) DrawLine(cr, p, x0 + inset, y0 + inset);
  cairo_restore(cr);
}

std::string Inches(double points) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f in", points / kInch);
  return buf;
}

std::string Millimetres(double points) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g mm", std::round(points / kMillimetre * 100) / 100);
  return buf;
}

std::string Quoted(const PdfLabel& label) {
  return "'" + std::string(TrimTrailingBlanks(label.key)) + "'";
}

// Why the label does not fit a cell of `width` by `height` whose text must
// stay `margin` inside its right and bottom edges; empty when it fits.
std::string CutReport(const PdfLabel& label, const PlacedLabel& placed, double inset, double margin,
                      double width, double height) {
  // A line that only reaches the limit fits; the slack absorbs rounding.
  constexpr double kSlack = 1e-6;
  const double tall = inset + placed.bottom + margin, wide = inset + placed.right + margin;
  std::string what;
  if (tall > height + kSlack) {
    what = Inches(tall) + " tall, the cell " + Inches(height);
  } else if (wide > width + kSlack) {
    what = Inches(wide) + " wide, the cell " + Inches(width);
  } else {
    return {};
  }
  if (margin > 0) what += " with a " + Millimetres(margin) + " margin";
  return Quoted(label) + " is cut at its cell (" + what + ")";
}

}  // namespace

PdfResult WriteLabelsPdf(const std::string& path, const SheetLayout& sheet,
                         const std::vector<PdfLabel>& labels, const PdfOptions& options) {
  PdfResult result;
  cairo_surface_t* surface =
      cairo_pdf_surface_create(path.c_str(), sheet.pageWidth, sheet.pageHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  const double margin = std::max(0.0, options.margin);
  const double inset = std::max(kCellInset, margin);
  const bool strip = sheet.strip();
  const bool pitched = strip && options.pitch > 0;
  // Cells on a page: the sheet's, or the pitches that fit the strip's page.
  size_t perPage = sheet.cells.size();
  if (pitched) {
    perPage = std::max<size_t>(1, static_cast<size_t>(sheet.pageHeight / options.pitch + 1e-9));
  }
  // The strip without a pitch: where the next label starts on the page.
  double y = 0;
  size_t onPage = 0;  // cells of the current page taken or skipped
  if (!strip) onPage = std::min(static_cast<size_t>(std::max(0, options.skip)), perPage);
  result.pages = 1;
  for (const PdfLabel& label : labels) {
    PlacedLabel placed = Place(label.lines);
    double x0 = 0, y0 = 0, height = 0;
    if (strip && !pitched) {
      double extent = std::max(placed.feed, placed.bottom + inset);
      if (onPage > 0 && y + extent > sheet.pageHeight - inset) {
        cairo_show_page(cr);
        ++result.pages;
        y = 0;
        onPage = 0;
      }
      y0 = y;
      y += placed.feed;
    } else {
      if (onPage >= perPage) {
        cairo_show_page(cr);
        ++result.pages;
        onPage = 0;
      }
      if (pitched) {
        y0 = static_cast<double>(onPage) * options.pitch;
        height = options.pitch;
      } else {
        x0 = sheet.cells[onPage].x;
        y0 = sheet.cells[onPage].y;
        height = sheet.cellHeight;
      }
    }
    double bottom = strip && !pitched ? sheet.pageHeight : y0 + height - margin;
    if (pitched && placed.feed > options.pitch + 1e-6) {
      // Its line feeds run into the next label: cut where the next begins.
      result.cut.push_back(Quoted(label) + " is taller than the pitch (" + Inches(placed.feed) +
                           " of line feeds, the pitch " + Inches(options.pitch) + ")");
    } else {
      // The strip's page takes a label whose text ends `inset` above its
      // bottom edge.
      if (strip && !pitched) height = sheet.pageHeight - inset + margin;
      std::string cut = CutReport(label, placed, inset, margin, sheet.cellWidth, height);
      if (!cut.empty()) result.cut.push_back(cut);
    }
    DrawLabel(cr, placed, x0, y0, inset, x0 + sheet.cellWidth - margin, bottom);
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
