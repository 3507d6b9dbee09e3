// SPDX-License-Identifier: MIT
// kbcheck on the checker module of the library (checker.h).
#include "check_tool.h"

#include <keybox/keybox.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "toolkit.h"

namespace keybox::tools {

// Turns a command line into a check of one key file and, if named, its data file, and into a
// report and an exit code. RunCheck parses the arguments, resolves the names to host paths, rolls
// journals back when --repair asks for it, then takes a reader's hold and runs the checker.
// Afterwards it inspects each file's journal, because the report describes the files as their next
// open will see them. Problems from the checker and from the journals add up to one total, which
// decides the exit code. Findings go to `out`, reasons for not checking to `err`.
const char kCheckUsage[] =
    "Usage: kbcheck [--repair] KEYFILE [DATAFILE]\n"
    "\n"
    "Checks a KEYBOX key file, and the data file it indexes when one is named,\n"
    "and prints a summary and every problem found, one per line, naming the\n"
    "block or record. It checks the headers; that the key count matches the\n"
    "keys reachable from the root; that keys are in strictly increasing order\n"
    "with the null key first in block 1; that every node holds 1 to the node\n"
    "capacity of entries; that every block is reachable once or on the free\n"
    "block chain once; that keys point at live records; that the record count\n"
    "matches the free record chain; and the lengths of both files.\n"
    "Without --repair kbcheck only reads; the files may be open in another\n"
    "program. While it reads it holds them as a reader: it waits up to the lock\n"
    "timeout (about a second) for a call in progress to end, and other programs'\n"
    "changes wait for it to finish. A journal left by an interrupted call\n"
    "(FILE-journal) is reported, and the files are checked as the next open,\n"
    "which rolls the call back, will see them.\n"
    "\n"
    "  --repair   first roll back an interrupted call's journal, as the next open\n"
    "             would, under the files' locks (refused while another program\n"
    "             holds them), and say what it restored; the only way kbcheck\n"
    "             writes\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 clean; 1 damaged; 2 usage error, a file that cannot be\n"
    "opened, files locked by another program past the lock timeout or, with\n"
    "--repair, a rollback that failed; 3 clean once an interrupted call is\n"
    "rolled back (at the next open).\n";

namespace {

// Returns the exit code for usage errors, so RunCheck can report and leave in one statement.
int Usage(std::ostream& err, const std::string& why) {
  err << "kbcheck: " << why << "\nTry 'kbcheck --help'.\n";
  return 2;
}

// "KEYFILE" or "KEYFILE and DATAFILE", as the messages name the files.
std::string NamesOf(const std::vector<std::string>& names) {
  // Needs at least one name; RunCheck has checked the count before any call.
  return names[0] + (names.size() > 1 ? " and " + names[1] : std::string());
}

// The host path of a library name, or an error when it cannot be read.
bool Readable(const std::string& name, std::string& path, std::ostream& err) {
  const toolkit::HostName resolved = toolkit::ResolveName(name);
  if (!resolved.known) {
    err << "kbcheck: " << name << ": unknown drive\n";
    return false;
  }
  // The result is an errno value, 0 when the file can be read; `path` is set only on success.
  if (const int error = toolkit::ReadError(resolved.path); error != 0) {
    err << "kbcheck: " << name << ": " << std::strerror(error) << "\n";
    return false;
  }
  path = resolved.path;
  return true;
}

// kbcheck --repair: rolls the pending journals back under the files' locks
// and says what it restored; false (and why on `err`) when it could not.
bool RollBack(const std::vector<std::string>& names, std::ostream& out, std::ostream& err) {
  std::vector<toolkit::RollbackOutcome> outcomes;
  const std::int16_t status = toolkit::RollBackJournals(names, outcomes);
  // A bad status concerns the whole set of files: nothing was rolled back. Failures of single
  // files come with kOk and are told by their outcomes below.
  if (status != kOk) {
    err << "kbcheck: " << NamesOf(names) << ": " << status << " (" << StatusText(status);
    // A lock file that cannot be opened says why; a busy lock is another
    // program's call.
    int error = 0;
    // With several failures the last one is named.
    for (const toolkit::RollbackOutcome& outcome : outcomes)
      if (outcome.error != 0) error = outcome.error;
    if (status == kIoError && error != 0)
      err << ": " << std::strerror(error) << "): the lock file cannot be opened";
    else
      err << "): another program is using the files";
    err << "; nothing rolled back\n";
    return false;
  }
  // One file's failure does not end the loop, so what was done to the other file is still
  // reported; the false result then makes RunCheck stop with 2.
  bool ok = true;
  for (const toolkit::RollbackOutcome& outcome : outcomes) {
    // The order matters: an error outranks the other marks, and a journal set aside or belonging
    // to a committed transaction restored nothing. An outcome that matches no branch prints
    // nothing.
    if (outcome.error != 0) {
      err << "kbcheck: " << outcome.name
          << ": the rollback failed: " << std::strerror(outcome.error) << "; the journal is kept\n";
      // Only this branch clears ok. Setting a journal aside counts as success here, so RunCheck
      // goes on to check the files.
      ok = false;
    } else if (!outcome.staleCopy.empty()) {
      out << outcome.name << ": its journal is not the file's; set aside, not applied, as "
          << outcome.staleCopy << "\n";
    } else if (outcome.committed) {
      out << outcome.name << ": committed transaction's journal cleared (nothing restored)\n";
    } else if (outcome.rolledBack) {
      out << outcome.name << ": interrupted call rolled back (" << outcome.restored
          << " regions restored";
      if (outcome.damaged > 0) out << ", " << outcome.damaged << " damaged and not restored";
      if (outcome.truncated) out << "; the file is shorter than the call began and stays so";
      out << ")\n";
    }
  }
  return ok;
}

}  // namespace

int RunCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> names;
  bool repair = false;
  for (const std::string& arg : args) {
    // Arguments act in the order given: "--help --bad" prints the help and returns 0, while "--bad
    // --help" is a usage error.
    if (arg == "--help" || arg == "-h") {
      out << kCheckUsage;
      return 0;
    }
    if (arg == "--version") {
      out << "kbcheck " << KEYBOX_VERSION_MAJOR << "." << KEYBOX_VERSION_MINOR << "\n";
      return 0;
    }
    if (arg == "--repair") {
      repair = true;
      continue;
    }
    // A lone "-" is taken as a file name, as no option is that short.
    if (arg.size() > 1 && arg[0] == '-') return Usage(err, "unknown option " + arg);
    names.push_back(arg);
  }
  if (names.empty() || names.size() > 2) return Usage(err, "expected KEYFILE [DATAFILE]");
  std::string keyPath, dataPath;
  // Both names are resolved before the rollback, so a missing data file ends the run before
  // --repair has written anything.
  if (!Readable(names[0], keyPath, err)) return 2;
  if (names.size() == 2 && !Readable(names[1], dataPath, err)) return 2;
  // Done before the reader's hold and the check, so that the report below describes the files
  // after the rollback.
  if (repair && !RollBack(names, out, err)) return 2;
  // Held as a reader from here to the end: no program's call changes the
  // files while they are read.
  toolkit::ReadHold hold;
  if (const std::int16_t held = hold.Take(names); held != kOk) {
    err << "kbcheck: " << NamesOf(names) << ": " << held << " (" << StatusText(held)
        << "): another program is changing the files; nothing checked\n";
    return 2;
  }

  // With one name dataPath is still empty, and the data file's part of the summary is not printed.
  const internal::CheckReport report = internal::CheckFiles(keyPath, dataPath);
  const internal::CheckSummary& s = report.summary;
  char fill[32];
  // averageFill is a fraction: 0.725 prints as "72.5%".
  std::snprintf(fill, sizeof fill, "%.1f%%", s.averageFill * 100.0);
  out << "key file " << names[0] << "\n"
      << "  key length     " << s.keyLength << "\n"
      << "  keys           " << s.keys << "\n"
      << "  tree height    " << s.height << "\n"
      << "  nodes          " << s.nodes << "\n"
      << "  average fill   " << fill << "\n"
      << "  free blocks    " << s.freeBlocks << "\n";
  if (names.size() == 2) {
    out << "data file " << names[1] << "\n"
        << "  record length  " << s.recordLength << "\n"
        << "  live records   " << s.liveRecords << "\n"
        << "  free records   " << s.freeRecords << "\n";
  }
  for (const internal::CheckProblem& problem : report.problems) {
    out << internal::Describe(problem) << "\n";
  }
  // The checker may list fewer problems than it found; the rest are only counted, here and in the
  // total.
  if (report.omitted > 0) out << "... and " << report.omitted << " more problems\n";
  // The files were checked as their next open will see them; say why.
  bool pending = false;
  bool toClear = false;  // only committed transactions' journals, nothing to restore
  std::uint64_t journalProblems = 0;
  // Each journal falls into the first case that fits, and the order runs from "cannot be judged"
  // to "will be rolled back". Only a journal that reaches the end of the loop body has its saved
  // regions counted.
  for (const std::string& name : names) {
    const toolkit::JournalState journal = toolkit::InspectJournal(name);
    if (journal.error != 0) {
      out << journal.path << ": cannot be read (" << std::strerror(journal.error)
          << "); the file was checked as it is\n";
      ++journalProblems;
      continue;
    }
    // Looked at before the pending test, so copies set aside earlier count as problems even when
    // the file has no journal now.
    for (const std::string& stale : journal.stale) {
      out << stale << ": a journal set aside, never applied; the file may hold a call "
          << "that was not rolled back (remove the copy once the file is known sound)\n";
      ++journalProblems;
    }
    if (!journal.pending) continue;
    // Pending, but not to be applied: the file counts as it stands, and neither `pending` nor
    // `toClear` is set.
    if (!journal.setAside.empty()) {
      out << journal.path << ": " << journal.setAside
          << "; not applied: the next open sets it aside; the file was checked as it is\n";
      ++journalProblems;
      continue;
    }
    if (journal.recordError != 0) {
      out << journal.record << ": the commit record of the journal's transaction cannot be read ("
          << std::strerror(journal.recordError)
          << "); the next open fails and changes nothing until it is mended; the file was "
             "checked as it is\n";
      ++journalProblems;
      continue;
    }
    // A committed transaction's changes stand, so this is no problem, only a journal to clear; its
    // regions are not examined because none will be restored.
    if (journal.committed) {
      toClear = true;
      out << name
          << ": committed transaction (its commit record is gone), its journal cleared at the "
             "next open, nothing restored; checked as it is\n";
      continue;
    }
    // Set before the region counts, but damaged regions found below still make the exit code 1.
    pending = true;
    if (journal.linked) {
      out << name << ": transaction not committed (its commit record " << journal.record
          << " is there), rolled back at the next open (" << journal.regions
          << " regions restored); checked as it will be after it\n";
    } else {
      out << name << ": interrupted call, rolled back at the next open (" << journal.regions
          << " regions restored); checked as it will be after it\n";
    }
    // These three tests add one problem for each kind, not for each region: 3 damaged and 2
    // outside regions add 2 to the total.
    if (journal.clipped > 0) {
      out << journal.path << ": " << journal.clipped
          << " saved regions reach past the file's end (the file was cut); restored only up "
             "to it\n";
      ++journalProblems;
    }
    if (journal.damaged > 0) {
      out << journal.path << ": " << journal.damaged
          << " saved regions fail their checksum and cannot be restored\n";
      ++journalProblems;
    }
    if (journal.outside > 0) {
      out << journal.path << ": " << journal.outside
          << " saved regions lie past the file's end; left out\n";
      ++journalProblems;
    }
  }
  // Omitted problems count too: 2 listed, 5 omitted and 1 from a journal make 8.
  const std::uint64_t problems = report.problems.size() + report.omitted + journalProblems;
  // Problems outrank a pending rollback: kCheckPending is returned only when nothing at all was
  // found wrong.
  if (problems == 0) {
    // If one file waits for a rollback and the other only for its journal to be cleared, the
    // rollback is the one named; the exit code is 3 for both.
    out << (pending   ? "clean once rolled back\n"
            : toClear ? "clean; a journal to clear\n"
                      : "clean\n");
    return pending || toClear ? kCheckPending : 0;
  }
  out << "damaged: " << problems << " problems\n";
  return 1;
}

}  // namespace keybox::tools
