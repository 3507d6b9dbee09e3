// SPDX-License-Identifier: MIT
// A call that fails in the middle has undone itself when it returns: the
// files' bytes right after the failed call, before any other call (whose
// lock would roll back what a dead call left), are the bytes before it.
#include <gtest/gtest.h>
#include <keybox/keybox.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "api_testing.h"
#include "host_testing.h"

namespace keybox::internal {
namespace {

constexpr std::int16_t kKeyLength = 8;
constexpr std::int16_t kRecordLength = 24;

std::string KeyOf(int i) {
  return "K" + std::to_string(1000 + i);
}

struct FailedCallTest : ApiTest {
  void SetUp() override {
    ASSERT_EQ(CreateKeyFile(Path("f.ind"), kKeyLength), kOk);
    ASSERT_EQ(CreateDataFile(Path("f.dat"), kRecordLength), kOk);
    ASSERT_EQ(OpenKeyFile(Path("f.ind"), 0), kOk);
    ASSERT_EQ(OpenDataFile(Path("f.dat"), 0), kOk);
    // Two levels, leaves nearly full: the insertions below split a leaf.
    for (int i = 0; i < 200; i += 2) {
      std::string k = KeyOf(i), r = "record " + k;
      ASSERT_EQ(AddRecord(0, 0, k, r), kOk);
    }
  }
};

enum class Op { kAdd, kDeleteRecord, kDeleteKey, kUpdate };

struct Case {
  const char* name;
  Op op;
  int key;           // KeyOf(key) is added, deleted or looked up and updated
  const char* file;  // the file whose nth write fails
  int nth;
  int error;
  std::int16_t status;
};

// Writes are counted per file: an insertion without a split writes its
// record and one block, then the data header and the key header; a deletion
// its block, the freed record's link, then the headers.
const Case kCases[] = {
    {"insertion, the record", Op::kAdd, 1, "f.dat", 1, EIO, kIoError},
    {"insertion, the block after the record", Op::kAdd, 3, "f.ind", 1, EIO, kIoError},
    {"insertion, the data header", Op::kAdd, 5, "f.dat", 2, ENOSPC, kDiskFull},
    {"insertion, the key header", Op::kAdd, 7, "f.ind", 2, EIO, kIoError},
    {"deletion of a record, the freed record's link", Op::kDeleteRecord, 10, "f.dat", 1, EIO,
     kIoError},
    {"deletion of a record, the key header", Op::kDeleteRecord, 12, "f.ind", 2, EIO, kIoError},
    {"deletion of a key, the key header", Op::kDeleteKey, 16, "f.ind", 2, EIO, kIoError},
    {"update, the record", Op::kUpdate, 14, "f.dat", 1, EIO, kIoError},
};

std::int16_t RunCall(const Case& c) {
  std::string k = KeyOf(c.key), r = "changed " + k;
  switch (c.op) {
    case Op::kAdd:
      return AddRecord(0, 0, k, r);
    case Op::kDeleteRecord:
      return DeleteRecord(0, 0, k);
    case Op::kDeleteKey:
      return DeleteKey(0, k);
    case Op::kUpdate:
      return UpdateRecord(0, r);
  }
  return kOk;
}

TEST_F(FailedCallTest, FilesAreAsBeforeWhenTheFailedCallReturns) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.op == Op::kUpdate) {
      std::string k = KeyOf(c.key), r;
      ASSERT_EQ(GetEqual(0, 0, k, r), kOk);
    }
    const std::vector<std::uint8_t> keyBytes = Bytes("f.ind"), dataBytes = Bytes("f.dat");
    FailNth(HostOp::kWrite, c.nth, c.error, Path(c.file));
    ASSERT_EQ(RunCall(c), c.status);
    ClearFaults();
    // Read before any other call of the library.
    EXPECT_EQ(Bytes("f.ind"), keyBytes);
    EXPECT_EQ(Bytes("f.dat"), dataBytes);
  }
}

}  // namespace
}  // namespace keybox::internal
