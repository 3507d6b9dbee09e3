// SPDX-License-Identifier: MIT
// Files opened read-only: files the process may not write (permissions, a
// read-only mount) and files shorter than their headers say. Every read
// works, every changing call answers kReadOnly and nothing is written; a
// record that cannot be read is stepped past in both directions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "api_testing.h"
#include "format.h"
#include "host_testing.h"

namespace keybox::internal {
namespace {

constexpr std::int16_t kKeyLength = 8;
constexpr std::int16_t kRecordLength = 16;
// Enough keys for a tree of two levels, so the key file has several blocks.
constexpr int kKeys = 200;

std::string KeyOf(int i) {
  return "K" + std::to_string(1000 + i);
}
std::string RecordOf(int i) {
  return "rec " + std::to_string(i);
}
std::string Padded(std::string s, std::size_t length) {
  s.resize(length, ' ');
  return s;
}

// Creates the two files and adds keys 0 .. kKeys - 1, key `last` last of
// all, so its record is the last record of the data file.
void Build(const std::string& keyPath, const std::string& dataPath, int last) {
  ASSERT_EQ(CreateKeyFile(keyPath, kKeyLength), kOk);
  ASSERT_EQ(CreateDataFile(dataPath, kRecordLength), kOk);
  ASSERT_EQ(OpenKeyFile(keyPath, 0), kOk);
  ASSERT_EQ(OpenDataFile(dataPath, 0), kOk);
  for (int i = 0; i < kKeys; ++i) {
    if (i == last) continue;
    std::string k = KeyOf(i), r = RecordOf(i);
    ASSERT_EQ(AddRecord(0, 0, k, r), kOk);
  }
  std::string k = KeyOf(last), r = RecordOf(last);
  ASSERT_EQ(AddRecord(0, 0, k, r), kOk);
  ASSERT_EQ(CloseKeyFile(0), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);
}

// Every changing call answers kReadOnly and leaves its arguments alone;
// flushing and the probe of keybox.h (DeleteKey of a null key) too.
void ExpectEveryChangeRefused(bool keyReadOnly, bool dataReadOnly) {
  std::string k = "NEW", r = "new";
  EXPECT_EQ(AddRecord(0, 0, k, r), kReadOnly);
  EXPECT_EQ(k, "NEW");
  std::string found = KeyOf(3), record;
  ASSERT_EQ(GetEqual(0, 0, found, record), kOk);
  EXPECT_EQ(UpdateRecord(0, r), dataReadOnly ? kReadOnly : kOk);
  EXPECT_EQ(PutKey(0, 0, k), keyReadOnly ? kReadOnly : kOk);
  std::string gone = KeyOf(5);
  EXPECT_EQ(DeleteRecord(0, 0, gone), kReadOnly);
  EXPECT_EQ(DeleteKey(0, gone), keyReadOnly ? kReadOnly : kOk);
  std::string null(1, '\0');
  EXPECT_EQ(DeleteKey(0, null), keyReadOnly ? kReadOnly : kInvalidNullKey);
  EXPECT_EQ(FlushKeyFile(0, 1), kOk);
  EXPECT_EQ(FlushDataFile(0, 1), kOk);
}

// Every key in order from GetFirst and in reverse from GetLast, with the
// record or the status of each.
std::vector<std::string> Walk(bool forwards) {
  std::vector<std::string> out;
  std::string k, r;
  std::int16_t s = forwards ? GetFirst(0, 0, k, r) : GetLast(0, 0, k, r);
  for (int guard = 0; guard < 2 * kKeys && (s == kOk || s == kIoError); ++guard) {
    out.push_back(s == kOk ? k + "=" + r : k + "!" + std::to_string(s));
    s = forwards ? GetNext(0, 0, k, r) : GetPrev(0, 0, k, r);
  }
  EXPECT_EQ(s, forwards ? kEndOfFile : kTopOfFile);
  return out;
}

std::vector<std::string> Expected(bool forwards, int unreadable) {
  std::vector<std::string> out;
  for (int n = 0; n < kKeys; ++n) {
    const int i = forwards ? n : kKeys - 1 - n;
    const std::string k = Padded(KeyOf(i), kKeyLength);
    out.push_back(i == unreadable ? k + "!212" : k + "=" + Padded(RecordOf(i), kRecordLength));
  }
  return out;
}

struct ReadOnlyTest : ApiTest {};

// A file the process may read but not write: by its mode bits or on a
// read-only mount. Root writes whatever the mode bits say, so as root the
// mode case remounts a bind of the directory read-only instead.
TEST_F(ReadOnlyTest, FilesThatMayNotBeWrittenOpenReadOnly) {
  for (const bool byMode : {true, false}) {
    SCOPED_TRACE(byMode ? "mode bits" : "read-only mount");
    ScratchVolume volume(4 << 20);
    std::string root = volume.path;
    if (byMode) {
      root = dir.File("mode");
      std::filesystem::create_directory(root);
    } else if (root.empty()) {
      GTEST_SKIP() << volume.why << ": read-only mount not tested";
    }
    const std::string keyPath = root + "/ro.ind", dataPath = root + "/ro.dat";
    ASSERT_NO_FATAL_FAILURE(Build(keyPath, dataPath, kKeys / 2));
    const std::vector<std::uint8_t> keyBytes = ReadHostFile(keyPath);
    const std::vector<std::uint8_t> dataBytes = ReadHostFile(dataPath);
    std::string bind;
    if (byMode) {
      chmod(keyPath.c_str(), 0444);
      chmod(dataPath.c_str(), 0444);
      const int probe = open(keyPath.c_str(), O_RDWR);
      if (probe >= 0) {
        close(probe);
        bind = dir.File("bind");
        std::filesystem::create_directory(bind);
        if (mount(root.c_str(), bind.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, bind.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
          GTEST_SKIP() << "mode bits do not stop this process and it cannot bind-mount";
        }
      }
    } else {
      ASSERT_TRUE(volume.MakeReadOnly());
    }
    const std::string at = bind.empty() ? root : bind;
    ASSERT_EQ(OpenKeyFile(at + "/ro.ind", 0), kOk);
    ASSERT_EQ(OpenDataFile(at + "/ro.dat", 0), kOk);
    EXPECT_EQ(Walk(true), Expected(true, -1));
    EXPECT_EQ(Walk(false), Expected(false, -1));
    std::string r;
    EXPECT_EQ(GetRecord(0, 1, r), kOk);
    std::int16_t length = 0, number = 0;
    std::int32_t count = 0;
    ASSERT_EQ(KeyFileInfo(0, length, count, number), kOk);
    EXPECT_EQ(count, kKeys);
    ASSERT_EQ(DataFileInfo(0, length, count, number), kOk);
    EXPECT_EQ(count, kKeys);
    ExpectEveryChangeRefused(true, true);
    EXPECT_EQ(CloseKeyFile(0), kOk);
    EXPECT_EQ(CloseDataFile(0), kOk);
    EXPECT_EQ(ReadHostFile(keyPath), keyBytes);
    EXPECT_EQ(ReadHostFile(dataPath), dataBytes);
    if (!bind.empty()) umount2(bind.c_str(), MNT_DETACH);
  }
}

// A data file that lost records at its end, or a key file that lost blocks,
// opens read-only: what is intact reads as before, the lost record answers
// kIoError and the walks step past it both ways, and nothing is written, so
// no later write fills the gap with zeros. The other file stays writable.
TEST_F(ReadOnlyTest, FilesShorterThanTheirHeadersOpenReadOnly) {
  for (const bool dataCut : {true, false}) {
    SCOPED_TRACE(dataCut ? "data file cut" : "key file cut");
    const std::string keyPath = Path(dataCut ? "d.ind" : "k.ind");
    const std::string dataPath = Path(dataCut ? "d.dat" : "k.dat");
    const int last = 77;
    ASSERT_NO_FATAL_FAILURE(Build(keyPath, dataPath, last));
    const std::string& cut = dataCut ? dataPath : keyPath;
    // The data file loses half its last record; the key file's header
    // counts one block more than the file holds, as when a free block at
    // its end was lost.
    std::vector<std::uint8_t> bytes = ReadHostFile(cut);
    if (dataCut) {
      bytes.resize(bytes.size() - kRecordLength / 2);
    } else {
      Put16(&bytes[kKhNextBlock], static_cast<std::uint16_t>(Get16(&bytes[kKhNextBlock]) + 1));
    }
    WriteHostFile(cut, bytes);
    const std::vector<std::uint8_t> keyBytes = ReadHostFile(keyPath);
    const std::vector<std::uint8_t> dataBytes = ReadHostFile(dataPath);
    ASSERT_EQ(OpenKeyFile(keyPath, 0), kOk);
    ASSERT_EQ(OpenDataFile(dataPath, 0), kOk);
    if (dataCut) {
      EXPECT_EQ(Walk(true), Expected(true, last));
      EXPECT_EQ(Walk(false), Expected(false, last));
      std::string k = KeyOf(last), r = "unchanged";
      EXPECT_EQ(GetEqual(0, 0, k, r), kIoError);
      EXPECT_EQ(GetNext(0, 0, k, r), kOk);
      EXPECT_EQ(k, Padded(KeyOf(last + 1), kKeyLength));
      EXPECT_EQ(GetRecord(0, kKeys, r), kIoError);
    }
    ExpectEveryChangeRefused(!dataCut, dataCut);
    EXPECT_EQ(CloseKeyFile(0), kOk);
    EXPECT_EQ(CloseDataFile(0), kOk);
    EXPECT_EQ(ReadHostFile(cut), dataCut ? dataBytes : keyBytes);
  }
}

// Everything the host layer counted of a file.
std::uint64_t Touches(const IoCounts& c) {
  return c.reads + c.writes + c.headerReads + c.headerWrites + c.commits + c.volumeQueries;
}

// The handle's position and the record numbers a caller can see.
struct Seen {
  std::int16_t block = 0, index = 0, flag = 0, depth = 0;
  std::array<std::array<std::int16_t, 3>, 10> path{};
  std::int32_t record = 0;
  bool operator==(const Seen&) const = default;
};

Seen SeenOn(std::int16_t h) {
  Seen s;
  EXPECT_EQ(GetKeyPath(h, s.block, s.index, s.flag, s.depth, s.path), kOk);
  EXPECT_EQ(GetRecordNumber(h, s.record), kOk);
  return s;
}

// A changing call refused for a read-only file reads and writes nothing of
// either file and moves nothing: the position, the record number and the
// data handle's current record (which a later UpdateRecord on a writable
// data file still finds) are as before. A call that got past the refusal
// would search the tree, and its failed write would clear the position.
TEST_F(ReadOnlyTest, RefusedChangesTouchNeitherFileNorPosition) {
  struct Call {
    const char* name;
    std::int16_t (*run)(std::string& key, std::string& record);
    bool keyFile, dataFile;  // refused when this file is read-only
  };
  const Call calls[] = {
      {"AddRecord", [](std::string& k, std::string& r) { return AddRecord(0, 0, k, r); }, true,
       true},
      {"PutKey", [](std::string& k, std::string&) { return PutKey(0, 0, k); }, true, false},
      {"DeleteRecord", [](std::string& k, std::string&) { return DeleteRecord(0, 0, k); }, true,
       true},
      {"DeleteKey", [](std::string& k, std::string&) { return DeleteKey(0, k); }, true, false},
      {"UpdateRecord", [](std::string&, std::string& r) { return UpdateRecord(0, r); }, false,
       true},
  };
  for (const bool dataCut : {true, false}) {
    SCOPED_TRACE(dataCut ? "data file cut" : "key file cut");
    const std::string keyPath = Path(dataCut ? "d.ind" : "k.ind");
    const std::string dataPath = Path(dataCut ? "d.dat" : "k.dat");
    ASSERT_NO_FATAL_FAILURE(Build(keyPath, dataPath, 77));
    std::vector<std::uint8_t> bytes = ReadHostFile(dataCut ? dataPath : keyPath);
    if (dataCut) {
      bytes.resize(bytes.size() - kRecordLength / 2);
    } else {
      Put16(&bytes[kKhNextBlock], static_cast<std::uint16_t>(Get16(&bytes[kKhNextBlock]) + 1));
    }
    WriteHostFile(dataCut ? dataPath : keyPath, bytes);
    ASSERT_EQ(OpenKeyFile(keyPath, 0), kOk);
    ASSERT_EQ(OpenDataFile(dataPath, 0), kOk);
    for (const Call& c : calls) {
      if (!(dataCut ? c.dataFile : c.keyFile)) continue;
      SCOPED_TRACE(c.name);
      std::string found = KeyOf(3), record;
      ASSERT_EQ(GetEqual(0, 0, found, record), kOk);
      const Seen before = SeenOn(0);
      ResetCounts();
      std::string k = KeyOf(kKeys + 1), r = "new";
      EXPECT_EQ(c.run(k, r), kReadOnly);
      EXPECT_EQ(Touches(CountsFor(keyPath)), 0u);
      EXPECT_EQ(Touches(CountsFor(dataPath)), 0u);
      EXPECT_EQ(SeenOn(0), before);
      if (!dataCut) {
        // The data handle still has KeyOf(3)'s record as its current record.
        std::string again = RecordOf(3);
        EXPECT_EQ(UpdateRecord(0, again), kOk);
      }
    }
    EXPECT_EQ(CloseKeyFile(0), kOk);
    EXPECT_EQ(CloseDataFile(0), kOk);
  }
}

}  // namespace
}  // namespace keybox::internal
