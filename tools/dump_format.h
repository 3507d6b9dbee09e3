// SPDX-License-Identifier: MIT
// The dump text format shared by kbdump and kbload. A dump is plain text,
// one item per line, and round-trips any bytes:
//
//   keybox-dump 1
//   key-length 24
//   record-length 720
//   <record number> TAB <key> TAB <record>
//   =<record number> TAB <key> TAB <record>   another key of a shared record
//   ...
//   end <number of entry lines>
//
// Keys and records are written byte for byte, except that a backslash is
// written "\\", a byte outside 0x20 to 0x7E as "\xHH" (two lower-case hex
// digits), and a blank that ends a field as "\x20", so that no line ends in
// white space. An entry line holds exactly key-length bytes of key and
// record-length bytes of record once unescaped. Several keys naming one
// record (PutKey) are written as one line with the plain record number and
// one line with the number marked "=" for each other key: "=5" says "record
// 5 again, deliberately". Record number 0 is a key without a record (its
// record field is empty; it is never marked). Lines beginning with '#'
// are comments. The "end" line tells a complete dump from a cut-off one.
// docs/tools.md describes the same format for users.
#ifndef KEYBOX_TOOLS_DUMP_FORMAT_H_
#define KEYBOX_TOOLS_DUMP_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace keybox::tools {

inline constexpr char kDumpMagic[] = "keybox-dump 1";

struct DumpHeader {
  int keyLength = 0;
  int recordLength = 0;
};

struct DumpEntry {
  std::uint32_t record = 0;  // record number in the dumped data file; 0 = none
  std::string key;
  std::string data;     // empty when record is 0
  bool shared = false;  // marked "=": the record of an earlier line, shared
};

// Escapes one field as described above.
std::string EscapeField(std::string_view bytes);
// Undoes EscapeField; false (and a reason in `error`) for a stray control
// byte, a byte above 0x7E, or a malformed escape.
bool UnescapeField(std::string_view text, std::string& bytes, std::string& error);

// The three header lines, each ending in '\n'.
std::string FormatHeader(const DumpHeader& header);
// One entry line ending in '\n'.
std::string FormatEntry(const DumpEntry& entry);
std::string FormatEnd(std::uint64_t entries);

// Reads a dump line by line. Feed it every line without its '\n' (a final
// '\r' is ignored); it says what the line was.
enum class LineKind {
  kHeader,   // a header line; the header is complete once Reader::HeaderDone()
  kEntry,    // an entry; see Reader::entry
  kEnd,      // the end line; see Reader::endCount
  kComment,  // a comment or an empty line
  kError,    // a malformed line; see Reader::error
};

struct DumpReader {
  DumpHeader header;
  DumpEntry entry;
  std::uint64_t endCount = 0;
  std::string error;
  int headerLines = 0;  // 0 to 3: how many header lines have been read
  bool ended = false;
  std::uint64_t entries = 0;  // entry lines read so far

  bool HeaderDone() const { return headerLines == 3; }
};

LineKind ReadLine(DumpReader& reader, std::string_view line);

}  // namespace keybox::tools

#endif  // KEYBOX_TOOLS_DUMP_FORMAT_H_
