// SPDX-License-Identifier: MIT
#include "host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commit_record.h"
#include "host_call.h"
#include "host_testing.h"
#include "journal.h"

namespace keybox::internal {
namespace {

// Sets an environment variable for the life of the object.
struct ScopedEnv {
  // Kept as the object's own copy, because the destructor has to name the same variable after the
  // constructor's argument may be gone.
  std::string name;
  ScopedEnv(const std::string& n, const std::string& value) : name(n) {
    setenv(name.c_str(), value.c_str(), 1);
  }
  // Unsets the variable instead of putting an earlier value back, so two objects for the same
  // variable must not overlap: the inner one's end would leave the outer one without its value.
  ~ScopedEnv() { unsetenv(name.c_str()); }
};

// Checks the split of a name into drive and path. The rows for c: and q: count on KEYBOX_DRIVE_C
// and KEYBOX_DRIVE_Q being unset in the environment that runs the test.
TEST(HostDrives, ResolvesNames) {
  ScopedEnv d("KEYBOX_DRIVE_D", "/srv/data");
  ScopedEnv e("KEYBOX_DRIVE_E", "/srv/e/");
  struct Case {
    const char* name;
    bool known;
    char drive;
    const char* path;
  };
  // A mapped directory and the rest of the name are joined by exactly one slash, whichever side
  // brings it: "/srv/data" with "x.dat", "/srv/data" with "/sub/x.dat" and "/srv/e/" with "x.dat"
  // all come out with one. An unmapped letter is still reported as the drive, with an empty path,
  // while a prefix that is no letter reports C.
  const Case cases[] = {
      {"plain.dat", true, 'C', "plain.dat"},
      {"/abs/plain.dat", true, 'C', "/abs/plain.dat"},
      {"x", true, 'C', "x"},
      {"c:label.ind", true, 'C', "./label.ind"},
      {"C:", true, 'C', "."},
      {"d:x.dat", true, 'D', "/srv/data/x.dat"},
      {"D:/sub/x.dat", true, 'D', "/srv/data/sub/x.dat"},
      {"e:x.dat", true, 'E', "/srv/e/x.dat"},
      {"q:x.dat", false, 'Q', ""},
      {"1:x.dat", false, 'C', ""},
  };
  for (const Case& c : cases) {
    const HostPath host = ResolveName(c.name);
    EXPECT_EQ(host.known, c.known) << c.name;
    EXPECT_EQ(host.drive, c.drive) << c.name;
    EXPECT_EQ(host.path, c.path) << c.name;
  }
}

// The mapping replaces the current directory that ResolvesNames expects for c:, but only for names
// that carry the prefix.
TEST(HostDrives, DriveCCanBeMapped) {
  TempDir dir;
  ScopedEnv c("KEYBOX_DRIVE_C", dir.path);
  EXPECT_EQ(ResolveName("c:k.ind").path, dir.File("k.ind"));
  EXPECT_EQ(ResolveName("k.ind").path, "k.ind");  // no prefix: used unchanged
}

// Numbers count from 1 for A, so B is 2 and C is 3, and the letter's case does not matter.
TEST(HostDrives, DriveNumbers) {
  EXPECT_EQ(DriveNumber("b:x"), 2);
  EXPECT_EQ(DriveNumber("B:x"), 2);
  EXPECT_EQ(DriveNumber("x"), 3);  // the default drive C
}

TEST(HostFiles, ExistenceCountsDirectoriesAndNotUnknownDrives) {
  TempDir dir;
  // The temporary directory is also drive M, so one file can be asked for by its host path and by
  // its drive name.
  ScopedEnv m("KEYBOX_DRIVE_M", dir.path);
  WriteHostFile(dir.File("f"), {1});
  EXPECT_TRUE(FileExists(dir.File("f")));
  EXPECT_TRUE(FileExists(dir.path));
  EXPECT_TRUE(FileExists("m:f"));
  EXPECT_FALSE(FileExists("m:missing"));
  EXPECT_FALSE(FileExists(dir.File("missing")));
  // Needs KEYBOX_DRIVE_Z to be unset: an unknown drive answers as a missing file would, not as an
  // error of its own.
  EXPECT_FALSE(FileExists("z:f"));
  EXPECT_FALSE(FileExists(""));
}

TEST(HostFiles, DiskFreeMeasuresTheFilesDirectory) {
  TempDir dir;
  // The file need not exist, since its directory is what gets measured. If that directory is
  // missing or the drive is unknown, the answer is -1, which no real amount of free space can
  // equal.
  const std::int64_t free = DiskFree(dir.File("new.dat"));
  EXPECT_GT(free, 0);
  EXPECT_EQ(DiskFree(dir.File("no/such/dir/new.dat")), -1);
  EXPECT_EQ(DiskFree("z:new.dat"), -1);
  EXPECT_GT(DiskFree("relative-name.dat"), 0);  // the current directory
}

// Running out of space, out of quota and past the largest file size all become kDiskFull. The
// other errors in the table, lack of permission and a read-only volume among them, become
// kIoError.
TEST(HostFiles, ErrnoMapsToDiskFullOrIoError) {
  const struct {
    int error;
    std::int16_t status;
  } cases[] = {{ENOSPC, kDiskFull}, {EDQUOT, kDiskFull}, {EFBIG, kDiskFull},
               {EIO, kIoError},     {EACCES, kIoError},  {EROFS, kIoError}};
  for (const auto& c : cases) EXPECT_EQ(StatusFromErrno(c.error), c.status) << c.error;
}

TEST(HostFiles, CreateReadWriteClose) {
  TempDir dir;
  const std::string name = dir.File("t.dat");
  // Open files have ids above 0, so 0 can stand for no file here and in the checks after a refused
  // create or open.
  FileId id = 0;
  ASSERT_EQ(CreateFile(name, id), kOk);
  EXPECT_GT(id, 0);
  FileId again = 0;
  EXPECT_EQ(CreateFile(name, again), kFileExists);
  EXPECT_EQ(again, 0);

  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
  // The file is empty, so five bytes at offset 10 make it 15 bytes long with a gap of ten in
  // front.
  ASSERT_EQ(WriteAt(id, 10, bytes.data(), bytes.size()), kOk);
  std::vector<std::uint8_t> back(8, 0xEE);
  std::size_t got = 0;
  // Reading across the end of the file delivers what is there.
  ASSERT_EQ(ReadAt(id, 12, back.data(), back.size(), got), kOk);
  // From offset 12 to the end at 15 there are three bytes. The 0xEE in back[3] shows that the
  // buffer beyond `got` is left alone.
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(back[0], 3);
  EXPECT_EQ(back[2], 5);
  EXPECT_EQ(back[3], 0xEE);
  EXPECT_EQ(ReadExactAt(id, 12, back.data(), 3), kOk);
  // ReadExactAt turns a short read into kIoError: three bytes remain at offset 12, so asking for
  // three succeeds and asking for four fails.
  EXPECT_EQ(ReadExactAt(id, 12, back.data(), 4), kIoError);
  // The gap before offset 10 reads as zeros.
  EXPECT_EQ(ReadExactAt(id, 0, back.data(), 2), kOk);
  EXPECT_EQ(back[0], 0);

  EXPECT_EQ(SyncFile(id), kOk);
  EXPECT_EQ(CloseFile(id), kOk);
  // A closed id is refused by a second close and by reads and writes alike, so a stale id is
  // reported instead of reaching some file.
  EXPECT_EQ(CloseFile(id), kFileNotOpen);
  EXPECT_EQ(ReadAt(id, 0, back.data(), 1, got), kFileNotOpen);
  EXPECT_EQ(WriteAt(id, 0, back.data(), 1), kFileNotOpen);

  FileId reopened = 0;
  ASSERT_EQ(OpenFile(name, reopened), kOk);
  // Reading through a new open shows that the bytes belong to the file and not to the state of the
  // id that wrote them.
  EXPECT_EQ(ReadExactAt(reopened, 10, back.data(), 5), kOk);
  EXPECT_EQ(back[4], 5);
  EXPECT_EQ(CloseFile(reopened), kOk);
  EXPECT_EQ(RemoveFile(name), kOk);
  EXPECT_EQ(RemoveFile(name), kFileNotFound);
  EXPECT_EQ(OpenFile(name, reopened), kFileNotFound);
}

TEST(HostFiles, OpeningADirectoryFails) {
  TempDir dir;
  FileId id = 0;
  // A directory exists, so the answer is kIoError and not kFileNotFound, and no id is handed out.
  EXPECT_EQ(OpenFile(dir.path, id), kIoError);
  EXPECT_EQ(id, 0);
}

TEST(HostFiles, FilesOnOneVolumeShareItsSpace) {
  TempDir dir;
  FileId a = 0, b = 0;
  ASSERT_EQ(CreateFile(dir.File("a"), a), kOk);
  ASSERT_EQ(CreateFile(dir.File("b"), b), kOk);
  VolumeSpace sa, sb;
  ASSERT_EQ(FileDiskSpace(a, sa), kOk);
  ASSERT_EQ(FileDiskSpace(b, sb), kOk);
  // The volume figure is what tells a caller whether two files draw on the same free space. Two
  // files in one directory must therefore agree on it.
  EXPECT_EQ(sa.volume, sb.volume);
  EXPECT_GT(sa.bytesPerCluster, 0u);
  EXPECT_GT(sa.freeClusters, 0u);
  EXPECT_EQ(CloseFile(a), kOk);
  EXPECT_EQ(CloseFile(b), kOk);
}

// An insertion's free-space questions are answered from the previous
// insertion's only for the same files and the same growth, and the answers
// are always what the host gives when asked.
TEST(HostSpace, RememberedAnswersAreForTheSameFilesAndGrowth) {
  TempDir dir;
  ScopedHostFaults seam;
  FileId files[4] = {};
  const char* names[4] = {"d", "d2", "k", "k2"};
  for (int i = 0; i < 4; ++i) {
    FileId created = 0;
    ASSERT_EQ(CreateFile(dir.File(names[i]), created), kOk);
    const std::vector<std::uint8_t> block(512, 1);
    ASSERT_EQ(WriteAt(created, 0, block.data(), block.size()), kOk);
    ASSERT_EQ(CloseFile(created), kOk);
    ASSERT_EQ(OpenFile(dir.File(names[i]), files[i]), kOk);
  }
  const FileId d = files[0], d2 = files[1], k = files[2], k2 = files[3];
  // Other volumes' figures for the second data and key file.
  OverrideFreeSpace(dir.File("d2"), 6, 4096, 78);
  // The two overrides differ from each other in clusters and volume (6 on 78, 5 on 77), so an
  // answer remembered for the wrong file shows up in the comparisons below.
  OverrideFreeSpace(dir.File("k2"), 5, 4096, 77);
  struct Insertion {
    FileId data;
    std::uint64_t dataBytes;
    FileId key;
  };
  constexpr std::uint64_t kKeyBytes = 11 * 512;
  // Asks both questions of one insertion with the same `growth`. The first call makes the
  // reservation or recognises the remembered insertion, and the second builds on what it left in
  // `growth`. AskAgain stores an insertion only once both are answered, when the bits 1 and 2 add
  // up to 3.
  const auto ask = [&](const Insertion& at, GrowthQuestions& growth, VolumeSpace& dataSpace,
                       VolumeSpace& keySpace) {
    ASSERT_EQ(AskFreeSpace(at.data, at.dataBytes, at.key, kKeyBytes, true, growth, dataSpace), kOk);
    ASSERT_EQ(AskFreeSpace(at.data, at.dataBytes, at.key, kKeyBytes, false, growth, keySpace), kOk);
  };
  const Insertion base{d, 40, k};
  // The later rows differ from `base` in a single field that AskFreeSpace compares, so a
  // comparison dropped there makes exactly that row fail.
  const struct {
    const char* what;
    Insertion next;
    bool remembered;
  } cases[] = {
      {"the same files and growth", base, true},
      {"another key file", {d, 40, k2}, false},
      {"another data file", {d2, 40, k}, false},
      {"another record length", {d, 41, k}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VolumeSpace dataSpace, keySpace;
    // The first insertions may reserve growth or measure the volumes.
    for (int i = 0; i < 3; ++i) {
      // A new object for each insertion: `reserved` and `remembered` stay set in it, so a reused
      // one would skip the reservation step.
      GrowthQuestions growth;
      // A round that moves the space epoch is not remembered, because AskAgain compares the epoch
      // with the one it noted before reserving. Repeating the insertion gives it a round in which
      // nothing moves.
      ask(base, growth, dataSpace, keySpace);
    }
    GrowthQuestions growth;
    ask(c.next, growth, dataSpace, keySpace);
    // AskFreeSpace sets `remembered` only when it answers from memory, so this tells which path
    // was taken even where both give equal figures.
    EXPECT_EQ(growth.remembered, c.remembered);
    VolumeSpace hostData, hostKey;
    // FileDiskSpace does not consult the remembered insertion, so its figures serve as the
    // reference for both kinds of answer.
    ASSERT_EQ(FileDiskSpace(c.next.data, hostData), kOk);
    ASSERT_EQ(FileDiskSpace(c.next.key, hostKey), kOk);
    EXPECT_EQ(dataSpace.freeClusters, hostData.freeClusters);
    EXPECT_EQ(dataSpace.volume, hostData.volume);
    EXPECT_EQ(keySpace.freeClusters, hostKey.freeClusters);
    EXPECT_EQ(keySpace.volume, hostKey.volume);
  }
  for (FileId id : files) EXPECT_EQ(CloseFile(id), kOk);
}

// A call's LockedFiles answers its views as ViewAt does, counts them where
// the seam counts views, and gives back the locks it names.
TEST(HostFiles, LockedFilesViewAsViewAtAndUnlock) {
  TempDir dir;
  const std::string name = dir.File("v.dat");
  FileId id = 0;
  ASSERT_EQ(CreateFile(name, id), kOk);
  const std::vector<std::uint8_t> bytes(1500, 7);
  ASSERT_EQ(WriteAt(id, 0, bytes.data(), bytes.size()), kOk);
  ASSERT_EQ(CloseFile(id), kOk);
  ASSERT_EQ(OpenFile(name, id), kOk);
  // The format length given is the full 1500 bytes, so the content lies within what SettleFile is
  // told to keep before it calls MapShare.
  ASSERT_EQ(SettleFile(id, bytes.size(), 1), kOk);

  struct Case {
    std::uint64_t offset;
    std::size_t size;
  };
  // The ranges sit around the length of 1500: 1000 + 500 ends exactly there, 1001 + 500 ends one
  // byte past it, and 1500 + 0 is empty at the end. The largest offset plus 2 wraps around to 1,
  // which a bounds check made by plain addition would let through.
  const Case cases[] = {{0, 32},
                        {512, 512},
                        {1000, 500},
                        {1001, 500},
                        {1500, 0},
                        {1500, 1},
                        {~std::uint64_t{0}, 2},
                        {4096, 512}};
  for (const bool counted : {false, true}) {
    std::optional<ScopedHostFaults> seam;
    // Installed before the lock is taken, so that the whole locked call runs under the seam in the
    // second round.
    if (counted) seam.emplace();
    bool changed[2];
    LockedFiles locked;
    // The 0 means there is no second file, so the file in question is number 0 in the calls on
    // `locked`.
    ASSERT_EQ(LockFiles(id, 0, changed, locked), kOk);
    EXPECT_EQ(locked.Mapped(0), FileIsMapped(id));
    for (const Case& c : cases) {
      // Compares addresses, not contents: both ways must give the same pointer, or null for the
      // same ranges.
      EXPECT_EQ(locked.View(0, c.offset, c.size), ViewAt(id, c.offset, c.size))
          << c.offset << " " << c.size;
    }
    if (counted) {
      // Clears what the loop above has counted, so the single view that follows must account for
      // exactly one read.
      ResetCounts();
      ASSERT_NE(locked.View(0, 512, 512), nullptr);
      EXPECT_EQ(CountsFor(name).reads, 1u);
    }
    UnlockFiles(locked);
    // Given back: the next call takes the lock at once.
    LockedFiles again;
    ASSERT_EQ(LockFiles(id, 0, changed, again), kOk);
    UnlockFiles(again);
  }
  EXPECT_EQ(CloseFile(id), kOk);
}

// A call's stores may come from several steps while it holds its lock; how
// it ends decides what every later call sees: kept, undone, or given back
// unfinished (a holder that stopped mid-call), which the next lock of any
// open rolls back.
TEST(HostCall, HowACallEndsDecidesWhatTheNextLockSees) {
  // The endings are KeepCall, UndoCall and neither of the two. UnlockFiles follows in all three,
  // so only the step before it differs.
  enum class End { kKeep, kUndo, kUnlockOnly };
  struct Case {
    const char* what;
    End end;
    std::uint8_t expected;  // every byte of both regions afterwards
  };
  const Case cases[] = {
      {"kept", End::kKeep, 0x22},
      {"undone", End::kUndo, 0x11},
      {"given back unfinished", End::kUnlockOnly, 0x11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string name = dir.File("c.dat");
    FileId id = 0;
    ASSERT_EQ(CreateFile(name, id), kOk);
    const std::vector<std::uint8_t> old(1024, 0x11);
    ASSERT_EQ(WriteAt(id, 0, old.data(), old.size()), kOk);
    ASSERT_EQ(CloseFile(id), kOk);
    FileId writer = 0, reader = 0;
    ASSERT_EQ(OpenFile(name, writer), kOk);
    ASSERT_EQ(SettleFile(writer, old.size(), 1), kOk);
    // A second open of the same file, so the check below goes through an open that made none of
    // the stores itself.
    ASSERT_EQ(OpenFile(name, reader), kOk);
    ASSERT_EQ(SettleFile(reader, old.size(), 1), kOk);
    // The undone and unfinished rows expect the old bytes back, so the test stops here if the file
    // is not journaled.
    ASSERT_TRUE(FileJournaled(writer));

    bool changed[2];
    LockedFiles call;
    ASSERT_EQ(LockFiles(writer, 0, changed, call), kOk);
    const std::vector<std::uint8_t> fresh(512, 0x22);
    // Two steps of one call, with the lock held between them.
    ASSERT_EQ(WriteAt(writer, 512, fresh.data(), fresh.size()), kOk);
    // The first store covers bytes 512 to 1023 and this one 0 to 63, which leaves 64 to 511 as
    // they were. An ending has to treat both stores alike.
    ASSERT_EQ(WriteAt(writer, 0, fresh.data(), 64), kOk);
    switch (c.end) {
      case End::kKeep:
        KeepCall(call, 0);
        break;
      case End::kUndo:
        ASSERT_EQ(UndoCall(call), kOk);
        break;
      case End::kUnlockOnly:
        break;
    }
    UnlockFiles(call);

    LockedFiles next;
    // The lock must come before the read: in the unfinished row, taking it is what brings the old
    // bytes back.
    ASSERT_EQ(LockFiles(reader, 0, changed, next), kOk);
    std::vector<std::uint8_t> got(1024);
    ASSERT_EQ(ReadExactAt(reader, 0, got.data(), got.size()), kOk);
    UnlockFiles(next);
    // The first and last byte of both stores, so a rollback or a keep that stops short at either
    // edge is caught.
    for (const std::size_t at :
         {std::size_t{0}, std::size_t{63}, std::size_t{512}, std::size_t{1023}}) {
      EXPECT_EQ(got[at], c.expected) << at;
    }
    EXPECT_EQ(got[64], 0x11);  // never written
    EXPECT_EQ(CloseFile(reader), kOk);
    EXPECT_EQ(CloseFile(writer), kOk);
  }
}

// A dead transaction's journal whose commit record is gone is only
// cleared: its bytes stay, and every other open of the file reads the
// header again at its next lock, as after any kept call.
TEST(HostCall, ClearedCommittedJournalMovesTheGeneration) {
  TempDir dir;
  const std::string name = dir.File("c.dat");
  FileId id = 0;
  ASSERT_EQ(CreateFile(name, id), kOk);
  const std::vector<std::uint8_t> old(1024, 0x11);
  ASSERT_EQ(WriteAt(id, 0, old.data(), old.size()), kOk);
  ASSERT_EQ(CloseFile(id), kOk);
  FileId first = 0, second = 0;
  ASSERT_EQ(OpenFile(name, first), kOk);
  ASSERT_EQ(SettleFile(first, old.size(), 1), kOk);
  ASSERT_EQ(OpenFile(name, second), kOk);
  ASSERT_EQ(SettleFile(second, old.size(), 1), kOk);
  bool changed[2];
  // Both opens take the lock once beforehand, so that a change reported later comes from the
  // staged commit and not from an open's first lock.
  for (const FileId open : {first, second}) {
    LockedFiles call;
    ASSERT_EQ(LockFiles(open, 0, changed, call), kOk);
    UnlockFiles(call);
  }

  // A committer that died after its commit point: linked, changed,
  // record removed, journal not cleared, generation not moved.
  CommitRecord record;
  // The record has to exist before the journal can be linked to it. Removing it afterwards leaves
  // a journal whose link leads nowhere, the sign that the transaction was committed.
  ASSERT_EQ(CreateCommitRecord(name, {name}, false, record), 0);
  {
    Journal journal;
    ASSERT_EQ(journal.Open(name), 0);
    ASSERT_TRUE(journal.Begin(old.size()));
    ASSERT_EQ(journal.SaveLink(record), 0);
    // Saves the old 0x11 bytes of the first 512. Were the journal taken for an unfinished one,
    // these would be put back over the new content.
    ASSERT_EQ(journal.SaveBefore(0, old.data(), 512), 0);
    ASSERT_EQ(RemoveCommitRecord(record, false), 0);
  }
  const std::vector<std::uint8_t> fresh(512, 0x22);
  const int fd = open(name.c_str(), O_RDWR);
  // Writes past the open ids, straight to the file, so neither open has noted the change by
  // itself.
  ASSERT_EQ(pwrite(fd, fresh.data(), fresh.size(), 0), 512);
  close(fd);

  std::vector<std::uint8_t> got(1024);
  for (const FileId open : {first, second}) {
    LockedFiles call;
    ASSERT_EQ(LockFiles(open, 0, changed, call), kOk);
    // The first open's lock meets the journal and clears it. The second one finds it already
    // cleared and can learn of the change only from the generation that the first has moved.
    EXPECT_TRUE(changed[0]) << (open == first ? "first" : "second");
    ASSERT_EQ(ReadExactAt(open, 0, got.data(), got.size()), kOk);
    UnlockFiles(call);
    // 0x22 at both ends of the first 512 bytes shows that the saved bytes were not restored, and
    // 0x11 at 512 that nothing beyond them changed.
    EXPECT_EQ(got[0], 0x22);
    EXPECT_EQ(got[511], 0x22);
    EXPECT_EQ(got[512], 0x11);
  }
  EXPECT_EQ(CloseFile(second), kOk);
  EXPECT_EQ(CloseFile(first), kOk);
}

TEST(HostSeam, CountsHeaderAndBodyTransfersPerFile) {
  TempDir dir;
  ScopedHostFaults seam;
  ScopedEnv m("KEYBOX_DRIVE_M", dir.path);
  FileId a = 0, b = 0;
  ASSERT_EQ(CreateFile("m:a.ind", a), kOk);
  ASSERT_EQ(CreateFile(dir.File("b.ind"), b), kOk);
  std::uint8_t block[512] = {};
  // The 62 bytes at offset 0 are the header transfer. The two blocks of 512 at 512 and 1024 are
  // body transfers and make up the count of 2 below, where the header is not included.
  ASSERT_EQ(WriteAt(a, 0, block, 62), kOk);
  ASSERT_EQ(WriteAt(a, 512, block, 512), kOk);
  ASSERT_EQ(WriteAt(a, 1024, block, 512), kOk);
  ASSERT_EQ(ReadExactAt(a, 512, block, 512), kOk);
  ASSERT_EQ(ReadExactAt(a, 0, block, 62), kOk);
  ASSERT_EQ(SyncFile(a), kOk);
  ASSERT_EQ(WriteAt(b, 512, block, 512), kOk);

  // The same file under its drive name and under its host path.
  for (const std::string& name : {std::string("m:a.ind"), dir.File("a.ind")}) {
    // Counts belong to the file and not to the spelling of its name, so the drive name and the
    // host path must give the same figures.
    const IoCounts counts = CountsFor(name);
    EXPECT_EQ(counts.writes, 2u) << name;
    EXPECT_EQ(counts.headerWrites, 1u) << name;
    EXPECT_EQ(counts.reads, 1u) << name;
    EXPECT_EQ(counts.headerReads, 1u) << name;
    EXPECT_EQ(counts.commits, 1u) << name;
  }
  EXPECT_EQ(CountsFor(dir.File("b.ind")).writes, 1u);
  // A file without any transfer reads as zero counts, so asking about it needs no special case.
  EXPECT_EQ(CountsFor(dir.File("never")).writes, 0u);
  ResetCounts();
  EXPECT_EQ(CountsFor("m:a.ind").writes, 0u);
  EXPECT_EQ(CloseFile(a), kOk);
  EXPECT_EQ(CloseFile(b), kOk);
}

TEST(HostSeam, FailsTheNthMatchingCall) {
  TempDir dir;
  ScopedHostFaults seam;
  FileId a = 0, b = 0;
  ASSERT_EQ(CreateFile(dir.File("a"), a), kOk);
  ASSERT_EQ(CreateFile(dir.File("b"), b), kOk);
  const std::uint8_t byte = 7;
  // Only writes to "a" advance the count: the write to "b" passes uncounted, the first to "a"
  // passes, and the second fails with the given error.
  FailNth(HostOp::kWrite, 2, ENOSPC, dir.File("a"));
  EXPECT_EQ(WriteAt(b, 1, &byte, 1), kOk);  // other files do not count
  EXPECT_EQ(WriteAt(a, 1, &byte, 1), kOk);
  EXPECT_EQ(WriteAt(a, 2, &byte, 1), kDiskFull);
  EXPECT_EQ(WriteAt(a, 3, &byte, 1), kOk);  // one-shot
  EXPECT_EQ(FaultsFired(), 1);
  const std::vector<std::uint8_t> a_bytes = ReadHostFile(dir.File("a"));
  // The later write at offset 3 makes the file four bytes long, and byte 2 is the gap that the
  // failed write left, read as zero.
  ASSERT_EQ(a_bytes.size(), 4u);
  EXPECT_EQ(a_bytes[2], 0);  // the failed write wrote nothing

  // Without a file name the fault applies to any file, here the next read of "b".
  FailNth(HostOp::kRead, 1, EIO);
  std::uint8_t in = 0;
  EXPECT_EQ(ReadExactAt(b, 1, &in, 1), kIoError);
  EXPECT_EQ(ReadExactAt(b, 1, &in, 1), kOk);
  EXPECT_EQ(in, 7);

  FailNth(HostOp::kCommit, 1, EIO);
  // A failed sync is reported as kNoMoreHandles, although the same EIO gives kIoError for a read.
  EXPECT_EQ(SyncFile(a), kNoMoreHandles);
  EXPECT_EQ(SyncFile(a), kOk);

  FailNth(HostOp::kStatvfs, 1, EIO);
  VolumeSpace space;
  EXPECT_EQ(FileDiskSpace(a, space), kIoError);
  // Armed again because the previous question used the fault up. The same operation stands behind
  // FileDiskSpace and DiskFree, each with its own way to report failure.
  FailNth(HostOp::kStatvfs, 1, EIO);
  EXPECT_EQ(DiskFree(dir.File("x")), -1);
  EXPECT_GT(DiskFree(dir.File("x")), 0);
  EXPECT_EQ(CloseFile(a), kOk);
  EXPECT_EQ(CloseFile(b), kOk);
}

TEST(HostSeam, StickyAndShortTransfers) {
  TempDir dir;
  ScopedHostFaults seam;
  FileId a = 0;
  ASSERT_EQ(CreateFile(dir.File("a"), a), kOk);
  std::vector<std::uint8_t> bytes(100, 0x41);
  HostFault shortWrite;
  shortWrite.op = HostOp::kWrite;
  shortWrite.error = EDQUOT;
  shortWrite.shortTransfer = true;
  InjectFault(shortWrite);
  EXPECT_EQ(WriteAt(a, 0, bytes.data(), bytes.size()), kDiskFull);
  // A short write stores half of the request before it fails, 50 of 100 bytes, so a caller sees an
  // error although the file has changed.
  EXPECT_EQ(ReadHostFile(dir.File("a")).size(), 50u);

  HostFault shortRead;
  shortRead.op = HostOp::kRead;
  shortRead.shortTransfer = true;
  InjectFault(shortRead);
  std::vector<std::uint8_t> in(50);
  std::size_t got = 0;
  // No error is set for the short read, so ReadAt succeeds with half of the 50 bytes asked for and
  // only `got` tells.
  EXPECT_EQ(ReadAt(a, 0, in.data(), in.size(), got), kOk);
  EXPECT_EQ(got, 25u);
  InjectFault(shortRead);
  // ReadExactAt does not ask again for the missing half but reports kIoError.
  EXPECT_EQ(ReadExactAt(a, 0, in.data(), in.size()), kIoError);

  HostFault full;
  full.op = HostOp::kWrite;
  full.nth = 2;
  full.error = ENOSPC;
  full.sticky = true;
  InjectFault(full);
  EXPECT_EQ(WriteAt(a, 200, bytes.data(), 1), kOk);
  // The first write after arming passes as number one. From the second on the sticky fault stays
  // in force, unlike the one-shot faults above.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WriteAt(a, 300, bytes.data(), 1), kDiskFull);
  EXPECT_EQ(CloseFile(a), kOk);
}

TEST(HostSeam, FailsOpenAndCreate) {
  TempDir dir;
  ScopedHostFaults seam;
  FileId id = 0;
  FailNth(HostOp::kCreate, 1, EACCES);
  EXPECT_EQ(CreateFile(dir.File("a"), id), kIoError);
  EXPECT_FALSE(FileExists(dir.File("a")));
  // Succeeds only because the failed create left no file behind, which would give kFileExists.
  ASSERT_EQ(CreateFile(dir.File("a"), id), kOk);
  EXPECT_EQ(CloseFile(id), kOk);
  FailNth(HostOp::kOpen, 1, EMFILE);
  EXPECT_EQ(OpenFile(dir.File("a"), id), kIoError);
  // `id` still held the number of the closed file, so the 0 shows that a failed open clears it.
  EXPECT_EQ(id, 0);
}

TEST(HostSeam, OverridesFreeSpacePerFile) {
  TempDir dir;
  ScopedHostFaults seam;
  FileId a = 0, b = 0;
  ASSERT_EQ(CreateFile(dir.File("a"), a), kOk);
  ASSERT_EQ(CreateFile(dir.File("b"), b), kOk);
  OverrideFreeSpace(dir.File("a"), 3, 2048, 77);
  VolumeSpace sa, sb;
  ASSERT_EQ(FileDiskSpace(a, sa), kOk);
  ASSERT_EQ(FileDiskSpace(b, sb), kOk);
  EXPECT_EQ(sa.freeClusters, 3u);
  EXPECT_EQ(sa.bytesPerCluster, 2048u);
  EXPECT_EQ(sa.volume, 77u);
  EXPECT_NE(sb.volume, 77u);
  // DiskFree answers in bytes and follows the same override: 3 clusters of 2048 bytes are 6144.
  EXPECT_EQ(DiskFree(dir.File("a")), 3 * 2048);
  // A disk far larger than 32 bits of bytes reads as what it is.
  OverrideFreeSpace("", 1ull << 40, 4096);
  // 2^40 clusters of 2^12 bytes each make 2^52 bytes, which the 64-bit result holds exactly.
  EXPECT_EQ(DiskFree(dir.File("c")), std::int64_t{1} << 52);
  OverrideFreeSpace("", ~0ull, ~0ull);
  EXPECT_GT(DiskFree(dir.File("c")), 0);  // saturates instead of wrapping
  ClearFreeSpaceOverrides();
  ASSERT_EQ(FileDiskSpace(a, sa), kOk);
  // The file stayed open throughout, so an overridden figure must not outlive the override in what
  // the open file keeps.
  EXPECT_NE(sa.volume, 77u);
  EXPECT_EQ(CloseFile(a), kOk);
  EXPECT_EQ(CloseFile(b), kOk);
}

}  // namespace
}  // namespace keybox::internal
