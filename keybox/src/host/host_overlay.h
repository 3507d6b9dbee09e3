// SPDX-License-Identifier: MIT
// The changes of a write transaction to one open file, kept in this
// process's memory until the commit (host_call.h, "Transactions"): the file,
// its shared mapping and every other open see none of them until then, so a
// kill before the commit leaves nothing to undo, and no changed page can
// reach the disk before the commit has made its undo data durable.
#ifndef KEYBOX_SRC_HOST_HOST_OVERLAY_H_
#define KEYBOX_SRC_HOST_HOST_OVERLAY_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host_file_map.h"

namespace keybox::internal {

class Overlay {
 public:
  // Pages of the file as the transaction changed them. 4 KiB: a key block
  // (512 bytes at a multiple of 512) never spans two, and a page is the
  // unit the kernel writes back, so a commit stores whole ranges of them.
  static constexpr std::size_t kPageSize = 4096;

  Overlay() = default;

  // The file's length as the transaction sees it: the file's content (the
  // map's length, which only the open's own notes of the format's length
  // move while the transaction holds the file) or past it what was written.
  std::uint64_t Length(const FileMap& map) const { return std::max(end_, map.length); }
  // The writes made so far: a call that fails after this moved cannot be
  // taken back on its own.
  std::uint64_t writes() const { return writes_; }
  bool empty() const { return pages_.empty(); }

  // Reads up to `size` bytes at `offset` as the transaction sees them (its
  // pages, else the file through `map`); `got` stops at Length(). 0 or an
  // errno.
  int Read(FileMap& map, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
           std::size_t& got);
  // Stores the bytes into the pages, loading each page from the file first.
  // 0, or the errno of the file's read failure.
  int Write(FileMap& map, std::uint64_t offset, const std::uint8_t* buffer, std::size_t size);
  // The `size` bytes at `offset` to be read in place: within one page of
  // the overlay, that page; in none, the file's mapping; else null.
  const std::uint8_t* View(const FileMap& map, std::uint64_t offset, std::size_t size) const;

  // The changed ranges, in file order: what the commit saves and stores.
  struct Range {
    std::uint64_t offset;
    std::size_t size;
    const std::uint8_t* bytes;
  };
  std::vector<Range> Ranges(const FileMap& map) const;

 private:
  struct Page {
    std::uint8_t bytes[kPageSize];
    std::uint32_t lo = kPageSize;  // the changed bytes are [lo, hi)
    std::uint32_t hi = 0;
  };
  // The page of `index`, null when the transaction has not written it.
  Page* Find(std::uint64_t index) const { return index < index_.size() ? index_[index] : nullptr; }
  int Load(FileMap& map, std::uint64_t index, Page*& page);

  std::uint64_t end_ = 0;  // the end of the furthest write
  std::uint64_t writes_ = 0;
  // The pages written, and a table from a page's index to it (a file's
  // 2^32 bytes are at most 2^20 pages, so the table is at most 8 MiB and
  // grows only as far as the furthest page written).
  std::vector<std::unique_ptr<Page>> pages_;
  std::vector<Page*> index_;
};

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_HOST_HOST_OVERLAY_H_
