#include "batch_modes.h"

#include <keybox/keybox.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "dos_name.h"
#include "form.h"
#include "label_bytes.h"
#include "label_csv.h"
#include "label_form.h"
#include "label_import.h"
#include "label_pdf.h"
#include "printer_channel.h"
#include "printer_codes.h"
#include "status_text.h"

namespace tagdex {

const char* const kBatchUsage =
    "  --export NAME [FILE.csv]\n"
    "             every label in key order as CSV (standard output without FILE)\n"
    "  --import NAME FILE.csv [--replace] [--key COLUMN --lines COL,COL,...]\n"
    "             [--style KEY] [--cut-keys] [--new-index] [--delimiter D]\n"
    "             [--encoding E]\n"
    "             labels from CSV: the --export layout, or an address list whose\n"
    "             first row names its columns; --replace updates existing keys;\n"
    "             --style copies the settings of an existing label; --cut-keys\n"
    "             cuts keys over 24 characters instead of refusing the row;\n"
    "             --new-index starts an empty NAME.IND for a NAME.DAT without\n"
    "             one (its labels stay unreachable); D is ',', ';' or tab\n"
    "             (found from the first row without it); E is utf-8 (the\n"
    "             default, UTF-16 with a byte order mark too), cp1252, latin-1\n"
    "             or cp437\n"
    "  --print NAME [--from KEY] [--to KEY]\n"
    "             every label in key order to the printer, with the default codes\n"
    "  --pdf NAME OUT.pdf [--sheet continuous|a4-3x7|letter-3x10] [--from KEY]\n"
    "             [--to KEY]\n"
    "             the labels drawn as printed, on a strip or a sheet of labels\n"
    "\n"
    "Exit status: 0 on success; 1 when some labels were refused (or cut); 2 on a\n"
    "usage error, a file error or a printer failure. The interactive program\n"
    "exits 0 after \"Exit to DOS\", 1 without a terminal.\n";

namespace {

constexpr std::string_view kPrefix = "tagdex: ";

struct Args {
  std::string mode;
  std::vector<std::string> positional;
  bool replace = false;
  std::string keyColumn, lines, style, sheet, from, to;
  bool hasKey = false, hasLines = false, hasStyle = false, hasSheet = false, hasFrom = false,
       hasTo = false;
  // --import's options for the input and the files.
  bool cutKeys = false, newIndex = false;
  std::string delimiter, encoding;
  bool hasDelimiter = false, hasEncoding = false;
};

class Reporter {
 public:
  explicit Reporter(std::FILE* err) : sink(err) {}
  void Say(const std::string& text) {
    // Texts from the input (a column name, say) may hold control
    // characters; they would act on the terminal.
    std::string line = std::string(kPrefix) + text;
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), sink);
  }
  int Fail(const std::string& text) {
    Say(text);
    return kBatchFailed;
  }
  int Usage(const std::string& text) {
    Say(text);
    static constexpr std::string_view kTry = "Try 'tagdex --help'.\n";
    std::fwrite(kTry.data(), 1, kTry.size(), sink);
    return kBatchFailed;
  }

 private:
  std::FILE* sink;
};

// Splits the arguments after the mode; false with `why` on an unknown or
// incomplete option.
bool ParseArgs(const std::vector<std::string>& in, Args& a, std::string& why) {
  a.mode = in[0];
  struct Valued {
    const char* name;
    std::string* value;
    bool* seen;
  };
  const Valued valued[] = {{"--key", &a.keyColumn, &a.hasKey},
                           {"--lines", &a.lines, &a.hasLines},
                           {"--style", &a.style, &a.hasStyle},
                           {"--sheet", &a.sheet, &a.hasSheet},
                           {"--from", &a.from, &a.hasFrom},
                           {"--to", &a.to, &a.hasTo},
                           {"--delimiter", &a.delimiter, &a.hasDelimiter},
                           {"--encoding", &a.encoding, &a.hasEncoding}};
  const std::pair<const char*, bool*> flags[] = {
      {"--replace", &a.replace}, {"--cut-keys", &a.cutKeys}, {"--new-index", &a.newIndex}};
  for (size_t i = 1; i < in.size(); ++i) {
    const std::string& s = in[i];
    bool flag = false;
    for (const auto& [name, seen] : flags) {
      if (s == name) *seen = flag = true;
    }
    if (flag) continue;
    bool matched = false;
    for (const Valued& v : valued) {
      if (s != v.name) continue;
      matched = true;
      if (i + 1 >= in.size()) {
        why = s + " needs a value";
        return false;
      }
      *v.value = in[++i];
      *v.seen = true;
    }
    if (matched) continue;
    if (s.size() > 2 && s.compare(0, 2, "--") == 0) {
      why = "unknown option " + s;
      return false;
    }
    a.positional.push_back(s);
  }
  return true;
}

// The options a mode takes; false with `why` naming the first other one.
bool OnlyOptions(const Args& a, std::string_view allowed, std::string& why) {
  const std::pair<const char*, bool> given[] = {{"--replace", a.replace},
                                                {"--key", a.hasKey},
                                                {"--lines", a.hasLines},
                                                {"--style", a.hasStyle},
                                                {"--sheet", a.hasSheet},
                                                {"--from", a.hasFrom},
                                                {"--to", a.hasTo},
                                                {"--cut-keys", a.cutKeys},
                                                {"--new-index", a.newIndex},
                                                {"--delimiter", a.hasDelimiter},
                                                {"--encoding", a.hasEncoding}};
  for (const auto& [name, seen] : given) {
    if (seen && allowed.find(name) == std::string_view::npos) {
      why = std::string(name) + " does not go with " + a.mode;
      return false;
    }
  }
  return true;
}

std::vector<std::string> SplitCommas(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

std::string Shown(std::string_view key) {
  return Cp437ToUtf8(TrimTrailingBlanks(key));
}

// The host path of a name the library opens: a drive prefix mapped as the
// library maps it (KEYBOX_DRIVE_<LETTER>, C: the current directory);
// empty for an unknown drive.
std::string HostPath(const std::string& name) {
  if (name.size() < 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0]))) {
    return name;
  }
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  const char* dir = std::getenv(("KEYBOX_DRIVE_" + std::string(1, letter)).c_str());
  if (dir == nullptr && letter != 'C') return std::string();
  std::string rest = name.substr(2);
  if (dir == nullptr || *dir == '\0') return rest.empty() ? "." : rest;
  return std::string(dir) + "/" + rest;
}

// The directory part of a path as typed ("" for none).
std::string DirectoryOf(const std::string& typed) {
  size_t slash = typed.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? "/" : typed.substr(0, slash);
}

// False with "no directory 'x/y'" when the directory a typed path names is
// not there (matched as file names are, without regard to case).
bool DirectoryThere(const std::string& typed, std::string& why) {
  std::string dir = DirectoryOf(typed);
  if (dir.empty()) return true;
  std::string host = HostPath(ResolveDosName(dir));
  std::error_code ec;
  if (!host.empty() && std::filesystem::is_directory(host, ec)) return true;
  std::error_code kind;
  if (!host.empty() && std::filesystem::exists(host, kind)) {
    why = "'" + dir + "' is not a directory";
  } else {
    why = "no directory '" + dir + "'";
  }
  return false;
}

// Whether anything exists under a library file name.
bool Exists(const std::string& name) {
  std::string host = HostPath(name);
  std::error_code ec;
  return !host.empty() && std::filesystem::exists(std::filesystem::symlink_status(host, ec));
}

// False with "cannot write 'out.csv': <cause>" when `path` cannot be
// written (a missing directory named as such), without creating it.
bool Writable(const std::string& path, std::string& why) {
  if (!DirectoryThere(path, why)) return false;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    why = "cannot write '" + path + "': " + std::strerror(EISDIR);
    return false;
  }
  std::string dir = DirectoryOf(path);
  bool there = std::filesystem::exists(path, ec);
  if (access(there ? path.c_str() : (dir.empty() ? "." : dir.c_str()), W_OK) != 0) {
    why = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

// What a mode does with the label files.
enum class OpenFor {
  kReading,         // both must be there
  kImport,          // both there, or both made new
  kImportNewIndex,  // as kImport, and a missing index made new for a data file
};

// The files open on key handle 0 and data handle 0 until the end of a mode.
class LabelFiles {
 public:
  ~LabelFiles() {
    if (keyOpen) keybox::CloseKeyFile(0);
    if (dataOpen) keybox::CloseDataFile(0);
  }
  // Opens NAME.DAT and NAME.IND, read-only for kReading (for an import,
  // first creates them when both are missing); false with `why` when they
  // cannot be opened or are not label files. A pair of which only one is
  // there is refused before anything is opened: an index made new for a
  // data file leaves the data file's labels unreachable, so only
  // kImportNewIndex makes one, and says so in `note`.
  bool Open(const std::string& name, OpenFor purpose, std::string& why, std::string& note) {
    if (name.empty()) {
      why = "NAME is empty";
      return false;
    }
    if (!DirectoryThere(name, why)) return false;
    LabelFileNames(name, dataPath, keyPath);
    const bool dataThere = Exists(dataPath), keyThere = Exists(keyPath);
    const bool importing = purpose != OpenFor::kReading;
    if (!dataThere && !keyThere) {
      if (!importing) {
        why = "no label files for '" + name + "' (no " + dataPath + ", no " + keyPath +
              "); --import makes them";
        return false;
      }
      if (!Create(true, true, why)) return false;
    } else if (!keyThere) {
      if (purpose != OpenFor::kImportNewIndex) {
        why = dataPath + " is there but its index " + keyPath +
              " is missing, so its labels cannot be reached" +
              (importing ? "; nothing imported" : "") + ". Restore " + keyPath + " from a backup" +
              (importing ? ", or give --new-index to start an empty index for " + dataPath +
                               " (the labels already in it then stay unreachable)"
                         : "");
        return false;
      }
      if (!Create(false, true, why)) return false;
      newIndex = true;
    } else if (!dataThere) {
      why = keyPath + " is there but its data file " + dataPath + " is missing" +
            (importing ? "; nothing imported" : "") + ". Restore " + dataPath +
            " from a backup, or remove " + keyPath + " to start new label files";
      return false;
    } else if (purpose == OpenFor::kImportNewIndex) {
      why = "--new-index: " + keyPath + " exists; leave --new-index out to import into it";
      return false;
    }
    // A mode that only reads opens both files read-only, so their bytes and
    // modification times stay as they were.
    std::int16_t s =
        importing ? keybox::OpenDataFile(dataPath, 0) : keybox::OpenDataFileReadOnly(dataPath, 0);
    if (s != keybox::kOk) return Failed(dataPath, s, why);
    dataOpen = true;
    s = importing ? keybox::OpenKeyFile(keyPath, 0) : keybox::OpenKeyFileReadOnly(keyPath, 0);
    if (s != keybox::kOk) return Failed(keyPath, s, why);
    keyOpen = true;
    std::int16_t recordLength = 0, keyLength = 0, number = 0;
    std::int32_t records = 0, count = 0;
    keybox::DataFileInfo(0, recordLength, records, number);
    keybox::KeyFileInfo(0, keyLength, count, number);
    if (recordLength != kLabelRecordLength) {
      why = dataPath + " holds records of " + std::to_string(recordLength) +
            " bytes, not labels of 720";
      return false;
    }
    if (keyLength != kLabelKeyLength) {
      why = keyPath + " holds keys of " + std::to_string(keyLength) + " bytes, not 24";
      return false;
    }
    if (newIndex) {
      note = "started a new, empty index " + keyPath + " for " + dataPath + "; the " +
             std::to_string(records) + " label" + (records == 1 ? "" : "s") +
             " already in it stay unreachable";
    }
    return true;
  }
  // Closes both files, the headers of files opened to import written; false
  // with `why` on a failure.
  bool Close(std::string& why) {
    std::int16_t k = keyOpen ? keybox::CloseKeyFile(0) : keybox::kOk;
    std::int16_t d = dataOpen ? keybox::CloseDataFile(0) : keybox::kOk;
    keyOpen = dataOpen = false;
    if (k != keybox::kOk) return Failed(keyPath, k, why);
    if (d != keybox::kOk) return Failed(dataPath, d, why);
    return true;
  }
  const std::string& dataName() const { return dataPath; }
  const std::string& keyName() const { return keyPath; }

 private:
  bool Create(bool data, bool key, std::string& why) {
    std::int16_t s = data ? keybox::CreateDataFile(dataPath, kLabelRecordLength) : keybox::kOk;
    if (s != keybox::kOk) return Failed(dataPath, s, why);
    s = key ? keybox::CreateKeyFile(keyPath, kLabelKeyLength) : keybox::kOk;
    if (s != keybox::kOk) return Failed(keyPath, s, why);
    return true;
  }
  static bool Failed(const std::string& name, int status, std::string& why) {
    why = name + ": " + FailureReport(status);
    return false;
  }
  std::string dataPath, keyPath;
  bool dataOpen = false, keyOpen = false, newIndex = false;
};

// Calls `fn` for every label in key order from `from` to `to` (keys made as
// the Edit menu makes them; an empty bound is open). False with `why` on a
// library failure.
bool ForEachLabel(const std::string& from, const std::string& to,
                  const std::function<void(const std::string&, const std::string&)>& fn,
                  std::string& why) {
  std::string low = from.empty() ? std::string() : MakeLabelKey(from);
  std::string high = to.empty() ? std::string() : MakeLabelKey(to);
  std::string key, record;
  std::int16_t s = keybox::GetFirst(0, 0, key, record);
  for (; s == keybox::kOk; s = keybox::GetNext(0, 0, key, record)) {
    if (!low.empty() && key < low) continue;
    if (!high.empty() && key > high) break;
    fn(key, record);
  }
  if (s != keybox::kOk && s != keybox::kEndOfFile && s != keybox::kEmptyFile) {
    why = FailureReport(s);
    return false;
  }
  return true;
}

// The label form as "Print label" finds it after the label was looked up:
// the record split into the 50 fields, each formatted as the form shows it.
LabelLines ShownLines(const std::string& record) {
  Form form = MakeLabelForm();
  RecordToForm(form, record);
  for (Field& f : form) f.value = FormatFieldValue(ParseDescriptor(f.descriptor), f.value);
  return LabelLinesOf(form);
}

bool ReadWholeFile(const std::string& path, std::string& text, std::string& why) {
  if (!DirectoryThere(path, why)) return false;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    why = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  text.clear();
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
  const int error = std::ferror(in) ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(in);
  if (error != 0) {
    why = "cannot read '" + path + "': " + std::strerror(error);
    return false;
  }
  return true;
}

std::string Plural(int n, std::string_view one) {
  return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
}

int Export(const Args& a, std::FILE* out, Reporter& r) {
  std::string why;
  if (!OnlyOptions(a, "", why)) return r.Usage(why);
  if (a.positional.empty() || a.positional.size() > 2) {
    return r.Usage("--export takes NAME and an optional FILE.csv");
  }
  std::string target = a.positional.size() == 2 ? a.positional[1] : std::string();
  if (!target.empty() && !Writable(target, why)) return r.Fail(why);
  LabelFiles files;
  std::string note;
  if (!files.Open(a.positional[0], OpenFor::kReading, why, note)) return r.Fail(why);
  std::string csv = CsvLine(LabelCsvHeader());
  int count = 0;
  if (!ForEachLabel(
          "", "",
          [&](const std::string& key, const std::string& record) {
            csv += CsvLine(LabelToCsvFields(key, record));
            ++count;
          },
          why)) {
    return r.Fail(files.keyName() + ": " + why);
  }
  if (!files.Close(why)) return r.Fail(why);
  if (target.empty()) {
    if (std::fwrite(csv.data(), 1, csv.size(), out) != csv.size() || std::fflush(out) != 0) {
      return r.Fail(std::string("cannot write standard output: ") + std::strerror(errno));
    }
  } else {
    std::FILE* file = std::fopen(target.c_str(), "wb");
    if (file == nullptr) return r.Fail("cannot write '" + target + "': " + std::strerror(errno));
    bool written = std::fwrite(csv.data(), 1, csv.size(), file) == csv.size();
    int error = written ? 0 : errno;
    if (std::fclose(file) != 0 && written) {
      written = false;
      error = errno;
    }
    if (!written) return r.Fail("cannot write '" + target + "': " + std::strerror(error));
  }
  r.Say("exported " + Plural(count, "label") + " from " + files.dataName() + " to " +
        (target.empty() ? std::string("standard output") : target));
  return kBatchOk;
}

int Import(const Args& a, Reporter& r) {
  std::string why;
  if (!OnlyOptions(a,
                   "--replace --key --lines --style --cut-keys --new-index --delimiter --encoding",
                   why)) {
    return r.Usage(why);
  }
  if (a.positional.size() != 2) return r.Usage("--import takes NAME and FILE.csv");
  if (a.hasStyle && !a.hasKey) return r.Usage("--style goes with --key and --lines");
  ImportOptions options;
  options.replace = a.replace;
  options.cutKeys = a.cutKeys;
  options.keyColumn = a.keyColumn;
  if (a.hasLines) options.lineColumns = SplitCommas(a.lines);
  if ((a.hasKey && a.keyColumn.empty()) || (a.hasLines && a.lines.empty())) {
    return r.Usage("--key and --lines need column names");
  }
  CsvEncoding encoding = CsvEncoding::kDetect;
  if (a.hasEncoding && !ParseCsvEncoding(a.encoding, encoding)) {
    return r.Usage("--encoding is utf-8, cp1252, latin-1 or cp437, not '" + a.encoding + "'");
  }
  if (a.hasDelimiter) {
    const std::string& d = a.delimiter;
    if (d == "," || d == ";" || d == "\t") {
      options.delimiter = d[0];
    } else if (d == "tab") {
      options.delimiter = '\t';
    } else {
      return r.Usage("--delimiter is ',', ';' or tab, not '" + d + "'");
    }
  }

  const std::string& path = a.positional[1];
  std::string bytes, text;
  if (!ReadWholeFile(path, bytes, why)) return r.Fail(why);
  if (!DecodeCsvText(bytes, encoding, text, why)) return r.Fail(path + ": " + why);
  if (!a.hasDelimiter) options.delimiter = SniffDelimiter(text);
  std::vector<CsvRow> rows = ParseCsv(text, options.delimiter);
  if (rows.empty()) return r.Fail(path + ": no header row");
  if (!rows[0].error.empty()) return r.Fail(path + ": line 1: " + rows[0].error);
  ImportPlan plan;
  if (!PlanImport(rows[0].fields, options, plan, why)) return r.Fail(path + ": " + why);

  LabelFiles files;
  std::string note;
  if (!files.Open(a.positional[0], a.newIndex ? OpenFor::kImportNewIndex : OpenFor::kImport, why,
                  note)) {
    return r.Fail(why);
  }
  if (!note.empty()) r.Say(note);
  if (a.hasStyle) {
    std::string styleBytes, bad, record;
    if (!Utf8ToCp437(a.style, styleBytes, bad)) return r.Usage("--style key holds " + bad);
    std::string key = MakeLabelKey(styleBytes);
    std::int16_t s = keybox::GetEqual(0, 0, key, record);
    if (s != keybox::kOk) {
      return r.Fail("--style '" + Shown(key) + "': " + FailureReport(s));
    }
    options.styleRecord = record;
    options.hasStyle = true;
    PlanImport(rows[0].fields, options, plan, why);
  }
  ImportReport report = ImportRows(plan, rows, a.replace);
  for (const std::string& m : report.messages) r.Say(path + ": " + m);
  if (!files.Close(why)) return r.Fail(why);
  r.Say("imported " + Plural(report.added + report.updated, "label") + " into " + files.dataName() +
        " (" + std::to_string(report.added) + " added, " + std::to_string(report.updated) +
        " updated, " + std::to_string(report.skipped) + " skipped, " +
        std::to_string(report.refused) + " refused)");
  return report.refused > 0 ? kBatchRefused : kBatchOk;
}

int Print(const Args& a, const char* printerSetting, Reporter& r) {
  std::string why;
  if (!OnlyOptions(a, "--from --to", why)) return r.Usage(why);
  if (a.positional.size() != 1) return r.Usage("--print takes NAME");
  LabelFiles files;
  std::string note;
  if (!files.Open(a.positional[0], OpenFor::kReading, why, note)) return r.Fail(why);
  PrinterChannel printer = PrinterFromSetting(printerSetting);
  // One table for every label of the run.
  const CompiledPrinterCodes codes = CompilePrinterCodes(DefaultPrinterCodes());
  int printed = 0, refused = 0;
  bool printerFailed = false;
  bool walked = ForEachLabel(
      a.from, a.to,
      [&](const std::string& key, const std::string& record) {
        if (printerFailed) return;
        LabelBytes label = LabelByteStream(ShownLines(record), codes);
        if (!label.ok()) {
          ++refused;
          r.Say("'" + Shown(key) + "': " + label.refusal);
          return;
        }
        if (!SendToPrinter(printer, label.bytes)) {
          printerFailed = true;
          r.Say("'" + Shown(key) + "': " + PrinterFailureText(printer));
          return;
        }
        ++printed;
      },
      why);
  ClosePrinter(printer);
  if (!walked) return r.Fail(files.keyName() + ": " + why);
  if (!files.Close(why)) return r.Fail(why);
  std::string summary = "printed " + Plural(printed, "label") + " to " + printer.target + " (" +
                        std::to_string(refused) + " refused)";
  if (printerFailed) return r.Fail(summary + ", stopped: the printer failed");
  r.Say(summary);
  return refused > 0 ? kBatchRefused : kBatchOk;
}

int Pdf(const Args& a, Reporter& r) {
  std::string why;
  if (!OnlyOptions(a, "--sheet --from --to", why)) return r.Usage(why);
  if (a.positional.size() != 2) return r.Usage("--pdf takes NAME and OUT.pdf");
  const SheetLayout* sheet = FindSheet(a.hasSheet ? a.sheet : "continuous");
  if (sheet == nullptr) {
    return r.Usage("--sheet is continuous, a4-3x7 or letter-3x10, not '" + a.sheet + "'");
  }
  const std::string& out = a.positional[1];
  if (!Writable(out, why)) return r.Fail(why);
  LabelFiles files;
  std::string note;
  if (!files.Open(a.positional[0], OpenFor::kReading, why, note)) return r.Fail(why);
  const CompiledPrinterCodes codes = CompilePrinterCodes(DefaultPrinterCodes());
  std::vector<PdfLabel> labels;
  int refused = 0;
  if (!ForEachLabel(
          a.from, a.to,
          [&](const std::string& key, const std::string& record) {
            LabelLines lines = ShownLines(record);
            // What the printer would refuse is not drawn either.
            LabelBytes bytes = LabelByteStream(lines, codes);
            if (!bytes.ok()) {
              ++refused;
              r.Say("'" + Shown(key) + "': " + bytes.refusal);
              return;
            }
            labels.push_back(PdfLabel{Shown(key), std::move(lines)});
          },
          why)) {
    return r.Fail(files.keyName() + ": " + why);
  }
  if (!files.Close(why)) return r.Fail(why);
  PdfResult result = WriteLabelsPdf(out, *sheet, labels);
  if (!result.error.empty()) return r.Fail(out + ": " + result.error);
  for (const std::string& c : result.cut) r.Say(c);
  r.Say("drew " + Plural(static_cast<int>(labels.size()), "label") + " on " +
        Plural(result.pages, "page") + " of " + std::string(sheet->name) + " in " + out + " (" +
        std::to_string(refused) + " refused, " + std::to_string(result.cut.size()) + " cut)");
  return refused > 0 || !result.cut.empty() ? kBatchRefused : kBatchOk;
}

}  // namespace

bool IsBatchMode(std::string_view first) {
  return first == "--export" || first == "--import" || first == "--print" || first == "--pdf";
}

void LabelFileNames(std::string_view name, std::string& dataName, std::string& keyName) {
  dataName = ResolveDosName(std::string(name) + ".DAT");
  keyName = ResolveDosName(std::string(name) + ".IND");
}

int RunBatchMode(const std::vector<std::string>& args, const char* printerSetting, std::FILE* out,
                 std::FILE* err) {
  Reporter r(err);
  Args a;
  std::string why;
  if (args.empty() || !IsBatchMode(args[0])) return r.Usage("no mode given");
  if (!ParseArgs(args, a, why)) return r.Usage(why);
  if (a.mode == "--export") return Export(a, out, r);
  if (a.mode == "--import") return Import(a, r);
  if (a.mode == "--print") return Print(a, printerSetting, r);
  return Pdf(a, r);
}

}  // namespace tagdex
