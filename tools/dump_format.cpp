// SPDX-License-Identifier: MIT
// Encoder and line reader of the dump text format (see dump_format.h).
#include "dump_format.h"

#include <charconv>
#include <limits>

#include "format.h"

namespace keybox::tools {
namespace {

using internal::kMaxKeyLength;
using internal::kMaxRecordLength;
using internal::kMaxRecordNumber;
using internal::kMinKeyLength;
using internal::kMinRecordLength;

// Turns header, entry and end data into dump lines, and sorts the lines fed back to it by kind.
// Writing keeps no state: FormatEntry passes key and data through EscapeField and joins them with
// tabs. Reading keeps its state in the caller's DumpReader: ReadLine hands lines to ReadHeaderLine
// until headerLines reaches 3, then checks for the end line or calls ReadEntryLine, which decodes
// with UnescapeField. One dump therefore needs one reader, fed in file order.
constexpr char kHexDigits[] = "0123456789abcdef";

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, so a caller must rule out
// negatives before combining two digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses a whole decimal number of at most 10 digits; false otherwise.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
  // Ten digits stay far below the 64-bit limit, so the conversion cannot overflow; the eleven
  // digits of 99999999999 are refused here.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Lets a caller refuse a line in one return statement. The text stays in reader.error after later
// good lines, so the returned kind tells whether a line failed.
LineKind Fail(DumpReader& reader, std::string message) {
  reader.error = std::move(message);
  return LineKind::kError;
}

// Takes headerLines as the step: 0 expects the magic line, 1 the key length, 2 the record length.
// The step advances only after a line passes, so a refused line leaves the reader waiting for the
// same item.
LineKind ReadHeaderLine(DumpReader& reader, std::string_view line) {
  if (reader.headerLines == 0) {
    if (line != kDumpMagic) {
      return Fail(reader,
                  "not a KEYBOX dump: the first line must be \"" + std::string(kDumpMagic) + "\"");
    }
    reader.headerLines = 1;
    return LineKind::kHeader;
  }
  const bool wantKey = reader.headerLines == 1;
  const std::string_view name = wantKey ? "key-length " : "record-length ";
  std::uint64_t value = 0;
  // The prefix is compared first, so the second substr cannot start past the end of the line and
  // throw. "key-length 24" leaves "24" after 11 characters.
  if (line.substr(0, name.size()) != name || !ParseNumber(line.substr(name.size()), value)) {
    return Fail(reader, "expected \"" + std::string(name) + "N\"");
  }
  if (wantKey) {
    if (value < kMinKeyLength || value > kMaxKeyLength)
      return Fail(reader, "key length must be 1 to 64");
    reader.header.keyLength = static_cast<int>(value);
  } else {
    if (value < kMinRecordLength || value > kMaxRecordLength) {
      return Fail(reader, "record length must be 3 to 32767");
    }
    reader.header.recordLength = static_cast<int>(value);
  }
  ++reader.headerLines;
  return LineKind::kHeader;
}

// Overwrites reader.entry field by field, so its content is whole only when kEntry is returned,
// and only until the next entry line.
LineKind ReadEntryLine(DumpReader& reader, std::string_view line) {
  const std::size_t tab1 = line.find('\t');
  // Without a first tab the second becomes npos too, so one test below catches both cases.
  const std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
  if (tab2 == std::string_view::npos || line.find('\t', tab2 + 1) != std::string_view::npos) {
    return Fail(reader, "an entry line has three fields separated by tabs");
  }
  std::string_view number = line.substr(0, tab1);
  const bool shared = !number.empty() && number.front() == '=';
  // Removes a single mark, so "==1" leaves "=1", which ParseNumber refuses.
  if (shared) number.remove_prefix(1);
  std::uint64_t record = 0;
  if (!ParseNumber(number, record) || record > kMaxRecordNumber) {
    return Fail(reader, "bad record number");
  }
  if (shared && record == 0) return Fail(reader, "record number 0 cannot be shared");
  DumpEntry& entry = reader.entry;
  entry.record = static_cast<std::uint32_t>(record);
  entry.shared = shared;
  std::string why;
  if (!UnescapeField(line.substr(tab1 + 1, tab2 - tab1 - 1), entry.key, why)) {
    return Fail(reader, "key: " + why);
  }
  if (!UnescapeField(line.substr(tab2 + 1), entry.data, why)) {
    return Fail(reader, "record: " + why);
  }
  // Lengths are compared after unescaping: "\x20" is four characters of text but one byte of key.
  if (entry.key.size() != static_cast<std::size_t>(reader.header.keyLength)) {
    return Fail(reader, "key is " + std::to_string(entry.key.size()) + " bytes, expected " +
                            std::to_string(reader.header.keyLength));
  }
  const std::size_t wantData =
      record == 0 ? 0 : static_cast<std::size_t>(reader.header.recordLength);
  if (entry.data.size() != wantData) {
    return Fail(reader, "record is " + std::to_string(entry.data.size()) + " bytes, expected " +
                            std::to_string(wantData));
  }
  // Counts accepted entries only; ReadLine compares this total with the end line.
  ++reader.entries;
  return LineKind::kEntry;
}

}  // namespace

std::string EscapeField(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // As a signed char, 0xFF would be negative and index before the digit table; as 255 it gives
    // 15 and 15, "ff".
    const auto c = static_cast<unsigned char>(bytes[i]);
    // Only the last blank needs the escape: three blanks become two plain ones and "\x20".
    const bool lastBlank = c == ' ' && i + 1 == bytes.size();
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c > 0x7E || lastBlank) {
      out += "\\x";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Accepts more than EscapeField writes, such as upper-case hex or a plain blank at the end. On
// failure `bytes` keeps what was decoded before the bad column, which counts from 1 within the
// field.
bool UnescapeField(std::string_view text, std::string& bytes, std::string& error) {
  bytes.clear();
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E) {
      error = "raw byte " + std::to_string(c) + " at column " + std::to_string(i + 1) +
              " (write it as \\xHH)";
      return false;
    }
    if (c != '\\') {
      bytes += static_cast<char>(c);
      continue;
    }
    // Consumes both backslashes, so the second cannot start another escape: "\\x41" decodes to a
    // backslash followed by the plain text x41.
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      bytes += '\\';
      ++i;
      continue;
    }
    // Both digits must exist before they are read: "\x4" has three characters, 0 + 3 < 3 fails,
    // and it ends as a bad escape.
    if (i + 3 < text.size() && text[i + 1] == 'x') {
      const int high = HexValue(text[i + 2]);
      const int low = HexValue(text[i + 3]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 3;
        continue;
      }
    }
    error = "bad escape at column " + std::to_string(i + 1) + " (only \\\\ and \\xHH)";
    return false;
  }
  return true;
}

std::string FormatHeader(const DumpHeader& header) {
  return std::string(kDumpMagic) + "\nkey-length " + std::to_string(header.keyLength) +
         "\nrecord-length " + std::to_string(header.recordLength) + "\n";
}

// Drops the mark for record 0, because ReadEntryLine refuses "=0".
std::string FormatEntry(const DumpEntry& entry) {
  return (entry.shared && entry.record != 0 ? "=" : "") + std::to_string(entry.record) + "\t" +
         EscapeField(entry.key) + "\t" + EscapeField(entry.data) + "\n";
}

std::string FormatEnd(std::uint64_t entries) {
  return "end " + std::to_string(entries) + "\n";
}

LineKind ReadLine(DumpReader& reader, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Stands before the ended test, so blank lines and comments may follow the end line.
  if (reader.HeaderDone() && (line.empty() || line.front() == '#')) return LineKind::kComment;
  // Comments may stand between header lines, but not before the magic line; a blank line inside
  // the header is an error.
  if (reader.headerLines > 0 && !line.empty() && line.front() == '#') return LineKind::kComment;
  if (reader.ended) return Fail(reader, "text after the end line");
  if (!reader.HeaderDone()) return ReadHeaderLine(reader, line);
  // No entry can be mistaken for this, since an entry starts with a digit or "=".
  if (line.substr(0, 4) == "end ") {
    std::uint64_t count = 0;
    if (!ParseNumber(line.substr(4), count)) return Fail(reader, "bad end line");
    if (count != reader.entries) {
      return Fail(reader, "the end line counts " + std::to_string(count) + " entries, but " +
                              std::to_string(reader.entries) + " were read");
    }
    reader.endCount = count;
    reader.ended = true;
    return LineKind::kEnd;
  }
  return ReadEntryLine(reader, line);
}

}  // namespace keybox::tools
