// SPDX-License-Identifier: MIT
// What the tools and PACETEST may use of the library besides keybox.h: the
// drive mapping, existence and removal of files by library name, the
// checker and the raw reader. Everything here reaches files through the
// library's host layer, so a name means the same file as it does to the
// library.
#ifndef KEYBOX_SRC_CHECK_TOOLKIT_H_
#define KEYBOX_SRC_CHECK_TOOLKIT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "checker.h"     // IWYU pragma: export
#include "raw_reader.h"  // IWYU pragma: export

namespace keybox::toolkit {

// A library name resolved to the host: `known` is false for a name on an
// unknown drive, whose `path` is then empty.
struct HostName {
  bool known = false;
  std::string path;
};
HostName ResolveName(const std::string& name);

// 0 when the file at host path `path` opens for reading, otherwise the errno
// of the failed open.
int ReadError(const std::string& path);

// Reads the whole file of that library name into `bytes`; false (and
// `bytes` empty) when it cannot be opened or read to its end.
[[nodiscard]] bool ReadWholeFile(const std::string& name, std::vector<std::uint8_t>& bytes);

// True when anything exists under the library name, directories included.
bool Exists(const std::string& name);

// Removes the file of that library name: kOk, kFileNotFound (unknown drive
// or no such file) or the status of the failure.
[[nodiscard]] std::int16_t Remove(const std::string& name);

// The journal beside a file, as read without changing anything.
struct JournalState {
  bool pending = false;     // an interrupted call's entries: the next open rolls them back
  std::size_t regions = 0;  // regions the rollback restores
  std::size_t damaged = 0;  // saved regions that fail their checksum (cannot be restored)
  std::size_t outside = 0;  // regions past the file's end (damage; not applied when read)
  int error = 0;            // errno of a journal, or of its file's length, that cannot be read
                            // (EPROTO: not a journal)
  std::string path;         // the journal's host path
  // Pending but not the file's to apply (another file's, an earlier file's
  // of the same name, the older layout's, lying entries): why, else empty.
  // The next open sets it aside; the file is read as it is.
  std::string setAside;
  std::size_t clipped = 0;  // regions cut at the file's end (a file cut after the call)
  // The journal links to a transaction's commit record (`record`, its host
  // path). `committed`: the record is gone, the transaction committed: the
  // next open only clears the journal (`regions` is 0, the file is read as
  // it is). `recordError`: the record is there but cannot be read or is
  // refused: the next open fails with the file unchanged until it is mended.
  bool linked = false;
  bool committed = false;
  std::string record;
  int recordError = 0;
  // Copies of journals set aside earlier (NAME-journal.stale-N): never
  // applied, kept for whoever looks into the file's last call.
  std::vector<std::string> stale;
};

// The journal of the file of that library name (none: nothing pending).
JournalState InspectJournal(const std::string& name);

// What RollBackJournals did to one file.
struct RollbackOutcome {
  std::string name;
  bool rolledBack = false;   // a pending journal was rolled back
  std::size_t restored = 0;  // regions written back
  std::size_t damaged = 0;   // saved regions that failed their checksum, not restored
  int error = 0;             // errno of a failed open, journal or write; the journal stays
  std::string staleCopy;     // set aside there instead of applied (not the file's journal)
  bool truncated = false;    // the file is shorter than the call began: not lengthened
  bool committed = false;    // a committed transaction's journal, only cleared
};

// Rolls back the pending journals of the files of those library names, as
// the next open would: takes the locks of those files together (the
// library's LockFile, waiting about a second, so it never races a program
// that is in a call), rolls each pending journal back through the host
// layer, removes a journal left empty that no program has open, and gives
// the locks back. Files without a pending journal are neither locked nor
// written. Answers kOk (see `outcomes`, one per file with a pending
// journal), kLockInForce when another program holds a lock past the wait,
// or kGeneralLockFailure / kIoError when the locks cannot be had; nothing
// is written then.
[[nodiscard]] std::int16_t RollBackJournals(const std::vector<std::string>& names,
                                            std::vector<RollbackOutcome>& outcomes);

// Holds files as a reader while a tool reads them, so that no program's
// call changes them meanwhile: for each file, its lock file is opened, the
// locks are taken together (waiting at most the lock timeout, as a call
// does), the calling thread is entered in each file's reader table, and the
// locks are given back. A changing call of any program then waits for the
// hold to end (bounded by its own timeout). Where the table is full of live
// readers the file's lock is kept instead, until Release. A pending journal
// is left as it is (not rolled back): the tools read it as they do without
// a hold. A file without a usable lock file (a directory the process may
// not write, which puts the lock in the fallback mode, or a refused lock
// file) is read as it is, not held. Releases at destruction, from the
// thread that took it.
class ReadHold {
 public:
  ReadHold();
  ~ReadHold();
  ReadHold(const ReadHold&) = delete;
  ReadHold& operator=(const ReadHold&) = delete;

  // Holds the files of those library names (a name that does not resolve
  // is skipped). Answers kOk, also when some file could not be held (see
  // held()); kLockInForce when another program holds a lock past the
  // timeout, or kGeneralLockFailure when the locks fail: then nothing is
  // held.
  [[nodiscard]] std::int16_t Take(const std::vector<std::string>& names);
  // Ends the hold: the thread leaves every reader table (gives back a lock
  // it kept). Take again is allowed afterwards.
  void Release();
  // The number of files held.
  std::size_t held() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace keybox::toolkit

#endif  // KEYBOX_SRC_CHECK_TOOLKIT_H_
