// SPDX-License-Identifier: MIT
// Commit records and the journals linked to them: a record is created as a
// side file is and read back only when it is sound; a pending linked
// journal is rolled back while its record is there and only cleared once
// it is gone (the transaction committed), a record that is there but
// refused changes nothing, the last member to roll back removes the
// record, and a process killed at any step of a linked call, its commit
// point included, leaves the file before or after the call. The syncs made
// for durable records and journals are real fsyncs and msyncs.
#include "commit_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "side_path.h"

// Every fsync and msync of this program, counted on the way to the kernel.
namespace {
int fsyncCalls = 0;
int msyncCalls = 0;
}  // namespace

extern "C" int fsync(int fd) {
  ++fsyncCalls;
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int msync(void* address, std::size_t length, int flags) {
  ++msyncCalls;
  return static_cast<int>(syscall(SYS_msync, address, length, flags));
}

namespace keybox::internal {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kBlock = 512;
constexpr std::size_t kStartLength = 6 * kBlock;

Bytes Pattern(std::uint8_t seed) {
  Bytes bytes(kStartLength);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 13 + seed);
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

void WriteAll(const std::string& path, const Bytes& bytes, mode_t mode = 0644) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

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

// The changes of the call: two blocks, the header, and growth by a block.
Bytes Changed(const Bytes& before, std::uint8_t fill) {
  Bytes after = before;
  std::fill_n(after.begin() + kBlock, kBlock, fill);
  std::fill_n(after.begin() + 4 * kBlock, kBlock, fill);
  std::fill_n(after.begin(), 32, fill);
  after.resize(kStartLength + kBlock, fill);
  return after;
}

// One linked call on `main`: Begin, the link, the old bytes, the changes
// written; with `commitPoint` the record is removed and the journal
// committed. Leaves the journal pending otherwise.
void LinkedCall(const std::string& main, const CommitRecord& record, std::uint8_t fill,
                bool commitPoint = false) {
  const Bytes before = ReadAll(main);
  const Bytes after = Changed(before, fill);
  Journal journal;
  ASSERT_EQ(journal.Open(main), 0);
  ASSERT_TRUE(journal.Begin(before.size()));
  ASSERT_EQ(journal.SaveLink(record), 0);
  const int fd = open(main.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  for (const std::uint64_t at :
       {std::uint64_t{0}, std::uint64_t{kBlock}, 4 * std::uint64_t{kBlock}}) {
    ASSERT_EQ(journal.SaveBefore(at, before.data() + at, at == 0 ? 32 : kBlock), 0);
    JournalStep();
    ASSERT_EQ(pwrite(fd, after.data() + at, at == 0 ? 32 : kBlock, static_cast<off_t>(at)),
              static_cast<ssize_t>(at == 0 ? 32 : kBlock));
    JournalStep();
  }
  ASSERT_EQ(pwrite(fd, after.data() + kStartLength, kBlock, kStartLength),
            static_cast<ssize_t>(kBlock));
  JournalStep();
  close(fd);
  if (commitPoint) {
    ASSERT_EQ(RemoveCommitRecord(record, false), 0);
    journal.Commit();
  }
}

std::vector<std::string> syncedPaths;
void RecordSync(const std::string& path) {
  syncedPaths.push_back(path);
}

class CommitRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/keybox-txn-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = SidePath(pattern, "");
    a_ = dir_ + "/SHOP.IND";
    b_ = dir_ + "/SHOP.DAT";
    WriteAll(a_, Pattern(1), 0640);
    WriteAll(b_, Pattern(2));
  }
  void TearDown() override {
    syncHook = nullptr;
    journalStepHook = nullptr;
    std::filesystem::remove_all(dir_);
  }

  std::vector<std::string> Records() const {
    std::vector<std::string> found;
    for (const auto& item : std::filesystem::directory_iterator(dir_)) {
      const std::string name = item.path().filename();
      if (name.find(kCommitRecordInfix) != std::string::npos) found.push_back(item.path());
    }
    return found;
  }

  RollbackResult Roll(const std::string& main) {
    Journal journal;
    EXPECT_EQ(journal.Open(main), 0);
    FileTarget target(main);
    return journal.Rollback(target);
  }

  std::string dir_, a_, b_;
};

TEST_F(CommitRecordTest, RecordIsASideFileListingItsMembers) {
  CommitRecord record;
  ASSERT_EQ(CreateCommitRecord(a_, {a_, b_}, false, record), 0);
  EXPECT_NE(record.id, 0u);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(record.id));
  EXPECT_EQ(record.path, a_ + kCommitRecordInfix + hex);
  struct stat st;
  ASSERT_EQ(lstat(record.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the first file's bits, whatever the umask

  CommitRecordContent content;
  ASSERT_EQ(ReadCommitRecord(record.path, content), 0);
  EXPECT_EQ(content.id, record.id);
  ASSERT_EQ(content.members.size(), 2u);
  EXPECT_EQ(content.members[0].path, a_);
  EXPECT_EQ(content.members[1].path, b_);
  FileIdentity identity;
  std::uint64_t length = 0;
  const int fd = open(b_.c_str(), O_RDONLY);
  ASSERT_EQ(IdentifyFile(fd, identity, length), 0);
  close(fd);
  EXPECT_TRUE(content.Lists(identity));

  // Another record of the same files has another id and name.
  CommitRecord second;
  ASSERT_EQ(CreateCommitRecord(a_, {a_, b_}, false, second), 0);
  EXPECT_NE(second.path, record.path);

  EXPECT_TRUE(RecordExists(record));
  ASSERT_EQ(RemoveCommitRecord(record, false), 0);
  EXPECT_FALSE(std::filesystem::exists(record.path));
  EXPECT_FALSE(RecordExists(record));
  EXPECT_EQ(RemoveCommitRecord(record, false), ENOENT);
}

TEST_F(CommitRecordTest, TooLargeARecordIsRefusedAndLeavesNothing) {
  const std::string longName = dir_ + "/" + std::string(200, 'L');
  WriteAll(longName, Pattern(3));
  std::vector<std::string> members(400, longName);
  CommitRecord record;
  EXPECT_EQ(CreateCommitRecord(a_, members, false, record), E2BIG);
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(CreateCommitRecord(a_, {a_, dir_ + "/MISSING"}, false, record), ENOENT);
  EXPECT_TRUE(Records().empty());
}

TEST_F(CommitRecordTest, CreationNeverOpensWhatIsUnderTheName) {
  struct stat mainStat;
  ASSERT_EQ(stat(a_.c_str(), &mainStat), 0);
  const std::string planted = a_ + kCommitRecordInfix + "0123456789abcdef";
  const std::string target = dir_ + "/TARGET";
  ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
  SideFile side;
  EXPECT_EQ(CreateSideFile(planted, mainStat, side), EEXIST);
  EXPECT_FALSE(std::filesystem::exists(target));
  std::filesystem::remove(planted);
  WriteAll(planted, Bytes(10, 7));
  EXPECT_EQ(CreateSideFile(planted, mainStat, side), EEXIST);
  EXPECT_EQ(ReadAll(planted), Bytes(10, 7));
}

// What is under a record's name when it is read.
enum class Planted { kSymlink, kDirectory, kFifo, kHardLink, kHuge, kMagic, kChecksum, kShort };

TEST_F(CommitRecordTest, ReadRefusesAnythingButASoundRecord) {
  struct Case {
    Planted planted;
    int error;
  };
  const Case cases[] = {
      {Planted::kSymlink, ELOOP},   {Planted::kDirectory, EISDIR}, {Planted::kFifo, EINVAL},
      {Planted::kHardLink, EMLINK}, {Planted::kHuge, EFBIG},       {Planted::kMagic, EPROTO},
      {Planted::kChecksum, EPROTO}, {Planted::kShort, EPROTO},
  };
  CommitRecordContent content;
  EXPECT_EQ(ReadCommitRecord(dir_ + "/NONE", content), ENOENT);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.planted));
    CommitRecord record;
    ASSERT_EQ(CreateCommitRecord(a_, {a_, b_}, false, record), 0);
    Bytes bytes = ReadAll(record.path);
    const std::string& path = record.path;
    const std::string other = dir_ + "/OTHER";
    std::filesystem::remove(path);
    switch (c.planted) {
      case Planted::kSymlink:
        WriteAll(other, bytes);
        ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
        break;
      case Planted::kDirectory:
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        break;
      case Planted::kFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
      case Planted::kHardLink:
        WriteAll(other, bytes);
        ASSERT_EQ(link(other.c_str(), path.c_str()), 0);
        break;
      case Planted::kHuge:
        bytes.resize(kCommitRecordLimit + 8);
        WriteAll(path, bytes);
        break;
      case Planted::kMagic:
        bytes[0] ^= 1;
        WriteAll(path, bytes);
        break;
      case Planted::kChecksum:
        bytes[bytes.size() / 2] ^= 1;
        WriteAll(path, bytes);
        break;
      case Planted::kShort:
        bytes.resize(bytes.size() - 8);
        WriteAll(path, bytes);
        break;
    }
    EXPECT_EQ(ReadCommitRecord(path, content), c.error);
    std::filesystem::remove_all(path);
    std::filesystem::remove(other);
  }
}

// The record checksum of the layout (docs/journal-and-locks.md), written
// out: each 64-bit word of the bytes before it mixed in turn.
std::uint64_t LayoutRecordChecksum(const Bytes& bytes, std::size_t length) {
  const auto mix = [](std::uint64_t h, std::uint64_t word) {
    h ^= word;
    h *= 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 32);
  };
  std::uint64_t h = mix(0x7478726563ULL, length);
  for (std::size_t i = 0; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    h = mix(h, word);
  }
  return h;
}

// Records with any field changed, cut or lengthened, their checksum made
// right again so that the members are parsed: read answers a record whose
// members lie inside it, or EPROTO; never a read out of bounds.
TEST_F(CommitRecordTest, HostileRecordsAreReadWithinTheirBytes) {
  CommitRecord record;
  ASSERT_EQ(CreateCommitRecord(a_, {a_, b_}, false, record), 0);
  const Bytes sound = ReadAll(record.path);
  ASSERT_EQ(LayoutRecordChecksum(sound, sound.size() - 8), [&] {
    std::uint64_t stored;
    std::memcpy(&stored, sound.data() + sound.size() - 8, 8);
    return stored;
  }());
  std::uint64_t seed = 99;
  const auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  int accepted = 0;
  for (int round = 0; round < 500; ++round) {
    Bytes bytes = sound;
    if (round % 5 == 0) bytes.resize(8 * (5 + next() % 40));
    for (std::uint64_t n = 1 + next() % 6; n > 0; --n) {
      // Most often in the fields: counts, lengths, path lengths.
      const std::size_t at = next() % 2 == 0 ? next() % std::min<std::size_t>(bytes.size(), 72)
                                             : next() % bytes.size();
      bytes[at] = static_cast<std::uint8_t>(next());
    }
    if (next() % 2 == 0) {
      const std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
      std::memcpy(bytes.data() + 24, &length, 4);
    }
    const std::uint64_t checksum = LayoutRecordChecksum(bytes, bytes.size() - 8);
    std::memcpy(bytes.data() + bytes.size() - 8, &checksum, 8);
    WriteAll(record.path, bytes);
    CommitRecordContent content;
    const int error = ReadCommitRecord(record.path, content);
    ASSERT_TRUE(error == 0 || error == EPROTO) << error;
    if (error == 0) {
      ++accepted;
      std::size_t size = 32 + 8;
      for (const CommitMember& member : content.members)
        size += 32 + (member.path.size() + 7) / 8 * 8;
      EXPECT_EQ(size, bytes.size());
    }
  }
  EXPECT_GT(accepted, 0);
}

// What becomes of a linked call's record before the next open rolls back.
enum class RecordFate { kKept, kRemoved, kAnotherId, kSymlink, kNotARecord, kNotListed };

TEST_F(CommitRecordTest, LinkedJournalFollowsItsRecord) {
  struct Case {
    RecordFate fate;
    bool committed;  // cleared only: the file keeps the call's bytes and length
    int error;       // refused: nothing changes, the journal stays pending
  };
  const Case cases[] = {
      {RecordFate::kKept, false, 0},
      {RecordFate::kRemoved, true, 0},
      {RecordFate::kAnotherId, true, 0},
      {RecordFate::kSymlink, false, ELOOP},
      {RecordFate::kNotARecord, false, EPROTO},
      {RecordFate::kNotListed, false, EPROTO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fate));
    const Bytes before = Pattern(1);
    WriteAll(a_, before, 0640);
    CommitRecord record;
    ASSERT_EQ(CreateCommitRecord(a_,
                                 c.fate == RecordFate::kNotListed ? std::vector<std::string>{b_}
                                                                  : std::vector<std::string>{a_},
                                 false, record),
              0);
    LinkedCall(a_, record, 0xC1);
    const Bytes after = ReadAll(a_);
    ASSERT_EQ(after, Changed(before, 0xC1));
    switch (c.fate) {
      case RecordFate::kKept:
      case RecordFate::kNotListed:
        break;
      case RecordFate::kRemoved:
        ASSERT_EQ(RemoveCommitRecord(record, false), 0);
        break;
      case RecordFate::kAnotherId: {
        CommitRecord other;
        ASSERT_EQ(CreateCommitRecord(a_, {a_}, false, other), 0);
        ASSERT_EQ(rename(other.path.c_str(), record.path.c_str()), 0);
        break;
      }
      case RecordFate::kSymlink: {
        const std::string moved = dir_ + "/MOVED";
        ASSERT_EQ(rename(record.path.c_str(), moved.c_str()), 0);
        ASSERT_EQ(symlink(moved.c_str(), record.path.c_str()), 0);
        break;
      }
      case RecordFate::kNotARecord:
        WriteAll(record.path, Bytes(64, 0));
        break;
    }

    // The checkers' view says what the open will do.
    PendingRollback seen;
    ASSERT_EQ(InspectJournal(a_, seen), 0);
    EXPECT_TRUE(seen.pending);
    EXPECT_EQ(seen.verdict, JournalVerdict::kApply);  // a link is no lie
    EXPECT_TRUE(seen.linked);
    EXPECT_EQ(seen.linkId, record.id);
    EXPECT_EQ(seen.record, record.path);
    EXPECT_EQ(seen.committed, c.committed);
    EXPECT_EQ(seen.recordError, c.error);
    const bool applies = !c.committed && c.error == 0;
    EXPECT_EQ(seen.writes.size(), applies ? 3u : 0u);
    EXPECT_EQ(seen.cut, applies);

    const RollbackResult result = Roll(a_);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.committed, c.committed);
    EXPECT_EQ(result.record, record.path);
    EXPECT_EQ(result.restored, applies ? 3u : 0u);
    EXPECT_EQ(result.rolledBack, c.error == 0);
    EXPECT_EQ(ReadAll(a_), applies ? before : after);
    PendingRollback left;
    ASSERT_EQ(InspectJournal(a_, left), 0);
    EXPECT_EQ(left.pending, c.error != 0);
    if (c.fate == RecordFate::kKept) {
      // Its only member is rolled back: the record goes.
      EXPECT_FALSE(std::filesystem::exists(record.path));
    }
    for (const std::string& path : Records()) std::filesystem::remove(path);
    std::filesystem::remove(dir_ + "/MOVED");
    if (c.error != 0) {
      std::filesystem::remove(a_ + kJournalSuffix);  // left pending on purpose
    }
  }
}

TEST_F(CommitRecordTest, LastMemberRolledBackRemovesTheRecord) {
  for (const bool aFirst : {true, false}) {
    SCOPED_TRACE(aFirst);
    const Bytes beforeA = Pattern(1), beforeB = Pattern(2);
    WriteAll(a_, beforeA, 0640);
    WriteAll(b_, beforeB);
    CommitRecord record;
    ASSERT_EQ(CreateCommitRecord(a_, {a_, b_}, false, record), 0);
    LinkedCall(a_, record, 0xA1);
    LinkedCall(b_, record, 0xB1);
    const std::string& first = aFirst ? a_ : b_;
    const std::string& second = aFirst ? b_ : a_;
    EXPECT_TRUE(Roll(first).rolledBack);
    EXPECT_TRUE(std::filesystem::exists(record.path));  // the other is still pending
    EXPECT_TRUE(Roll(second).rolledBack);
    EXPECT_FALSE(std::filesystem::exists(record.path));
    EXPECT_EQ(ReadAll(a_), beforeA);
    EXPECT_EQ(ReadAll(b_), beforeB);
  }
}

TEST_F(CommitRecordTest, CommittedTransactionIsClearedInEveryMember) {
  const Bytes beforeA = Pattern(1), beforeB = Pattern(2);
  CommitRecord record;
  ASSERT_EQ(CreateCommitRecord(a_, {a_, b_}, false, record), 0);
  LinkedCall(a_, record, 0xA1);
  LinkedCall(b_, record, 0xB1);
  ASSERT_EQ(RemoveCommitRecord(record, false), 0);  // the commit point
  for (const std::string& main : {a_, b_}) {
    const RollbackResult result = Roll(main);
    EXPECT_TRUE(result.committed);
    EXPECT_EQ(result.restored, 0u);
  }
  EXPECT_EQ(ReadAll(a_), Changed(beforeA, 0xA1));
  EXPECT_EQ(ReadAll(b_), Changed(beforeB, 0xB1));
}

TEST_F(CommitRecordTest, SweepRemovesOnlyRecordsNothingNeeds) {
  CommitRecord orphan, needed, other;
  ASSERT_EQ(CreateCommitRecord(a_, {a_, b_}, false, orphan), 0);
  ASSERT_EQ(CreateCommitRecord(a_, {a_, b_}, false, needed), 0);
  LinkedCall(b_, needed, 0xB1);                                  // b's journal still links to it
  ASSERT_EQ(CreateCommitRecord(b_, {a_, b_}, false, other), 0);  // beside another file
  // Under a record's name but not the record it says: left alone.
  const std::string misnamed = a_ + kCommitRecordInfix + "00000000000000aa";
  ASSERT_EQ(std::filesystem::copy_file(orphan.path, misnamed), true);
  const std::string planted = a_ + kCommitRecordInfix + "00000000000000bb";
  ASSERT_EQ(symlink(orphan.path.c_str(), planted.c_str()), 0);

  EXPECT_EQ(SweepCommitRecords(a_), 1u);
  EXPECT_FALSE(std::filesystem::exists(orphan.path));
  EXPECT_TRUE(std::filesystem::exists(needed.path));
  EXPECT_TRUE(std::filesystem::exists(other.path));
  EXPECT_TRUE(std::filesystem::exists(misnamed));
  EXPECT_TRUE(std::filesystem::is_symlink(planted));
  EXPECT_EQ(SweepCommitRecords(a_), 0u);
}

// The step at which the hook kills the process; 0 never.
long killAtStep = 0;
long stepsTaken = 0;
void KillAtStep() {
  if (++stepsTaken == killAtStep) raise(SIGKILL);
}

// The child's changes: blocks 0 and 4 (the whole file, at stores of a
// block).
Bytes ChangedTwoBlocks(const Bytes& before, std::uint8_t fill) {
  Bytes after = before;
  std::fill_n(after.begin(), kBlock, fill);
  std::fill_n(after.begin() + 4 * kBlock, kBlock, fill);
  return after;
}

// A child that runs a linked call on both files, killed at step `step`;
// true when it was killed.
bool KilledLinkedCall(const std::string& a, const std::string& b, long step, bool commitPoint) {
  const pid_t pid = fork();
  if (pid == 0) {
    killAtStep = step;
    stepsTaken = 0;
    journalStepHook = KillAtStep;
    CommitRecord record;
    if (CreateCommitRecord(a, {a, b}, false, record) != 0) _exit(1);
    const Bytes beforeA = ReadAll(a), beforeB = ReadAll(b);
    Journal ja, jb;
    if (ja.Open(a) != 0 || jb.Open(b) != 0) _exit(2);
    if (!ja.Begin(beforeA.size()) || !jb.Begin(beforeB.size())) _exit(3);
    if (ja.SaveLink(record) != 0 || jb.SaveLink(record) != 0) _exit(4);
    for (auto [journal, path, before, fill] :
         {std::tuple{&ja, a, &beforeA, 0xA1}, std::tuple{&jb, b, &beforeB, 0xB1}}) {
      const Bytes after = ChangedTwoBlocks(*before, static_cast<std::uint8_t>(fill));
      const int fd = open(path.c_str(), O_RDWR);
      for (const std::uint64_t at : {std::uint64_t{0}, 4 * std::uint64_t{kBlock}}) {
        if (journal->SaveBefore(at, before->data() + at, kBlock) != 0) _exit(5);
        JournalStep();
        if (pwrite(fd, after.data() + at, kBlock, static_cast<off_t>(at)) != ssize_t{kBlock}) {
          _exit(6);
        }
        JournalStep();
      }
      close(fd);
    }
    if (commitPoint) {
      if (RemoveCommitRecord(record, false) != 0) _exit(7);
      ja.Commit();
      jb.Commit();
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return false;
  }
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  return true;
}

TEST_F(CommitRecordTest, KillAtEveryStepOfALinkedCallLeavesBothBeforeOrBothAfter) {
  const Bytes beforeA = Pattern(1), beforeB = Pattern(2);
  const Bytes afterA = ChangedTwoBlocks(beforeA, 0xA1), afterB = ChangedTwoBlocks(beforeB, 0xB1);
  for (const bool commitPoint : {false, true}) {
    bool sawBefore = false, sawAfter = false;
    long step = 1;
    for (;; ++step) {
      SCOPED_TRACE(step);
      WriteAll(a_, beforeA, 0640);
      WriteAll(b_, beforeB);
      const bool killed = KilledLinkedCall(a_, b_, step, commitPoint);
      // Each file is recovered on its own, as two openers would.
      for (const std::string& main : {b_, a_}) ASSERT_EQ(Roll(main).error, 0);
      const Bytes gotA = ReadAll(a_), gotB = ReadAll(b_);
      if (gotA == beforeA && gotB == beforeB) {
        sawBefore = true;
      } else {
        ASSERT_EQ(gotA, afterA);
        ASSERT_EQ(gotB, afterB);
        sawAfter = true;
      }
      // A kill before any journal linked to it leaves a record no one needs.
      EXPECT_LE(Records().size(), 1u);
      for (const std::string& path : Records()) std::filesystem::remove(path);
      std::filesystem::remove(a_ + kJournalSuffix);
      std::filesystem::remove(b_ + kJournalSuffix);
      if (!killed) break;
    }
    EXPECT_TRUE(sawBefore);
    EXPECT_EQ(sawAfter, commitPoint);
    EXPECT_GT(step, 10);
  }
}

// A linked rollback killed at any step (the syncs and the record's removal
// included) is rolled back again to the same bytes; the members' order
// does not matter.
TEST_F(CommitRecordTest, LinkedRollbackKilledAtEveryStepRollsBackAgain) {
  const Bytes beforeA = Pattern(1), beforeB = Pattern(2);
  long step = 1;
  for (;; ++step) {
    SCOPED_TRACE(step);
    WriteAll(a_, beforeA, 0640);
    WriteAll(b_, beforeB);
    CommitRecord record;
    ASSERT_EQ(CreateCommitRecord(a_, {a_, b_}, false, record), 0);
    LinkedCall(a_, record, 0xA1);
    LinkedCall(b_, record, 0xB1);
    bool killed = false;
    for (const std::string& main : {a_, b_}) {
      const pid_t pid = fork();
      if (pid == 0) {
        killAtStep = step;
        stepsTaken = 0;
        journalStepHook = KillAtStep;
        Journal journal;
        if (journal.Open(main) != 0) _exit(1);
        FileTarget target(main);
        _exit(journal.Rollback(target).error == 0 ? 0 : 2);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      if (WIFSIGNALED(status)) {
        killed = true;
      } else {
        EXPECT_EQ(WEXITSTATUS(status), 0);
      }
    }
    for (const std::string& main : {b_, a_}) EXPECT_EQ(Roll(main).error, 0);
    EXPECT_EQ(ReadAll(a_), beforeA);
    EXPECT_EQ(ReadAll(b_), beforeB);
    // Only a kill between the last member's clearing and the removal
    // leaves the record, with nothing linked to it.
    EXPECT_LE(Records().size(), 1u);
    for (const std::string& path : Records()) std::filesystem::remove(path);
    if (!killed) break;
  }
  EXPECT_GT(step, 5);
}

TEST_F(CommitRecordTest, DurableRecordAndJournalSyncAreRealSyncs) {
  syncedPaths.clear();
  syncHook = RecordSync;
  int fsyncs = fsyncCalls, msyncs = msyncCalls;
  CommitRecord record;
  ASSERT_EQ(CreateCommitRecord(a_, {a_, b_}, true, record), 0);
  EXPECT_EQ(fsyncCalls - fsyncs, 2);  // the record, its directory
  EXPECT_EQ(syncedPaths, (std::vector<std::string>{record.path, dir_}));

  syncedPaths.clear();
  fsyncs = fsyncCalls;
  Journal journal;
  ASSERT_EQ(journal.Open(a_), 0);
  ASSERT_EQ(journal.Sync(), 0);
  // One fsync, which writes the mapping's stores too, with the journal's
  // length and blocks.
  EXPECT_EQ(msyncCalls - msyncs, 0);
  EXPECT_EQ(fsyncCalls - fsyncs, 1);
  EXPECT_EQ(syncedPaths, (std::vector<std::string>{a_ + kJournalSuffix}));

  syncedPaths.clear();
  fsyncs = fsyncCalls;
  ASSERT_EQ(RemoveCommitRecord(record, true), 0);
  EXPECT_EQ(fsyncCalls - fsyncs, 1);
  EXPECT_EQ(syncedPaths, (std::vector<std::string>{dir_}));
  fsyncs = fsyncCalls;
  ASSERT_EQ(RemoveCommitRecord(record, true), ENOENT);
  EXPECT_EQ(fsyncCalls - fsyncs, 0);
}

// A linked rollback makes the old bytes and the cleared count durable
// before it removes the record.
TEST_F(CommitRecordTest, RollbackSyncsBeforeItRemovesTheRecord) {
  CommitRecord record;
  ASSERT_EQ(CreateCommitRecord(a_, {a_}, false, record), 0);
  LinkedCall(a_, record, 0xC1);
  syncedPaths.clear();
  syncHook = RecordSync;
  ASSERT_TRUE(Roll(a_).rolledBack);
  EXPECT_EQ(syncedPaths, (std::vector<std::string>{a_, a_ + kJournalSuffix, dir_}));
}

// A link names only a commit record: one naming any other file is a lying
// journal, set aside, and the file it names is neither read nor removed.
TEST_F(CommitRecordTest, LinkToAnythingButARecordIsSetAside) {
  const std::string victim = dir_ + "/VICTIM";
  WriteAll(victim, Bytes(100, 9));
  LinkedCall(a_, CommitRecord{victim, 5}, 0xC1);
  PendingRollback seen;
  ASSERT_EQ(InspectJournal(a_, seen), 0);
  EXPECT_EQ(seen.verdict, JournalVerdict::kLying);
  EXPECT_FALSE(seen.linked);
  const RollbackResult result = Roll(a_);
  EXPECT_EQ(result.verdict, JournalVerdict::kLying);
  EXPECT_FALSE(result.staleCopy.empty());
  EXPECT_EQ(ReadAll(victim), Bytes(100, 9));
}

TEST_F(CommitRecordTest, SaveLinkOnlyFirst) {
  CommitRecord record;
  ASSERT_EQ(CreateCommitRecord(a_, {a_}, false, record), 0);
  Journal journal;
  ASSERT_EQ(journal.Open(a_), 0);
  ASSERT_TRUE(journal.Begin(kStartLength));
  const Bytes old(kBlock, 0);
  ASSERT_EQ(journal.SaveBefore(0, old.data(), kBlock), 0);
  EXPECT_EQ(journal.SaveLink(record), EINVAL);
  EXPECT_EQ(journal.SaveLink(CommitRecord{}), EINVAL);
  journal.Commit();
}

}  // namespace
}  // namespace keybox::internal
