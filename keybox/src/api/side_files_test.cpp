// SPDX-License-Identifier: MIT
// The lock and journal side files cannot be turned against the data: what
// is planted or left under their names (links, FIFOs, directories, foreign
// journals, journals of an earlier file of the same name, lying entries) is
// refused with a status or set aside, never written through or applied; the
// side files' permission bits follow the main file's; every wait of an open
// is bounded; a pending journal that cannot be rolled back stops the open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api_testing.h"
#include "host_testing.h"
#include "journal.h"
#include "lock_file.h"

namespace keybox::internal {
namespace {

constexpr std::int16_t kKeyLength = 8;
constexpr std::int16_t kRecordLength = 16;
// Not a user's file, and not the main file's owner.
constexpr uid_t kStranger = 65534;

struct SideFilesTest : ApiTest {
  std::string keys = Path("SHOP.IND");
  std::string data = Path("SHOP.DAT");
  std::string lock = data + kLockSuffix;
  std::string journal = data + kJournalSuffix;
  // A file of the user's that planted links point at.
  std::string victim = Path("victim");
  const std::vector<std::uint8_t> victimBytes = std::vector<std::uint8_t>(100, 'v');

  void SetUp() override {
    ASSERT_EQ(CreateKeyFile(keys, kKeyLength), kOk);
    ASSERT_EQ(CreateDataFile(data, kRecordLength), kOk);
    ASSERT_EQ(OpenDataFile(data, 0), kOk);
    ASSERT_EQ(Add("first"), kOk);
    ASSERT_EQ(CloseKeyFile(0), kOk);
    ASSERT_EQ(CloseDataFile(0), kOk);
    std::filesystem::remove(lock);
    std::filesystem::remove(journal);
    WriteHostFile(victim, victimBytes);
    chmod(victim.c_str(), 0600);
  }

  // Adds `key` with a record through key handle 0 (opened here) and data
  // handle 0.
  std::int16_t Add(const std::string& key) {
    if (const std::int16_t opened = OpenKeyFile(keys, 0); opened != kOk) return opened;
    std::string k = key, r = "rec " + key;
    return AddRecord(0, 0, k, r);
  }

  // The victim as it was: bytes, length and mode.
  void ExpectVictimUntouched() {
    EXPECT_EQ(ReadHostFile(victim), victimBytes);
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }

  // A journal of `main` as a call killed after its first entry leaves it:
  // the first `saved` bytes of the file saved (as they are) at offset 0.
  void LeavePendingJournal(const std::string& main, std::size_t saved = 32) {
    Journal left;
    ASSERT_EQ(left.Open(main), 0);
    const std::vector<std::uint8_t> bytes = ReadHostFile(main);
    ASSERT_GE(bytes.size(), saved);
    ASSERT_TRUE(left.Begin(bytes.size()));
    ASSERT_EQ(left.SaveBefore(0, bytes.data(), saved), 0);
    // Closed without its commit or removal: pending, as a killed holder's.
  }

  void Patch(const std::string& path, std::size_t at, std::uint64_t value) {
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, &value, 8, static_cast<off_t>(at)), 8);
    close(fd);
  }

  std::uint64_t Count(const std::string& path) {
    std::uint64_t count = ~std::uint64_t{0};
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0 && pread(fd, &count, 8, 16) != 8) count = ~std::uint64_t{0};
    if (fd >= 0) close(fd);
    return count;
  }
};

// What is planted under a side file's name, and what an open then answers.
struct Hostile {
  const char* name;
  std::function<void(SideFilesTest&)> plant;
  std::int16_t status;
};

TEST_F(SideFilesTest, PlantedSideFilesAreRefusedAndNeverWritten) {
  const std::vector<Hostile> cases = {
      {"lock is a symbolic link",
       [](SideFilesTest& t) { ASSERT_EQ(symlink(t.victim.c_str(), t.lock.c_str()), 0); },
       kGeneralLockFailure},
      {"lock is a hard link",
       [](SideFilesTest& t) { ASSERT_EQ(link(t.victim.c_str(), t.lock.c_str()), 0); },
       kGeneralLockFailure},
      {"lock is a FIFO", [](SideFilesTest& t) { ASSERT_EQ(mkfifo(t.lock.c_str(), 0600), 0); },
       kGeneralLockFailure},
      {"lock is a directory", [](SideFilesTest& t) { ASSERT_EQ(mkdir(t.lock.c_str(), 0700), 0); },
       kGeneralLockFailure},
      {"lock is another user's and wider than the file",
       [](SideFilesTest& t) {
         WriteHostFile(t.lock, {});
         ASSERT_EQ(chown(t.lock.c_str(), kStranger, kStranger), 0);
         ASSERT_EQ(chmod(t.lock.c_str(), 0666), 0);
       },
       kGeneralLockFailure},
      {"journal is a symbolic link",
       [](SideFilesTest& t) { ASSERT_EQ(symlink(t.victim.c_str(), t.journal.c_str()), 0); },
       kGeneralLockFailure},
      {"journal is a dangling symbolic link",
       [](SideFilesTest& t) {
         ASSERT_EQ(symlink(t.Path("nowhere").c_str(), t.journal.c_str()), 0);
       },
       kGeneralLockFailure},
      {"journal is a hard link",
       [](SideFilesTest& t) { ASSERT_EQ(link(t.victim.c_str(), t.journal.c_str()), 0); },
       kGeneralLockFailure},
      {"journal is a FIFO", [](SideFilesTest& t) { ASSERT_EQ(mkfifo(t.journal.c_str(), 0600), 0); },
       kGeneralLockFailure},
      {"journal is a directory",
       [](SideFilesTest& t) { ASSERT_EQ(mkdir(t.journal.c_str(), 0700), 0); }, kGeneralLockFailure},
      {"journal is not a journal",
       [](SideFilesTest& t) { WriteHostFile(t.journal, std::vector<std::uint8_t>(4096, 'x')); },
       kGeneralLockFailure},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(c.plant(*this));
    const std::vector<std::uint8_t> before = Bytes("SHOP.DAT");
    EXPECT_EQ(OpenDataFile(data, 0), c.status);
    EXPECT_EQ(Bytes("SHOP.DAT"), before);
    ExpectVictimUntouched();
    CloseDataFile(0);
    std::filesystem::remove_all(lock);
    std::filesystem::remove_all(journal);
  }
}

TEST_F(SideFilesTest, SideFileNameTooLongIsAStatus) {
  // The lock's name fits, the journal's does not.
  const std::string longName = Path(std::string(250, 'N'));
  ASSERT_EQ(CreateDataFile(longName, kRecordLength), kOk);
  EXPECT_EQ(OpenDataFile(longName, 0), kGeneralLockFailure);
}

// Pending journals that do not belong to the file, or whose entries reach
// past what the file and the format allow: set aside (a copy kept, the
// journal emptied), never applied; the file opens as it is.
TEST_F(SideFilesTest, JournalsThatDoNotBelongAreSetAsideNotApplied) {
  const std::string other = Path("OTHER.DAT");
  const std::vector<Hostile> cases = {
      {"another file's journal",
       [&](SideFilesTest& t) {
         WriteHostFile(other, ReadHostFile(t.data));
         ASSERT_NO_FATAL_FAILURE(t.LeavePendingJournal(other, ReadHostFile(other).size()));
         std::filesystem::rename(other + kJournalSuffix, t.journal);
       },
       kOk},
      {"an earlier file's of the same name",
       [&](SideFilesTest& t) {
         ASSERT_NO_FATAL_FAILURE(t.LeavePendingJournal(t.data, ReadHostFile(t.data).size()));
         // Removed and made again (as after a restore), its journal left.
         const std::vector<std::uint8_t> bytes = ReadHostFile(t.data);
         std::filesystem::rename(t.data, other);
         WriteHostFile(t.data, bytes);
       },
       kOk},
      {"entries past the length the call began with",
       [](SideFilesTest& t) {
         ASSERT_NO_FATAL_FAILURE(t.LeavePendingJournal(t.data, ReadHostFile(t.data).size()));
         t.Patch(t.journal, 24, 10);
       },
       kOk},
      {"a starting length past the format",
       [](SideFilesTest& t) {
         ASSERT_NO_FATAL_FAILURE(t.LeavePendingJournal(t.data, ReadHostFile(t.data).size()));
         t.Patch(t.journal, 24, std::uint64_t{1} << 40);
       },
       kOk},
      {"a count that cannot fit",
       [](SideFilesTest& t) {
         ASSERT_NO_FATAL_FAILURE(t.LeavePendingJournal(t.data, ReadHostFile(t.data).size()));
         t.Patch(t.journal, 16, ~std::uint64_t{0} >> 1);
       },
       kOk},
      {"the older layout, which names no file",
       [](SideFilesTest& t) {
         ASSERT_NO_FATAL_FAILURE(t.LeavePendingJournal(t.data, ReadHostFile(t.data).size()));
         t.Patch(t.journal, 8, 1);  // version 1 (and the zero after it)
       },
       kOk},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(c.plant(*this));
    // The record changed after the journal saved it, so that applying the
    // journal would show.
    std::vector<std::uint8_t> before = Bytes("SHOP.DAT");
    before.back() ^= 0x5A;
    WriteHostFile(data, before);
    ASSERT_TRUE(std::filesystem::exists(journal));
    EXPECT_EQ(OpenDataFile(data, 0), c.status);
    EXPECT_EQ(Bytes("SHOP.DAT"), before);
    EXPECT_EQ(Count(journal), 0u);
    CloseDataFile(0);
    const std::vector<std::string> stale = StaleJournals(data);
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_NE(Count(stale[0]), 0u);  // the copy keeps what it held
    for (const std::string& s : stale) std::filesystem::remove(s);
    std::filesystem::remove(other);
    std::filesystem::remove(other + kJournalSuffix);
    std::filesystem::remove(other + kLockSuffix);
  }
}

// A journal of this file whose file was cut after the call: nothing is
// written past the cut end and the file is not lengthened; it opens
// read-only (shorter than its header says).
TEST_F(SideFilesTest, RollbackNeverWritesPastATruncatedFilesEnd) {
  std::vector<std::uint8_t> bytes = Bytes("SHOP.DAT");
  ASSERT_GT(bytes.size(), 40u);
  ASSERT_NO_FATAL_FAILURE(LeavePendingJournal(data, bytes.size()));
  ASSERT_EQ(truncate(data.c_str(), 40), 0);
  EXPECT_EQ(OpenDataFile(data, 0), kOk);
  EXPECT_EQ(Add("more"), kReadOnly);
  CloseDataFile(0);
  EXPECT_EQ(std::filesystem::file_size(data), 40u);
  bytes.resize(40);
  EXPECT_EQ(Bytes("SHOP.DAT"), bytes);
}

// A 2 GiB sparse journal is read no further than a call could have made it.
TEST_F(SideFilesTest, HugeSparseJournalIsReadOnlyToTheLimit) {
  ASSERT_NO_FATAL_FAILURE(LeavePendingJournal(data));
  Patch(journal, 16, ~std::uint64_t{0} >> 8);
  ASSERT_EQ(truncate(journal.c_str(), off_t{2} << 30), 0);
  EXPECT_EQ(OpenDataFile(data, 0), kOk);
  CloseDataFile(0);
  const std::vector<std::string> stale = StaleJournals(data);
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_LE(std::filesystem::file_size(stale[0]), kJournalSizeLimit);
}

TEST_F(SideFilesTest, SideFilesFollowTheMainFilesBits) {
  chmod(data.c_str(), 0644);
  ASSERT_EQ(OpenDataFile(data, 0), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);
  ASSERT_EQ(chmod(lock.c_str(), 0666), 0);  // as an older release or a user left it
  ASSERT_EQ(chmod(data.c_str(), 0600), 0);
  ASSERT_EQ(OpenDataFile(data, 0), kOk);
  struct stat st;
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(journal.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(CloseDataFile(0), kOk);
  // Another user's lock file is not changed, and used only while it
  // allows no more than the file.
  ASSERT_EQ(chown(lock.c_str(), kStranger, kStranger), 0);
  ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
  EXPECT_EQ(OpenDataFile(data, 0), kGeneralLockFailure);
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, kStranger);
  ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
  EXPECT_EQ(OpenDataFile(data, 0), kOk);
  CloseDataFile(0);
}

TEST_F(SideFilesTest, SideFilesCreatedByRootGoToTheFilesOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives files away";
  ASSERT_EQ(chown(data.c_str(), kStranger, kStranger), 0);
  ASSERT_EQ(OpenDataFile(data, 0), kOk);
  struct stat st;
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kStranger);
  ASSERT_EQ(stat(journal.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kStranger);
  CloseDataFile(0);
}

// Locks on the side files held against the open, by whoever may open them:
// the open answers 229 after the bounded wait instead of waiting for ever.
TEST_F(SideFilesTest, OpensHeldOffAnswerLockInForce) {
  ASSERT_EQ(OpenDataFile(data, 0), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);
  struct Held {
    const char* name;
    std::string path;
    short type;
    off_t start;
  };
  const std::vector<Held> cases = {
      {"the lock file's initialisation lock", lock, F_RDLCK, 0},
      {"the journal's removal lock", journal, F_WRLCK, 0},
      {"the fallback byte", data, F_WRLCK, static_cast<off_t>(kFallbackLockOffset)},
  };
  for (const Held& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::filesystem::exists(c.path)) WriteHostFile(c.path, {});  // the journal, left empty
    const int fd = open(c.path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock hold;
    std::memset(&hold, 0, sizeof hold);
    hold.l_type = c.type;
    hold.l_whence = SEEK_SET;
    hold.l_start = c.start;
    hold.l_len = c.start == 0 ? 0 : 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &hold), 0);
    EXPECT_EQ(OpenDataFile(data, 0), kLockInForce);
    CloseDataFile(0);
    close(fd);
    EXPECT_EQ(OpenDataFile(data, 0), kOk);
    CloseDataFile(0);
  }
}

// A pending journal the open cannot roll back (a read-only mount): the open
// fails rather than read the half-made call's bytes.
TEST_F(SideFilesTest, PendingJournalOnAReadOnlyMountStopsTheOpen) {
  ScratchVolume volume(4 << 20);
  if (volume.path.empty()) GTEST_SKIP() << "cannot mount a tmpfs (not root)";
  const std::string file = volume.File("RO.DAT");
  ASSERT_EQ(CreateDataFile(file, kRecordLength), kOk);
  ASSERT_NO_FATAL_FAILURE(LeavePendingJournal(file));
  ASSERT_TRUE(volume.MakeReadOnly());
  EXPECT_EQ(OpenDataFile(file, 0), kIoError);
  CloseDataFile(0);
  // Without a journal beside it, the file opens read-only as ever.
  ScratchVolume clean(4 << 20);
  const std::string plain = clean.File("RO.DAT");
  ASSERT_EQ(CreateDataFile(plain, kRecordLength), kOk);
  ASSERT_TRUE(clean.MakeReadOnly());
  EXPECT_EQ(OpenDataFile(plain, 0), kOk);
  CloseDataFile(0);
}

// A directory that cannot hold a journal: a file the open may write is
// refused, unless the caller asked for no journal (KEYBOX_NO_JOURNAL=1).
TEST_F(SideFilesTest, NoJournalOnlyWhenAskedFor) {
  ScratchVolume volume(4 << 20);
  if (volume.path.empty()) GTEST_SKIP() << "cannot mount a tmpfs (not root)";
  // A writable file in a read-only directory: the file bind-mounted over
  // a name on a read-only volume.
  const std::string file = volume.File("NJ.DAT");
  WriteHostFile(file, {});
  ASSERT_TRUE(volume.MakeReadOnly());
  ASSERT_EQ(mount(data.c_str(), file.c_str(), nullptr, MS_BIND, nullptr), 0);
  EXPECT_EQ(OpenDataFile(file, 0), kGeneralLockFailure);
  CloseDataFile(0);
  ASSERT_EQ(setenv(kNoJournalVariable, "1", 1), 0);
  EXPECT_EQ(OpenDataFile(file, 0), kOk);
  EXPECT_EQ(Add("more"), kOk);
  EXPECT_EQ(CloseDataFile(0), kOk);
  unsetenv(kNoJournalVariable);
  umount2(file.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace keybox::internal
