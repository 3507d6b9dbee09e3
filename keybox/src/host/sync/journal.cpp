#include "journal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>

#include "side_path.h"
#include "size_limit.h"

namespace keybox::internal {

JournalStepHook journalStepHook = nullptr;

namespace {

// Header (docs/journal-and-locks.md has the table).
constexpr std::uint64_t kMagic = 0x314c4e524a58424bULL;  // "KBXJRNL1"
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kMagicAt = 0;
constexpr std::size_t kVersionAt = 8;
constexpr std::size_t kCountAt = 16;
constexpr std::size_t kOldLengthAt = 24;
constexpr std::size_t kSerialAt = 32;
static_assert(kCountAt == Journal::kCountOffset);
constexpr std::uint64_t kHeaderSize = Journal::kFirstEntry;

// Entry: offset u64, length u32, index u32, checksum u64, then the bytes
// padded to 8 so every entry header is aligned.
constexpr std::uint64_t kEntryHeaderSize = 24;

// Room for the largest ordinary call (an insertion that splits the tree to
// its root saves about a dozen 512-byte blocks, a header and a record) many
// times over, so steady use never grows the file.
constexpr std::uint64_t kInitialSize = 32 * 1024;

std::uint64_t Pad8(std::uint64_t n) {
  return (n + 7) / 8 * 8;
}

std::uint64_t Mix(std::uint64_t h, std::uint64_t word) {
  h ^= word;
  h *= 0x9E3779B97F4A7C15ULL;
  return h ^ (h >> 32);
}

// Tells a complete entry from a torn one or one of an earlier call. The
// bytes go through two running sums of their 64-bit words (the second sums
// the first, so the order of the words counts), two words a step: even
// words in lane 0, odd ones in lane 1. The lanes are one 128-bit vector, so
// a 16-byte step is a load and two vector additions; every saved block pays
// it.
using Lanes = std::uint64_t __attribute__((vector_size(16)));

// The checksum's start for the entries of the call with serial `serial`:
// the same for all of them, so SaveBefore computes it once a call.
constexpr std::uint64_t kChecksumSeed = 0x6b6579626f78ULL;
std::uint64_t SerialSeed(std::uint64_t serial) {
  return Mix(kChecksumSeed, serial);
}

// Checksum from the call's SerialSeed. With a `copy` target the bytes are
// also copied there in the same pass (SaveBefore's entry), which saves
// reading them twice. Inline: SaveBefore pays it for every entry.
[[gnu::always_inline]] inline std::uint64_t SeededChecksum(std::uint64_t seed, std::uint64_t index,
                                                           std::uint64_t offset,
                                                           const std::uint8_t* bytes,
                                                           std::size_t length,
                                                           std::uint8_t* copy = nullptr) {
  Lanes a = {0, 0};
  Lanes b = {0, 0};
  std::size_t i = 0;
  const auto step = [&](std::size_t at) {
    Lanes w;
    std::memcpy(&w, bytes + at, sizeof w);
    if (copy != nullptr) std::memcpy(copy + at, &w, sizeof w);
    a += w;
    b += a;
  };
  for (; i + 64 <= length; i += 64) {
    step(i);
    step(i + 16);
    step(i + 32);
    step(i + 48);
  }
  for (; i + 16 <= length; i += 16) step(i);
  if (copy != nullptr && i < length) std::memcpy(copy + i, bytes + i, length - i);
  std::uint64_t a0 = a[0], b0 = b[0];
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    a0 += word;
    b0 += a0;
  }
  if (i < length) {
    // The last length - i bytes as the low-addressed part of a zeroed word.
    std::uint64_t word = 0;
    if (length >= 8) {
      // Without a copy of variable length: the word ending with them, shifted.
      std::memcpy(&word, bytes + length - 8, 8);
      const unsigned drop = 8 * static_cast<unsigned>(8 - (length - i));
      if constexpr (std::endian::native == std::endian::little) {
        word >>= drop;
      } else {
        word <<= drop;
      }
    } else {
      std::memcpy(&word, bytes + i, length - i);
    }
    a0 += word;
    b0 += a0;
  }
  std::uint64_t h = Mix(Mix(Mix(seed, index), offset), length);
  return Mix(Mix(Mix(Mix(h, a0), b0), a[1]), b[1]);
}

std::uint64_t Checksum(std::uint64_t serial, std::uint64_t index, std::uint64_t offset,
                       const std::uint8_t* bytes, std::size_t length) {
  return SeededChecksum(SerialSeed(serial), index, offset, bytes, length);
}

std::uint64_t Load(const std::uint8_t* at) {
  std::uint64_t value;
  std::memcpy(&value, at, 8);
  return value;
}

void Store(std::uint8_t* at, std::uint64_t value) {
  std::memcpy(at, &value, 8);
}

// The region an entry's header names.
struct EntryRegion {
  std::uint64_t offset;
  std::uint32_t length;
};

EntryRegion RegionOf(const std::uint8_t* entry) {
  EntryRegion region{Load(entry), 0};
  std::memcpy(&region.length, entry + 8, 4);
  return region;
}

// The offsets, oldest first, of the first `count` entries of the journal
// bytes [journal, journal + size) whose checksum holds; every other counted
// entry, those that do not fit in the bytes included, adds to `damaged`.
std::vector<std::uint64_t> SoundEntries(const std::uint8_t* journal, std::uint64_t size,
                                        std::uint64_t count, std::uint64_t serial,
                                        std::size_t& damaged) {
  std::vector<std::uint64_t> good;
  std::uint64_t at = kHeaderSize;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at + kEntryHeaderSize > size) {
      damaged += count - i;
      break;
    }
    const EntryRegion region = RegionOf(journal + at);
    if (region.length > size - at - kEntryHeaderSize) {
      damaged += count - i;
      break;
    }
    if (Load(journal + at + 16) ==
        Checksum(serial, i, region.offset, journal + at + kEntryHeaderSize, region.length)) {
      good.push_back(at);
    } else {
      ++damaged;
    }
    at += kEntryHeaderSize + Pad8(region.length);
  }
  return good;
}

// Hands `restore` (offset, bytes, length) the old bytes of the entries at
// `good`, newest first, each cut to the file's starting length `oldLength`
// (the rollback's cut removes the rest); stops at the first non-zero answer
// and returns it. `restored` counts the entries handed over and accepted.
template <typename Restore>
int RestoreNewestFirst(const std::uint8_t* journal, const std::vector<std::uint64_t>& good,
                       std::uint64_t oldLength, std::size_t& restored, Restore restore) {
  for (auto it = good.rbegin(); it != good.rend(); ++it) {
    const EntryRegion region = RegionOf(journal + *it);
    if (region.offset >= oldLength) continue;
    const std::uint64_t size = std::min<std::uint64_t>(region.length, oldLength - region.offset);
    if (const int error = restore(region.offset, journal + *it + kEntryHeaderSize, size);
        error != 0) {
      return error;
    }
    ++restored;
  }
  return 0;
}

}  // namespace

int Journal::Open(const std::string& mainPath) {
  Close(false);
  struct stat mainStat;
  const mode_t mode =
      stat(mainPath.c_str(), &mainStat) == 0 ? SideMode(mainStat.st_mode) : mode_t{0666};
  path_ = SidePath(mainPath, kJournalSuffix);
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  struct stat st;
  for (;;) {
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    if (fd_ < 0) {
      const int error = errno;
      path_.clear();
      return error;
    }
    // Held while open: a closing handle removes the journal only when it can
    // lock it exclusively, that is when no other handle has it open.
    while (fcntl(fd_, F_OFD_SETLKW, &lock) != 0) {
      if (errno != EINTR) {
        const int error = errno;
        Close(false);
        return error;
      }
    }
    struct stat named;
    if (fstat(fd_, &st) != 0) {
      const int error = errno;
      Close(false);
      return error;
    }
    // A closing handle removed this journal before the lock was had: open
    // the one the name now gives.
    if (stat(path_.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
        named.st_ino == st.st_ino) {
      break;
    }
    close(fd_);
    fd_ = -1;
  }
  int rc = 0;
  if (static_cast<std::uint64_t>(st.st_size) < kInitialSize && kInitialSize > FileSizeLimit()) {
    rc = EFBIG;
  } else if (static_cast<std::uint64_t>(st.st_size) < kInitialSize) {
    rc = posix_fallocate(fd_, 0, static_cast<off_t>(kInitialSize));
  }
  if (rc == 0) {
    rc = Map(std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), kInitialSize));
  }
  if (rc == 0) {
    const std::uint64_t magic = Load(base_ + kMagicAt);
    std::uint32_t version;
    std::memcpy(&version, base_ + kVersionAt, 4);
    if (magic == 0) {
      // New: all zeros, so the count is already 0.
      std::memcpy(base_ + kVersionAt, &kVersion, 4);
      Store(base_ + kMagicAt, kMagic);
    } else if (magic != kMagic || version != kVersion) {
      rc = EPROTO;
    }
  }
  if (rc != 0) {
    Close(false);
    return rc;
  }
  savedCount_ = 0;
  return 0;
}

int Journal::Map(std::uint64_t size) {
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (base == MAP_FAILED) return errno;
  if (base_ != nullptr) munmap(base_, mapped_);
  base_ = static_cast<std::uint8_t*>(base);
  mapped_ = size;
  return 0;
}

int Journal::Reserve(std::uint64_t end) {
  if (end <= mapped_) return 0;
  struct stat st;
  if (fstat(fd_, &st) != 0) return errno;
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size < end) {
    // Disk blocks first, so a store into the mapping never meets a full disk.
    const std::uint64_t limit = FileSizeLimit();
    if (end > limit) return EFBIG;
    size = std::min(std::max(end, mapped_ * 2), limit);
    const int rc = posix_fallocate(fd_, 0, static_cast<off_t>(size));
    if (rc != 0) return rc;
  }
  return Map(size);
}

std::uint64_t Journal::Count() const {
  return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(base_ + kCountAt))
      .load(std::memory_order_acquire);
}

int Journal::SaveBefore(std::uint64_t offset, const std::uint8_t* old, std::size_t length) {
  if (base_ == nullptr) return EBADF;
  if (offset >= mainLength_) return 0;
  const std::uint64_t size = std::min<std::uint64_t>(length, mainLength_ - offset);
  if (size == 0) return 0;
  // A call saves a few regions (a header, a few blocks, a record): a scan
  // finds one sooner than a hash would. Offsets are unique in the list.
  Saved* same = nullptr;
  for (std::size_t i = 0; i < savedCount_; ++i) {
    if (saved_[i].offset == offset) {
      same = &saved_[i];
      break;
    }
  }
  if (same != nullptr && same->length >= size) return 0;
  if (size > UINT32_MAX) return EFBIG;
  const std::uint64_t entrySize = kEntryHeaderSize + Pad8(size);
  if (end_ + entrySize > mapped_) {
    if (const int rc = Reserve(end_ + entrySize); rc != 0) return rc;
  }

  if (count_ == 0) {
    // Not counted yet, so a kill here leaves nothing to roll back.
    serial_ = Load(base_ + kSerialAt) + 1;
    JournalStep();
    Store(base_ + kOldLengthAt, mainLength_);
    Store(base_ + kSerialAt, serial_);
    JournalStep();
    seed_ = SerialSeed(serial_);
  }
  std::uint8_t* entry = base_ + end_;
  const std::uint32_t length32 = static_cast<std::uint32_t>(size);
  const std::uint32_t index = static_cast<std::uint32_t>(count_);
  Store(entry, offset);
  std::memcpy(entry + 8, &length32, 4);
  std::memcpy(entry + 12, &index, 4);
  if (journalStepHook == nullptr) [[likely]] {
    Store(entry + 16, SeededChecksum(seed_, index, offset, old, size, entry + kEntryHeaderSize));
  } else {
    // In halves, so a test can kill the process with the entry half written.
    Store(entry + 16, SeededChecksum(seed_, index, offset, old, size));
    const std::size_t half = size / 2;
    std::memcpy(entry + kEntryHeaderSize, old, half);
    JournalStep();
    std::memcpy(entry + kEntryHeaderSize + half, old + half, size - half);
  }
  // The entry is complete before the count includes it (the invariant).
  StoreCount(count_ + 1);
  ++count_;
  end_ += entrySize;
  if (same != nullptr) {
    same->length = size;  // longer than saved before
  } else if (savedCount_ < kSavedRoom) {
    saved_[savedCount_++] = Saved{offset, size};
  }
  return 0;
}

RollbackResult Journal::Rollback(RollbackTarget& target) {
  RollbackResult result;
  if (!pending()) return result;
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    result.error = errno;
    return result;
  }
  // Another handle may have grown the journal past this mapping.
  if (static_cast<std::uint64_t>(st.st_size) > mapped_) {
    result.error = Map(static_cast<std::uint64_t>(st.st_size));
    if (result.error != 0) return result;
  }
  const std::uint64_t count = Count();
  const std::uint64_t oldLength = Load(base_ + kOldLengthAt);
  const std::uint64_t serial = Load(base_ + kSerialAt);

  // Every counted entry, checked; damaged ones are skipped.
  const std::vector<std::uint64_t> good =
      SoundEntries(base_, mapped_, count, serial, result.damaged);
  result.error = RestoreNewestFirst(
      base_, good, oldLength, result.restored,
      [&target](std::uint64_t offset, const std::uint8_t* bytes, std::uint64_t size) {
        JournalStep();
        const int error = target.Write(offset, bytes, size);
        JournalStep();
        return error;
      });
  if (result.error != 0) return result;
  // A damaged journal's starting length is not trusted: cutting the file
  // to a wrong one would lose what it holds.
  if (result.damaged == 0) {
    JournalStep();
    result.error = target.SetLength(oldLength);
    JournalStep();
    if (result.error != 0) return result;
  }
  StoreCount(0);
  count_ = 0;
  end_ = kHeaderSize;
  result.rolledBack = true;
  return result;
}

int Journal::Sync() {
  if (base_ == nullptr) return EBADF;
  return msync(base_, mapped_, MS_SYNC) == 0 ? 0 : errno;
}

void Journal::Close(bool removeIfUnused) {
  if (fd_ >= 0 && removeIfUnused && base_ != nullptr && Count() == 0) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd_, F_OFD_SETLK, &lock) == 0) unlink(path_.c_str());
  }
  if (base_ != nullptr) munmap(base_, mapped_);
  base_ = nullptr;
  mapped_ = 0;
  if (fd_ >= 0) close(fd_);  // drops the lock
  fd_ = -1;
  path_.clear();
  count_ = 0;
  end_ = kHeaderSize;
}

// Far more than any call saves (a dozen blocks, a header, a record), so a
// journal beyond it is not one a call left: it is refused, not read into
// memory.
constexpr std::uint64_t kInspectLimit = 64 * 1024 * 1024;

int InspectJournal(const std::string& mainPath, PendingRollback& out) {
  out = PendingRollback();
  const int fd = open(SidePath(mainPath, kJournalSuffix).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  out.exists = true;
  struct stat st;
  int rc = fstat(fd, &st) == 0 ? 0 : errno;
  if (rc == 0 && static_cast<std::uint64_t>(st.st_size) > kInspectLimit) rc = EFBIG;
  std::vector<std::uint8_t> bytes;
  if (rc == 0) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // Each pass reads more or stops: bounded by the file's length.
    while (got < bytes.size()) {
      const ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
  }
  close(fd);
  if (rc != 0) return rc;
  if (bytes.size() < kHeaderSize) return bytes.empty() ? 0 : EPROTO;
  std::uint32_t version;
  std::memcpy(&version, bytes.data() + kVersionAt, 4);
  const std::uint64_t magic = Load(bytes.data() + kMagicAt);
  if (magic == 0) return 0;  // created, never written
  if (magic != kMagic || version != kVersion) return EPROTO;
  const std::uint64_t count = Load(bytes.data() + kCountAt);
  if (count == 0) return 0;
  out.pending = true;
  const std::uint64_t oldLength = Load(bytes.data() + kOldLengthAt);
  const std::uint64_t serial = Load(bytes.data() + kSerialAt);
  // The same walk as Rollback's, over the bytes read.
  const std::vector<std::uint64_t> good =
      SoundEntries(bytes.data(), bytes.size(), count, serial, out.damaged);
  std::size_t restored = 0;
  RestoreNewestFirst(bytes.data(), good, oldLength, restored,
                     [&out](std::uint64_t offset, const std::uint8_t* from, std::uint64_t n) {
                       out.writes.emplace_back(offset, std::vector<std::uint8_t>(from, from + n));
                       return 0;
                     });
  out.cut = out.damaged == 0;
  out.length = oldLength;
  return 0;
}

}  // namespace keybox::internal
