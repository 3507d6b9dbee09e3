// SPDX-License-Identifier: MIT
// Labels as CSV text: an RFC 4180 reader and writer, the conversion between
// the label record's code page 437 bytes and UTF-8, and the label file's
// export layout (a key column, then five columns for each label line).
//
// Export layout, one row per label: key, L0, L0 Ofs, L0 Pit, L0 Typ,
// L0 LFpt, ..., L9 LFpt. Every record byte is kept so that importing the
// row rebuilds the record exactly:
// - text (60 bytes): without its trailing blanks; import pads it again;
// - Ofs, Pit, Typ, LFpt (3 bytes each): without their leading blanks;
//   import right-aligns them again, so "  5", "5  " and " 5 " each come
//   back as they were;
// - the key (24 bytes): without its trailing blanks;
// - each byte as its code page 437 character in UTF-8, byte 0 (which the
//   screen shows as a blank) as U+2400 SYMBOL FOR NULL.
#ifndef TAGDEX_APP_LABEL_CSV_H_
#define TAGDEX_APP_LABEL_CSV_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "label_form.h"

namespace tagdex {

inline constexpr int kLabelTextBytes = 60;
inline constexpr int kLabelSettingBytes = 3;

// The four settings of a label line, in record order.
inline constexpr std::array<std::string_view, 4> kLabelSettingNames = {"Ofs", "Pit", "Typ", "LFpt"};

// One row of a CSV text: its fields and the line on which it starts (from
// 1). `error` says why the row cannot be read (bad quoting); its fields are
// then incomplete.
struct CsvRow {
  int line = 0;
  std::vector<std::string> fields;
  std::string error;
};

// Splits a CSV text into rows: fields separated by `delimiter`, rows by
// CRLF, LF or CR; a field in double quotes may hold delimiters, line breaks
// and doubled quotes. A UTF-8 byte order mark at the start is skipped. A
// quote inside an unquoted field is kept as it is; text after a closing
// quote, or a quote left open at the end, makes the row's error. Rows with
// nothing in them (an empty line) are left out.
std::vector<CsvRow> ParseCsv(std::string_view text, char delimiter = ',');

// The delimiter of a CSV text as spreadsheets write it: whichever of comma,
// semicolon and tab the first row holds most often outside quotes (a comma
// on a tie, or when it holds none).
char SniffDelimiter(std::string_view text);

// How an input file's bytes are read. kDetect: UTF-8 (with or without a
// byte order mark), or UTF-16 when the file starts with its byte order mark
// (little- or big-endian). The others read one byte as one character.
enum class CsvEncoding { kDetect, kCp1252, kLatin1, kCp437 };

// The encoding an --encoding value names: "cp1252" (or "windows-1252"),
// "latin-1" (or "latin1", "iso-8859-1"), "cp437", "utf-8" or "utf-16" (both
// kDetect), letters in any case. False for any other.
bool ParseCsvEncoding(std::string_view name, CsvEncoding& encoding);

// The file's bytes as UTF-8 text. False, with `why` naming the line and the
// byte, when the bytes are not in the encoding (a file that is not UTF-8,
// UTF-16 cut short or with a lone surrogate, NUL bytes without a byte order
// mark).
bool DecodeCsvText(std::string_view bytes, CsvEncoding encoding, std::string& text,
                   std::string& why);

// A character as a message shows it: "'ø' (U+00F8)"; a control
// character by its code alone ("a line break (U+000D)", "a control
// character (U+0009)").
std::string DescribeChar(char32_t c);

// One field as CSV text: in double quotes (inner quotes doubled) when it
// holds a comma, a quote, a line break or leading or trailing blanks.
std::string CsvField(std::string_view value);
// The fields joined by commas, ended by CRLF.
std::string CsvLine(const std::vector<std::string>& fields);

// Appends the character `c` (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// The bytes as UTF-8: each byte's code page 437 character, byte 0 as U+2400.
std::string Cp437ToUtf8(std::string_view bytes);

// The UTF-8 text as code page 437 bytes (U+2400 as byte 0). False when the
// text is not UTF-8 or holds a character the code page lacks; `bad` then
// describes it as DescribeChar does ("'€' (U+20AC)"), or says
// "bytes that are not UTF-8".
bool Utf8ToCp437(std::string_view utf8, std::string& bytes, std::string& bad);

// The header row of the export layout (51 names).
std::vector<std::string> LabelCsvHeader();

// A label as a row of the export layout: 51 UTF-8 fields.
std::vector<std::string> LabelToCsvFields(std::string_view key, std::string_view record);

// The text without its trailing (or leading) blanks.
std::string_view TrimTrailingBlanks(std::string_view text);
std::string_view TrimLeadingBlanks(std::string_view text);

}  // namespace tagdex

#endif  // TAGDEX_APP_LABEL_CSV_H_
