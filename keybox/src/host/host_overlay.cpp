// SPDX-License-Identifier: MIT
#include "host_overlay.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace keybox::internal {

// A new page holds the file's bytes below its content length, zeros past it
// (a reserved tail is zeros too).
int Overlay::Load(FileMap& map, std::uint64_t index, Page*& page) {
  // A page loaded before is handed back as it is, so the file's bytes never overwrite earlier
  // stores to it.
  page = Find(index);
  if (page != nullptr) return 0;
  auto fresh = std::make_unique<Page>();
  std::memset(fresh->bytes, 0, kPageSize);
  const std::uint64_t start = index * kPageSize;
  if (start < map.length) {
    // Only the part below the file's length is fetched: were pages 4096 bytes and the length 5000,
    // page 1 would take 904 bytes and keep its zeros after them.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPageSize, map.length - start));
    std::size_t got = 0;
    if (map.base != nullptr && start + want <= map.mapped) {
      std::memcpy(fresh->bytes, map.base + start, want);
    } else if (const int error = MapRead(map, start, fresh->bytes, want, got); error != 0) {
      return error;
    }
  }
  // Entered only once its bytes are in, so a failed read leaves no half-filled page to be found.
  // `pages_` owns the page and `index_` borrows it; the page itself stays put when either vector
  // grows.
  page = fresh.get();
  if (index >= index_.size()) index_.resize(static_cast<std::size_t>(index) + 1, nullptr);
  index_[static_cast<std::size_t>(index)] = page;
  pages_.push_back(std::move(fresh));
  return 0;
}

int Overlay::Read(FileMap& map, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                  std::size_t& got) {
  got = 0;
  const std::uint64_t length = Length(map);
  if (offset >= length) return 0;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, length - offset));
  // Most reads are a block or a record inside one page written already.
  const std::size_t first = static_cast<std::size_t>(offset % kPageSize);
  if (want <= kPageSize - first) {
    if (const Page* page = Find(offset / kPageSize); page != nullptr) {
      std::memcpy(buffer, page->bytes + first, want);
      got = want;
      return 0;
    }
  }
  while (got < want) {
    const std::uint64_t at = offset + got;
    const std::uint64_t index = at / kPageSize;
    const std::size_t in = static_cast<std::size_t>(at % kPageSize);
    // Cut at page boundaries, since neighbouring pages can come from different sources: the
    // overlay, the mapping or MapRead.
    const std::size_t n = std::min(want - got, kPageSize - in);
    if (const Page* page = Find(index); page != nullptr) {
      std::memcpy(buffer + got, page->bytes + in, n);
    } else if (at >= map.length) {
      std::memset(buffer + got, 0, n);  // a gap no write filled yet
    } else {
      // Below the file's content (a page no write touched).
      const std::size_t below =
          static_cast<std::size_t>(std::min<std::uint64_t>(n, map.length - at));
      std::size_t read = 0;
      if (map.base != nullptr && at + below <= map.mapped) {
        std::memcpy(buffer + got, map.base + at, below);
        read = below;
      } else if (const int error = MapRead(map, at, buffer + got, below, read); error != 0) {
        return error;
      }
      if (read < below) return 0;  // the file is shorter than it was: a short read
      // The piece may straddle the file's old end: with `map.length` 100, `at` 90 and `n` 30, 10
      // bytes come from the file and 20 are zeroed.
      std::memset(buffer + got + below, 0, n - below);
    }
    got += n;
  }
  return 0;
}

int Overlay::Write(FileMap& map, std::uint64_t offset, const std::uint8_t* buffer,
                   std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const std::uint64_t at = offset + done;
    const std::uint64_t index = at / kPageSize;
    const std::size_t in = static_cast<std::size_t>(at % kPageSize);
    const std::size_t n = std::min(size - done, kPageSize - in);
    Page* page = nullptr;
    if (const int error = Load(map, index, page); error != 0) return error;
    std::memcpy(page->bytes + in, buffer + done, n);
    // `lo` and `hi` span all stores to the page, gaps included: stores to 10..20 and 50..60 leave
    // 10 and 60. The bytes between are right because Load filled the whole page first.
    page->lo = std::min<std::uint32_t>(page->lo, static_cast<std::uint32_t>(in));
    page->hi = std::max<std::uint32_t>(page->hi, static_cast<std::uint32_t>(in + n));
    done += n;
  }
  end_ = std::max(end_, offset + size);
  ++writes_;
  return 0;
}

// Returns a pointer only when one contiguous run of memory holds the current bytes, else null. A
// pointer into the mapping does not see a later Write to that range, which goes to a page of its
// own.
const std::uint8_t* Overlay::View(const FileMap& map, std::uint64_t offset,
                                  std::size_t size) const {
  const std::uint64_t length = Length(map);
  if (size == 0 || offset > length || size > length - offset) return nullptr;
  const std::uint64_t first = offset / kPageSize;
  const std::uint64_t last = (offset + size - 1) / kPageSize;
  if (first == last) {
    if (const Page* page = Find(first); page != nullptr) {
      return page->bytes + offset % kPageSize;
    }
  } else {
    // Overlay pages are separate allocations, so a range over several pages can be viewed only if
    // none of them was written.
    for (std::uint64_t i = first; i <= last; ++i) {
      if (Find(i) != nullptr) return nullptr;
    }
  }
  if (map.base != nullptr && size <= map.mapped && offset <= map.mapped - size &&
      offset + size <= map.length) {
    return map.base + offset;
  }
  return nullptr;
}

// Walks `index_` rather than `pages_`, so the ranges come out in ascending file order, not in the
// order the pages were first written. Adjacent pages give separate ranges.
std::vector<Overlay::Range> Overlay::Ranges(const FileMap& map) const {
  const std::uint64_t length = Length(map);
  std::vector<Range> out;
  out.reserve(pages_.size());
  for (std::size_t index = 0; index < index_.size(); ++index) {
    const Page* page = index_[index];
    if (page == nullptr || page->hi <= page->lo) continue;
    const std::uint64_t start = index * kPageSize + page->lo;
    if (start >= length) continue;
    // Clipped to the length: `lo` 10 and `hi` 60 give 50 bytes, or 20 if the length ends 20 past
    // `start`.
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(page->hi - page->lo, length - start));
    out.push_back(Range{start, size, page->bytes + page->lo});
  }
  return out;
}

}  // namespace keybox::internal
