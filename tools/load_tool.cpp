// SPDX-License-Identifier: MIT
// kbload goes through the public library API only, so what it builds is a
// file the library itself made: every key inserted, the tree balanced as the
// library balances it.
#include "load_tool.h"

#include <keybox/keybox.h>

#include <cstring>
#include <map>

#include "dump_format.h"
#include "toolkit.h"

namespace keybox::tools {

const char kLoadUsage[] =
    "Usage: kbload [--batch N] KEYFILE DATAFILE < DUMP\n"
    "\n"
    "Creates KEYFILE and DATAFILE with the key length and record length named in\n"
    "the dump's header, then adds every entry of the dump read from standard\n"
    "input (the format kbdump writes; see kbdump --help). Keys that shared a\n"
    "record in the dumped files (lines marked =RECNO) share one record again; a\n"
    "record number on two lines without the mark refuses the dump, and the new\n"
    "files are removed. kbload never overwrites: it refuses to start when either\n"
    "file exists.\n"
    "\n"
    "  kbdump old.ind old.dat | kbload new.ind new.dat\n"
    "\n"
    "  --batch N  add the entries in write transactions of N entries each: a\n"
    "             killed load leaves whole batches only, and a batch's changes\n"
    "             wait in memory until its commit (0, the default: each entry\n"
    "             on its own, a killed load keeping every entry added before)\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 every entry added; 1 some entries could not be added or the\n"
    "dump is cut off (the files hold everything else); 2 usage error, bad dump\n"
    "header, a record number on two lines without the = mark, existing files or\n"
    "files that cannot be created.\n";

namespace {

// "205 (Disk full)", or "212 (I/O error: Read-only file system)" when the
// call's status came from a failed system call; a code without a message is
// shown as the number alone. Called right after the call.
std::string DescribeStatus(std::int16_t status) {
  const char* text = status == kOk ? "OK" : StatusText(status);
  std::string out = std::to_string(status);
  if (*text == '\0') return out;
  out += std::string(" (") + text;
  if (const int error = LastOsError(); error != 0 && (status == kIoError || status == kDiskFull))
    out += std::string(": ") + std::strerror(error);
  return out + ")";
}

// The largest batch: far beyond any use, and its count never overflows.
constexpr std::uint64_t kMaxBatch = 1'000'000'000;

// A batch size: decimal digits only, at most kMaxBatch.
bool ParseBatch(const std::string& text, std::uint64_t& batch) {
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > kMaxBatch) return false;
  batch = n;
  return true;
}

int Usage(std::ostream& err, const std::string& why) {
  err << "kbload: " << why << "\nTry 'kbload --help'.\n";
  return 2;
}

// A failure that later insertions would only repeat.
bool Fatal(std::int16_t status) {
  return status == kDiskFull || status == kIoError || status == kFileNotOpen ||
         status == kKeyPointerInvalid || status == kTransactionFailed;
}

struct Loader {
  std::ostream& err;
  std::uint64_t batch = 0;  // entries per write transaction; 0: none
  std::map<std::uint32_t, std::string> firstKeyOfRecord;
  // The line that first named each nonzero record number, loaded or not.
  std::map<std::uint32_t, std::uint64_t> firstLineOfRecord;
  std::uint64_t added = 0;
  std::uint64_t failed = 0;
  bool stop = false;
  bool refused = false;  // an unmarked second line of a record: the dump is refused
  // The open batch: its first line, the entries it has taken, and those of
  // them added, which the commit keeps or loses all together.
  bool inBatch = false;
  std::uint64_t batchLine = 0;
  std::uint64_t batchLastLine = 0;
  std::uint64_t batchEntries = 0;
  std::uint64_t batchAdded = 0;

  // Begins a batch before the entry of `line` when none is open.
  void Begin(std::uint64_t line) {
    if (batch == 0 || inBatch) return;
    if (const std::int16_t status = BeginTransaction(kWriteTransaction); status != kOk) {
      err << "kbload: line " << line << ": BeginTransaction answered " << DescribeStatus(status)
          << "\n";
      stop = true;
      return;
    }
    inBatch = true;
    batchLine = line;
    batchEntries = batchAdded = 0;
  }

  // Counts the entry just taken into the batch; commits a full one.
  void Taken(std::uint64_t line) {
    if (!inBatch) return;
    batchLastLine = line;
    if (++batchEntries == batch) Commit();
  }

  // Commits the open batch: its entries are added now, or, when the commit
  // fails, none of them.
  void Commit() {
    if (!inBatch) return;
    inBatch = false;
    const std::int16_t status = CommitTransaction(0);
    if (status == kOk) {
      added += batchAdded;
      return;
    }
    err << "kbload: lines " << batchLine << " to " << batchLastLine
        << ": CommitTransaction answered " << DescribeStatus(status) << "; the batch is lost ("
        << batchAdded << (batchAdded == 1 ? " entry" : " entries") << " not added)\n";
    failed += batchAdded;
    stop = true;
  }

  // Drops the open batch (the dump is refused).
  void Abort() {
    if (!inBatch) return;
    inBatch = false;
    static_cast<void>(AbortTransaction());
  }

  // False (and `refused`) for an entry that names a record an earlier line
  // named without the "=" mark: two records were dumped under one number, and
  // loading would keep one and silently drop the other's bytes.
  bool Admit(std::uint64_t line, const DumpEntry& entry) {
    if (entry.record == 0) return true;
    const auto [first, isNew] = firstLineOfRecord.emplace(entry.record, line);
    if (isNew || entry.shared) return true;
    err << "kbload: line " << line << ": record " << entry.record << " is named by line "
        << first->second
        << " already; keys that deliberately share a record are written =" << entry.record
        << " after the first; dump refused\n";
    refused = true;
    return false;
  }

  void Report(std::uint64_t line, const std::string& what, std::int16_t status) {
    err << "kbload: line " << line << ": " << what << " answered " << DescribeStatus(status)
        << "\n";
    ++failed;
    if (Fatal(status)) stop = true;
  }

  void Add(std::uint64_t line, DumpEntry& entry) {
    std::string scratch;
    std::int16_t status = kOk;
    if (entry.record == 0) {
      // A key without a record: a failed lookup leaves no current record.
      std::string probe = entry.key;
      GetEqual(kLoadKeyHandle, kLoadDataHandle, probe, scratch);
      status = PutKey(kLoadKeyHandle, kLoadDataHandle, entry.key);
      if (status != kOk) return Report(line, "PutKey", status);
    } else if (auto first = firstKeyOfRecord.find(entry.record); first != firstKeyOfRecord.end()) {
      // Another key of a record loaded already: make it current, then add the key.
      std::string probe = first->second;
      status = GetEqual(kLoadKeyHandle, kLoadDataHandle, probe, scratch);
      if (status != kOk) return Report(line, "GetEqual of the record's first key", status);
      if (scratch != entry.data) {
        err << "kbload: line " << line << ": the record differs from the one record "
            << entry.record << " was loaded with; line skipped\n";
        ++failed;
        return;
      }
      status = PutKey(kLoadKeyHandle, kLoadDataHandle, entry.key);
      if (status != kOk) return Report(line, "PutKey", status);
    } else {
      const std::string key = entry.key;
      status = AddRecord(kLoadKeyHandle, kLoadDataHandle, entry.key, entry.data);
      if (status != kOk) return Report(line, "AddRecord", status);
      firstKeyOfRecord.emplace(entry.record, key);
    }
    ++(inBatch ? batchAdded : added);
  }
};

}  // namespace

int RunLoad(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
            std::ostream& err) {
  std::vector<std::string> names;
  std::uint64_t batch = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--batch" || arg.rfind("--batch=", 0) == 0) {
      std::string value;
      if (arg == "--batch") {
        if (i + 1 == args.size()) return Usage(err, "--batch needs a number of entries");
        value = args[++i];
      } else {
        value = arg.substr(std::strlen("--batch="));
      }
      if (!ParseBatch(value, batch))
        return Usage(err, "--batch takes a number of entries from 0 to " +
                              std::to_string(kMaxBatch) + ", not '" + value + "'");
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      out << kLoadUsage;
      return 0;
    }
    if (arg == "--version") {
      out << "kbload " << KEYBOX_VERSION_MAJOR << "." << KEYBOX_VERSION_MINOR << "\n";
      return 0;
    }
    if (arg.size() > 1 && arg[0] == '-') return Usage(err, "unknown option " + arg);
    names.push_back(arg);
  }
  if (names.size() != 2) return Usage(err, "expected KEYFILE and DATAFILE");
  for (const std::string& name : names) {
    if (toolkit::Exists(name)) {
      err << "kbload: " << name << " exists; kbload only creates new files\n";
      return 2;
    }
  }

  DumpReader reader;
  std::string text;
  std::uint64_t lineNumber = 0;
  while (!reader.HeaderDone() && std::getline(in, text)) {
    ++lineNumber;
    if (ReadLine(reader, text) == LineKind::kError) {
      err << "kbload: line " << lineNumber << ": " << reader.error << "\n";
      return 2;
    }
  }
  if (!reader.HeaderDone()) {
    err << "kbload: the input ends before the dump header is complete\n";
    return 2;
  }

  std::int16_t status = CreateKeyFile(names[0], static_cast<std::int16_t>(reader.header.keyLength));
  if (status != kOk) {
    err << "kbload: creating " << names[0] << " answered " << DescribeStatus(status) << "\n";
    return 2;
  }
  status = CreateDataFile(names[1], static_cast<std::int16_t>(reader.header.recordLength));
  if (status != kOk) {
    err << "kbload: creating " << names[1] << " answered " << DescribeStatus(status) << "\n";
    return 2;
  }
  if ((status = OpenKeyFile(names[0], kLoadKeyHandle)) != kOk ||
      (status = OpenDataFile(names[1], kLoadDataHandle)) != kOk) {
    err << "kbload: opening the new files answered " << DescribeStatus(status) << "\n";
    CloseKeyFile(kLoadKeyHandle);
    return 2;
  }

  Loader loader{err, batch, {}, {}};
  std::uint64_t badLines = 0;
  while (!loader.stop && std::getline(in, text)) {
    ++lineNumber;
    const LineKind kind = ReadLine(reader, text);
    if (kind == LineKind::kError) {
      err << "kbload: line " << lineNumber << ": " << reader.error << "; line skipped\n";
      ++badLines;
      if (reader.ended) break;
      continue;
    }
    if (kind != LineKind::kEntry) continue;
    if (!loader.Admit(lineNumber, reader.entry)) break;
    loader.Begin(lineNumber);
    if (loader.stop) break;
    loader.Add(lineNumber, reader.entry);
    loader.Taken(lineNumber);
  }

  if (loader.refused) {
    // Nothing half loaded is left behind: the files are kbload's own.
    loader.Abort();
    CloseKeyFile(kLoadKeyHandle);
    CloseDataFile(kLoadDataHandle);
    for (const std::string& name : names) {
      if (const std::int16_t s = toolkit::Remove(name); s != kOk && s != kFileNotFound) {
        err << "kbload: " << name << " left behind: " << DescribeStatus(s) << "\n";
      }
    }
    return 2;
  }
  // The last batch, short or ended by a failure: what it added is kept
  // (a failed transaction's commit keeps nothing and says so).
  loader.Commit();
  int code = 0;
  if (loader.stop) {
    err << "kbload: stopped at line " << lineNumber << "\n";
    code = 1;
  } else if (!reader.ended) {
    err << "kbload: the dump has no end line; it may be cut off\n";
    code = 1;
  }
  const std::int16_t closeKey = CloseKeyFile(kLoadKeyHandle);
  const std::int16_t closeData = CloseDataFile(kLoadDataHandle);
  if (closeKey != kOk || closeData != kOk) {
    err << "kbload: closing the new files answered "
        << DescribeStatus(closeKey != kOk ? closeKey : closeData) << "\n";
    code = 1;
  }
  if (loader.failed > 0 || badLines > 0) code = 1;
  if (code != 0) {
    err << "kbload: " << loader.added << " entries added, " << loader.failed + badLines << " not\n";
  }
  return code;
}

}  // namespace keybox::tools
