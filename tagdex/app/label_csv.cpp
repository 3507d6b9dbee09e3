/*
 * Turns label records into CSV text and CSV text back into fields and record bytes. For export,
 * LabelCsvHeader names the columns, LabelToCsvFields cuts a record into trimmed UTF-8 fields in
 * the same order, and CsvLine quotes and joins them. For import, ParseCsv splits the text into
 * rows and Utf8ToCp437 turns a field back into code page bytes. Padding the fields to their record
 * widths is not done here. No state is kept between calls.
 */
#include "label_csv.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "cp437.h"
#include "label_form.h"

namespace tagdex {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Decodes one UTF-8 character at `pos`, advancing it; false for a byte
// sequence that is not UTF-8 (overlong forms and surrogates included).
bool NextUtf8(std::string_view s, size_t& pos, char32_t& c) {
  // The cast matters where char is signed: a lead byte would be negative there and pass the b0 <
  // 0x80 test as ASCII.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Needs pos inside the text; Utf8ToCp437 checks that before each call.
  unsigned char b0 = byte(pos);
  size_t n = 0;
  // The smallest character that needs this many bytes. The pair C0 80 decodes to 0, below 0x80,
  // and is refused as overlong.
  char32_t min = 0;
  if (b0 < 0x80) {
    c = b0;
    ++pos;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    // n counts the bytes after the lead byte, and c starts with the lead byte's own bits.
    n = 1, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 2, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 3, c = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // The last byte would be at pos + n, so a sequence cut off by the end of the text fails before
  // it is read.
  if (pos + n >= s.size()) return false;
  for (size_t i = 1; i <= n; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return false;
    // Each further byte adds six bits. E2 82 AC runs 0x2, 0x82, 0x20AC.
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  // A refused sequence leaves pos where it was.
  pos += n + 1;
  return true;
}

// substr throws when pos is past the end, so a short record gives a shorter or empty piece
// instead.
std::string_view Piece(std::string_view record, size_t pos, size_t len) {
  return pos < record.size() ? record.substr(pos, len) : std::string_view();
}

}  // namespace

// The lead byte takes the top bits and each later byte six more: U+2400 becomes E2 90 80.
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

// The result is a view into the caller's text and must not outlive it. Only the blank character is
// cut; a byte 0 stays.
std::string_view TrimTrailingBlanks(std::string_view text) {
  size_t e = text.find_last_not_of(' ');
  return e == std::string_view::npos ? std::string_view() : text.substr(0, e + 1);
}

std::string_view TrimLeadingBlanks(std::string_view text) {
  size_t b = text.find_first_not_of(' ');
  return b == std::string_view::npos ? std::string_view() : text.substr(b);
}

// One pass over the text. The row and field being built are shared with the two lambdas, and
// endRow is the only place where rows are stored.
std::vector<CsvRow> ParseCsv(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  std::vector<CsvRow> rows;
  CsvRow row;
  std::string field;
  int line = 1;
  row.line = line;
  size_t i = 0;
  bool fieldStarted = false;  // the row holds something (a field or a comma)
  // Stores the last field and the row, or nothing for an empty line. It then resets the row, line
  // number included, so the caller must set the line of the next one.
  const auto endRow = [&] {
    if (fieldStarted || !row.fields.empty()) {
      row.fields.push_back(std::move(field));
      rows.push_back(std::move(row));
    }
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
    // A quote opens a quoted field only as its first character. Marking the field as started makes
    // "" count as a field although it stays empty.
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
        // Line breaks inside quotes still count, so later rows report the right line. A CRLF is
        // counted once, at its LF.
        if (text[i] == '\n' || (text[i] == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n'))) {
          ++line;
        }
        field += text[i++];
      }
      // The open quote has taken in the rest of the text, so no further row can follow.
      if (!closed) {
        row.error = "a quoted field is not closed";
        endRow();
        return rows;
      }
      // The skip takes commas too: "a"x,b gives the single field a and an error. The line break is
      // left for the main loop, which ends the row.
      if (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
        if (row.error.empty()) row.error = "text after a closing quote";
        // Skip to the end of the row: the rest of it cannot be trusted.
        while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
      }
      continue;
    }
    char c = text[i];
    if (c == ',') {
      row.fields.push_back(std::move(field));
      field.clear();
      fieldStarted = false;
      ++i;
      // A comma means the row has another field, even an empty one.
      if (i >= text.size() || text[i] == '\r' || text[i] == '\n') fieldStarted = true;
      continue;
    }
    // The break is consumed and counted before endRow, so line already belongs to the next row.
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

std::string CsvField(std::string_view value) {
  bool quote = value.find_first_of(",\"\r\n") != std::string_view::npos ||
               (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  // An empty value is written as nothing, so a row of one empty field is a bare line end, which
  // ParseCsv leaves out.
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

// Stops at the first character it cannot convert, with the bytes before it still in bytes. On
// success bad is left untouched, so the return value decides.
bool Utf8ToCp437(std::string_view utf8, std::string& bytes, std::string& bad) {
  bytes.clear();
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t c = 0;
    if (!NextUtf8(utf8, pos, c)) {
      bad = "bytes that are not UTF-8";
      return false;
    }
    int code = UnicodeToCp437(c, Cp437Bytes::kEvery);
    if (code < 0) {
      // Room enough: U+10FFFF, the largest character decoded, takes eight characters and the
      // ending null.
      char buf[16];
      std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
      bad = buf;
      return false;
    }
    bytes += static_cast<char>(code);
  }
  return true;
}

std::vector<std::string> LabelCsvHeader() {
  // The column order must match the field order of LabelToCsvFields, as nothing else ties names to
  // values.
  std::vector<std::string> h = {"key"};
  for (int i = 0; i < kLabelLines; ++i) {
    std::string l = "L" + std::to_string(i);
    h.push_back(l);
    for (std::string_view s : kLabelSettingNames) h.push_back(l + " " + std::string(s));
  }
  return h;
}

// Pieces are cut from the raw record before conversion, because a byte can become up to three in
// UTF-8 and shift the offsets behind it. A short record still gives every column, with empty
// fields where bytes are lacking.
std::vector<std::string> LabelToCsvFields(std::string_view key, std::string_view record) {
  std::vector<std::string> f = {Cp437ToUtf8(TrimTrailingBlanks(key))};
  for (size_t i = 0; i < kLabelLines; ++i) {
    size_t at = i * kLabelLineBytes;
    f.push_back(Cp437ToUtf8(TrimTrailingBlanks(Piece(record, at, kLabelTextBytes))));
    for (size_t j = 0; j < kLabelSettingNames.size(); ++j) {
      size_t s = at + kLabelTextBytes + j * kLabelSettingBytes;
      f.push_back(Cp437ToUtf8(TrimLeadingBlanks(Piece(record, s, kLabelSettingBytes))));
    }
  }
  return f;
}

}  // namespace tagdex
