// SPDX-License-Identifier: MIT
// The journal as a call sees it: a process killed at any store of a call,
// its journal entries and its main-file changes included, leaves files that
// the rollback brings back to exactly the bytes before the call, or the
// committed bytes; a rollback killed midway is rolled back again to the
// same bytes; damaged entries are skipped and counted; regions are saved
// once per call; the journal grows and is removed at a clean last close.
#include "journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace keybox::internal {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kBlock = 512;
constexpr std::size_t kStartLength = 8 * kBlock;

// One change of a call: `length` bytes of `fill` at `offset`.
struct Change {
  std::uint64_t offset;
  std::size_t length;
  std::uint8_t fill;
};

// Blocks, a header, a region across two blocks, a block changed twice, and
// growth past the starting length.
const std::vector<Change> kCall = {
    {kBlock, kBlock, 0xA1},     {3 * kBlock, kBlock, 0xA2}, {0, 32, 0xA3},
    {1000, 600, 0xA4},          {kBlock, kBlock, 0xA5},     {kStartLength, kBlock, 0xA6},
    {7 * kBlock, kBlock, 0xA7},
};

Bytes Before() {
  Bytes bytes(kStartLength);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

Bytes After() {
  Bytes bytes = Before();
  for (const Change& change : kCall) {
    if (bytes.size() < change.offset + change.length) bytes.resize(change.offset + change.length);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(change.offset), change.length,
                change.fill);
  }
  return bytes;
}

Bytes ReadAll(const std::string& path) {
  Bytes bytes(static_cast<std::size_t>(std::filesystem::file_size(path)));
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0 || pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    bytes.clear();
  }
  if (fd >= 0) close(fd);
  return bytes;
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// Writes back through pwrite and ftruncate, as an opener without a mapping.
class FileTarget : public RollbackTarget {
 public:
  explicit FileTarget(const std::string& path) : fd_(open(path.c_str(), O_RDWR)) {}
  ~FileTarget() override { close(fd_); }
  int Write(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) override {
    return pwrite(fd_, bytes, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length)
               ? 0
               : EIO;
  }
  int SetLength(std::uint64_t length) override {
    return ftruncate(fd_, static_cast<off_t>(length)) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// The step at which the hook kills the process; 0 never.
long killAtStep = 0;
long stepsTaken = 0;
void KillAtStep() {
  if (++stepsTaken == killAtStep) raise(SIGKILL);
}

// Runs kCall on the mapped main file through a journal, as an engine call
// would, and exits, with or without its commit; the hook may kill it at any
// step first.
[[noreturn]] void RunCall(const std::string& main, long killAt, bool commit = true) {
  killAtStep = killAt;
  stepsTaken = 0;
  journalStepHook = KillAtStep;
  Journal journal;
  const int fd = open(main.c_str(), O_RDWR);
  if (fd < 0 || journal.Open(main) != 0 || !journal.Begin(kStartLength)) _exit(1);
  // Room for the growth, which ftruncate makes real before it is touched.
  const std::size_t mapped = kStartLength + kBlock;
  auto* base =
      static_cast<std::uint8_t*>(mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (base == MAP_FAILED) _exit(3);
  for (const Change& change : kCall) {
    if (journal.SaveBefore(change.offset, base + change.offset, change.length) != 0) _exit(4);
    if (change.offset + change.length > kStartLength) {
      JournalStep();
      if (ftruncate(fd, static_cast<off_t>(change.offset + change.length)) != 0) _exit(2);
    }
    // The region's change, in two halves so that a kill can tear it.
    JournalStep();
    std::memset(base + change.offset, change.fill, change.length / 2);
    JournalStep();
    std::memset(base + change.offset + change.length / 2, change.fill,
                change.length - change.length / 2);
    JournalStep();
  }
  if (commit) journal.Commit();
  _exit(0);
}

// Rolls back what a killed call left, in a child the hook may kill too.
[[noreturn]] void RunRollback(const std::string& main, long killAt) {
  killAtStep = killAt;
  stepsTaken = 0;
  journalStepHook = KillAtStep;
  Journal journal;
  if (journal.Open(main) != 0) _exit(1);
  FileTarget target(main);
  _exit(journal.Rollback(target).error == 0 ? 0 : 2);
}

template <typename Body>
bool KilledInChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) body();
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return false;
  }
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  return true;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/keybox-journal-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    main_ = dir_ + "/SHOP.IND";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Rolls back in this process; answers the main file's bytes after it.
  Bytes Recover() {
    Journal journal;
    EXPECT_EQ(journal.Open(main_), 0);
    FileTarget target(main_);
    const RollbackResult result = journal.Rollback(target);
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(result.damaged, 0u);
    EXPECT_FALSE(journal.pending());
    return ReadAll(main_);
  }

  // Fills the header of a hand-made journal of the main file as it is now:
  // the layout's magic and version, `count` entries of serial 0 of a call
  // that began at `oldLength`, and the file's identity.
  void WriteHeader(Bytes& journal, std::uint64_t count, std::uint64_t oldLength,
                   std::uint32_t version = 2) {
    const int fd = open(main_.c_str(), O_RDONLY);
    FileIdentity identity;
    std::uint64_t length = 0;
    ASSERT_EQ(IdentifyFile(fd, identity, length), 0);
    close(fd);
    std::memset(journal.data(), 0, 64);
    const std::uint64_t magic = 0x314c4e524a58424bULL;
    std::memcpy(journal.data(), &magic, 8);
    std::memcpy(journal.data() + 8, &version, 4);
    std::memcpy(journal.data() + 16, &count, 8);
    std::memcpy(journal.data() + 24, &oldLength, 8);
    if (version >= 2) {
      std::memcpy(journal.data() + 40, &identity.device, 8);
      std::memcpy(journal.data() + 48, &identity.inode, 8);
      std::memcpy(journal.data() + 56, &identity.birth, 8);
    }
  }

  std::string dir_;
  std::string main_;
};

TEST_F(JournalTest, KillAtEveryStepLeavesBeforeOrAfter) {
  const Bytes before = Before();
  const Bytes after = After();
  bool sawBefore = false, sawAfter = false;
  long step = 1;
  for (;; ++step) {
    WriteAll(main_, before);
    std::filesystem::remove(main_ + kJournalSuffix);
    const bool killed = KilledInChild([&] { RunCall(main_, step); });
    const Bytes recovered = Recover();
    if (recovered == before) {
      sawBefore = true;
    } else {
      ASSERT_EQ(recovered, after) << "killed at step " << step;
      sawAfter = true;
    }
    if (!killed) break;
  }
  EXPECT_TRUE(sawBefore);
  EXPECT_TRUE(sawAfter);
  EXPECT_GT(step, static_cast<long>(kCall.size() * 4));
}

TEST_F(JournalTest, RollbackKilledAtEveryStepRollsBackAgain) {
  const Bytes before = Before();
  // Every change made, no commit: the most to undo.
  for (long step = 1;; ++step) {
    WriteAll(main_, before);
    std::filesystem::remove(main_ + kJournalSuffix);
    ASSERT_FALSE(KilledInChild([&] { RunCall(main_, 0, false); }));
    const bool killed = KilledInChild([&] { RunRollback(main_, step); });
    ASSERT_EQ(Recover(), before) << "rollback killed at step " << step;
    if (!killed) break;
  }
}

TEST_F(JournalTest, DamagedEntryIsSkippedAndCounted) {
  // A power loss can write the count back without an entry it covers.
  WriteAll(main_, Before());
  {
    Journal journal;
    ASSERT_EQ(journal.Open(main_), 0);
    ASSERT_TRUE(journal.Begin(kStartLength));
    const Bytes zeros(kBlock, 0);
    ASSERT_EQ(journal.SaveBefore(0, zeros.data(), kBlock), 0);
    ASSERT_EQ(journal.SaveBefore(kBlock, zeros.data(), kBlock), 0);
  }
  const int fd = open((main_ + kJournalSuffix).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const std::uint8_t flipped = 0xFF;
  ASSERT_EQ(pwrite(fd, &flipped, 1, 64 + 24 + 100), 1);  // in the first entry's bytes
  close(fd);

  Journal journal;
  ASSERT_EQ(journal.Open(main_), 0);
  FileTarget target(main_);
  const RollbackResult result = journal.Rollback(target);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.restored, 1u);
  EXPECT_EQ(result.damaged, 1u);
  EXPECT_TRUE(result.rolledBack);
  Bytes expected = Before();
  std::fill_n(expected.begin() + kBlock, kBlock, 0);
  EXPECT_EQ(ReadAll(main_), expected);
}

// Journals of this file damaged in every field a rollback reads: the
// rollback stays inside the mapping and, finding damage, leaves the file's
// length alone (a count that cannot fit is a lying journal: set aside).
TEST_F(JournalTest, DamagedJournalNeverCrashesOrCutsTheFile) {
  std::uint64_t seed = 12345;
  const auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  for (int round = 0; round < 200; ++round) {
    WriteAll(main_, Before());
    Bytes journal(64 + next() % 40000);
    for (auto& byte : journal) byte = static_cast<std::uint8_t>(next());
    WriteHeader(journal, round % 4 == 3 ? ~std::uint64_t{0} : std::uint64_t{1 + next() % 100}, 0);
    WriteAll(main_ + kJournalSuffix, journal);

    Journal opened;
    ASSERT_EQ(opened.Open(main_), 0);
    FileTarget target(main_);
    const RollbackResult result = opened.Rollback(target);
    EXPECT_TRUE(result.damaged > 0 || result.verdict != JournalVerdict::kApply);
    EXPECT_EQ(std::filesystem::file_size(main_), kStartLength);
    EXPECT_FALSE(opened.pending());
    for (const std::string& stale : StaleJournals(main_)) std::filesystem::remove(stale);
  }
}

TEST_F(JournalTest, RegionIsSavedOncePerCall) {
  WriteAll(main_, Before());
  Journal journal;
  ASSERT_EQ(journal.Open(main_), 0);
  const Bytes old(kBlock, 1);
  // The regions the journal holds for the call in progress, as the next
  // open would roll them back.
  const auto regions = [&] {
    PendingRollback pending;
    EXPECT_EQ(InspectJournal(main_, pending), 0);
    return pending.writes.size();
  };
  ASSERT_TRUE(journal.Begin(kStartLength));
  ASSERT_EQ(journal.SaveBefore(kBlock, old.data(), kBlock), 0);
  EXPECT_EQ(regions(), 1u);
  ASSERT_EQ(journal.SaveBefore(kBlock, old.data(), kBlock), 0);
  ASSERT_EQ(journal.SaveBefore(kBlock, old.data(), 32), 0);
  EXPECT_EQ(regions(), 1u);
  journal.Commit();
  ASSERT_TRUE(journal.Begin(kStartLength));
  ASSERT_EQ(journal.SaveBefore(kBlock, old.data(), kBlock), 0);
  EXPECT_EQ(regions(), 1u);
  journal.Commit();
  EXPECT_FALSE(journal.pending());
}

// The entry checksum of the layout (docs/journal-and-locks.md), written out
// word by word: 16-byte steps put even words in lane 0 and odd ones in lane
// 1, a word or a zero-padded tail left after them goes to lane 0, and each
// lane keeps the sum and the sum of sums.
std::uint64_t LayoutChecksum(std::uint64_t serial, std::uint64_t index, std::uint64_t offset,
                             const std::uint8_t* bytes, std::size_t length) {
  const auto mix = [](std::uint64_t h, std::uint64_t word) {
    h ^= word;
    h *= 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 32);
  };
  const auto word = [&](std::size_t at) {
    std::uint64_t w = 0;
    std::memcpy(&w, bytes + at, std::min<std::size_t>(8, length - at));
    return w;
  };
  std::uint64_t a[2] = {0, 0};
  std::uint64_t b[2] = {0, 0};
  std::size_t i = 0;
  for (; i + 16 <= length; i += 16) {
    for (int lane = 0; lane < 2; ++lane) {
      a[lane] += word(i + 8 * lane);
      b[lane] += a[lane];
    }
  }
  for (; i < length; i += 8) {
    a[0] += word(i);
    b[0] += a[0];
  }
  std::uint64_t h = mix(mix(mix(mix(0x6b6579626f78ULL, serial), index), offset), length);
  return mix(mix(mix(mix(h, a[0]), b[0]), a[1]), b[1]);
}

// Entries of every length up to beyond a block carry the layout's checksum,
// and a journal written by hand with it, as an earlier program of this
// layout leaves it when killed, is rolled back with no entry damaged.
TEST_F(JournalTest, EntriesCarryTheLayoutsChecksum) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 40; ++n) lengths.push_back(n);
  for (std::size_t n = kBlock - 9; n <= kBlock + 9; ++n) lengths.push_back(n);
  const Bytes before = Before();
  WriteAll(main_, before);
  {
    Journal journal;
    ASSERT_EQ(journal.Open(main_), 0);
    ASSERT_TRUE(journal.Begin(kStartLength));
    // Distinct offsets, none saved twice; odd ones too, so no alignment helps.
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      ASSERT_EQ(journal.SaveBefore(k * 61 + 3, before.data() + k * 61 + 3, lengths[k]), 0);
    }
  }
  Bytes journalBytes = ReadAll(main_ + kJournalSuffix);
  std::uint64_t serial;
  std::memcpy(&serial, journalBytes.data() + 32, 8);
  std::size_t at = 64;
  for (std::size_t k = 0; k < lengths.size(); ++k) {
    SCOPED_TRACE(lengths[k]);
    std::uint64_t checksum;
    std::memcpy(&checksum, journalBytes.data() + at + 16, 8);
    EXPECT_EQ(checksum,
              LayoutChecksum(serial, k, k * 61 + 3, before.data() + k * 61 + 3, lengths[k]));
    at += 24 + (lengths[k] + 7) / 8 * 8;
  }

  // By hand: every entry rewritten with the same regions' bytes from `After`
  // as the old bytes, so the rollback's result shows each one was used.
  const Bytes after = After();
  at = 64;
  for (std::size_t k = 0; k < lengths.size(); ++k) {
    const std::uint64_t offset = k * 61 + 3;
    std::memcpy(journalBytes.data() + at + 24, after.data() + offset, lengths[k]);
    const std::uint64_t checksum =
        LayoutChecksum(serial, k, offset, after.data() + offset, lengths[k]);
    std::memcpy(journalBytes.data() + at + 16, &checksum, 8);
    at += 24 + (lengths[k] + 7) / 8 * 8;
  }
  WriteAll(main_ + kJournalSuffix, journalBytes);
  Bytes expected = before;
  // Newest first, so where regions overlap the first entry's bytes win.
  for (std::size_t k = lengths.size(); k-- > 0;) {
    const std::uint64_t offset = k * 61 + 3;
    std::copy_n(after.begin() + static_cast<std::ptrdiff_t>(offset), lengths[k],
                expected.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  EXPECT_EQ(Recover(), expected);
}

TEST_F(JournalTest, LargeCallGrowsTheJournal) {
  constexpr std::size_t kBlocks = 300;  // past the reserved room and the first saved set
  Bytes before(kBlocks * kBlock);
  for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<std::uint8_t>(i % 251);
  WriteAll(main_, before);
  {
    Journal journal;
    ASSERT_EQ(journal.Open(main_), 0);
    ASSERT_TRUE(journal.Begin(before.size()));
    const int fd = open(main_.c_str(), O_RDWR);
    const Bytes fill(kBlock, 0xEE);
    for (std::size_t b = 0; b < kBlocks; ++b) {
      ASSERT_EQ(journal.SaveBefore(b * kBlock, before.data() + b * kBlock, kBlock), 0);
      ASSERT_EQ(pwrite(fd, fill.data(), kBlock, static_cast<off_t>(b * kBlock)), 512);
    }
    close(fd);
    EXPECT_TRUE(journal.pending());
    EXPECT_GT(std::filesystem::file_size(main_ + kJournalSuffix), kBlocks * kBlock);
  }
  EXPECT_EQ(Recover(), before);
}

TEST_F(JournalTest, BeginIsRefusedWhilePending) {
  WriteAll(main_, Before());
  Journal journal;
  ASSERT_EQ(journal.Open(main_), 0);
  ASSERT_TRUE(journal.Begin(kStartLength));
  const Bytes old(kBlock, 0);
  ASSERT_EQ(journal.SaveBefore(0, old.data(), kBlock), 0);
  EXPECT_FALSE(journal.Begin(kStartLength));
  journal.Commit();
  EXPECT_TRUE(journal.Begin(kStartLength));
}

TEST_F(JournalTest, LastCleanCloseRemovesTheJournal) {
  WriteAll(main_, Before());
  const std::string side = main_ + kJournalSuffix;
  Journal first, second;
  ASSERT_EQ(first.Open(main_), 0);
  ASSERT_EQ(second.Open(main_), 0);
  first.Close(true);
  EXPECT_TRUE(std::filesystem::exists(side));  // the second still has it open
  ASSERT_TRUE(second.Begin(kStartLength));
  const Bytes old(kBlock, 0);
  ASSERT_EQ(second.SaveBefore(0, old.data(), kBlock), 0);
  second.Close(true);
  EXPECT_TRUE(std::filesystem::exists(side));  // entries to roll back stay
  ASSERT_EQ(first.Open(main_), 0);
  ASSERT_TRUE(first.pending());
  FileTarget target(main_);
  ASSERT_TRUE(first.Rollback(target).rolledBack);
  first.Close(true);
  EXPECT_FALSE(std::filesystem::exists(side));
}

TEST_F(JournalTest, UnwritableDirectoryIsAnError) {
  WriteAll(main_, Before());
  ASSERT_EQ(mkdir((main_ + kJournalSuffix).c_str(), 0755), 0);  // as root, chmod would not stop it
  Journal journal;
  EXPECT_NE(journal.Open(main_), 0);
  EXPECT_FALSE(journal.is_open());
  EXPECT_FALSE(journal.Begin(kStartLength));
}

}  // namespace
}  // namespace keybox::internal
