// SPDX-License-Identifier: MIT
#include "label_sheets.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

namespace tagdex {

namespace {

// Turns a sheet name into page and cell geometry in points, from three built-in layouts or from
// XML label templates found on disk. LoadTemplates first reads the files into RawTemplate records
// and a table of papers, then resolves equivalents and papers by name, because a record may refer
// to something in a file read later. FindSheet and MatchingSheets compare text through Folded, so
// both sides of a comparison have to be folded. An empty cell list marks the continuous strip, so
// a template that yields no cells must not be returned as a sheet.
constexpr double kInch = 72;
constexpr double kMillimetre = kInch / 25.4;

// Bounds that keep a damaged or hostile template from making a sheet no
// printer has: pages up to 200 inches (the largest a PDF page may be) and
// at most 10,000 labels on one.
constexpr double kLargestPage = 200 * kInch;
constexpr long kMostLabels = 10000;

// A grid of nx by ny cells, the first at x0, y0.
void AddGrid(SheetLayout& s, int nx, int ny, double x0, double y0, double dx, double dy) {
  // Rows are the outer loop, so with positive steps the cells already come out in label order; the
  // built-in grids rely on this and are not sorted.
  for (int iy = 0; iy < ny; ++iy) {
    for (int ix = 0; ix < nx; ++ix) s.cells.push_back({x0 + ix * dx, y0 + iy * dy});
  }
}

// Label order: top to bottom, then left to right, as gLabels numbers them.
void SortCells(SheetLayout& s) {
  std::stable_sort(s.cells.begin(), s.cells.end(),
                   [](const SheetLayout::Cell& a, const SheetLayout::Cell& b) {
                     // Rows are told apart by exact y. Cells that one AddGrid call puts in a row
                     // share the same y0 + iy * dy, so they compare equal and fall through to x.
                     return a.y != b.y ? a.y < b.y : a.x < b.x;
                   });
}

std::vector<SheetLayout> MakeBuiltIns() {
  std::vector<SheetLayout> out;
  SheetLayout strip;
  // A 4-inch strip in 11-inch pages, labels one after another.
  strip.name = "continuous";
  strip.description = "continuous labels, 4 in wide";
  strip.pageWidth = 4 * kInch;
  strip.pageHeight = 11 * kInch;
  strip.cellWidth = 4 * kInch;
  // No cells are added, which is what makes strip() true; cellHeight stays 0.
  out.push_back(strip);
  // A4, 3 x 7 labels of 63.5 x 38.1 mm, 2.5 mm between columns, centred.
  SheetLayout a4;
  a4.name = "a4-3x7";
  a4.description = "A4 sheet of 21 address labels";
  a4.pageWidth = 210 * kMillimetre;
  a4.pageHeight = 297 * kMillimetre;
  a4.cellWidth = 63.5 * kMillimetre;
  a4.cellHeight = 38.1 * kMillimetre;
  // The grid is centred: 7.25 + 2 * 66 + 63.5 = 202.75 mm leaves 7.25 mm on the right, and 15.15 +
  // 7 * 38.1 = 281.85 mm leaves 15.15 mm at the foot.
  AddGrid(a4, 3, 7, 7.25 * kMillimetre, 15.15 * kMillimetre, 66 * kMillimetre, 38.1 * kMillimetre);
  out.push_back(a4);
  // US Letter, 3 x 10 labels of 2.625 x 1 inch, 1/8 inch between columns.
  SheetLayout letter;
  letter.name = "letter-3x10";
  letter.description = "US Letter sheet of 30 address labels";
  letter.pageWidth = 8.5 * kInch;
  letter.pageHeight = 11 * kInch;
  letter.cellWidth = 2.625 * kInch;
  letter.cellHeight = 1 * kInch;
  // Across, 0.1875 + 2 * 2.75 + 2.625 = 8.3125 inches, which leaves the same 0.1875 inch on the
  // right of an 8.5 inch page.
  AddGrid(letter, 3, 10, 0.1875 * kInch, 0.5 * kInch, 2.75 * kInch, 1 * kInch);
  out.push_back(letter);
  return out;
}

// ASCII lower case with runs of blanks as one blank, none at the ends.
std::string Folded(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // A blank is added only after a non-blank, which drops leading blanks and shortens runs; at
      // most one trailing blank is left for the end to remove. "  Testco   T21 " gives "testco
      // t21".
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// An attribute's text, with control characters (C0, DEL and C1, which a
// terminal would act on when the text is listed) as blanks.
std::optional<std::string> Attr(xmlNode* node, const char* name) {
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (v == nullptr) return std::nullopt;
  std::string s(reinterpret_cast<const char*>(v));
  // xmlGetProp returns an allocated copy that the caller owns, so it is released as soon as the
  // text is in a std::string.
  xmlFree(v);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) {
      out += ' ';
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      // In UTF-8 the C1 controls are the byte pairs c2 80 to c2 9f. The pair becomes a single
      // blank, and the extra step of i skips its second byte; c2 a0 and above are kept as they
      // are.
      out += ' ';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The type is checked first because the children of an element also include text and comment
// nodes, such as the line breaks between tags.
bool Named(xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// A length with its unit, in points; nothing for any other text. Read
// without the locale, so that a decimal point is a point everywhere.
std::optional<double> Length(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const char* b = text->data();
  const char* e = b + text->size();
  while (b < e && *b == ' ') ++b;
  double v = 0;
  // from_chars stops at the first character that is not part of the number, and what follows is
  // the unit: "38.1mm" gives 38.1 and "mm". It also accepts "inf" and "nan", hence the isfinite
  // test.
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  std::string unit(p, e);
  while (!unit.empty() && unit.back() == ' ') unit.pop_back();
  while (!unit.empty() && unit.front() == ' ') unit.erase(0, 1);
  if (unit.empty() || unit == "pt") return v;
  if (unit == "in") return v * kInch;
  if (unit == "mm") return v * kMillimetre;
  if (unit == "cm") return v * 10 * kMillimetre;
  // A pica is 12 points.
  if (unit == "pc") return v * 12;
  return std::nullopt;
}

// Reads a whole number and nothing else: the digits must reach the end of the text, so "1.5" and
// "3 " give nothing, as does a number too large for long.
std::optional<long> Count(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  long v = 0;
  auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || p != text->data() + text->size()) return std::nullopt;
  return v;
}

// A page size in points.
struct Paper {
  double width = 0, height = 0;
};

// Paper sizes templates name, for directories without a paper-sizes file.
std::map<std::string, Paper> StandardPapers() {
  return {{"A4", {210 * kMillimetre, 297 * kMillimetre}},
          {"A5", {148 * kMillimetre, 210 * kMillimetre}},
          {"A6", {105 * kMillimetre, 148 * kMillimetre}},
          {"US-Letter", {8.5 * kInch, 11 * kInch}},
          {"US-Legal", {8.5 * kInch, 14 * kInch}}};
}

// A template as read, before `equiv` is resolved.
struct RawTemplate {
  std::string brand, part, equiv, description, paper;
  std::optional<double> width, height;  // for paper "Other"
  SheetLayout sheet;                    // the label geometry
  // Set from ReadRectangle, which is not run for a template with `equiv`; such a record stays
  // false and borrows the geometry of another.
  bool usable = false;
};

// The first label shape of a Template, when it is a usable rectangle.
bool ReadRectangle(xmlNode* tmpl, SheetLayout& s) {
  for (xmlNode* n = tmpl->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (xmlStrncmp(n->name, reinterpret_cast<const xmlChar*>("Label-"), 6) != 0) continue;
    // The first Label- element decides. Another shape there makes the template unusable even if a
    // rectangle follows.
    if (!Named(n, "Label-rectangle")) return false;
    std::optional<double> w = Length(Attr(n, "width")), h = Length(Attr(n, "height"));
    if (!w || !h || *w <= 0 || *h <= 0 || *w > kLargestPage || *h > kLargestPage) return false;
    s.cellWidth = *w;
    s.cellHeight = *h;
    for (xmlNode* l = n->children; l != nullptr; l = l->next) {
      if (!Named(l, "Layout")) continue;
      std::optional<long> nx = Count(Attr(l, "nx")), ny = Count(Attr(l, "ny"));
      std::optional<double> x0 = Length(Attr(l, "x0")), y0 = Length(Attr(l, "y0"));
      std::optional<double> dx = Length(Attr(l, "dx")), dy = Length(Attr(l, "dy"));
      if (!nx || !ny || *nx < 1 || *ny < 1) return false;
      // nx and ny are bounded one by one before they are multiplied, so the product is at most
      // 100,000,000 and fits even a 32-bit long. The cells already in s count too, which makes the
      // limit hold for all Layouts of the label together.
      if (*nx > kMostLabels || *ny > kMostLabels ||
          static_cast<long>(s.cells.size()) + *nx * *ny > kMostLabels) {
        return false;
      }
      if (!x0 || !y0 || std::fabs(*x0) > kLargestPage || std::fabs(*y0) > kLargestPage) {
        return false;
      }
      // A single column or row may leave its step out.
      double stepX = dx.value_or(0), stepY = dy.value_or(0);
      // With more than one column or row a missing step would put the cells on top of each other,
      // so it is refused rather than read as 0.
      if ((*nx > 1 && !dx) || (*ny > 1 && !dy) || std::fabs(stepX) > kLargestPage ||
          std::fabs(stepY) > kLargestPage) {
        return false;
      }
      AddGrid(s, static_cast<int>(*nx), static_cast<int>(*ny), *x0, *y0, stepX, stepY);
    }
    // Several Layouts are appended one after another, so their cells have to be merged into one
    // order here.
    SortCells(s);
    // A rectangle without a Layout has no cells and would otherwise pass for the continuous strip.
    return !s.cells.empty();
  }
  return false;
}

void ReadTemplates(xmlNode* root, std::vector<RawTemplate>& out) {
  for (xmlNode* t = root->children; t != nullptr; t = t->next) {
    if (!Named(t, "Template")) continue;
    RawTemplate r;
    r.brand = Attr(t, "brand").value_or("");
    r.part = Attr(t, "part").value_or("");
    // Older files have a single name instead of brand and part.
    if (r.brand.empty() && r.part.empty()) r.part = Attr(t, "name").value_or("");
    if (r.part.empty()) continue;
    r.equiv = Attr(t, "equiv").value_or("");
    // `_description` wins over `description` when both are present.
    r.description = Attr(t, "_description").value_or(Attr(t, "description").value_or(""));
    r.paper = Attr(t, "size").value_or("");
    r.width = Length(Attr(t, "width"));
    r.height = Length(Attr(t, "height"));
    // A template that names an equivalent has its own shape, if any, ignored.
    if (r.equiv.empty()) r.usable = ReadRectangle(t, r.sheet);
    out.push_back(std::move(r));
  }
}

// A size read here replaces an earlier one of the same id, the standard papers included. Its range
// is not checked until LoadTemplates uses it.
void ReadPapers(xmlNode* root, std::map<std::string, Paper>& papers) {
  for (xmlNode* p = root->children; p != nullptr; p = p->next) {
    if (!Named(p, "Paper-size")) continue;
    std::optional<std::string> id = Attr(p, "id");
    std::optional<double> w = Length(Attr(p, "width")), h = Length(Attr(p, "height"));
    if (id && w && h) papers[*id] = Paper{*w, *h};
  }
}

// Reads one XML file without fetching anything it refers to and without
// expanding entities into it.
xmlDoc* ReadXml(const std::string& path) {
  // Null when the file cannot be read or parsed, without a message; otherwise the caller frees the
  // document with xmlFreeDoc.
  return xmlReadFile(path.c_str(), nullptr,
                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

std::string FullName(const RawTemplate& r) {
  return r.brand.empty() ? r.part : r.brand + " " + r.part;
}

}  // namespace

const std::vector<SheetLayout>& BuiltInSheets() {
  // Built on the first call and kept until exit, so references to the list stay valid.
  static const std::vector<SheetLayout> sheets = MakeBuiltIns();
  return sheets;
}

std::vector<std::string> TemplateDirs(const char* setting) {
  std::vector<std::string> dirs;
  if (setting != nullptr && *setting != '\0') {
    std::string_view s = setting;
    for (size_t start = 0;;) {
      size_t colon = s.find(':', start);
      std::string_view d =
          s.substr(start, colon == std::string_view::npos ? s.npos : colon - start);
      // Empty parts are dropped: "a::b" gives a and b. A setting of just ":" therefore gives no
      // directories at all, not the default ones.
      if (!d.empty()) dirs.emplace_back(d);
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    return dirs;
  }
  return {"/usr/share/libglabels-3.0/templates", "/usr/local/share/libglabels-3.0/templates",
          "/usr/share/glabels-qt/templates"};
}

std::vector<SheetLayout> LoadTemplates(const std::vector<std::string>& dirs) {
  std::vector<std::string> files;
  for (const std::string& dir : dirs) {
    std::error_code ec;
    std::vector<std::string> here;
    // The error_code forms do not throw for file system errors: a directory that is missing or
    // unreadable sets ec, ends the loop and adds what was listed so far.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::filesystem::path& p = it->path();
      if (p.extension() == ".xml" || p.extension() == ".template") here.push_back(p.string());
    }
    // Directory iteration has no defined order. Sorting within a directory, while keeping the
    // directories in the order given, makes it predictable which of two templates with the same
    // name wins.
    std::sort(here.begin(), here.end());
    files.insert(files.end(), here.begin(), here.end());
  }
  std::map<std::string, Paper> papers = StandardPapers();
  std::vector<RawTemplate> raw;
  for (const std::string& f : files) {
    xmlDoc* doc = ReadXml(f);
    if (doc == nullptr) continue;
    xmlNode* root = xmlDocGetRootElement(doc);
    if (root != nullptr && Named(root, "Glabels-templates")) ReadTemplates(root, raw);
    if (root != nullptr && Named(root, "Glabels-paper-sizes")) ReadPapers(root, papers);
    xmlFreeDoc(doc);
  }
  // Frees libxml2's global state (nothing else in the program uses it), so
  // that nothing stays allocated at exit.
  xmlCleanupParser();

  std::map<std::string, size_t> byName;  // folded brand and part: first template of it
  // emplace leaves an existing entry alone, so the first template of a name is the one that
  // equivalents refer to.
  for (size_t i = 0; i < raw.size(); ++i) byName.emplace(Folded(FullName(raw[i])), i);
  std::vector<SheetLayout> out;
  std::map<std::string, bool> taken;
  for (const RawTemplate& r : raw) {
    const RawTemplate* geometry = &r;
    if (!r.equiv.empty()) {
      RawTemplate probe;
      probe.brand = r.brand;
      probe.part = r.equiv;
      auto it = byName.find(Folded(FullName(probe)));
      // The equivalent is looked up under the same brand: brand "Testco" with equiv "T21" searches
      // for "testco t21". Just one step is followed, so a target that has an `equiv` itself is
      // skipped and chains or loops cannot arise.
      if (it == byName.end() || !raw[it->second].equiv.empty()) continue;
      geometry = &raw[it->second];
    }
    if (!geometry->usable) continue;
    Paper paper;
    // From here on the paper comes from the geometry's template, not from r, since an equivalent
    // need not name a size of its own.
    if (geometry->paper == "Other" || geometry->paper == "other") {
      if (!geometry->width || !geometry->height) continue;
      paper = Paper{*geometry->width, *geometry->height};
    } else {
      auto p = papers.find(geometry->paper);
      if (p == papers.end()) continue;
      paper = p->second;
    }
    // Lengths may be zero or negative until this point, both from template attributes and from a
    // paper-sizes file.
    if (!(paper.width > 0 && paper.height > 0 && paper.width <= kLargestPage &&
          paper.height <= kLargestPage)) {
      continue;
    }
    std::string name = FullName(r);
    // The name is claimed after the checks above, so an unusable template does not block a later
    // usable one of the same name.
    if (!taken.emplace(Folded(name), true).second) continue;
    SheetLayout s = geometry->sheet;
    s.name = name;
    s.description = r.description.empty() ? geometry->description : r.description;
    s.pageWidth = paper.width;
    s.pageHeight = paper.height;
    out.push_back(std::move(s));
  }
  return out;
}

// The built-in sheets are tried first, so finding one reads no template files. A full template
// name returns at once; matches on the part alone are collected to the end, since a full match may
// still follow and a second maker makes the part ambiguous.
bool FindSheet(std::string_view name, const std::vector<std::string>& dirs, SheetLayout& sheet,
               std::string& why) {
  const std::string want = Folded(name);
  for (const SheetLayout& s : BuiltInSheets()) {
    if (Folded(s.name) == want) {
      sheet = s;
      return true;
    }
  }
  std::vector<SheetLayout> templates = LoadTemplates(dirs);
  std::vector<const SheetLayout*> byPart;
  for (const SheetLayout& s : templates) {
    if (Folded(s.name) == want) {
      sheet = s;
      return true;
    }
    // The part is taken as the last word of the name: "Avery L7160" gives "L7160". A name without
    // a blank was already compared whole.
    size_t blank = s.name.rfind(' ');
    if (blank != std::string::npos && Folded(s.name.substr(blank + 1)) == want) {
      // These pointers refer into `templates`, which must not change while they are in use.
      byPart.push_back(&s);
    }
  }
  if (byPart.size() == 1) {
    sheet = *byPart[0];
    return true;
  }
  if (byPart.size() > 1) {
    why = "sheet '" + std::string(name) + "' is made by " + std::to_string(byPart.size()) +
          " makers (";
    // At most four makers are named; the dots after them stand for the rest.
    for (size_t i = 0; i < byPart.size() && i < 4; ++i) {
      why += (i > 0 ? ", " : "") + byPart[i]->name;
    }
    why += byPart.size() > 4 ? ", ...)" : ")";
    why += ": name the maker too, e.g. --sheet \"" + byPart[0]->name + "\"";
    return false;
  }
  why = "no sheet '" + std::string(name) + "': ";
  if (templates.empty()) {
    why +=
        "the built-in ones are continuous, a4-3x7 and letter-3x10, and no label templates "
        "were found (install glabels-data, or set TAGDEX_TEMPLATES to their directory)";
  } else {
    why += "tagdex --sheets WORD lists the sheets whose name or description holds WORD";
  }
  return false;
}

std::vector<SheetLayout> MatchingSheets(std::string_view word,
                                        const std::vector<SheetLayout>& templates) {
  const std::string want = Folded(word);
  std::vector<SheetLayout> out;
  // An empty word, or one of blanks alone, folds to nothing and takes all sheets.
  const auto take = [&](const SheetLayout& s) {
    if (want.empty() || Folded(s.name).find(want) != std::string::npos ||
        Folded(s.description).find(want) != std::string::npos) {
      out.push_back(s);
    }
  };
  for (const SheetLayout& s : BuiltInSheets()) take(s);
  for (const SheetLayout& s : templates) take(s);
  return out;
}

std::string SheetSummary(const SheetLayout& s) {
  char buf[160];
  if (s.strip()) {
    std::snprintf(buf, sizeof buf, "%-22s %.1f mm wide, one after another", s.name.c_str(),
                  s.cellWidth / kMillimetre);
  } else {
    std::snprintf(buf, sizeof buf, "%-22s %.1f x %.1f mm, %zu on %.0f x %.0f mm", s.name.c_str(),
                  s.cellWidth / kMillimetre, s.cellHeight / kMillimetre, s.cells.size(),
                  s.pageWidth / kMillimetre, s.pageHeight / kMillimetre);
  }
  // snprintf cuts an overlong name at the buffer's end instead of running past it. The description
  // is appended to the string, so the buffer does not limit it.
  std::string line = buf;
  if (!s.description.empty()) line += "  " + s.description;
  return line;
}

}  // namespace tagdex
