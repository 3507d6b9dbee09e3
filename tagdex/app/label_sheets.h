// SPDX-License-Identifier: MIT
// The sheets labels are drawn on: three built in ("continuous", "a4-3x7",
// "letter-3x10") and the label products of the gLabels templates installed
// on the machine (Debian's glabels-data), named by maker and part number
// ("Avery L7160").
//
// A template file is XML (root Glabels-templates); each Template names its
// paper (an id of a paper-sizes file, or "Other" with its own width and
// height), and its first label shape. Only rectangular labels
// (Label-rectangle) are used: their width and height, and one or more
// Layout elements (nx by ny labels, the first at x0, y0, the next dx and dy
// on). Lengths carry a unit (pt, in, mm, cm, pc; none is pt). A Template
// with `equiv` takes the geometry of that part of the same maker.
#ifndef TAGDEX_APP_LABEL_SHEETS_H_
#define TAGDEX_APP_LABEL_SHEETS_H_

#include <string>
#include <string_view>
#include <vector>

namespace tagdex {

// A page of label cells, in points (1/72 inch) from the page's top left.
struct SheetLayout {
  std::string name;  // "a4-3x7", "Avery L7160"
  std::string description;
  double pageWidth = 0;
  double pageHeight = 0;
  double cellWidth = 0;
  double cellHeight = 0;  // unused for the strip
  struct Cell {
    double x = 0, y = 0;  // the top left corner
  };
  // The cells of a page in label order (top to bottom, then left to right);
  // empty for the continuous strip, labels one after another.
  std::vector<Cell> cells;
  bool strip() const { return cells.empty(); }
};

// The built-in sheets, "continuous" first.
const std::vector<SheetLayout>& BuiltInSheets();

// The directories searched for templates: those of `setting`
// (TAGDEX_TEMPLATES, directories separated by ':') or, unset or empty, where
// gLabels installs its templates.
std::vector<std::string> TemplateDirs(const char* setting);

// The rectangular label templates of the directories, in file name order,
// and the first one of each name. A file that is not XML, or a Template that
// cannot be used (no such paper, a size that is not a positive length, not
// rectangular), is passed over.
std::vector<SheetLayout> LoadTemplates(const std::vector<std::string>& dirs);

// The sheet called `name`: a built-in sheet, a template's maker and part
// number ("Avery L7160"), or a part number that only one maker uses; case
// and repeated blanks do not matter. False with `why` saying what to do.
bool FindSheet(std::string_view name, const std::vector<std::string>& dirs, SheetLayout& sheet,
               std::string& why);

// The built-in sheets and then the templates whose name or description
// holds `word` without regard to case (all of them for an empty word).
std::vector<SheetLayout> MatchingSheets(std::string_view word,
                                        const std::vector<SheetLayout>& templates);

// One line of the list: name, label size, labels per page, paper,
// description.
std::string SheetSummary(const SheetLayout& sheet);

}  // namespace tagdex

#endif  // TAGDEX_APP_LABEL_SHEETS_H_
