// SPDX-License-Identifier: MIT
#include "label_csv.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "cp437.h"
#include "label_form.h"

namespace tagdex {

namespace {

// Turns the bytes of a CSV file into rows and label records into CSV text. For reading,
// DecodeCsvText makes UTF-8 of the file's bytes, SniffDelimiter picks a separator from such text
// and ParseCsv splits it into rows. For writing, LabelToCsvFields cuts a fixed-width record into
// fields and CsvLine quotes and joins them. Code page 437 bytes go out through Cp437ToUtf8 and
// come back through Utf8ToCp437. The functions keep no state between calls; bad input comes back
// as false with a message, or as the error of a row.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Decodes one UTF-8 character at `pos`, advancing it; false for a byte
// sequence that is not UTF-8 (overlong forms and surrogates included).
bool NextUtf8(std::string_view s, size_t& pos, char32_t& c) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  size_t n = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    c = b0;
    ++pos;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    n = 1, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 2, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 3, c = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // The last continuation byte stands at pos + n, so a sum equal to the size already means a
  // sequence cut short.
  if (pos + n >= s.size()) return false;
  for (size_t i = 1; i <= n; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 << 6 | 0x29 gives U+00E9.
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  // `min` catches overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  pos += n + 1;
  return true;
}

// The line (from 1) on which byte `pos` of `text` stands; CRLF, LF and CR
// each end a line, as in ParseCsv.
int LineAt(std::string_view text, size_t pos) {
  int line = 1;
  for (size_t i = 0; i < pos && i < text.size(); ++i) {
    // A CR directly before an LF is not counted, so the pair adds one line, at its LF.
    if (text[i] == '\n' || (text[i] == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n'))) {
      ++line;
    }
  }
  return line;
}

std::string Hex(unsigned value, int digits) {
  char buf[16];
  // `digits` is a minimum: 0xE9 with 4 gives 00E9, while 0x1F600 still prints all five digits.
  std::snprintf(buf, sizeof buf, "%0*X", digits, value);
  return buf;
}

// Windows-1252's characters for bytes 0x80 to 0x9F; the five bytes it
// leaves undefined read as the control characters Latin-1 gives them, as
// Windows reads them.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char32_t SingleByteChar(unsigned char b, CsvEncoding encoding) {
  if (b < 0x80) return b;  // ASCII, line breaks and delimiters included
  switch (encoding) {
    case CsvEncoding::kCp1252:
      // From 0xA0 up Windows-1252 agrees with Latin-1, so only 32 bytes need the table; 0x80 takes
      // entry 0, U+20AC.
      return b < 0xA0 ? kCp1252High[b - 0x80] : b;
    case CsvEncoding::kCp437:
      return Cp437ToGlyph(b);
    default:
      return b;  // Latin-1: the byte is the character
  }
}

// UTF-16 (after its byte order mark) as UTF-8.
bool DecodeUtf16(std::string_view bytes, bool bigEndian, std::string& text, std::string& why) {
  // An even size is what lets `unit` read bytes i and i + 1 without a check of its own.
  if (bytes.size() % 2 != 0) {
    why = "ends in half a UTF-16 character";
    return false;
  }
  const auto unit = [&](size_t i) -> char32_t {
    auto hi = static_cast<unsigned char>(bytes[bigEndian ? i : i + 1]);
    auto lo = static_cast<unsigned char>(bytes[bigEndian ? i + 1 : i]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  for (size_t i = 0; i < bytes.size(); i += 2) {
    char32_t c = unit(i);
    // A pair counts only if the second unit is wholly present (i + 3) and is a low surrogate;
    // anything else falls to the error below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of 2 then skips
      // the low surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // The line is counted in the UTF-8 decoded so far, which ends just before the bad unit.
      why = "line " + std::to_string(LineAt(text, text.size())) +
            " is not UTF-16 (a lone surrogate " + Hex(c, 4) + ")";
      return false;
    }
    AppendUtf8(text, c);
  }
  return true;
}

std::string_view Piece(std::string_view record, size_t pos, size_t len) {
  // substr throws when `pos` is past the end, so a record that is too short yields empty pieces
  // here instead.
  return pos < record.size() ? record.substr(pos, len) : std::string_view();
}

}  // namespace

// The size of `c` picks one to four bytes: U+00E9 becomes C3 A9. Surrogates are not checked here;
// NextUtf8 and DecodeUtf16 refuse them before a character gets this far.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Only spaces count. A byte 0 at the end stays, although the screen shows it as a blank, so that
// it reaches the export. The result is a view into `text` and must not outlive it.
std::string_view TrimTrailingBlanks(std::string_view text) {
  size_t e = text.find_last_not_of(' ');
  return e == std::string_view::npos ? std::string_view() : text.substr(0, e + 1);
}

std::string_view TrimLeadingBlanks(std::string_view text) {
  size_t b = text.find_first_not_of(' ');
  // substr would throw on npos, so text made only of blanks is handled apart.
  return b == std::string_view::npos ? std::string_view() : text.substr(b);
}

// `field` gathers the current cell and `row` the finished ones; endRow moves both into `rows`.
// Each pass of the main loop handles a quoted field, a delimiter, a line break or one plain
// character.
std::vector<CsvRow> ParseCsv(std::string_view text, char delimiter) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  std::vector<CsvRow> rows;
  CsvRow row;
  std::string field;
  int line = 1;
  row.line = line;
  size_t i = 0;
  bool fieldStarted = false;  // the row holds something (a field or a delimiter)
  const auto endRow = [&] {
    // An empty line has neither a started field nor earlier fields and adds no row, while "a,"
    // still gets its empty second field.
    if (fieldStarted || !row.fields.empty()) {
      row.fields.push_back(std::move(field));
      rows.push_back(std::move(row));
    }
    // This also sets the line back to 0, so the main loop must give the new row its number after
    // calling endRow.
    row = CsvRow{};
    field.clear();
    fieldStarted = false;
  };
  // Consumes a line break at i (CRLF, LF or CR); false when there is none.
  const auto lineBreak = [&]() {
    if (text[i] == '\r') {
      i += (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    } else if (text[i] == '\n') {
      ++i;
    } else {
      return false;
    }
    ++line;
    return true;
  };
  while (i < text.size()) {
    // A quote opens a quoted field only as the first character of a cell; in ab"c it falls through
    // and is kept as text.
    if (!fieldStarted && field.empty() && text[i] == '"') {
      // A quoted field, up to the quote that is not doubled.
      fieldStarted = true;
      ++i;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        // Line breaks inside quotes belong to the field but still count, so later rows get their
        // true line. row.line keeps the line on which the row began.
        if (text[i] == '\n' || (text[i] == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n'))) {
          ++line;
        }
        field += text[i++];
      }
      if (!closed) {
        // The open quote has taken in all the remaining text, so there is no further row to look
        // for.
        row.error = "a quoted field is not closed";
        endRow();
        return rows;
      }
      if (i < text.size() && text[i] != delimiter && text[i] != '\r' && text[i] != '\n') {
        if (row.error.empty()) row.error = "text after a closing quote";
        // Skip to the end of the row: the rest of it cannot be trusted.
        while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
      }
      continue;
    }
    char c = text[i];
    if (c == delimiter) {
      row.fields.push_back(std::move(field));
      field.clear();
      fieldStarted = false;
      ++i;
      // A delimiter means the row has another field, even an empty one.
      if (i >= text.size() || text[i] == '\r' || text[i] == '\n') fieldStarted = true;
      continue;
    }
    if (lineBreak()) {
      endRow();
      row.line = line;
      continue;
    }
    field += c;
    fieldStarted = true;
    ++i;
  }
  // Stores a last row that has no line break; after a final line break there is nothing to add.
  endRow();
  return rows;
}

char SniffDelimiter(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  int commas = 0, semicolons = 0, tabs = 0;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;  // a doubled quote toggles twice
    if (quoted) continue;
    // Only a break outside quotes ends the first row, since the quoted case has already been
    // skipped above.
    if (c == '\r' || c == '\n') break;
    commas += c == ',';
    semicolons += c == ';';
    tabs += c == '\t';
  }
  // Commas win a tie with either rival, and semicolons win one with tabs. "Name, first;Age;City"
  // has one comma and two semicolons, so the answer is a semicolon.
  if (semicolons > commas && semicolons >= tabs) return ';';
  if (tabs > commas && tabs > semicolons) return '\t';
  return ',';
}

bool ParseCsvEncoding(std::string_view name, CsvEncoding& encoding) {
  std::string n(name);
  for (char& c : n) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (n == "utf-8" || n == "utf8" || n == "utf-16" || n == "utf16") {
    // Both names map to kDetect because the byte order mark, not the name, decides between UTF-8
    // and UTF-16.
    encoding = CsvEncoding::kDetect;
  } else if (n == "cp1252" || n == "windows-1252") {
    encoding = CsvEncoding::kCp1252;
  } else if (n == "latin-1" || n == "latin1" || n == "iso-8859-1") {
    encoding = CsvEncoding::kLatin1;
  } else if (n == "cp437") {
    encoding = CsvEncoding::kCp437;
  } else {
    // `encoding` keeps its former value for an unknown name.
    return false;
  }
  return true;
}

bool DecodeCsvText(std::string_view bytes, CsvEncoding encoding, std::string& text,
                   std::string& why) {
  // `bytes` must not be a view of `text`, which is emptied before anything is read. After a
  // failure in UTF-16, `text` may hold the part decoded so far.
  text.clear();
  const bool utf8Mark = bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark;
  const bool utf16Le = bytes.substr(0, 2) == "\xFF\xFE";
  const bool utf16Be = bytes.substr(0, 2) == "\xFE\xFF";
  if (encoding != CsvEncoding::kDetect) {
    // Read one byte at a time, the mark would turn into stray characters in front of the first
    // field, so a single-byte encoding is refused here.
    if (utf8Mark || utf16Le || utf16Be) {
      why = std::string("starts with the byte order mark of ") + (utf8Mark ? "UTF-8" : "UTF-16") +
            ": read it without --encoding";
      return false;
    }
    for (char b : bytes) AppendUtf8(text, SingleByteChar(static_cast<unsigned char>(b), encoding));
    return true;
  }
  if (utf16Le || utf16Be) return DecodeUtf16(bytes.substr(2), utf16Be, text, why);
  if (utf8Mark) bytes.remove_prefix(kByteOrderMark.size());
  for (size_t pos = 0; pos < bytes.size();) {
    char32_t c = 0;
    size_t at = pos;
    // NUL is valid UTF-8 and would pass NextUtf8. Testing it first catches unmarked UTF-16, where
    // "A" is stored as 41 00 or 00 41.
    if (bytes[pos] == '\0') {
      why = "line " + std::to_string(LineAt(bytes, at)) +
            " holds a NUL byte: a UTF-16 file needs its byte order mark; save it as UTF-8 or "
            "as UTF-16 with one";
      return false;
    }
    if (!NextUtf8(bytes, pos, c)) {
      why = "line " + std::to_string(LineAt(bytes, at)) + " is not UTF-8 (byte 0x" +
            Hex(static_cast<unsigned char>(bytes[at]), 2) +
            "); for a file saved as Windows-1252, Latin-1 or code page 437 give --encoding "
            "cp1252, latin-1 or cp437";
      return false;
    }
  }
  // The loop only checks; the bytes are already UTF-8 and are copied whole, without their mark.
  text.assign(bytes);
  return true;
}

std::string DescribeChar(char32_t c) {
  std::string code = "(U+" + Hex(static_cast<unsigned>(c), 4) + ")";
  // Must come before the next test, which would call CR and LF control characters too.
  if (c == '\r' || c == '\n') return "a line break " + code;
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return "a control character " + code;
  std::string out = "'";
  AppendUtf8(out, c);
  return out + "' " + code;
}

std::string CsvField(std::string_view value) {
  // Only the comma matters as a delimiter, because CsvLine writes no other; a field holding a
  // semicolon or tab is not quoted for that.
  bool quote = value.find_first_of(",\"\r\n") != std::string_view::npos ||
               (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!quote) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    out += CsvField(fields[i]);
  }
  out += "\r\n";
  return out;
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char b : bytes) {
    uint8_t code = static_cast<uint8_t>(b);
    AppendUtf8(out, Cp437ToGlyph(code));
  }
  return out;
}

bool Utf8ToCp437(std::string_view utf8, std::string& bytes, std::string& bad) {
  bytes.clear();
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t c = 0;
    if (!NextUtf8(utf8, pos, c)) {
      bad = "bytes that are not UTF-8";
      return false;
    }
    // A negative result means that the code page has no byte for the character. `bytes` then holds
    // what was converted before it.
    int code = UnicodeToCp437(c, Cp437Bytes::kEvery);
    if (code < 0) {
      bad = DescribeChar(c);
      return false;
    }
    bytes += static_cast<char>(code);
  }
  return true;
}

std::vector<std::string> LabelCsvHeader() {
  std::vector<std::string> h = {"key"};
  // Line i starts at column 1 + 5 * i, so L9 starts at 46 and its LFpt is the last column, 50.
  for (int i = 0; i < kLabelLines; ++i) {
    std::string l = "L" + std::to_string(i);
    h.push_back(l);
    for (std::string_view s : kLabelSettingNames) h.push_back(l + " " + std::string(s));
  }
  return h;
}

std::vector<std::string> LabelToCsvFields(std::string_view key, std::string_view record) {
  std::vector<std::string> f = {Cp437ToUtf8(TrimTrailingBlanks(key))};
  for (size_t i = 0; i < kLabelLines; ++i) {
    size_t at = i * kLabelLineBytes;
    f.push_back(Cp437ToUtf8(TrimTrailingBlanks(Piece(record, at, kLabelTextBytes))));
    for (size_t j = 0; j < kLabelSettingNames.size(); ++j) {
      size_t s = at + kLabelTextBytes + j * kLabelSettingBytes;
      // Only leading blanks go. Trailing ones must stay, as they tell "5  " from "  5" when the
      // value is right-aligned again.
      f.push_back(Cp437ToUtf8(TrimLeadingBlanks(Piece(record, s, kLabelSettingBytes))));
    }
  }
  return f;
}

}  // namespace tagdex
