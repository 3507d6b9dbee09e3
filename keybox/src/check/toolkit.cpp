// SPDX-License-Identifier: MIT
#include "toolkit.h"

#include <keybox/status.h>

#include <cerrno>
#include <memory>

#include "host.h"
#include "host_call.h"
#include "journal_view.h"
#include "lock_file.h"
#include "side_path.h"

namespace keybox::toolkit {

HostName ResolveName(const std::string& name) {
  const internal::HostPath host = internal::ResolveName(name);
  return HostName{host.known, host.path};
}

int ReadError(const std::string& path) {
  internal::FileId id = 0;
  const int error = internal::OpenForReading(path, id);
  if (error == 0) static_cast<void>(internal::CloseFile(id));  // opened for reading only
  return error;
}

bool ReadWholeFile(const std::string& name, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  const internal::HostPath host = internal::ResolveName(name);
  internal::FileId id = 0;
  if (!host.known || internal::OpenForReading(host.path, id) != 0) return false;
  std::uint64_t length = 0;
  bool complete = internal::FileLength(id, length) == 0;
  if (complete) {
    bytes.resize(static_cast<std::size_t>(length));
    complete = internal::InspectAt(id, 0, bytes.data(), bytes.size()) == bytes.size();
  }
  static_cast<void>(internal::CloseFile(id));  // opened for reading only
  if (!complete) bytes.clear();
  return complete;
}

bool Exists(const std::string& name) {
  return internal::FileExists(name);
}

std::int16_t Remove(const std::string& name) {
  return internal::RemoveFile(name);
}

namespace {

// Why a journal is set aside rather than applied ("" for one that applies).
std::string SetAsideReason(internal::JournalVerdict verdict) {
  switch (verdict) {
    case internal::JournalVerdict::kApply:
      return "";
    case internal::JournalVerdict::kForeign:
      return "names another file (or an earlier file of this name)";
    case internal::JournalVerdict::kOlderLayout:
      return "of the older layout, which names no file";
    case internal::JournalVerdict::kLying:
      return "its entries reach past what the file and the format allow";
  }
  return "";
}

}  // namespace

JournalState InspectJournal(const std::string& name) {
  JournalState state;
  const internal::HostPath host = internal::ResolveName(name);
  if (!host.known) return state;
  state.path = internal::SidePath(host.path, internal::kJournalSuffix);
  internal::FileId id = 0;
  std::uint64_t length = 0;
  if (internal::OpenForReading(host.path, id) == 0) {
    const int error = internal::FileLength(id, length);
    static_cast<void>(internal::CloseFile(id));  // opened for reading only
    if (error != 0) {
      // Without the file's length no region can be told inside or outside it.
      state.error = error;
      return state;
    }
  }
  const internal::JournalView view = internal::LoadJournalView(host.path, length);
  state.error = view.error;
  state.pending = view.rollback.pending;
  state.regions = view.rollback.writes.size();
  state.damaged = view.rollback.damaged;
  state.outside = view.outside;
  state.clipped = view.rollback.clipped;
  state.setAside = SetAsideReason(view.rollback.verdict);
  state.linked = view.rollback.linked;
  state.committed = view.rollback.committed;
  state.record = view.rollback.record;
  state.recordError = view.rollback.recordError;
  state.stale = internal::StaleJournals(host.path);
  return state;
}

std::int16_t RollBackJournals(const std::vector<std::string>& names,
                              std::vector<RollbackOutcome>& outcomes) {
  outcomes.clear();
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    const JournalState state = InspectJournal(name);
    if (!state.pending) continue;
    RollbackOutcome outcome;
    outcome.name = name;
    outcomes.push_back(outcome);
    paths.push_back(internal::ResolveName(name).path);
  }
  // The host's recovery of a dead call, for files no program has open.
  std::vector<internal::RecoveredFile> recovered;
  const std::int16_t status = internal::RecoverFiles(paths, recovered);
  for (std::size_t i = 0; i < outcomes.size() && i < recovered.size(); ++i) {
    outcomes[i].error = recovered[i].error;
    outcomes[i].rolledBack = recovered[i].rolledBack;
    outcomes[i].restored = recovered[i].restored;
    outcomes[i].damaged = recovered[i].damaged;
    outcomes[i].staleCopy = recovered[i].staleCopy;
    outcomes[i].truncated = recovered[i].truncated;
    outcomes[i].committed = recovered[i].committed;
  }
  return status;
}

struct ReadHold::State {
  struct File {
    std::unique_ptr<internal::LockFile> lock;
    int slot = -1;        // its reader slot
    bool locked = false;  // the table was full: the lock itself is kept
  };
  std::vector<File> files;
};

ReadHold::ReadHold() : state_(std::make_unique<State>()) {}

ReadHold::~ReadHold() {
  Release();
}

std::int16_t ReadHold::Take(const std::vector<std::string>& names) {
  Release();
  std::vector<State::File>& files = state_->files;
  for (const std::string& name : names) {
    const internal::HostPath host = internal::ResolveName(name);
    if (!host.known) continue;
    auto lock = std::make_unique<internal::LockFile>();
    const int error = lock->Open(host.path);
    if (error == EAGAIN) {
      // The lock file's initialisation lock or the fallback byte held past
      // the timeout: as busy as a held lock word.
      Release();
      return kLockInForce;
    }
    // No usable lock file (or none of the word mode, which has no table):
    // the file is read as it is.
    if (error != 0 || lock->fallback()) continue;
    bool repeat = false;
    for (const State::File& file : files) {
      repeat =
          repeat || (file.lock->device() == lock->device() && file.lock->inode() == lock->inode());
    }
    if (!repeat) files.push_back(State::File{std::move(lock), -1, false});
  }
  if (files.empty()) return kOk;
  std::vector<internal::LockFile*> locks;
  for (const State::File& file : files) locks.push_back(file.lock.get());
  // A dead holder's lock (kOwnerDied) is taken over as any locker does; its
  // journal stays pending for the next writer to roll back.
  const internal::LockStatus status =
      internal::LockAll(locks.data(), locks.size(), internal::LockWait());
  if (status != internal::LockStatus::kOk && status != internal::LockStatus::kOwnerDied) {
    files.clear();
    return status == internal::LockStatus::kLockBusy ? kLockInForce : kGeneralLockFailure;
  }
  for (State::File& file : files) {
    file.slot = file.lock->AddReader();
    file.locked = file.slot < 0;
    if (!file.locked) file.lock->Unlock();
  }
  return kOk;
}

void ReadHold::Release() {
  for (State::File& file : state_->files) {
    if (file.locked)
      file.lock->Unlock();
    else
      file.lock->RemoveReader(file.slot);
  }
  state_->files.clear();
}

std::size_t ReadHold::held() const {
  return state_->files.size();
}

}  // namespace keybox::toolkit
