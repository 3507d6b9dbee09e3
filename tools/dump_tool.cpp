// SPDX-License-Identifier: MIT
// kbdump reads the files directly (raw_reader.h) rather than through the
// library, so that it can step over damage the library would stop at, and so
// that it never writes to the files it rescues.
#include "dump_tool.h"

#include <keybox/keybox.h>

#include <cstring>
#include <map>
#include <set>

#include "dump_format.h"
#include "format.h"
#include "toolkit.h"

namespace keybox::tools {

// Runs the kbdump command: it parses the arguments, takes a reader's hold on both files, loads the
// key file, opens the data file and scans for entries. Reachable entries, then acceptable stranded
// ones, are merged into a map sorted by key, and the dump is written from that map. Findings are
// gathered on the way and printed to the error stream after the dump, so the output stream carries
// dump text alone. Their presence also decides between exit status 0 and 1.
const char kDumpUsage[] =
    "Usage: kbdump [--salvage] [--record-length N] KEYFILE DATAFILE\n"
    "\n"
    "Writes every key reachable in KEYFILE with its record from DATAFILE, in key\n"
    "order, to standard output as a dump that kbload reads back:\n"
    "\n"
    "  keybox-dump 1\n"
    "  key-length K\n"
    "  record-length R\n"
    "  RECNO<TAB>KEY<TAB>RECORD      one line per key\n"
    "  end N                         N = number of key lines\n"
    "\n"
    "KEY and RECORD are the bytes themselves, with a backslash written \\\\, a byte\n"
    "outside 0x20 to 0x7E written \\xHH, and a blank ending a field written \\x20.\n"
    "RECNO is the record's number in DATAFILE; 0 is a key without a record (empty\n"
    "RECORD). Keys that share a record are written RECNO for the first and =RECNO\n"
    "for each other.\n"
    "\n"
    "kbdump never writes to KEYFILE or DATAFILE. While it reads it holds them as\n"
    "a reader: it waits up to the lock timeout (about a second) for a call in\n"
    "progress to end, and other programs' changes wait for it to finish. It\n"
    "steps over damage it meets and says on standard error what it skipped.\n"
    "Files left by an interrupted call with a journal (FILE-journal) are dumped\n"
    "as the next open, which rolls the call back, will see them, and it says so.\n"
    "\n"
    "  --salvage  also take the entries of blocks that are neither reachable from\n"
    "             the root nor on the free block chain (keys stranded by an\n"
    "             interrupted split, and the split's median, which the left\n"
    "             half still holds after its last entry); where a key appears\n"
    "             twice, the reachable copy wins, and a stranded key whose\n"
    "             record is free or another key's is not taken\n"
    "  --record-length N\n"
    "             read DATAFILE as records of N bytes (3 to 32767) and ignore\n"
    "             its header: for a data file whose header is damaged\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 complete dump, nothing damaged; 1 damage found or something\n"
    "skipped (the dump holds everything that could be read); 2 usage error or\n"
    "files that cannot be read, or files locked by another program past the lock\n"
    "timeout.\n";

namespace {

// Returns the exit status for usage errors, so that a caller can report and leave in one
// statement.
int Usage(std::ostream& err, const std::string& why) {
  err << "kbdump: " << why << "\nTry 'kbdump --help'.\n";
  return 2;
}

}  // namespace

// Returns 2 before any dump text is written when the arguments, the hold or the opening of a file
// fails, and also 2 when writing fails at the end. Otherwise it returns 1 if `problems` has an
// item and 0 if not; `notes` do not affect the status.
int RunDump(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool salvage = false;
  int recordLength = 0;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes effect at once: arguments after it are not looked at, but a bad one before it has
    // already been refused.
    if (arg == "--help" || arg == "-h") {
      out << kDumpUsage;
      return 0;
    }
    if (arg == "--version") {
      out << "kbdump " << KEYBOX_VERSION_MAJOR << "." << KEYBOX_VERSION_MINOR << "\n";
      return 0;
    }
    if (arg == "--salvage") {
      salvage = true;
    } else if (arg == "--record-length") {
      // Takes the next argument as the value and moves i past it, so that the number is not read
      // as a file name.
      const std::string value = i + 1 < args.size() ? args[++i] : "";
      // Clears the value of an earlier --record-length, which would otherwise stand in for a
      // malformed later one.
      recordLength = 0;
      // At most five digits means at most 99999, so std::stoi can neither overflow nor meet a
      // character it cannot convert.
      if (value.size() <= 5 && !value.empty() &&
          value.find_first_not_of("0123456789") == std::string::npos) {
        recordLength = std::stoi(value);
      }
      if (!internal::RecordLengthSound(recordLength)) {
        return Usage(err, "--record-length takes a number from 3 to 32767");
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage(err, "unknown option " + arg);
    } else {
      names.push_back(arg);
    }
  }
  // The order matters from here on: names[0] is the key file and names[1] the data file.
  if (names.size() != 2) return Usage(err, "expected KEYFILE and DATAFILE");

  // Held as a reader from here to the end: no program's call changes the
  // files while they are read.
  toolkit::ReadHold hold;
  if (const std::int16_t held = hold.Take(names); held != kOk) {
    err << "kbdump: " << names[0] << " and " << names[1] << ": " << held << " (" << StatusText(held)
        << "): another program is changing the files; nothing dumped\n";
    return 2;
  }
  KeyFileImage image;
  std::string error;
  if (!LoadKeyFile(names[0], image, error)) {
    err << "kbdump: " << error << "\n";
    return 2;
  }
  DataFileReader data;
  // recordLength is still 0 here unless the option was given.
  if (!OpenDataFileReader(names[1], data, error, recordLength)) {
    err << "kbdump: " << error << "\n";
    return 2;
  }

  RawScan scan;
  ScanKeyFile(image, salvage, scan);
  // Takes over the scan's findings, so they are printed ahead of those added below; scan.problems
  // is not used again.
  std::vector<std::string> problems = std::move(scan.problems);
  // Both files were read as their next open will see them.
  std::vector<std::string> notes;
  for (const std::string& name : names) {
    const toolkit::JournalState journal = toolkit::InspectJournal(name);
    // One branch at most runs for each file, and their order counts: a journal that cannot be read
    // is reported before its other fields are consulted, and the plain rollback case is what
    // remains after the special ones. Items put in `problems` raise the exit status to 1, those in
    // `notes` do not.
    if (journal.error != 0) {
      problems.push_back(journal.path + ": cannot be read (" + std::strerror(journal.error) +
                         "); the file was read as it is");
    } else if (journal.pending && journal.recordError != 0) {
      problems.push_back(journal.record +
                         ": the commit record of the journal's transaction cannot be read (" +
                         std::strerror(journal.recordError) +
                         "); the next open fails until it is mended; the file was read as it is");
    } else if (journal.pending && journal.committed) {
      notes.push_back(name +
                      ": committed transaction, its journal cleared at the next open; dumped "
                      "as it is");
    } else if (journal.pending && !journal.setAside.empty()) {
      problems.push_back(journal.path + ": " + journal.setAside +
                         "; not applied: the next open sets it aside; the file was read as it is");
    } else if (journal.pending) {
      notes.push_back(name +
                      ": interrupted call, rolled back at the next open; dumped as it "
                      "will be after it");
      // Regions that could not be restored or were left out turn an ordinary rollback note into a
      // problem as well.
      if (journal.damaged > 0) {
        problems.push_back(journal.path + ": " + std::to_string(journal.damaged) +
                           " saved regions fail their checksum and cannot be restored");
      }
      if (journal.outside > 0) {
        problems.push_back(journal.path + ": " + std::to_string(journal.outside) +
                           " saved regions lie past the file's end; left out");
      }
    }
    for (const std::string& stale : journal.stale) {
      problems.push_back(stale + ": a journal set aside, never applied");
    }
  }
  // The header's count includes the null key, which the scan does not list: 100 reachable entries
  // match a count of 101.
  if (scan.reachable.size() + 1 != image.keyCount) {
    problems.push_back("the header counts " + std::to_string(image.keyCount) +
                       " keys with the null key, the tree holds " +
                       std::to_string(scan.reachable.size() + 1));
  }

  // Key order, one copy of each key; reachable entries first, so they win.
  std::map<std::string, const RawEntry*> byKey;
  // The map holds pointers into scan.reachable and, further down, scan.stranded, so neither vector
  // may change until the dump is written.
  for (const RawEntry& entry : scan.reachable) {
    // emplace leaves an existing entry alone, so the copy scanned first is kept and the later one
    // is only reported.
    if (!byKey.emplace(entry.key, &entry).second) {
      problems.push_back("key \"" + EscapeField(entry.key) + "\" of block " +
                         std::to_string(entry.block) + " is held twice; one copy kept");
    }
  }
  // A stranded key is revived only when its record is its own: not on the
  // free record chain (its key was deleted, or the record reused after) and
  // not named by a reachable key or by a stranded key revived before it
  // (then the record is that key's). A key without a record (0) is revived.
  std::map<std::uint32_t, std::string> ownerOfRecord;
  for (const RawEntry& entry : scan.reachable) {
    // When several reachable keys share a record, the first one scanned stays as its owner and is
    // the one named in messages below.
    if (entry.record != 0) ownerOfRecord.emplace(entry.record, entry.key);
  }
  const std::vector<bool> freeRecord = salvage ? FreeRecords(data, problems) : std::vector<bool>();
  std::size_t strandedTaken = 0;
  for (const RawEntry& entry : scan.stranded) {
    // A key already held, by a reachable entry or by a stranded one taken earlier, is passed over
    // without a report.
    if (byKey.contains(entry.key)) continue;
    const std::string what = "stranded key \"" + EscapeField(entry.key) + "\" of block " +
                             std::to_string(entry.block) + ": record " +
                             std::to_string(entry.record);
    // The size test guards the index: the vector is empty without --salvage, and a stranded entry
    // may name a record beyond its end.
    if (entry.record != 0 && entry.record < freeRecord.size() && freeRecord[entry.record]) {
      problems.push_back(what + " is free; not revived");
      continue;
    }
    if (entry.record != 0) {
      // Looks up and claims in one step. If two stranded keys name record 9, the first inserts
      // itself and is taken; the second gets the first back as owner and is refused.
      const auto [owner, isNew] = ownerOfRecord.emplace(entry.record, entry.key);
      if (!isNew) {
        problems.push_back(what + " belongs to key \"" + EscapeField(owner->second) +
                           "\"; not revived");
        continue;
      }
    }
    byKey.emplace(entry.key, &entry);
    ++strandedTaken;
  }

  out << FormatHeader({image.keyLength, data.recordLength});
  // Counts lines actually written, not byKey.size(), because keys may be skipped below and
  // ReadLine refuses an end line whose count differs.
  std::uint64_t written = 0;
  DumpEntry line;
  // Decides the "=" mark. If two keys name record 5, the first insert succeeds and gives "5", the
  // second fails and gives "=5". A key whose record cannot be read is skipped before the insert,
  // so a marked line always follows an unmarked one for the same record.
  std::set<std::uint32_t> recordsWritten;
  for (const auto& [key, entry] : byKey) {
    line.key = key;
    line.record = entry->record;
    // The same DumpEntry serves each key, and for record 0 nothing is read, so data of the
    // previous key would otherwise be written here.
    line.data.clear();
    if (entry->record != 0 && !ReadRecord(data, entry->record, line.data)) {
      problems.push_back("key \"" + EscapeField(key) + "\" of block " +
                         std::to_string(entry->block) + ": record " +
                         std::to_string(entry->record) + " is not in the data file; key skipped");
      continue;
    }
    // Only reported: the record was read, so the key is still written, but the exit status becomes
    // 1.
    if (entry->record >= data.nextRecord && entry->record != 0) {
      problems.push_back("key \"" + EscapeField(key) + "\": record " +
                         std::to_string(entry->record) +
                         " is at or past the header's next record " +
                         std::to_string(data.nextRecord) + " (dumped all the same)");
    }
    // Later keys of a record written already are marked as sharing it.
    line.shared = entry->record != 0 && !recordsWritten.insert(entry->record).second;
    out << FormatEntry(line);
    ++written;
  }
  out << FormatEnd(written);
  // Pushes buffered text out now, so that a late write failure shows in the stream test below.
  out.flush();
  CloseDataFileReader(data);

  for (const std::string& note : notes) err << "kbdump: " << note << "\n";
  for (const std::string& problem : problems) err << "kbdump: " << problem << "\n";
  if (salvage) {
    err << "kbdump: " << strandedTaken << " keys taken from stranded blocks\n";
  }
  // Tested before `problems`, so a failed write gives 2 even when damage was found too.
  if (!out) {
    err << "kbdump: writing the dump failed\n";
    return 2;
  }
  if (!problems.empty()) {
    err << "kbdump: " << written << " keys written; " << problems.size() << " problems\n";
    return 1;
  }
  return 0;
}

}  // namespace keybox::tools
