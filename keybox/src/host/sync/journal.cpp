// SPDX-License-Identifier: MIT
#include "journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "commit_record.h"
#include "lock_file.h"
#include "side_path.h"
#include "size_limit.h"

namespace keybox::internal {

#if KEYBOX_TEST_SEAMS
JournalStepHook journalStepHook = nullptr;
SyncHook syncHook = nullptr;
#endif

namespace {

// Header (docs/journal-and-locks.md has the table).
constexpr std::uint64_t kMagic = 0x314c4e524a58424bULL;  // "KBXJRNL1"
// 2: the header names the main file (device, inode, birth). 1 named none.
constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kUnboundVersion = 1;
constexpr std::size_t kMagicAt = 0;
constexpr std::size_t kVersionAt = 8;
constexpr std::size_t kCountAt = 16;
constexpr std::size_t kOldLengthAt = 24;
constexpr std::size_t kSerialAt = 32;
constexpr std::size_t kDeviceAt = 40;
constexpr std::size_t kInodeAt = 48;
constexpr std::size_t kBirthAt = 56;
static_assert(kCountAt == Journal::kCountOffset);
constexpr std::uint64_t kHeaderSize = Journal::kFirstEntry;

// Entry: offset u64, length u32, index u32, checksum u64, then the bytes
// padded to 8 so every entry header is aligned.
constexpr std::uint64_t kEntryHeaderSize = 24;

// A link entry (Journal::SaveLink) has this offset, which no region can
// have (main files end below 2^32); its bytes are the record's id (u64),
// the length of its name (u32), zero (u32) and the name: the record's file
// name where it lies in the main file's directory (so the pair may be
// moved together), else its whole path.
constexpr std::uint64_t kLinkOffset = ~std::uint64_t{0};
constexpr std::uint64_t kLinkFixedBytes = 16;
constexpr std::uint64_t kRecordNameLimit = 4096;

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
// `end` is where the walk stopped: the end of the last entry that fit.
std::vector<std::uint64_t> SoundEntries(const std::uint8_t* journal, std::uint64_t size,
                                        std::uint64_t count, std::uint64_t serial,
                                        std::size_t& damaged, std::uint64_t& end) {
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
  end = std::min(at, size);
  return good;
}

// A pending journal's header and sound entries, judged against the main
// file `file`: whether they may be applied.
struct JudgedJournal {
  JournalVerdict verdict = JournalVerdict::kApply;
  std::uint64_t oldLength = 0;
  std::vector<std::uint64_t> good;  // the sound entries, a link left out
  std::size_t damaged = 0;
  std::uint64_t end = kHeaderSize;  // the part worth keeping when set aside
  // The first entry is a sound link to the record `recordName` of `linkId`.
  bool linked = false;
  std::uint64_t linkId = 0;
  std::string recordName;
};

bool IsRecordName(const std::string& name) {
  constexpr std::size_t kInfix = sizeof kCommitRecordInfix - 1;
  constexpr std::size_t kDigits = 16;
  const std::size_t slash = name.find_last_of('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (name.size() < base + 1 + kInfix + kDigits) return false;
  const std::size_t infix = name.size() - kDigits - kInfix;
  if (name.compare(infix, kInfix, kCommitRecordInfix) != 0) return false;
  return std::all_of(name.end() - kDigits, name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

JudgedJournal Judge(const std::uint8_t* journal, std::uint64_t size, const FileIdentity& file) {
  JudgedJournal out;
  std::uint32_t version;
  std::memcpy(&version, journal + kVersionAt, 4);
  const std::uint64_t count = Load(journal + kCountAt);
  out.oldLength = Load(journal + kOldLengthAt);
  // No more entries than fit in the bytes: the walk is bounded by the size.
  if (count > (size - kHeaderSize) / kEntryHeaderSize || out.oldLength > kMainLengthLimit) {
    out.verdict = JournalVerdict::kLying;
    out.end = std::min<std::uint64_t>(size, 64 * 1024);
    return out;
  }
  out.good = SoundEntries(journal, size, count, Load(journal + kSerialAt), out.damaged, out.end);
  if (version == kUnboundVersion) {
    out.verdict = JournalVerdict::kOlderLayout;
    return out;
  }
  // The birth time tells a recreated file from the one the journal names;
  // where it is kept, a device renumbered at a reboot does not matter.
  const std::uint64_t birth = Load(journal + kBirthAt);
  if (Load(journal + kInodeAt) != file.inode || birth != file.birth ||
      (birth == 0 && Load(journal + kDeviceAt) != file.device)) {
    out.verdict = JournalVerdict::kForeign;
    return out;
  }
  // Only the first entry may be a link; its name must fit in it.
  if (!out.good.empty() && out.good.front() == kHeaderSize &&
      RegionOf(journal + kHeaderSize).offset == kLinkOffset) {
    const EntryRegion link = RegionOf(journal + kHeaderSize);
    const std::uint8_t* bytes = journal + kHeaderSize + kEntryHeaderSize;
    std::uint32_t nameLength = 0;
    if (link.length >= kLinkFixedBytes) std::memcpy(&nameLength, bytes + 8, 4);
    if (link.length < kLinkFixedBytes || nameLength == 0 || nameLength > kRecordNameLimit ||
        nameLength > link.length - kLinkFixedBytes) {
      out.verdict = JournalVerdict::kLying;
      return out;
    }
    out.recordName.assign(reinterpret_cast<const char*>(bytes + kLinkFixedBytes), nameLength);
    // Only a record's name is ever read or removed: ...-txn-<16 hex digits>.
    if (!IsRecordName(out.recordName)) {
      out.verdict = JournalVerdict::kLying;
      return out;
    }
    out.linked = true;
    out.linkId = Load(bytes);
    out.good.erase(out.good.begin());
  }
  // A call saves only bytes inside the length it began with.
  for (const std::uint64_t at : out.good) {
    const EntryRegion region = RegionOf(journal + at);
    if (region.offset >= out.oldLength || region.length > out.oldLength - region.offset) {
      out.verdict = JournalVerdict::kLying;
      return out;
    }
  }
  return out;
}

// Hands `restore` (offset, bytes, length) the old bytes of the entries at
// `good`, newest first, each cut to `limit`: the file's starting length
// (the rollback's cut removes the rest) or its true end where that is
// shorter (`clipped` counts the entries that cut cost bytes); stops at the
// first non-zero answer and returns it. `restored` counts the entries
// handed over and accepted.
template <typename Restore>
int RestoreNewestFirst(const std::uint8_t* journal, const std::vector<std::uint64_t>& good,
                       std::uint64_t oldLength, std::uint64_t trueLength, std::size_t& restored,
                       std::size_t& clipped, Restore restore) {
  const std::uint64_t limit = std::min(oldLength, trueLength);
  for (auto it = good.rbegin(); it != good.rend(); ++it) {
    const EntryRegion region = RegionOf(journal + *it);
    const std::uint64_t end = std::min<std::uint64_t>(region.offset + region.length, oldLength);
    if (end > limit) ++clipped;
    if (region.offset >= limit) continue;
    const std::uint64_t size = std::min(end, limit) - region.offset;
    if (const int error = restore(region.offset, journal + *it + kEntryHeaderSize, size);
        error != 0) {
      return error;
    }
    ++restored;
  }
  return 0;
}

// Writes `bytes` to a new file at `path` (never one that exists), holes for
// its zero pages: a copy of a set-aside journal. 0 or the errno.
int WriteNewFile(const std::string& path, const std::uint8_t* bytes, std::uint64_t size,
                 mode_t mode) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int error = 0;
  constexpr std::uint64_t kPage = 4096;
  for (std::uint64_t at = 0; at < size && error == 0; at += kPage) {
    const std::uint64_t n = std::min(kPage, size - at);
    if (std::all_of(bytes + at, bytes + at + n, [](std::uint8_t b) { return b == 0; })) continue;
    std::uint64_t done = 0;
    while (done < n) {
      const ssize_t w = pwrite(fd, bytes + at + done, n - done, static_cast<off_t>(at + done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error = w < 0 ? errno : EIO;
        break;
      }
      done += static_cast<std::uint64_t>(w);
    }
  }
  if (error == 0 && ftruncate(fd, static_cast<off_t>(size)) != 0) error = errno;
  close(fd);
  if (error != 0) unlink(path.c_str());
  return error;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What a link's record says of the transaction of the journal of the main
// file `file` (host path `mainPath`, resolved).
struct LinkDecision {
  std::string path;  // the record's host path
  bool committed = false;
  int error = 0;  // the record is there but cannot be read or is refused
  CommitRecordContent content;
};

LinkDecision DecideLink(const JudgedJournal& judged, const std::string& mainPath,
                        const FileIdentity& file) {
  LinkDecision d;
  if (judged.recordName.find('/') != std::string::npos) {
    d.path = judged.recordName;
  } else {
    const std::string dir = DirectoryOf(mainPath);
    d.path = dir + (dir.back() == '/' ? "" : "/") + judged.recordName;
  }
  const int error = ReadCommitRecord(d.path, d.content);
  if (error == ENOENT) {
    d.committed = true;  // removed: the commit point was passed
  } else if (error != 0) {
    d.error = error;
  } else if (d.content.id != judged.linkId) {
    d.committed = true;  // the name holds another transaction's record
  } else if (!d.content.Lists(file)) {
    d.error = EPROTO;  // not the record this file's transaction wrote
  }
  return d;
}

}  // namespace

int IdentifyFile(int fd, FileIdentity& identity, std::uint64_t& length) {
  identity = FileIdentity{};
  length = 0;
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_SIZE | STATX_BTIME, &sx) != 0) return errno;
  identity.device = (std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
  identity.inode = sx.stx_ino;
  if (sx.stx_mask & STATX_BTIME) {
    identity.birth =
        static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
  }
  length = sx.stx_size;
  return 0;
}

int Journal::Open(const std::string& mainPath, int mainFd, bool forReading) {
  Close(false);
  if (mainFd >= 0) {
    mainFd_ = mainFd;
  } else {
    mainFd_ = open(mainPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (mainFd_ < 0) return errno;
    ownsMainFd_ = true;
  }
  struct stat mainStat;
  std::uint64_t mainLength = 0;
  int rc = fstat(mainFd_, &mainStat) == 0 ? 0 : errno;
  if (rc == 0) rc = IdentifyFile(mainFd_, identity_, mainLength);
  if (rc != 0) {
    Close(false);
    return rc;
  }
  path_ = SidePath(mainPath, kJournalSuffix);
  struct stat st;
  const auto wait = LockWait();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (bool again = false;; again = true) {
    // Removed and created again by other handles, over and over. The first
    // try is made whatever the bound, so a bound of 0 still opens.
    if (again && std::chrono::steady_clock::now() >= deadline) rc = EAGAIN;
    SideFile side;
    if (rc == 0) rc = OpenSideFile(path_, mainStat, !forReading, side);
    if (rc == 0 && !side.writable && !forReading) rc = EACCES;
    fd_ = side.fd;
    // Held while open: a closing handle removes the journal only when it can
    // lock it exclusively, that is when no other handle has it open. It
    // holds that only for an unlink, so waiting longer means it is held
    // against this open.
    if (rc == 0) rc = BoundedFileLock(fd_, F_RDLCK, 0, 0, wait);
    if (rc == 0 && fstat(fd_, &st) != 0) rc = errno;
    if (rc != 0) {
      Close(false);
      return rc;
    }
    // A closing handle removed this journal before the lock was had: open
    // the one the name now gives.
    struct stat named;
    if (lstat(path_.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
        named.st_ino == st.st_ino) {
      break;
    }
    close(fd_);
    fd_ = -1;
  }
  readOnly_ = forReading;
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (!readOnly_ && size < kInitialSize && kInitialSize > FileSizeLimit()) {
    rc = EFBIG;
  } else if (!readOnly_ && size < kInitialSize) {
    rc = posix_fallocate(fd_, 0, static_cast<off_t>(kInitialSize));
    size = kInitialSize;
  }
  if (rc == 0 && readOnly_ && size == 0) return 0;  // created, never written: nothing pending
  if (rc == 0 && size < kHeaderSize) rc = EPROTO;
  // Never more than the limit: a huge or sparse journal is not read past it.
  if (rc == 0) rc = Map(std::min(size, kJournalSizeLimit));
  if (rc == 0) {
    const std::uint64_t magic = Load(base_ + kMagicAt);
    std::uint32_t version;
    std::memcpy(&version, base_ + kVersionAt, 4);
    if (magic == 0 && !readOnly_) {
      // New: all zeros, so the count is already 0.
      std::memcpy(base_ + kVersionAt, &kVersion, 4);
      Store(base_ + kMagicAt, kMagic);
    } else if (magic == 0) {
      // Created, never written: nothing pending.
    } else if (magic != kMagic || (version != kVersion && version != kUnboundVersion)) {
      rc = EPROTO;
    } else if (version == kUnboundVersion && Count() == 0 && !readOnly_) {
      // The older layout with nothing pending: from now on it names its file.
      std::memcpy(base_ + kVersionAt, &kVersion, 4);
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
  void* base =
      mmap(nullptr, size, readOnly_ ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (base == MAP_FAILED) return errno;
  if (base_ != nullptr) munmap(base_, mapped_);
  base_ = static_cast<std::uint8_t*>(base);
  mapped_ = size;
  return 0;
}

int Journal::Reserve(std::uint64_t end) {
  if (end <= mapped_) return 0;
  if (end > kJournalSizeLimit) return EFBIG;
  struct stat st;
  if (fstat(fd_, &st) != 0) return errno;
  std::uint64_t size = std::min(static_cast<std::uint64_t>(st.st_size), kJournalSizeLimit);
  if (size < end) {
    // Disk blocks first, so a store into the mapping never meets a full disk.
    const std::uint64_t limit = FileSizeLimit();
    if (end > limit) return EFBIG;
    size = std::min({std::max(end, mapped_ * 2), kJournalSizeLimit, limit});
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

  if (count_ == 0) StartEntries();
  std::uint8_t* entry = base_ + end_;
  const std::uint32_t length32 = static_cast<std::uint32_t>(size);
  const std::uint32_t index = static_cast<std::uint32_t>(count_);
  Store(entry, offset);
  std::memcpy(entry + 8, &length32, 4);
  std::memcpy(entry + 12, &index, 4);
  if (!JournalStepping()) [[likely]] {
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

void Journal::StartEntries() {
  // Not counted yet, so a kill here leaves nothing to roll back.
  serial_ = Load(base_ + kSerialAt) + 1;
  JournalStep();
  Store(base_ + kOldLengthAt, mainLength_);
  Store(base_ + kSerialAt, serial_);
  // The file the entries belong to (other opens of the name may be of
  // another file: a replaced one still open).
  Store(base_ + kDeviceAt, identity_.device);
  Store(base_ + kInodeAt, identity_.inode);
  Store(base_ + kBirthAt, identity_.birth);
  JournalStep();
  seed_ = SerialSeed(serial_);
}

std::string Journal::MainPath() const {
  return path_.substr(0, path_.size() - (sizeof kJournalSuffix - 1));
}

int Journal::SaveLink(const CommitRecord& record) {
  if (base_ == nullptr || readOnly_) return EBADF;
  if (count_ != 0 || record.path.empty()) return EINVAL;
  std::string name = record.path;
  if (DirectoryOf(name) == DirectoryOf(MainPath())) name.erase(0, name.find_last_of('/') + 1);
  if (name.empty() || name.size() > kRecordNameLimit) return EINVAL;
  const std::uint64_t size = kLinkFixedBytes + name.size();
  const std::uint64_t entrySize = kEntryHeaderSize + Pad8(size);
  if (end_ + entrySize > mapped_) {
    if (const int rc = Reserve(end_ + entrySize); rc != 0) return rc;
  }
  std::vector<std::uint8_t> payload(size, 0);
  std::memcpy(payload.data(), &record.id, 8);
  const std::uint32_t nameLength = static_cast<std::uint32_t>(name.size());
  std::memcpy(payload.data() + 8, &nameLength, 4);
  std::memcpy(payload.data() + kLinkFixedBytes, name.data(), name.size());

  StartEntries();
  std::uint8_t* entry = base_ + end_;
  const std::uint32_t length32 = static_cast<std::uint32_t>(size);
  const std::uint32_t index = 0;
  Store(entry, kLinkOffset);
  std::memcpy(entry + 8, &length32, 4);
  std::memcpy(entry + 12, &index, 4);
  Store(entry + 16, SeededChecksum(seed_, index, kLinkOffset, payload.data(), size));
  // In halves, so a test can kill the process with the entry half written.
  const std::size_t half = JournalStepping() ? size / 2 : size;
  std::memcpy(entry + kEntryHeaderSize, payload.data(), half);
  JournalStep();
  std::memcpy(entry + kEntryHeaderSize + half, payload.data() + half, size - half);
  StoreCount(1);
  count_ = 1;
  end_ += entrySize;
  return 0;
}

RollbackResult Journal::Rollback(RollbackTarget& target) {
  RollbackResult result;
  if (!pending()) return result;
  if (readOnly_) {
    // This open cannot write the file back. A writer that keeps this reader
    // out of nothing (the fallback lock) may be mid-call: its call ends
    // within microseconds; a count that stays is a call left to roll back.
    const auto deadline = std::chrono::steady_clock::now() + LockWait();
    while (pending() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (pending()) result.error = EROFS;
    return result;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    result.error = errno;
    return result;
  }
  // Another handle may have grown the journal past this mapping.
  const std::uint64_t size = std::min(static_cast<std::uint64_t>(st.st_size), kJournalSizeLimit);
  if (size > mapped_) {
    result.error = Map(size);
    if (result.error != 0) return result;
  }
  FileIdentity file;
  std::uint64_t trueLength = 0;
  if ((result.error = IdentifyFile(mainFd_, file, trueLength)) != 0) return result;
  const JudgedJournal judged = Judge(base_, mapped_, file);
  if (judged.verdict != JournalVerdict::kApply) {
    // Kept for whoever wants to look at it, then emptied: never applied.
    if ((result.error = SetAside(judged.end, result.staleCopy)) != 0) return result;
    StoreCount(0);
    std::memcpy(base_ + kVersionAt, &kVersion, 4);  // from now on it names its file
    count_ = 0;
    end_ = kHeaderSize;
    result.verdict = judged.verdict;
    result.damaged = judged.damaged;
    return result;
  }
  result.damaged = judged.damaged;
  LinkDecision link;
  if (judged.linked) {
    link = DecideLink(judged, MainPath(), file);
    result.record = link.path;
    if ((result.error = link.error) != 0) return result;  // undecided: nothing changes
    if (link.committed) {
      // Its pages are the transaction's: only the count goes.
      StoreCount(0);
      count_ = 0;
      end_ = kHeaderSize;
      result.committed = true;
      result.rolledBack = true;
      return result;
    }
  }
  const std::uint64_t oldLength = judged.oldLength;
  result.error = RestoreNewestFirst(
      base_, judged.good, oldLength, trueLength, result.restored, result.clipped,
      [&target](std::uint64_t offset, const std::uint8_t* bytes, std::uint64_t size) {
        JournalStep();
        const int error = target.Write(offset, bytes, size);
        JournalStep();
        return error;
      });
  if (result.error != 0) return result;
  result.truncated = oldLength > trueLength || result.clipped > 0;
  // A damaged journal's starting length is not trusted: cutting the file
  // to a wrong one would lose what it holds. A file cut shorter than the
  // call's start is left as it is, never lengthened.
  if (result.damaged == 0 && !result.truncated) {
    JournalStep();
    result.error = target.SetLength(oldLength);
    JournalStep();
    if (result.error != 0) return result;
  }
  if (judged.linked) {
    // The record may go only once every member's old bytes and cleared
    // count are on stable storage: a member found pending after a power
    // loss with its record gone would be taken for committed.
    JournalStep();
    if (fsync(mainFd_) != 0) {
      result.error = errno;
      return result;
    }
    SyncStep(MainPath());
  }
  StoreCount(0);
  count_ = 0;
  end_ = kHeaderSize;
  result.rolledBack = true;
  // Each member clears its own journal before it looks at the others', so
  // the last one to finish always finds them all clear and removes the
  // record. A journal not synced keeps it: a record with no pending member
  // only takes room.
  if (judged.linked && Sync() == 0 && CommitRecordRetired(link.content, file)) {
    JournalStep();
    if (unlink(link.path.c_str()) == 0) static_cast<void>(SyncDirectoryOf(link.path));
    JournalStep();
  }
  return result;
}

int Journal::SetAside(std::uint64_t end, std::string& copy) {
  struct stat st;
  if (fstat(fd_, &st) != 0) return errno;
  end = std::min(end, mapped_);
  for (int n = 1; n <= 999; ++n) {
    char number[8];
    std::snprintf(number, sizeof number, "%d", n);
    copy = path_ + kStaleSuffix + number;
    const int error = WriteNewFile(copy, base_, end, st.st_mode & 0666);
    if (error != EEXIST) {
      if (error != 0) copy.clear();
      return error;
    }
  }
  copy.clear();
  return EEXIST;
}

// One fsync: the journal's mapped stores are its page cache, which fsync
// writes (MapSync, host_file_map.cpp), with its length and blocks.
int Journal::Sync() {
  if (base_ == nullptr) return EBADF;
  if (fsync(fd_) != 0) return errno;
  SyncStep(path_);
  return 0;
}

void Journal::Close(bool removeIfUnused) {
  if (fd_ >= 0 && removeIfUnused && !readOnly_ && base_ != nullptr && Count() == 0) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    struct stat st, named;
    // Only the journal itself, not something that took its name since.
    if (fcntl(fd_, F_OFD_SETLK, &lock) == 0 && fstat(fd_, &st) == 0 &&
        lstat(path_.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
        named.st_ino == st.st_ino) {
      unlink(path_.c_str());
    }
  }
  if (base_ != nullptr) munmap(base_, mapped_);
  base_ = nullptr;
  mapped_ = 0;
  if (fd_ >= 0) close(fd_);  // drops the lock
  fd_ = -1;
  if (ownsMainFd_ && mainFd_ >= 0) close(mainFd_);
  mainFd_ = -1;
  ownsMainFd_ = false;
  readOnly_ = false;
  identity_ = FileIdentity{};
  path_.clear();
  count_ = 0;
  end_ = kHeaderSize;
}

bool JournalOptional(int error, bool forReading) {
  if (!SideFileNotWritable(error)) return false;
  if (forReading) return true;
  const char* asked = std::getenv(kNoJournalVariable);
  return asked != nullptr && std::strcmp(asked, "1") == 0;
}

int InspectJournal(const std::string& mainPath, PendingRollback& out) {
  out = PendingRollback();
  // The main file as it is: the journal is judged against it.
  FileIdentity file;
  std::uint64_t trueLength = 0;
  const int mainFd = open(mainPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (mainFd >= 0) {
    struct stat mainStat;
    if (fstat(mainFd, &mainStat) != 0 || !S_ISREG(mainStat.st_mode) ||
        IdentifyFile(mainFd, file, trueLength) != 0) {
      file = FileIdentity{};
    }
    close(mainFd);
  }
  const int fd = open(SidePath(mainPath, kJournalSuffix).c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  out.exists = true;
  struct stat st;
  int rc = fstat(fd, &st) == 0 ? 0 : errno;
  if (rc == 0 && S_ISDIR(st.st_mode)) rc = EISDIR;
  if (rc == 0 && !S_ISREG(st.st_mode)) rc = EINVAL;
  if (rc == 0 && st.st_nlink > 1) rc = EMLINK;
  std::vector<std::uint8_t> bytes;
  if (rc == 0) {
    // As much as the library would map of it, no more.
    bytes.resize(static_cast<std::size_t>(
        std::min(static_cast<std::uint64_t>(st.st_size), kJournalSizeLimit)));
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
  if (magic != kMagic || (version != kVersion && version != kUnboundVersion)) return EPROTO;
  const std::uint64_t count = Load(bytes.data() + kCountAt);
  if (count == 0) return 0;
  out.pending = true;
  // The same judgement and walk as Rollback's, over the bytes read.
  const JudgedJournal judged = Judge(bytes.data(), bytes.size(), file);
  out.verdict = judged.verdict;
  out.damaged = judged.damaged;
  out.length = judged.oldLength;
  if (judged.verdict != JournalVerdict::kApply) return 0;
  if (judged.linked) {
    const LinkDecision link = DecideLink(judged, SidePath(mainPath, ""), file);
    out.linked = true;
    out.linkId = judged.linkId;
    out.record = link.path;
    out.committed = link.committed;
    out.recordError = link.error;
    if (link.committed || link.error != 0) return 0;  // nothing is written back
  }
  std::size_t restored = 0;
  RestoreNewestFirst(bytes.data(), judged.good, judged.oldLength, trueLength, restored, out.clipped,
                     [&out](std::uint64_t offset, const std::uint8_t* from, std::uint64_t n) {
                       out.writes.emplace_back(offset, std::vector<std::uint8_t>(from, from + n));
                       return 0;
                     });
  out.cut = out.damaged == 0 && out.clipped == 0 && judged.oldLength <= trueLength;
  return 0;
}

std::vector<std::string> StaleJournals(const std::string& mainPath) {
  std::vector<std::string> found;
  const std::string journal = SidePath(mainPath, kJournalSuffix);
  const std::size_t slash = journal.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : journal.substr(0, slash + 1);
  const std::string prefix =
      (slash == std::string::npos ? journal : journal.substr(slash + 1)) + kStaleSuffix;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return found;
  while (const dirent* item = readdir(listing)) {
    if (std::strncmp(item->d_name, prefix.c_str(), prefix.size()) == 0) {
      found.push_back((slash == std::string::npos ? "" : dir) + item->d_name);
    }
  }
  closedir(listing);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace keybox::internal
