#include "toolkit.h"

#include <keybox/status.h>

#include <cerrno>
#include <memory>

#include "host.h"
#include "journal.h"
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
  state.stale = internal::StaleJournals(host.path);
  return state;
}

namespace {

// Writes a rollback's old bytes into the main file through the host layer.
class HostRollbackTarget : public internal::RollbackTarget {
 public:
  explicit HostRollbackTarget(internal::FileId id) : id_(id) {}
  int Write(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) override {
    const std::int16_t status = internal::WriteAt(id_, offset, bytes, length);
    return status == kOk ? 0 : status == kDiskFull ? ENOSPC : EIO;
  }
  int SetLength(std::uint64_t length) override { return internal::SetFileLength(id_, length); }

 private:
  internal::FileId id_;
};

void RollBackOne(const std::string& path, RollbackOutcome& outcome) {
  internal::Journal journal;
  if ((outcome.error = journal.Open(path)) != 0) return;
  if (!journal.pending()) return;  // its call ended while the lock was awaited
  internal::FileId id = 0;
  if ((outcome.error = internal::OpenForRepair(path, id)) != 0) return;
  HostRollbackTarget target(id);
  const internal::RollbackResult result = journal.Rollback(target);
  const std::int16_t closed = internal::CloseFile(id);
  outcome.error = result.error;
  // The restored bytes went out through the file's writes; a close that
  // fails after them is reported like a failed write.
  if (outcome.error == 0 && closed != kOk) outcome.error = closed == kDiskFull ? ENOSPC : EIO;
  outcome.rolledBack = result.rolledBack;
  outcome.restored = result.restored;
  outcome.damaged = result.damaged;
  outcome.staleCopy = result.staleCopy;
  outcome.truncated = result.truncated;
  journal.Close(result.rolledBack || !result.staleCopy.empty());
}

}  // namespace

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
  std::vector<std::unique_ptr<internal::LockFile>> locks;
  std::vector<internal::LockFile*> held;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    locks.push_back(std::make_unique<internal::LockFile>());
    if (const int error = locks.back()->Open(paths[i]); error != 0) {
      outcomes[i].error = error;
      return kIoError;
    }
    held.push_back(locks.back().get());
  }
  if (held.empty()) return kOk;
  const internal::LockStatus status = internal::LockAll(held.data(), held.size());
  if (status == internal::LockStatus::kLockBusy) return kLockInForce;
  if (status == internal::LockStatus::kLockFailure) return kGeneralLockFailure;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    RollBackOne(paths[i], outcomes[i]);
    // Other programs' handles read the headers again at their next call.
    if (outcomes[i].rolledBack || !outcomes[i].staleCopy.empty()) held[i]->BumpGeneration();
  }
  internal::UnlockAll(held.data(), held.size());
  return kOk;
}

}  // namespace keybox::toolkit
