// SPDX-License-Identifier: MIT
#include "journal_view.h"

#include <algorithm>
#include <cstring>

namespace keybox::internal {

// Gives reads of a file the bytes it would hold after its pending rollback, without writing to it.
// LoadJournalView gathers the rollback once; Read then takes the bytes on disk and lays the saved
// regions over them, within the length that Length sets. Callers pass the file's length on disk to
// these calls, not the rolled-back one.
std::uint64_t JournalView::Length(std::uint64_t fileLength) const {
  // A rollback cuts the file to the call's starting length, never
  // lengthens it.
  if (!rollback.pending || !rollback.cut) return fileLength;
  return std::min(rollback.length, fileLength);
}

std::size_t JournalView::Read(FileId id, std::uint64_t fileLength, std::uint64_t offset,
                              std::uint8_t* out, std::size_t size) const {
  const std::uint64_t length = Length(fileLength);
  if (offset >= length) return 0;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, length - offset));
  std::memset(out, 0, n);
  if (offset < fileLength) {
    const std::size_t onDisk =
        static_cast<std::size_t>(std::min<std::uint64_t>(n, fileLength - offset));
    if (InspectAt(id, offset, out, onDisk) != onDisk) return 0;
  }
  // In the rollback's order, so where regions overlap the last one wins.
  for (const auto& [at, bytes] : rollback.writes) {
    // Copies just the overlap: a read of 50 bytes at 100 and a region at 120 with 100 bytes share
    // 120 to 150, so 30 bytes go to out + 20.
    const std::uint64_t from = std::max(at, offset);
    const std::uint64_t to = std::min<std::uint64_t>(at + bytes.size(), offset + n);
    if (from >= to) continue;
    std::memcpy(out + (from - offset), bytes.data() + (from - at),
                static_cast<std::size_t>(to - from));
  }
  return n;
}

JournalView LoadJournalView(const std::string& path, std::uint64_t fileLength) {
  JournalView view;
  view.error = InspectJournal(path, view.rollback);
  // Drops whatever was gathered before the failure, so a half-read rollback is never applied.
  if (view.error != 0) view.rollback = PendingRollback();
  auto& writes = view.rollback.writes;
  const std::size_t all = writes.size();
  std::erase_if(writes, [&](const auto& write) { return write.first >= fileLength; });
  view.outside = all - writes.size();
  return view;
}

}  // namespace keybox::internal
