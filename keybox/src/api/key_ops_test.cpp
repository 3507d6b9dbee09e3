// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <keybox/keybox.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "api_testing.h"
#include "format.h"
#include "handles.h"
#include "host_testing.h"

namespace keybox::internal {
namespace {

// Every file size and padded string expected below follows from these lengths: n records take 32 +
// n * 9 bytes in the closed data file, so two end at 50 and three at 59.
constexpr std::int16_t kKeyLength = 24;
constexpr std::int16_t kRecordLength = 9;

// Cuts as well as pads, because resize does both; this mirrors what PadTo does to a caller's
// argument.
std::string Padded(const std::string& s, std::size_t length) {
  std::string out = s;
  out.resize(length, ' ');
  return out;
}
std::string K(const std::string& s) {
  return Padded(s, kKeyLength);
}
std::string R(const std::string& s) {
  return Padded(s, kRecordLength);
}

// Each test starts with an empty key file and an empty data file, both open on handle 0. A failed
// ASSERT in SetUp keeps the test body from running, so the bodies may rely on both files being
// open. Tests that need a second key file open it on handle 1.
struct KeyOpsTest : ApiTest {
  void SetUp() override {
    ASSERT_EQ(CreateKeyFile(Path("k.ind"), kKeyLength), kOk);
    ASSERT_EQ(CreateDataFile(Path("d.dat"), kRecordLength), kOk);
    ASSERT_EQ(OpenKeyFile(Path("k.ind"), 0), kOk);
    ASSERT_EQ(OpenDataFile(Path("d.dat"), 0), kOk);
  }
  // Works on copies because AddRecord pads or cuts its arguments in place. A failed ASSERT here
  // only leaves Add and the calling test goes on, so the key is printed to show which insertion
  // failed.
  void Add(const std::string& key, const std::string& record) {
    std::string k = key, r = record;
    ASSERT_EQ(AddRecord(0, 0, k, r), kOk) << key;
  }
  // The public count leaves out the null key stored in the file: after one Add this answers 1
  // while the header on disk holds 2. The status is dropped, so a call that leaves count alone
  // reads as 0.
  std::int32_t KeyCount() {
    std::int16_t length = 0, file = 0;
    std::int32_t count = 0;
    KeyFileInfo(0, length, count, file);
    return count;
  }
  std::int32_t RecordCount() {
    std::int16_t length = 0, file = 0;
    std::int32_t count = 0;
    DataFileInfo(0, length, count, file);
    return count;
  }
};

TEST_F(KeyOpsTest, KeysAndRecordsAreNormalisedInPlace) {
  std::string key = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30 bytes
  std::string record = "12345";
  ASSERT_EQ(AddRecord(0, 0, key, record), kOk);
  // Bytes 25 to 30 of the argument, "YZ0123", are cut off.
  EXPECT_EQ(key, "ABCDEFGHIJKLMNOPQRSTUVWX");
  EXPECT_EQ(record, "12345    ");
  std::string found;
  EXPECT_EQ(GetEqual(0, 0, key, found), kOk);
  EXPECT_EQ(found, "12345    ");

  // An empty key is no reserved key: padding runs before the check and makes it 24 blanks, whose
  // first byte is neither 0 nor 255.
  std::string empty, r = "x";
  ASSERT_EQ(AddRecord(0, 0, empty, r), kOk);
  EXPECT_EQ(empty, std::string(24, ' '));
  EXPECT_EQ(KeyCount(), 2);
}

TEST_F(KeyOpsTest, NullKeyRuleRefusesBeforeTouchingFiles) {
  // The first byte is built separately because a literal starting with a zero byte would end there
  // when converted to a string, and in "\xFFABC" the letters would be read as further hex digits.
  const std::string zeroKey = std::string(1, '\0') + "ABC";
  const std::string highKey = std::string(1, '\xFF') + "ABC";
  Add("M", "m");
  // Counting starts after the insertion of "M", so the sums below cover the refused calls alone.
  ResetCounts();
  struct Case {
    const char* op;
    std::string key;
  };
  // GetEqual with the 255 key is left out of the table because that search is accepted; it is
  // tried by itself at the end.
  const Case cases[] = {
      {"AddRecord", zeroKey},    {"AddRecord", highKey},    {"PutKey", zeroKey},
      {"PutKey", highKey},       {"DeleteKey", zeroKey},    {"DeleteKey", highKey},
      {"DeleteRecord", zeroKey}, {"DeleteRecord", highKey}, {"GetEqual", zeroKey}};
  for (const Case& c : cases) {
    std::string key = c.key, record = "rec";
    const std::string op = c.op;
    std::int16_t status = 0;
    if (op == "AddRecord") status = AddRecord(0, 0, key, record);
    if (op == "PutKey") status = PutKey(0, 0, key);
    if (op == "DeleteKey") status = DeleteKey(0, key);
    if (op == "DeleteRecord") status = DeleteRecord(0, 0, key);
    if (op == "GetEqual") status = GetEqual(0, 0, key, record);
    EXPECT_EQ(status, kInvalidNullKey) << op;
    EXPECT_EQ(key, K(c.key)) << op;  // normalised before the check
    // AddRecord normalises the record before the check, GetEqual after it.
    EXPECT_EQ(record, op == "AddRecord" ? R("rec") : "rec") << op;
  }
  const IoCounts keys = CountsFor(Path("k.ind")), data = CountsFor(Path("d.dat"));
  EXPECT_EQ(keys.reads + keys.writes + keys.headerWrites, 0u);
  EXPECT_EQ(data.reads + data.writes + data.headerWrites, 0u);
  EXPECT_EQ(KeyCount(), 1);

  // GetEqual searches for 255 and finds nothing.
  std::string key = highKey, record;
  EXPECT_EQ(GetEqual(0, 0, key, record), kKeyNotFound);
}

// With no keys stored, a search or a deletion answers kEmptyFile, not kKeyNotFound, whichever key
// is asked for.
TEST_F(KeyOpsTest, EmptyFileAnswersEmptyEverywhere) {
  std::string key = "A", record = "r";
  EXPECT_EQ(GetFirst(0, 0, key, record), kEmptyFile);
  EXPECT_EQ(GetNext(0, 0, key, record), kEmptyFile);
  EXPECT_EQ(GetPrev(0, 0, key, record), kEmptyFile);
  EXPECT_EQ(GetLast(0, 0, key, record), kEmptyFile);
  EXPECT_EQ(GetEqual(0, 0, key, record), kEmptyFile);
  EXPECT_EQ(DeleteKey(0, key), kEmptyFile);
  EXPECT_EQ(DeleteRecord(0, 0, key), kEmptyFile);
}

// The missed search for C leaves the position in the gap between B and D, and GetEqual passes C to
// NoteAnchor. GetNext must then answer D: neither B again nor the key after D.
TEST_F(KeyOpsTest, FailedFindPositionsBeforeTheNextKey) {
  Add("B", "b");
  Add("D", "d");
  std::string key = "C", record;
  EXPECT_EQ(GetEqual(0, 0, key, record), kKeyNotFound);
  EXPECT_EQ(key, K("C"));
  EXPECT_EQ(GetNext(0, 0, key, record), kOk);
  EXPECT_EQ(key, K("D"));
  EXPECT_EQ(record, R("d"));
}

TEST_F(KeyOpsTest, WalkingHidesTheNullKey) {
  // The insertion order is mixed on purpose, so the sorted walks below can't come from the order
  // of insertion.
  for (const char* k : {"E", "B", "D", "A", "C"}) Add(k, std::string("r") + k);
  std::string key = "zz", record = "yy";
  // Right after a reset there is nothing before the position.
  ASSERT_EQ(ResetKeyFile(0), kOk);
  // The arguments are only padded here, while stepping back from A further down blanks them; both
  // answer kTopOfFile.
  EXPECT_EQ(GetPrev(0, 0, key, record), kTopOfFile);
  EXPECT_EQ(key, K("zz"));
  EXPECT_EQ(record, R("yy"));

  std::vector<std::string> forward;
  for (std::int16_t s = GetFirst(0, 0, key, record); s == kOk; s = GetNext(0, 0, key, record)) {
    forward.push_back(key.substr(0, 1));
    EXPECT_EQ(record, R("r" + key.substr(0, 1)));
  }
  EXPECT_EQ(forward, (std::vector<std::string>{"A", "B", "C", "D", "E"}));
  // Past the end: 202 and key and record as they were.
  EXPECT_EQ(GetNext(0, 0, key, record), kEndOfFile);
  EXPECT_EQ(key, K("E"));
  EXPECT_EQ(record, R("rE"));

  std::vector<std::string> backward;
  // The status is declared outside the loop because the value that ended the walk is checked after
  // it.
  std::int16_t s = GetLast(0, 0, key, record);
  for (; s == kOk; s = GetPrev(0, 0, key, record)) backward.push_back(key.substr(0, 1));
  EXPECT_EQ(backward, (std::vector<std::string>{"E", "D", "C", "B", "A"}));
  // Stepping back past the first key blanks key and record.
  EXPECT_EQ(s, kTopOfFile);
  EXPECT_EQ(key, std::string(kKeyLength, ' '));
  EXPECT_EQ(record, std::string(kRecordLength, ' '));
  // The position now stands before A, so the next step forward answers A itself and does not skip
  // to B.
  EXPECT_EQ(GetNext(0, 0, key, record), kOk);
  EXPECT_EQ(key, K("A"));
}

// The file also stores the null key, so the last key must be told apart from it even when it is
// the only one. Both strings start empty and come back at full length.
TEST_F(KeyOpsTest, LastOfOneKey) {
  Add("ONLY", "one");
  std::string key, record;
  EXPECT_EQ(GetLast(0, 0, key, record), kOk);
  EXPECT_EQ(key, K("ONLY"));
  EXPECT_EQ(record, R("one"));
}

TEST_F(KeyOpsTest, ExistingKeyWritesNoRecordAndClearsTheCurrentRecord) {
  Add("A", "first");
  // The size is taken before the refused insertion; a record appended and then abandoned would
  // show as growth.
  const auto size = std::filesystem::file_size(Path("d.dat"));
  std::string key = "A", record = "second";
  EXPECT_EQ(AddRecord(0, 0, key, record), kKeyExists);
  EXPECT_EQ(std::filesystem::file_size(Path("d.dat")), size);
  EXPECT_EQ(RecordCount(), 1);
  // After the refused insertion no record is current. If the earlier one had stayed current, this
  // update would have overwritten the record of A with "second".
  EXPECT_EQ(UpdateRecord(0, record), kDataPointerInvalid);
  std::string found;
  EXPECT_EQ(GetEqual(0, 0, key, found), kOk);
  EXPECT_EQ(found, R("first"));
}

TEST_F(KeyOpsTest, UpdateRewritesTheCurrentRecordOnly) {
  Add("A", "old");
  std::string key = "A", record;
  // UpdateRecord takes no key, so this search is what makes the record of A the current one.
  ASSERT_EQ(GetEqual(0, 0, key, record), kOk);
  ResetCounts();
  std::string update = "new";
  ASSERT_EQ(UpdateRecord(0, update), kOk);
  EXPECT_EQ(update, R("new"));
  const IoCounts keys = CountsFor(Path("k.ind"));
  EXPECT_EQ(keys.reads + keys.writes + keys.headerWrites, 0u);
  ASSERT_EQ(GetEqual(0, 0, key, record), kOk);
  EXPECT_EQ(record, R("new"));
}

TEST_F(KeyOpsTest, SecondKeyFileIndexesTheSameRecord) {
  ASSERT_EQ(CreateKeyFile(Path("k2.ind"), 8), kOk);
  ASSERT_EQ(OpenKeyFile(Path("k2.ind"), 1), kOk);
  Add("SMITH", "john");
  std::string second = "JOHN";
  // PutKey adds no record: it points the new key at the data file's current record, the one Add
  // has just written. It must therefore come before any call that moves the current record.
  ASSERT_EQ(PutKey(1, 0, second), kOk);
  EXPECT_EQ(RecordCount(), 1);
  std::string record;
  ASSERT_EQ(GetEqual(1, 0, second, record), kOk);
  EXPECT_EQ(record, R("john"));
  std::int32_t number = 0;
  EXPECT_EQ(GetRecordNumber(1, number), kOk);
  EXPECT_EQ(number, 1);
}

TEST_F(KeyOpsTest, DeletingKeysAndRecords) {
  Add("A", "ra");
  Add("B", "rb");
  std::string a = "A";
  // DeleteKey removes only the index entry. The record stays counted and can still be read by its
  // number, as the next checks show.
  ASSERT_EQ(DeleteKey(0, a), kOk);
  EXPECT_EQ(KeyCount(), 1);
  EXPECT_EQ(RecordCount(), 2);
  std::string record;
  EXPECT_EQ(GetRecord(0, 1, record), kOk);
  EXPECT_EQ(record, R("ra"));
  // B is still in the file, so the answer is kKeyNotFound and not kEmptyFile.
  EXPECT_EQ(DeleteKey(0, a), kKeyNotFound);

  std::string b = "B";
  // DeleteRecord removes the key and its record together. Record 1, which lost its key above, is
  // the one still counted.
  ASSERT_EQ(DeleteRecord(0, 0, b), kOk);
  EXPECT_EQ(RecordCount(), 1);
  EXPECT_EQ(KeyCount(), 0);
  Add("C", "rc");
  std::int32_t number = 0;
  EXPECT_EQ(GetRecordNumber(0, number), kOk);
  EXPECT_EQ(number, 2);  // the freed record is reused
  ASSERT_EQ(CloseDataFile(0), kOk);
  EXPECT_EQ(std::filesystem::file_size(Path("d.dat")), 32u + 2 * kRecordLength);
}

TEST_F(KeyOpsTest, GetRecordReadsByNumber) {
  Add("A", "ra");
  Add("B", "rb");
  std::string record = "keep";
  EXPECT_EQ(GetRecord(0, 0, record), kInvalidRecordNumber);
  EXPECT_EQ(GetRecord(0, -5, record), kInvalidRecordNumber);
  EXPECT_EQ(record, "keep");
  EXPECT_EQ(GetRecord(0, 2, record), kOk);
  EXPECT_EQ(record, R("rb"));
  // Beyond the end of the file there is no record.
  record = "keep";
  EXPECT_EQ(GetRecord(0, 3, record), kInvalidRecordNumber);
  // The largest 32-bit number: multiplied by the record length of 9, it no longer fits in 32 bits.
  EXPECT_EQ(GetRecord(0, 0x7FFFFFFF, record), kInvalidRecordNumber);
  EXPECT_EQ(record, "keep");
  // A record cut short by the end of the file is damage.
  ASSERT_EQ(CloseDataFile(0), kOk);
  // Leaves 45 bytes: the header, all of record 1 and 4 of the 9 bytes of record 2. A record that
  // has begun but is incomplete answers kIoError, whereas one wholly past the end answers
  // kInvalidRecordNumber.
  std::filesystem::resize_file(Path("d.dat"), 32 + kRecordLength + 4);
  ASSERT_EQ(OpenDataFile(Path("d.dat"), 0), kOk);
  EXPECT_EQ(GetRecord(0, 2, record), kIoError);
  EXPECT_EQ(record, "keep");
  EXPECT_EQ(GetRecord(5, 1, record), kFileNotOpen);
  // With no file open on the handle the record is emptied, unlike the refusals above, which leave
  // "keep" alone.
  EXPECT_EQ(record, "");
}

TEST_F(KeyOpsTest, RecordNumberAndKeyPath) {
  Add("A", "ra");
  Add("B", "rb");
  std::string key = "B", record;
  ASSERT_EQ(GetEqual(0, 0, key, record), kOk);
  std::int32_t number = 0;
  EXPECT_EQ(GetRecordNumber(0, number), kOk);
  EXPECT_EQ(number, 2);
  // Starting at -1 shows that the call really writes the zeros expected for flag and depth.
  std::int16_t block = -1, index = -1, flag = -1, depth = -1;
  std::array<std::array<std::int16_t, 3>, 10> path{};
  EXPECT_EQ(GetKeyPath(0, block, index, flag, depth, path), kOk);
  EXPECT_EQ(block, 1);
  EXPECT_EQ(index, 2);  // after the null key and A
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(GetKeyPath(10, block, index, flag, depth, path), kFileNotOpen);
  EXPECT_EQ(GetRecordNumber(-1, number), kFileNotOpen);
}

TEST_F(KeyOpsTest, ClosedHandlesAnswerFileNotOpen) {
  std::string key = "A", record = "r";
  // Handle 5 is within range but has no file open; -1 and 10 lie just outside the range 0 to 9.
  // The calls put the bad handle in the key or the data position, since SelectHandles needs both
  // to be open.
  for (const std::int16_t h : {std::int16_t{5}, std::int16_t{-1}, std::int16_t{10}}) {
    EXPECT_EQ(AddRecord(h, 0, key, record), kFileNotOpen);
    EXPECT_EQ(AddRecord(0, h, key, record), kFileNotOpen);
    EXPECT_EQ(PutKey(h, 0, key), kFileNotOpen);
    EXPECT_EQ(PutKey(0, h, key), kFileNotOpen);
    EXPECT_EQ(GetEqual(h, 0, key, record), kFileNotOpen);
    EXPECT_EQ(GetFirst(0, h, key, record), kFileNotOpen);
    EXPECT_EQ(GetLast(h, 0, key, record), kFileNotOpen);
    EXPECT_EQ(GetNext(0, h, key, record), kFileNotOpen);
    EXPECT_EQ(GetPrev(h, 0, key, record), kFileNotOpen);
    EXPECT_EQ(UpdateRecord(h, record), kFileNotOpen);
    EXPECT_EQ(DeleteRecord(h, 0, key), kFileNotOpen);
    EXPECT_EQ(DeleteKey(h, key), kFileNotOpen);
  }
  EXPECT_EQ(key, "A");  // nothing normalised either
  EXPECT_EQ(record, "r");
  EXPECT_EQ(KeyCount(), 0);
}

TEST_F(KeyOpsTest, LastingHeaderChangesReachTheFilesAtOnce) {
  Add("A", "ra");
  // The bytes are read from disk while both handles are still open, so a header change held back
  // until the close would be missed here.
  std::vector<std::uint8_t> key = Bytes("k.ind"), data = Bytes("d.dat");
  // The null key and A.
  EXPECT_EQ(Get24(&key[kKhKeyCount]), 2u);
  EXPECT_EQ(Get24(&data[kDhRecordCount]), 1u);
  EXPECT_EQ(Get24(&data[kDhNextRecord]), 2u);
  ResetCounts();
  std::string k, r;
  ASSERT_EQ(GetFirst(0, 0, k, r), kOk);
  ASSERT_EQ(GetEqual(0, 0, k, r), kOk);
  EXPECT_EQ(GetNext(0, 0, k, r), kEndOfFile);
  // Finding and stepping move the position in the header image only; that alone causes no header
  // write.
  EXPECT_EQ(CountsFor(Path("k.ind")).headerWrites, 0u);
  EXPECT_EQ(CountsFor(Path("d.dat")).headerWrites, 0u);
  ASSERT_EQ(DeleteRecord(0, 0, k), kOk);
  data = Bytes("d.dat");
  EXPECT_EQ(Get24(&data[kDhRecordCount]), 0u);
  // Record 1 was freed and now heads the list of free records; the record count drops to 0.
  EXPECT_EQ(Get24(&data[kDhFreeRecordHead]), 1u);
  EXPECT_EQ(Get24(&Bytes("k.ind")[kKhKeyCount]), 1u);
}

TEST_F(KeyOpsTest, ThreeRecordsGrowTheDataFileByThree) {
  for (const char* k : {"A", "B", "C"}) Add(k, k);
  // While open the file may carry zeros reserved for growth past its end;
  // closing gives them back.
  std::vector<std::uint8_t> data = Bytes("d.dat");
  ASSERT_GE(data.size(), 32u + 3 * kRecordLength);
  EXPECT_EQ(Get24(&data[kDhRecordCount]), 3u);
  EXPECT_EQ(Get24(&data[kDhNextRecord]), 4u);
  ASSERT_EQ(CloseDataFile(0), kOk);
  // The snapshot is cut to 32 + 27 = 59 bytes and compared with the closed file, so the close may
  // drop reserved space but must not alter the header or a record.
  data.resize(32u + 3 * kRecordLength);
  EXPECT_EQ(Bytes("d.dat"), data);
}

TEST_F(KeyOpsTest, UpdateRecordSetsLastRecordOfTheCurrentKeyHandle) {
  ASSERT_EQ(CreateKeyFile(Path("k2.ind"), 8), kOk);
  ASSERT_EQ(OpenKeyFile(Path("k2.ind"), 1), kOk);
  Add("A", "ra");
  Add("B", "rb");
  std::string key = "B", record;
  ASSERT_EQ(GetEqual(0, 0, key, record), kOk);
  ASSERT_EQ(ResetKeyFile(1), kOk);  // key handle 1 is now current
  std::string update = "new";
  // UpdateRecord sets only the current data handle. Key handle 1 stays current from the reset and
  // receives the record number, although its own file holds no key for record 2.
  ASSERT_EQ(UpdateRecord(0, update), kOk);
  std::int32_t number = 0;
  EXPECT_EQ(GetRecordNumber(1, number), kOk);
  EXPECT_EQ(number, 2);
  ASSERT_EQ(GetRecord(0, 2, record), kOk);
  EXPECT_EQ(record, R("new"));
}

TEST_F(KeyOpsTest, FullDiskChangesNothing) {
  Add("A", "ra");
  const std::vector<std::uint8_t> key = Bytes("k.ind"), data = Bytes("d.dat");
  for (const int error : {ENOSPC, EDQUOT, EFBIG}) {
    // The fault is armed again on each pass and hits the first write to the data file. The key
    // file must then be unchanged, or it would hold a key without a record.
    FailNth(HostOp::kWrite, 1, error, Path("d.dat"));
    std::string k = "B", r = "rb";
    EXPECT_EQ(AddRecord(0, 0, k, r), kDiskFull) << error;
    EXPECT_EQ(Bytes("k.ind"), key);
    EXPECT_EQ(KeyCount(), 1);
    EXPECT_EQ(RecordCount(), 1);
  }
  FailNth(HostOp::kWrite, 1, EIO, Path("k.ind"));
  std::string k = "B", r = "rb";
  EXPECT_EQ(AddRecord(0, 0, k, r), kIoError);
  EXPECT_EQ(KeyCount(), 1);
  // The full disk cost no record number; the failed block write came after
  // record 2 was written, and the journal undid that write too, so the
  // files are as before and the next insertion takes record 2.
  EXPECT_EQ(RecordCount(), 1);
  EXPECT_EQ(Bytes("k.ind"), key);
  ClearFaults();
  Add("B", "rb");
  std::int32_t number = 0;
  GetRecordNumber(0, number);
  EXPECT_EQ(number, 2);
  std::string found;
  EXPECT_EQ(GetEqual(0, 0, k, found), kOk);
  EXPECT_EQ(found, R("rb"));
}

TEST_F(KeyOpsTest, DamagedFilesGiveStatuses) {
  Add("A", "ra");
  // The record the key points at is gone.
  ASSERT_EQ(CloseDataFile(0), kOk);
  // Only the 32-byte header is left, while the key file still points A at record 1.
  std::filesystem::resize_file(Path("d.dat"), 32);
  ASSERT_EQ(OpenDataFile(Path("d.dat"), 0), kOk);
  std::string key = "A", record;
  EXPECT_EQ(GetEqual(0, 0, key, record), kIoError);
  // The root block is gone.
  ASSERT_EQ(CloseKeyFile(0), kOk);
  std::filesystem::resize_file(Path("k.ind"), 700);
  // Opening still succeeds on the shortened file, so the missing block is noticed only when a
  // search has to read it. Closing first also means the reopened handle can't answer from a block
  // it already held.
  ASSERT_EQ(OpenKeyFile(Path("k.ind"), 0), kOk);
  EXPECT_EQ(GetFirst(0, 0, key, record), kIoError);
  EXPECT_EQ(GetLast(0, 0, key, record), kIoError);
}

// Calls the engine directly, below the public functions, with numbers it does not implement. The
// block points at the live header images, so the copy taken first shows whether a refused call
// changed the key header.
TEST_F(KeyOpsTest, EngineRefusesUnknownFunctionNumbers) {
  const std::vector<std::uint8_t> before(State().keys[0].header.begin(),
                                         State().keys[0].header.end());
  for (const std::int16_t function : {7, 10, 11, 12, 99, -1}) {
    ParameterBlock block;
    block.function = function;
    block.keyHeader = State().keys[0].header.data();
    block.dataHeader = State().data[0].header.data();
    EXPECT_EQ(EngineCall(block), kFunctionNotImplemented) << function;
  }
  EXPECT_EQ(std::vector<std::uint8_t>(State().keys[0].header.begin(), State().keys[0].header.end()),
            before);
}

}  // namespace
}  // namespace keybox::internal
