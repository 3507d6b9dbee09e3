// SPDX-License-Identifier: MIT
// A key or data file as its next open will see it: the bytes on disk with
// the rollback its pending journal holds applied in memory. The checker and
// the raw reader read through it, so that a file left by an interrupted call
// is judged and dumped in its rolled-back state, and nothing is written.
#ifndef KEYBOX_SRC_CHECK_JOURNAL_VIEW_H_
#define KEYBOX_SRC_CHECK_JOURNAL_VIEW_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "host.h"
#include "journal.h"

namespace keybox::internal {

struct JournalView {
  PendingRollback rollback;  // without the regions counted in `outside`
  int error = 0;             // errno of a journal that could not be read: the file is read as it is
  // Restored regions that begin at or past the file's end, left out: a call
  // saves only regions inside the file and never shortens it, so they are
  // damage, and applying them could make a huge file out of nothing.
  std::size_t outside = 0;

  // The length the file will have once rolled back (never longer than now).
  std::uint64_t Length(std::uint64_t fileLength) const;
  // Reads up to `size` bytes at `offset` of the file as it will be (bytes
  // past the file's own end read as zeros, as the rollback's growth makes
  // them); answers how many, fewer at the end.
  std::size_t Read(FileId id, std::uint64_t fileLength, std::uint64_t offset, std::uint8_t* out,
                   std::size_t size) const;
};

// The view of the file at host path `path`, `fileLength` bytes long.
JournalView LoadJournalView(const std::string& path, std::uint64_t fileLength);

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_CHECK_JOURNAL_VIEW_H_
