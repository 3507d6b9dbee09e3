// SPDX-License-Identifier: MIT
#include "batch_modes.h"

#include <keybox/keybox.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

#include "dos_name.h"
#include "form.h"
#include "label_bytes.h"
#include "label_csv.h"
#include "label_form.h"
#include "label_import.h"
#include "label_pdf.h"
#include "label_sheets.h"
#include "printer_channel.h"
#include "printer_codes.h"
#include "status_text.h"

namespace tagdex {

// Runs the program's work without the dialogs, from the command line. RunBatchMode splits the
// arguments into Args and hands them to the function of the mode, which returns the exit status.
// Arguments are checked before the label files are opened, except the --style key, whose label has
// to be looked up. Export, Print and Pdf then walk the labels with ForEachLabel, and Import passes
// CSV rows to ImportRows. The files sit on library handle 0, a shared state, so one LabelFiles may
// be open at a time. Exported CSV and sheet lists go to the output stream, messages to the error
// stream.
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
    "  --print NAME [--from KEY] [--to KEY] [--pitch INCHES]\n"
    "             every label in key order to the printer, with the default codes;\n"
    "             --pitch starts each label that far below the one before\n"
    "  --pdf NAME OUT.pdf [--sheet SHEET] [--skip N] [--margin MM] [--pitch INCHES]\n"
    "             [--from KEY] [--to KEY]\n"
    "             the labels drawn as printed, on the continuous strip (the default),\n"
    "             a4-3x7, letter-3x10 or a label template (\"Avery L7160\"); --skip\n"
    "             leaves the first N labels of the sheet empty, --margin (1.5) is\n"
    "             kept clear inside each label\n"
    "  --sheets [WORD]\n"
    "             the sheets whose name or description holds WORD\n"
    "\n"
    "Label templates come from the directories of TAGDEX_TEMPLATES (separated by\n"
    "':') or, unset, from where gLabels installs them (Debian's glabels-data).\n"
    "\n"
    "Exit status: 0 on success; 1 when some labels were refused, cut or\n"
    "overprinting; 2 on a usage error, a file error or a printer failure. The\n"
    "interactive program exits 0 after \"Exit to DOS\", 1 without a terminal.\n";

namespace {

constexpr std::string_view kPrefix = "tagdex: ";

// The command line after splitting, before a mode has judged it. The has flags keep an option
// given with an empty value apart from one left out: an empty --from is an open bound, while an
// empty --key is refused.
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
  // The layout options of --print and --pdf.
  std::string margin, skip, pitch;
  bool hasMargin = false, hasSkip = false, hasPitch = false;
};

// Writes messages to a stream it does not own or close. Fail and Usage also return the status, so
// a mode can report and leave in one return statement.
class Reporter {
 public:
  explicit Reporter(std::FILE* err) : sink(err) {}
  void Say(const std::string& text) {
    // Texts from the input (a column name, say) may hold control
    // characters; they would act on the terminal.
    std::string line = std::string(kPrefix) + text;
    // Bytes from 0x80 up are kept, so UTF-8 names stay readable. The newline is added after this
    // loop, which would otherwise turn it into a question mark; a newline inside the text does
    // become one, so a message stays on one line.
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
  // Gives the same exit status as Fail; the difference is the added hint, meant for a wrong
  // command line rather than a file or printer that failed.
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
  // Needs at least one argument; RunBatchMode has checked that, and that it is a known mode.
  a.mode = in[0];
  struct Valued {
    const char* name;
    std::string* value;
    bool* seen;
  };
  // Ties each option to the members of Args it fills. An option added here also has to be listed
  // in OnlyOptions, or modes that do not take it will accept it silently.
  const Valued valued[] = {{"--key", &a.keyColumn, &a.hasKey},
                           {"--lines", &a.lines, &a.hasLines},
                           {"--style", &a.style, &a.hasStyle},
                           {"--sheet", &a.sheet, &a.hasSheet},
                           {"--from", &a.from, &a.hasFrom},
                           {"--to", &a.to, &a.hasTo},
                           {"--delimiter", &a.delimiter, &a.hasDelimiter},
                           {"--encoding", &a.encoding, &a.hasEncoding},
                           {"--margin", &a.margin, &a.hasMargin},
                           {"--skip", &a.skip, &a.hasSkip},
                           {"--pitch", &a.pitch, &a.hasPitch}};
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
    // The argument after the option is taken as it stands, even when it begins with two dashes. An
    // option given twice keeps its last value, since the later one overwrites the earlier.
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
    // Only text longer than two characters counts as an option here, so a lone "--" or a name with
    // a single dash becomes a positional argument.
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
                                                {"--encoding", a.hasEncoding},
                                                {"--margin", a.hasMargin},
                                                {"--skip", a.hasSkip},
                                                {"--pitch", a.hasPitch}};
  for (const auto& [name, seen] : given) {
    // The allowed options come as one string searched for the name. This works as long as no
    // option name is part of another one; a new pair such as "--key" and "--key-column" would
    // break it.
    if (seen && allowed.find(name) == std::string_view::npos) {
      why = std::string(name) + " does not go with " + a.mode;
      return false;
    }
  }
  return true;
}

// Empty parts are kept, so the result has one element more than there are commas: "A,,B" gives
// "A", "" and "B", and an empty text gives one empty element. There is no quoting, so a comma
// cannot be part of a name.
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

// Keys are held in code page 437 and padded with blanks; messages show them as UTF-8 without the
// padding.
std::string Shown(std::string_view key) {
  return Cp437ToUtf8(TrimTrailingBlanks(key));
}

// The host path of a name the library opens: a drive prefix mapped as the
// library maps it (KEYBOX_DRIVE_<LETTER>, C: the current directory);
// empty for an unknown drive.
std::string HostPath(const std::string& name) {
  // Only a letter followed by a colon is a drive prefix; other names are host paths already.
  if (name.size() < 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0]))) {
    return name;
  }
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  // With KEYBOX_DRIVE_D set to "disks", "d:LABELS.DAT" becomes "disks/LABELS.DAT": the letter is
  // upper-cased for the variable's name and the prefix is dropped.
  const char* dir = std::getenv(("KEYBOX_DRIVE_" + std::string(1, letter)).c_str());
  if (dir == nullptr && letter != 'C') return std::string();
  std::string rest = name.substr(2);
  // A variable that is set but empty means the current directory, for C: and other letters alike.
  // A bare "C:" has nothing left after the prefix and becomes ".", since an empty result would
  // mean an unknown drive.
  if (dir == nullptr || *dir == '\0') return rest.empty() ? "." : rest;
  return std::string(dir) + "/" + rest;
}

// The directory part of a path as typed ("" for none).
std::string DirectoryOf(const std::string& typed) {
  size_t slash = typed.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  // For "/labels" the directory is the root itself; cutting at the slash would give an empty text,
  // which callers read as no directory at all. "w/labels" gives "w".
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
  // Tells a path component that is a file from one that is absent, so that the message names the
  // actual cause.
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
  // The link itself is looked at, not its target, so a symbolic link that leads nowhere still
  // counts as there and Open does not try to create a file in its place.
  return !host.empty() && std::filesystem::exists(std::filesystem::symlink_status(host, ec));
}

// False with "cannot write 'out.csv': <cause>" when `path` cannot be
// written (a missing directory named as such), without creating it.
bool Writable(const std::string& path, std::string& why) {
  // Called before the labels are read, so that an output that cannot be written is reported at
  // once.
  if (!DirectoryThere(path, why)) return false;
  std::error_code ec;
  // A directory may well pass the access check below, yet it cannot be opened as an output file,
  // so it is refused separately.
  if (std::filesystem::is_directory(path, ec)) {
    why = "cannot write '" + path + "': " + std::strerror(EISDIR);
    return false;
  }
  std::string dir = DirectoryOf(path);
  bool there = std::filesystem::exists(path, ec);
  // An existing file must be writable itself; for a new one it is the directory that must be, "."
  // when the path names none.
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
  // Covers the early returns of a mode. The statuses of the two calls are dropped here, so a mode
  // that has finished its work calls Close, which reports them.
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
    // Both answers are taken before anything is created, because the branches below depend on
    // which of the pair was there at the start.
    const bool dataThere = Exists(dataPath), keyThere = Exists(keyPath);
    const bool importing = purpose != OpenFor::kReading;
    if (!dataThere && !keyThere) {
      if (!importing) {
        why = "no label files for '" + name + "' (no " + dataPath + ", no " + keyPath +
              "); --import makes them";
        return false;
      }
      // With both files missing, kImportNewIndex acts like kImport: a new pair has no unreachable
      // labels, so newIndex stays false and no note is given.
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
      // Remembered until the data file is open, because the note states how many records it holds.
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
    // Each flag is set right after its own open succeeded. If the key file then fails to open, or
    // a length below is wrong, the destructor closes just what is open.
    dataOpen = true;
    s = importing ? keybox::OpenKeyFile(keyPath, 0) : keybox::OpenKeyFileReadOnly(keyPath, 0);
    if (s != keybox::kOk) return Failed(keyPath, s, why);
    keyOpen = true;
    std::int16_t recordLength = 0, keyLength = 0, number = 0;
    std::int32_t records = 0, count = 0;
    keybox::DataFileInfo(0, recordLength, records, number);
    keybox::KeyFileInfo(0, keyLength, count, number);
    // A file can open without error and still hold something else. The record and key lengths are
    // compared with those of labels, since the code that splits a record relies on that layout.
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
    // Both files are closed before either status is looked at, so a failure on the index does not
    // leave the data file open. When both fail, the index is the one reported.
    std::int16_t k = keyOpen ? keybox::CloseKeyFile(0) : keybox::kOk;
    std::int16_t d = dataOpen ? keybox::CloseDataFile(0) : keybox::kOk;
    // Cleared even after a failure, so the destructor does not close the same handle again.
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
  // Always returns false, so that a caller can set the reason and leave in one statement.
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
  // Bounds go through MakeLabelKey, as keys do, so that they compare with stored keys byte by
  // byte.
  std::string low = from.empty() ? std::string() : MakeLabelKey(from);
  std::string high = to.empty() ? std::string() : MakeLabelKey(to);
  std::string key, record;
  std::int16_t s = keybox::GetFirst(0, 0, key, record);
  for (; s == keybox::kOk; s = keybox::GetNext(0, 0, key, record)) {
    // The walk begins at the first key and passes over those below the lower bound. Both bounds
    // are included, and the upper one is a whole key, not a prefix: up to "D" leaves out "DAVIS",
    // which sorts after it.
    if (!low.empty() && key < low) continue;
    if (!high.empty() && key > high) break;
    fn(key, record);
  }
  // Running past the last label and finding no labels are normal ends, so an empty file gives no
  // calls and returns true. After the break above the status is still kOk.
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
  // Values are formatted by each field's descriptor before the lines are taken from the form, so
  // batch output follows the same values as the dialog.
  for (Field& f : form) f.value = FormatFieldValue(ParseDescriptor(f.descriptor), f.value);
  return LabelLinesOf(form);
}

// Reads in binary mode, so the bytes reach DecodeCsvText unchanged and it can judge the encoding.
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
  // A short read ends the loop both at the end of the file and on an error; ferror tells them
  // apart. The error number is taken before fclose, which may change it, and EIO stands in when
  // none was set.
  const int error = std::ferror(in) ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(in);
  if (error != 0) {
    why = "cannot read '" + path + "': " + std::strerror(error);
    return false;
  }
  return true;
}

// Adds an "s" for every number but one: "0 labels", "1 label", "2 labels".
std::string Plural(int n, std::string_view one) {
  return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
}

// Collects the whole CSV in memory, closes the label files and only then opens the target. A
// failure while reading therefore leaves an existing target file untouched.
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
    // The flush is part of the check, because buffered output may fail only when it is really
    // written.
    if (std::fwrite(csv.data(), 1, csv.size(), out) != csv.size() || std::fflush(out) != 0) {
      return r.Fail(std::string("cannot write standard output: ") + std::strerror(errno));
    }
  } else {
    std::FILE* file = std::fopen(target.c_str(), "wb");
    if (file == nullptr) return r.Fail("cannot write '" + target + "': " + std::strerror(errno));
    bool written = std::fwrite(csv.data(), 1, csv.size(), file) == csv.size();
    int error = written ? 0 : errno;
    // Closing writes what is still buffered, so a full disk may show up only here. An earlier
    // write error keeps its own number instead of being overwritten.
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

// Reads, decodes and plans the whole CSV before opening the label files. Opening may create them,
// so a CSV that cannot be read or has an unsuitable header must fail first, or new empty files
// would be left behind.
int Import(const Args& a, Reporter& r) {
  std::string why;
  if (!OnlyOptions(a,
                   "--replace --key --lines --style --cut-keys --new-index --delimiter --encoding",
                   why)) {
    return r.Usage(why);
  }
  if (a.positional.size() != 2) return r.Usage("--import takes NAME and FILE.csv");
  // A style is the settings of an existing label given to rows of an address list, which is the
  // form of import that names its columns with --key and --lines.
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
  // Done on the decoded text, since in UTF-16 input the separators are not single bytes. A
  // delimiter given by the user is not second-guessed.
  if (!a.hasDelimiter) options.delimiter = SniffDelimiter(text);
  std::vector<CsvRow> rows = ParseCsv(text, options.delimiter);
  if (rows.empty()) return r.Fail(path + ": no header row");
  if (!rows[0].error.empty()) return r.Fail(path + ": line 1: " + rows[0].error);
  ImportPlan plan;
  // This first plan checks the header against the chosen columns while no label file has been
  // touched yet.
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
    // The command line is UTF-8 but keys are code page 437. A character without a counterpart
    // there is reported, as no key could hold it.
    if (!Utf8ToCp437(a.style, styleBytes, bad)) return r.Usage("--style key holds " + bad);
    std::string key = MakeLabelKey(styleBytes);
    std::int16_t s = keybox::GetEqual(0, 0, key, record);
    if (s != keybox::kOk) {
      return r.Fail("--style '" + Shown(key) + "': " + FailureReport(s));
    }
    options.styleRecord = record;
    options.hasStyle = true;
    // Planned again because the style record, which could be read only with the files open, is now
    // in the options. The header and columns are the ones the first plan accepted.
    PlanImport(rows[0].fields, options, plan, why);
  }
  ImportReport report = ImportRows(plan, rows, a.replace);
  for (const std::string& m : report.messages) r.Say(path + ": " + m);
  // Closing writes the headers of the changed files, so success is reported only after it has
  // worked.
  if (!files.Close(why)) return r.Fail(why);
  r.Say("imported " + Plural(report.added + report.updated, "label") + " into " + files.dataName() +
        " (" + std::to_string(report.added) + " added, " + std::to_string(report.updated) +
        " updated, " + std::to_string(report.skipped) + " skipped, " +
        std::to_string(report.refused) + " refused)");
  // Skipped rows appear in the summary but do not change the exit status; refused ones do.
  return report.refused > 0 ? kBatchRefused : kBatchOk;
}

// A number option: the whole text a finite decimal number.
bool OptionNumber(const std::string& text, double& value) {
  // from_chars ignores the locale and takes no leading blank or plus sign. The end check refuses
  // leftovers, so "12mm" and "1,5" fail, and the last test keeps out "inf" and "nan", which it
  // would parse.
  const char* e = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), e, value);
  return ec == std::errc() && p == e && std::isfinite(value);
}

// There are 72 points to the inch, so 36 points give "0.50 in".
std::string Inches(double points) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f in", points / 72);
  return buf;
}

// --from after --to would select nothing: said as a usage error.
bool RangeInOrder(const Args& a, std::string& why) {
  // An empty bound is open, so there is nothing to compare.
  if (!a.hasFrom || !a.hasTo || a.from.empty() || a.to.empty()) return true;
  if (MakeLabelKey(a.from) <= MakeLabelKey(a.to)) return true;
  why = "--from '" + a.from + "' comes after --to '" + a.to + "' in key order: no label between";
  return false;
}

// --pitch INCHES in points; false with `why` for a value that is not a
// length of more than 0 and at most 11 inches (the strip's page).
bool PitchOption(const Args& a, double& pitch, std::string& why) {
  // Zero stands for no pitch given, and callers test for more than zero. It cannot be mistaken for
  // a real value, since a pitch of 0 is refused below.
  pitch = 0;
  if (!a.hasPitch) return true;
  double inches = 0;
  if (!OptionNumber(a.pitch, inches) || inches <= 0 || inches > 11) {
    why =
        "--pitch is the inches from one label's top to the next, more than 0 and at most 11, "
        "not '" +
        a.pitch + "'";
    return false;
  }
  // Points are the unit of the layout code: 1.5 inches become 108.
  pitch = inches * 72;
  return true;
}

// Reports a label whose printed lines would print on top of each other.
bool ReportOverprint(const std::string& key, const LabelLines& lines, Reporter& r) {
  std::string over = OverprintReport(lines);
  if (over.empty()) return false;
  r.Say("'" + Shown(key) + "': " + over);
  return true;
}

std::string OverprintNote(int overprinting) {
  return overprinting > 0 ? ", " + std::to_string(overprinting) + " overprinting" : std::string();
}

// Sends the labels one at a time as the walk reaches them, so labels before a printer failure are
// already out. A refused label sends nothing and takes up no pitch, as positions are counted by
// printed labels.
int Print(const Args& a, const char* printerSetting, Reporter& r) {
  std::string why;
  if (!OnlyOptions(a, "--from --to --pitch", why)) return r.Usage(why);
  if (a.positional.size() != 1) return r.Usage("--print takes NAME");
  if (!RangeInOrder(a, why)) return r.Usage(why);
  double pitch = 0;
  if (!PitchOption(a, pitch, why)) return r.Usage(why);
  LabelFiles files;
  std::string note;
  if (!files.Open(a.positional[0], OpenFor::kReading, why, note)) return r.Fail(why);
  PrinterChannel printer = PrinterFromSetting(printerSetting);
  // One table for every label of the run.
  const CompiledPrinterCodes codes = CompilePrinterCodes(DefaultPrinterCodes());
  int printed = 0, refused = 0, overprinting = 0;
  bool printerFailed = false;
  bool walked = ForEachLabel(
      a.from, a.to,
      [&](const std::string& key, const std::string& record) {
        // The walk cannot be stopped from inside the callback, so after a failure the remaining
        // labels are passed over without being sent or counted.
        if (printerFailed) return;
        LabelLines lines = ShownLines(record);
        LabelBytes label = LabelByteStream(lines, codes);
        if (label.ok() && pitch > 0) {
          // Label k starts at k pitches, to the nearest point: what one
          // label's rounding gives, the next one takes back.
          long start = std::lround(printed * pitch), next = std::lround((printed + 1) * pitch);
          double feed = LabelFeed(lines);
          // The paper only moves forward here: a label whose lines feed 80 points cannot fit a
          // step of 72. If they feed 60, the other 12 are added as paper feed.
          if (feed > static_cast<double>(next - start)) {
            label.refusal = "Label not printed: its lines feed " + Inches(feed) +
                            ", more than the pitch of " + Inches(pitch);
          } else if (!PaperFeedBytes(codes, next - start - std::lround(feed), label.bytes)) {
            label.refusal = "Label not printed: the line feed code cannot make up the pitch";
          }
        }
        // Catches refusals from LabelByteStream as well as the two set just above, so a label is
        // reported once.
        if (!label.ok()) {
          ++refused;
          r.Say("'" + Shown(key) + "': " + label.refusal);
          return;
        }
        // Overprinting is a warning: the label is still printed, but the exit status becomes 1.
        if (ReportOverprint(key, lines, r)) ++overprinting;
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
                        std::to_string(refused) + " refused" + OverprintNote(overprinting) + ")";
  // A printer failure outranks refused labels: the status is that of a failed run, and the summary
  // still says how many labels went out.
  if (printerFailed) return r.Fail(summary + ", stopped: the printer failed");
  r.Say(summary);
  return refused > 0 || overprinting > 0 ? kBatchRefused : kBatchOk;
}

// The layout options of --pdf for `sheet`; false with `why` for one that
// does not fit it.
bool PdfLayoutOptions(const Args& a, const SheetLayout& sheet, PdfOptions& options,
                      std::string& why) {
  if (a.hasPitch && !sheet.strip()) {
    why = "--pitch goes with the continuous strip, not a sheet of labels (" + sheet.name + ")";
    return false;
  }
  // Read before the margin, whose limit on the strip depends on the pitch.
  if (!PitchOption(a, options.pitch, why)) return false;
  if (a.hasSkip) {
    double skip = -1;
    if (sheet.strip()) {
      why = "--skip goes with a sheet of labels, not the continuous strip";
      return false;
    }
    // At least one label of the first sheet has to stay free: with 21 labels on a sheet, 0 to 20
    // are accepted. The comparison with floor refuses fractions such as 2.5.
    if (!OptionNumber(a.skip, skip) || skip < 0 || skip != std::floor(skip) ||
        skip >= static_cast<double>(sheet.cells.size())) {
      why = "--skip is a number of labels from 0 to " + std::to_string(sheet.cells.size() - 1) +
            " (" + sheet.name + " has " + std::to_string(sheet.cells.size()) + "), not '" + a.skip +
            "'";
      return false;
    }
    options.skip = static_cast<int>(skip);
  }
  if (a.hasMargin) {
    double mm = -1;
    // A strip has a label height only when a pitch is given; without one, the width alone limits
    // the margin.
    double height = sheet.strip() ? options.pitch : sheet.cellHeight;
    double smaller = height > 0 ? std::min(sheet.cellWidth, height) : sheet.cellWidth;
    // The margin is taken from both sides and 25.4 mm make an inch. On a label whose smaller side
    // is 108 points, 19.05 mm would use up all of it and is refused, while 19 mm still leaves a
    // little room.
    if (!OptionNumber(a.margin, mm) || mm < 0 || 2 * mm * 72 / 25.4 >= smaller) {
      why =
          "--margin is the millimetres kept clear inside each label, from 0 to less than half "
          "its smaller side, not '" +
          a.margin + "'";
      return false;
    }
    options.margin = mm * 72 / 25.4;
  }
  return true;
}

// Gathers all the labels first and closes the label files before drawing, so a failure while
// reading them produces no PDF. The sheet and layout options are settled before that, as they need
// no label.
int Pdf(const Args& a, Reporter& r, const std::vector<std::string>& templateDirs) {
  std::string why;
  if (!OnlyOptions(a, "--sheet --from --to --margin --skip --pitch", why)) return r.Usage(why);
  if (a.positional.size() != 2) return r.Usage("--pdf takes NAME and OUT.pdf");
  if (!RangeInOrder(a, why)) return r.Usage(why);
  SheetLayout sheet;
  if (!FindSheet(a.hasSheet ? a.sheet : "continuous", templateDirs, sheet, why)) {
    return r.Fail("--sheet: " + why);
  }
  PdfOptions options;
  if (!PdfLayoutOptions(a, sheet, options, why)) return r.Usage(why);
  const std::string& out = a.positional[1];
  if (!Writable(out, why)) return r.Fail(why);
  LabelFiles files;
  std::string note;
  if (!files.Open(a.positional[0], OpenFor::kReading, why, note)) return r.Fail(why);
  const CompiledPrinterCodes codes = CompilePrinterCodes(DefaultPrinterCodes());
  std::vector<PdfLabel> labels;
  int refused = 0, overprinting = 0;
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
            if (ReportOverprint(key, lines, r)) ++overprinting;
            // The lines are moved away here, so the overprint check has to come before this.
            labels.push_back(PdfLabel{Shown(key), std::move(lines)});
          },
          why)) {
    return r.Fail(files.keyName() + ": " + why);
  }
  if (!files.Close(why)) return r.Fail(why);
  PdfResult result = WriteLabelsPdf(out, sheet, labels, options);
  if (!result.error.empty()) return r.Fail(out + ": " + result.error);
  for (const std::string& c : result.cut) r.Say(c);
  r.Say("drew " + Plural(static_cast<int>(labels.size()), "label") + " on " +
        Plural(result.pages, "page") + " of " + sheet.name + " in " + out + " (" +
        std::to_string(refused) + " refused, " + std::to_string(result.cut.size()) + " cut" +
        OverprintNote(overprinting) + ")");
  return refused > 0 || overprinting > 0 || !result.cut.empty() ? kBatchRefused : kBatchOk;
}

// Opens no label files. The templates are loaded once and serve both the search and the total in
// the summary.
int Sheets(const Args& a, std::FILE* out, Reporter& r,
           const std::vector<std::string>& templateDirs) {
  std::string why;
  if (!OnlyOptions(a, "", why)) return r.Usage(why);
  if (a.positional.size() > 1) return r.Usage("--sheets takes an optional WORD");
  const std::string word = a.positional.empty() ? std::string() : a.positional[0];
  std::vector<SheetLayout> templates = LoadTemplates(templateDirs);
  std::vector<SheetLayout> sheets = MatchingSheets(word, templates);
  std::string text;
  for (const SheetLayout& s : sheets) text += SheetSummary(s) + "\n";
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    return r.Fail("standard output: write failed");
  }
  const std::string all =
      Plural(static_cast<int>(templates.size() + BuiltInSheets().size()), "sheet");
  // Without templates only the built-in sheets can be listed, so the summary says how to get more,
  // whether or not something matched.
  const std::string none = templates.empty() ? "; no label templates found (install "
                                               "glabels-data, or set TAGDEX_TEMPLATES to their "
                                               "directory)"
                                             : "";
  // Finding nothing gives status 1 rather than 2: the command was valid and nothing failed.
  if (sheets.empty()) {
    r.Say("no sheet matches '" + word + "' (" + all + ")" + none);
    return kBatchRefused;
  }
  r.Say("listed " + std::to_string(sheets.size()) + " of " + all + none);
  return kBatchOk;
}

}  // namespace

// The list of modes that RunBatchMode accepts. A new mode needs a name here and a branch there, or
// it would fall through to the PDF mode.
bool IsBatchMode(std::string_view first) {
  return first == "--export" || first == "--import" || first == "--print" || first == "--pdf" ||
         first == "--sheets";
}

void LabelFileNames(std::string_view name, std::string& dataName, std::string& keyName) {
  dataName = ResolveDosName(std::string(name) + ".DAT");
  keyName = ResolveDosName(std::string(name) + ".IND");
}

// Does not end the process itself but returns the status, and takes its streams as arguments, so a
// caller can direct and inspect the output.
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
  // Looked up only for the two modes that use sheets. The variable may be unset, in which case
  // TemplateDirs receives a null pointer.
  const std::vector<std::string> templateDirs = TemplateDirs(std::getenv("TAGDEX_TEMPLATES"));
  if (a.mode == "--sheets") return Sheets(a, out, r, templateDirs);
  // Only --pdf gets this far: IsBatchMode let in five names, and the other four have returned.
  return Pdf(a, r, templateDirs);
}

}  // namespace tagdex
