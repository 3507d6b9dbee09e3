#include "toolkit.h"

#include "host.h"
#include "journal.h"
#include "side_path.h"

namespace keybox::toolkit {

HostName ResolveName(const std::string& name) {
  const internal::HostPath host = internal::ResolveName(name);
  return HostName{host.known, host.path};
}

int ReadError(const std::string& path) {
  internal::FileId id = 0;
  const int error = internal::OpenForReading(path, id);
  if (error == 0) internal::CloseFile(id);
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
  internal::CloseFile(id);
  if (!complete) bytes.clear();
  return complete;
}

bool Exists(const std::string& name) {
  return internal::FileExists(name);
}

std::int16_t Remove(const std::string& name) {
  return internal::RemoveFile(name);
}

JournalState InspectJournal(const std::string& name) {
  JournalState state;
  const internal::HostPath host = internal::ResolveName(name);
  if (!host.known) return state;
  state.path = internal::SidePath(host.path, internal::kJournalSuffix);
  internal::PendingRollback rollback;
  state.error = internal::InspectJournal(host.path, rollback);
  state.pending = rollback.pending;
  state.regions = rollback.writes.size();
  state.damaged = rollback.damaged;
  return state;
}

}  // namespace keybox::toolkit
