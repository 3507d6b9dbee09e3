// SPDX-License-Identifier: MIT
// Transactions over the call protocol (host_call.h, "Transactions"): the
// files a thread's transaction holds, the overlays of a write transaction,
// its commit through the journals, and the readers of a read transaction.
#include <keybox/status.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "dcheck.h"
#include "host_call.h"
#include "host_calls.h"
#include "host_internal.h"

namespace keybox::internal {

int gOpenTransactions = 0;
constinit thread_local FilesTransaction tTransaction;
constinit thread_local std::uint64_t tLiveTransaction = 0;

namespace {

// Numbers the transactions of the process, so a LockedFiles noted in one is
// never taken for one of another.
std::uint64_t gTransactionSerial = 0;

// How long one pause for another's transaction or readers lasts: short, as
// the lock's own slices, so an end is noticed soon.
constexpr std::chrono::milliseconds kPause{1};

// A child forked inside a transaction has none: the parent's transaction
// holds its files, their locks and reader entries, not the child's copy of
// them. The child forgets it without touching what the two share.
void ForgetInChild() {
  for (OpenFileEntry& entry : gOpenFiles) {
    if (entry.fd < 0 || entry.sync == nullptr || entry.sync->txnOwner == 0) continue;
    entry.sync->txnOwner = 0;
    entry.sync->readerSlot = -1;
    entry.sync->held = false;
    entry.sync->begun = false;
    entry.overlay.reset();
  }
  tTransaction = FilesTransaction{};
  tLiveTransaction = 0;
  gOpenTransactions = 0;
}

[[maybe_unused]] const int gForgetRegistered = pthread_atfork(nullptr, nullptr, ForgetInChild);

std::uint32_t Self() {
  return LockFile::CurrentThread().tid;
}

// True when another thread's transaction holds the open of `entry`.
bool HeldElsewhere(const OpenFileEntry* entry) {
  return entry != nullptr && entry->sync->txnOwner != 0 && entry->sync->txnOwner != Self();
}

// Gives back one open the transaction held.
void Release(OpenFileEntry* entry) {
  if (entry == nullptr) return;
  FileSync& sync = *entry->sync;
  entry->overlay.reset();
  sync.txnOwner = 0;
  if (sync.readerSlot >= 0) {
    sync.lock.RemoveReader(sync.readerSlot);
    sync.readerSlot = -1;
    sync.held = false;
    sync.begun = false;
    return;
  }
  UnlockEntry(entry, LockFile::CurrentThread());
}

void End(FilesTransaction& t) {
  for (std::size_t i = 0; i < t.fileCount; ++i) Release(Synced(t.files[i]));
  t = FilesTransaction{};
  tLiveTransaction = 0;
  --gOpenTransactions;
}

// Takes a newly locked open into the transaction.
void Join(FilesTransaction& t, OpenFileEntry* entry) {
  FileSync& sync = *entry->sync;
  sync.txnOwner = Self();
  t.files[t.fileCount++] = entry->id;
  if (t.write) {
    entry->overlay = std::make_unique<Overlay>();
    return;
  }
  // A reader gives the lock back once it is in the table; the views it
  // makes stay valid, since no writer may change the file meanwhile.
  const int slot = sync.lock.AddReader();
  if (slot < 0) return;  // no room, or no lock word: the lock stays held
  sync.readerSlot = slot;
  sync.lock.Unlock(LockFile::CurrentThread());
}

std::int16_t SyncJournal(OpenFileEntry& entry) {
  if (!entry.sync->journal.is_open()) return kOk;
  return entry.sync->journal.Sync() == 0 ? kOk : kIoError;
}

// Puts back every file of a commit that failed after its journals began:
// their journals hold the old bytes of every range stored so far.
void UndoCommit(const std::vector<OpenFileEntry*>& files) {
  for (OpenFileEntry* entry : files) {
    FileSync& sync = *entry->sync;
    if (!sync.begun) continue;
    // A rollback that fails leaves the journal pending for the next lock.
    static_cast<void>(RollBack(*entry, std::max(entry->map.length, entry->map.extent)));
    sync.begun = false;
  }
}

}  // namespace

std::int16_t OverlayStore(OpenFileEntry& entry, std::uint64_t offset, const std::uint8_t* buffer,
                          std::size_t size) {
  if (entry.map.readOnly) return kReadOnly;
  if (!OffsetFits(offset, size)) return kDiskFull;
  if (size == 0) return kOk;
  const int error = entry.overlay->Write(entry.map, offset, buffer, size);
  if (error != 0) return StatusFromErrno(error);
  ++tTransaction.writes;
  return kOk;
}

void AwaitOthers(FileSync* sync) {
  // Readers leaving move the table's epoch; a transaction of this process
  // ending does not, and a lock without a table has neither: a slice each.
  if (sync != nullptr && !sync->lock.fallback()) {
    static_cast<void>(sync->lock.AwaitReaders(kPause));
    return;
  }
  std::this_thread::sleep_for(kPause);
}

std::int16_t LockFilesGuarded(FileId first, FileId second, bool changed[2], LockedFiles& locked,
                              std::uint8_t change) {
  FilesTransaction& t = tTransaction;
  // Another thread's transaction holds a file: wait for its end.
  for (WaitBound bound;
       HeldElsewhere(Synced(first)) || (second != first && HeldElsewhere(Synced(second)));) {
    if (bound.Passed()) return kLockInForce;
    if (const std::int16_t s = PauseForOthers(first, second); s != kOk) return s;
  }
  if (!t.open) return LockFilesSlow(first, second, changed, locked, change);
  if (t.failed) return kTransactionFailed;

  OpenFileEntry* entries[2] = {Synced(first), second != first ? Synced(second) : nullptr};
  const std::uint32_t self = Self();
  const bool need[2] = {entries[0] != nullptr && entries[0]->sync->txnOwner != self,
                        entries[1] != nullptr && entries[1]->sync->txnOwner != self};
  changed[0] = changed[1] = false;
  if (t.fileCount + need[0] + need[1] > kTransactionFiles) return kNoMoreHandles;
  if (need[0] || need[1]) {
    // A write transaction keeps readers out of every file it holds.
    const std::uint8_t mask = t.write ? kChangesFirst | kChangesSecond : 0;
    LockedFiles fresh;
    bool got[2] = {false, false};
    const std::int16_t status = need[0] && need[1] ? LockFilesSlow(first, second, got, fresh, mask)
                                                   : LockFilesSlow(need[0] ? first : second, 0, got,
                                                                   fresh, mask & kChangesFirst);
    if (status != kOk) return status;
    if (need[0] && need[1]) {
      changed[0] = got[0];
      changed[1] = got[1];
    } else {
      changed[need[0] ? 0 : 1] = got[0];
    }
    for (int i = 0; i < 2; ++i) {
      if (need[i]) Join(t, entries[i]);
    }
  }
  NoteTransactionFiles(locked, first, second, entries[0], entries[1], self, t);
  return kOk;
}

void NoteTransactionCallFailed(std::uint64_t writesAtLock) {
  FilesTransaction& t = tTransaction;
  if (t.open && t.write && t.writes != writesAtLock) {
    t.failed = true;
    tLiveTransaction = 0;
  }
}

void BeginFilesTransaction(bool write) {
  FilesTransaction& t = tTransaction;
  KEYBOX_DCHECK(!t.open);
  t = FilesTransaction{};
  t.open = true;
  t.write = write;
  t.serial = ++gTransactionSerial;
  tLiveTransaction = t.serial;
  ++gOpenTransactions;
}

bool InFilesTransaction() {
  return tTransaction.open;
}

bool InReadTransaction() {
  return tTransaction.open && !tTransaction.write;
}

bool HeldByTransaction(FileId id) {
  const OpenFileEntry* entry = Synced(id);
  return entry != nullptr && entry->sync->txnOwner != 0;
}

std::vector<FileId> TransactionFiles() {
  const FilesTransaction& t = tTransaction;
  return t.open ? std::vector<FileId>(t.files, t.files + t.fileCount) : std::vector<FileId>{};
}

void AbortFilesTransaction() {
  FilesTransaction& t = tTransaction;
  if (!t.open) return;
  End(t);
}

std::int16_t CommitFilesTransaction(bool durable, bool& kept) {
  kept = false;
  FilesTransaction& t = tTransaction;
  if (!t.open) return kNoTransaction;
  if (t.failed) {
    End(t);
    return kTransactionFailed;
  }
  if (!t.write) {
    End(t);
    kept = true;
    return kOk;
  }
  // The files with changes, in the order they were locked.
  std::vector<OpenFileEntry*> changed;
  for (std::size_t i = 0; i < t.fileCount; ++i) {
    OpenFileEntry* entry = Synced(t.files[i]);
    if (entry != nullptr && entry->overlay != nullptr && !entry->overlay->empty()) {
      changed.push_back(entry);
    }
  }
  std::int16_t status = kOk;
  // Each file's overlay leaves the open before its ranges are stored, so
  // the stores reach the file; the overlays live until the end.
  std::vector<std::unique_ptr<Overlay>> overlays;
  std::vector<std::vector<Overlay::Range>> ranges;
  for (OpenFileEntry* entry : changed) {
    ranges.push_back(entry->overlay->Ranges(entry->map));
    overlays.push_back(std::move(entry->overlay));
  }
  // 1. Two or more journaled files: the record that decides for all.
  std::vector<std::string> members;
  for (const OpenFileEntry* entry : changed) {
    if (entry->sync->journal.is_open()) members.push_back(entry->sync->path);
  }
  CommitRecord record;
  const bool linked = members.size() >= 2;
  if (linked) {
    if (const int error = CreateCommitRecord(members.front(), members, durable, record);
        error != 0) {
      status = StatusFromErrno(error);
    }
  }
  // 2. The journals take the old bytes of every range, the first entry of
  // each naming the record.
  for (std::size_t i = 0; i < changed.size() && status == kOk; ++i) {
    OpenFileEntry& entry = *changed[i];
    const CommitRecord* link = linked ? &record : nullptr;
    // The header's old bytes go first, whatever the first range.
    status = SaveOld(entry, 0, 0, link);
    for (const Overlay::Range& r : ranges[i]) {
      if (status != kOk) break;
      status = SaveOld(entry, r.offset, r.size, link);
    }
  }
  if (status == kOk && durable) {
    for (OpenFileEntry* entry : changed) {
      if ((status = SyncJournal(*entry)) != kOk) break;
    }
  }
  // 3. The ranges reach the files.
  for (std::size_t i = 0; i < changed.size() && status == kOk; ++i) {
    OpenFileEntry& entry = *changed[i];
    for (const Overlay::Range& r : ranges[i]) {
      status = StoreTo(entry.id, &entry, r.offset, r.bytes, r.size);
      if (status != kOk) break;
    }
  }
  if (status == kOk && durable) {
    for (OpenFileEntry* entry : changed) {
      if ((status = SyncMainFile(entry->id)) != kOk) break;
    }
  }
  // 4. The commit point: the record's removal, or the one journal emptied.
  bool committed = false;
  if (status == kOk && linked) {
    if (const int error = RemoveCommitRecord(record, durable); error != 0) {
      status = StatusFromErrno(error);
      // A removal whose directory sync failed is still the commit point.
      committed = !RecordExists(record);
    }
  }
  if (status != kOk && !committed) {
    UndoCommit(changed);
    // The last rollback retires the record; one left is removed here.
    if (linked && !record.path.empty()) static_cast<void>(RemoveCommitRecord(record, false));
    End(t);
    return status;
  }
  // 5. The journals emptied: with the record gone each says "committed"
  // already, so their order does not matter.
  for (OpenFileEntry* entry : changed) KeepEntry(entry);
  kept = true;
  if (durable && !linked) {
    for (OpenFileEntry* entry : changed) {
      if (const std::int16_t s = SyncJournal(*entry); s != kOk && status == kOk) status = s;
    }
  }
  End(t);
  return status;
}

}  // namespace keybox::internal
