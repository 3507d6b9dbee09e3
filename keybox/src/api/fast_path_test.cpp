// SPDX-License-Identifier: MIT
// The fast paths against the full engine, call for call: copies of one
// database, one on mapped files (the path every call takes in use: the fast
// paths and the engine's in-place block views) and one whose files cannot
// be mapped (every call runs the engine, each block read into the node
// buffer), driven through the same seeded operation sequence (with damaged
// key bytes now and then); every status, key, record, record number, key
// path, count of reads and writes, and the files' bytes must agree (the
// reads of a fast call that meets damage excepted: see below). Then the
// costs the fast paths promise: the reads of a step and of a lookup, and no
// allocation.
#include "fast_path.h"

#include <gtest/gtest.h>
#include <keybox/keybox.h>

#include <random>

#include "allocation_count_testing.h"
#include "api_testing.h"

using keybox::testing::allocations;
using keybox::testing::counting;

namespace keybox::internal {
namespace {

constexpr std::int16_t kRecordLength = 9;
constexpr int kCalls = 6000;
// Calls between two comparisons of the files' bytes; after each the files
// are closed, sometimes damaged in the same byte, and opened again.
constexpr int kPhaseLength = 500;

struct Outcome {
  std::int16_t status = 0;
  std::string key, record;
  std::int32_t recordNumber = 0;
  std::int16_t block = 0, index = 0, flag = 0, depth = 0;
  std::array<std::array<std::int16_t, 3>, 10> path{};
  IoCounts key_io, data_io;
  bool operator==(const Outcome&) const = default;
};

bool operator==(const IoCounts& a, const IoCounts& b) {
  return a.reads == b.reads && a.writes == b.writes && a.headerReads == b.headerReads &&
         a.headerWrites == b.headerWrites;
}

// One copy of the database: handles `h` of both kinds, files in its own
// directory, mapped or not.
struct Copy {
  std::int16_t h;
  bool mapped;
  std::string keyName, dataName;

  // Before the files are first opened: a copy that is not mapped never is.
  void Prepare() const {
    if (mapped) return;
    for (const std::string* name : {&keyName, &dataName}) {
      HostFault noMap;
      noMap.op = HostOp::kMap;
      noMap.error = ENODEV;
      noMap.sticky = true;
      noMap.name = *name;
      InjectFault(noMap);
    }
  }
  void Open() {
    ASSERT_EQ(OpenKeyFile(keyName, h), kOk);
    ASSERT_EQ(OpenDataFile(dataName, h), kOk);
    ASSERT_EQ(FileIsMapped(State().keys[static_cast<std::size_t>(h)].file), mapped);
    ASSERT_EQ(FileIsMapped(State().data[static_cast<std::size_t>(h)].file), mapped);
  }
  void Close() {
    ASSERT_EQ(CloseKeyFile(h), kOk);
    ASSERT_EQ(CloseDataFile(h), kOk);
  }

  // Runs operation `op` with `key` and `record` and reports what it left.
  Outcome Run(int op, const std::string& key, const std::string& record) {
    // The current handles as the copy's own previous call left them: calls
    // that select only one handle (UpdateRecord) act on the other's.
    State().currentKey = h;
    State().currentData = h;
    const IoCounts keyBefore = CountsFor(keyName), dataBefore = CountsFor(dataName);
    Outcome out;
    out.key = key;
    out.record = record;
    switch (op) {
      case 0:
        out.status = AddRecord(h, h, out.key, out.record);
        break;
      case 1:
      case 2:
        out.status = GetEqual(h, h, out.key, out.record);
        break;
      case 3:
      case 4:
      case 5:
        out.status = GetNext(h, h, out.key, out.record);
        break;
      case 6:
      case 7:
      case 8:
        out.status = GetPrev(h, h, out.key, out.record);
        break;
      case 9:
        out.status = GetFirst(h, h, out.key, out.record);
        break;
      case 10:
        out.status = GetLast(h, h, out.key, out.record);
        break;
      case 11:
        out.status = DeleteRecord(h, h, out.key);
        break;
      case 12:
        out.status = UpdateRecord(h, out.record);
        break;
      default:
        out.status = ResetKeyFile(h);
        break;
    }
    GetRecordNumber(h, out.recordNumber);
    GetKeyPath(h, out.block, out.index, out.flag, out.depth, out.path);
    const IoCounts keyAfter = CountsFor(keyName), dataAfter = CountsFor(dataName);
    out.key_io = {keyAfter.reads - keyBefore.reads, keyAfter.writes - keyBefore.writes,
                  keyAfter.headerReads - keyBefore.headerReads,
                  keyAfter.headerWrites - keyBefore.headerWrites};
    out.data_io = {dataAfter.reads - dataBefore.reads, dataAfter.writes - dataBefore.writes,
                   dataAfter.headerReads - dataBefore.headerReads,
                   dataAfter.headerWrites - dataBefore.headerWrites};
    return out;
  }
};

constexpr int kOperations = 14;

class FastPathAgreement : public ApiTest, public ::testing::WithParamInterface<int> {};

TEST_P(FastPathAgreement, EveryCallMatchesTheEngine) {
  const int keyLength = GetParam();
  Copy fast{0, true, Path("f.ind"), Path("f.dat")};
  Copy full{1, false, Path("s.ind"), Path("s.dat")};
  Copy* const copies[] = {&fast, &full};
  for (Copy* c : copies) {
    c->Prepare();
    ASSERT_EQ(CreateKeyFile(c->keyName, static_cast<std::int16_t>(keyLength)), kOk);
    ASSERT_EQ(CreateDataFile(c->dataName, kRecordLength), kOk);
    c->Open();
  }
  std::mt19937 rng(static_cast<std::uint32_t>(keyLength) * 7919u);
  const int keySpace = keyLength == 1 ? 250 : 3000;
  for (int call = 0; call < kCalls; ++call) {
    // Keys 1 to 250 bytes into the byte range (0 and 255 are refused).
    const int n = static_cast<int>(rng() % static_cast<unsigned>(keySpace));
    std::string key = keyLength == 1 ? std::string(1, static_cast<char>(n + 2))
                                     : "k" + std::to_string(100000 + n * 37);
    const std::string record = "r" + std::to_string(rng() % 100000);
    // Mostly insertions early, then mostly reads.
    int op = static_cast<int>(rng() % kOperations);
    if (call < kCalls / 3 && rng() % 2 == 0) op = 0;
    const Outcome b = full.Run(op, key, record);
    Outcome a = fast.Run(op, key, record);
    // A fast call that meets a damaged block or a record outside the file
    // leaves the call to the engine after looking at the blocks before it,
    // so those count twice; the engine then answers one of these.
    if (b.status == kKeyPointerInvalid || b.status == kIoError || b.status == kStackOverflow) {
      a.key_io.reads = b.key_io.reads;
      a.data_io.reads = b.data_io.reads;
    }
    ASSERT_EQ(a, b) << "call " << call << " op " << op << ": status " << a.status << " / "
                    << b.status << ", record number " << a.recordNumber << " / " << b.recordNumber
                    << ", key [" << a.key << "] / [" << b.key << "], record [" << a.record
                    << "] / [" << b.record << "], block " << a.block << " / " << b.block
                    << ", index " << a.index << " / " << b.index << ", key reads " << a.key_io.reads
                    << " / " << b.key_io.reads << ", data writes " << a.data_io.writes << " / "
                    << b.data_io.writes << ", data header writes " << a.data_io.headerWrites
                    << " / " << b.data_io.headerWrites;
    if ((call + 1) % kPhaseLength == 0) {
      for (Copy* c : copies) c->Close();
      const std::vector<std::uint8_t> keyBytes = Bytes("s.ind");
      ASSERT_EQ(ReadHostFile(fast.keyName), keyBytes) << "call " << call;
      ASSERT_EQ(ReadHostFile(fast.dataName), Bytes("s.dat")) << "call " << call;
      // Now and then the same byte of both key files is damaged: a count,
      // a key byte out of order, a child pointer.
      if (rng() % 3 == 0) {
        std::vector<std::uint8_t> bytes = keyBytes;
        const std::size_t at = kBlockSize + rng() % (bytes.size() - kBlockSize);
        bytes[at] = static_cast<std::uint8_t>(rng());
        for (const Copy* c : copies) WriteHostFile(c->keyName, bytes);
      }
      for (Copy* c : copies) c->Open();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KeyLengths, FastPathAgreement, ::testing::Values(1, 7, 24, 64));

// A second handle of the process on the same pair changes the leaf the
// first stands in between two of its calls (a separate open, as another
// process's would be): the first handle's next step, step back and lookup
// answer from the files as they are now, exactly as on files that are not
// mapped; the same with the first handle read-only.
TEST_P(FastPathAgreement, AnotherHandlesChangesReachTheNextCall) {
  const int keyLength = GetParam();
  const auto key = [&](int i) {
    return keyLength == 1 ? std::string(1, static_cast<char>(' ' + i))
                          : "k" + std::to_string(1000 + i);
  };
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "reader read-only" : "reader writable");
    const std::string names[2] = {readOnly ? "rf" : "wf", readOnly ? "rs" : "ws"};
    // Per pair: the reader (handles 0 and 1) and the writer (2 and 3).
    Copy reader[2] = {{0, true, Path(names[0] + ".ind"), Path(names[0] + ".dat")},
                      {1, false, Path(names[1] + ".ind"), Path(names[1] + ".dat")}};
    Copy writer[2] = {{2, true, reader[0].keyName, reader[0].dataName},
                      {3, false, reader[1].keyName, reader[1].dataName}};
    for (int c = 0; c < 2; ++c) {
      reader[c].Prepare();
      ASSERT_EQ(CreateKeyFile(reader[c].keyName, static_cast<std::int16_t>(keyLength)), kOk);
      ASSERT_EQ(CreateDataFile(reader[c].dataName, kRecordLength), kOk);
      writer[c].Open();
      for (int i = 10; i <= 200; i += 10) ASSERT_EQ(writer[c].Run(0, key(i), "r").status, kOk);
      reader[c].Open();
      if (readOnly) {
        KeyHandle& k = State().keys[static_cast<std::size_t>(reader[c].h)];
        DataHandle& d = State().data[static_cast<std::size_t>(reader[c].h)];
        ASSERT_EQ(KeepReadOnly(k.file), kOk);
        ASSERT_EQ(KeepReadOnly(d.file), kOk);
        k.readOnly = d.readOnly = true;
      }
    }
    struct Step {
      bool byWriter;
      int op, key;
      std::int16_t status;
      int expected;  // the key the reader ends on; 0 for none
    };
    const Step steps[] = {
        {false, 1, 30, kOk, 30},  // GetEqual: the reader stands on 30
        {false, 3, 0, kOk, 40},   // GetNext inside the leaf
        {false, 6, 0, kOk, 30},   // GetPrev
        {true, 0, 35, kOk, 0},    // the writer adds 35 beside it
        {false, 3, 0, kOk, 35},   // the next key in the file as it is now
        {true, 11, 40, kOk, 0},   // the writer deletes 40
        {false, 3, 0, kOk, 50},  {true, 0, 45, kOk, 0},
        {false, 6, 0, kOk, 45},  {false, 1, 47, kKeyNotFound, 0},
        {true, 0, 47, kOk, 0},   {false, 1, 47, kOk, 47},  // the lookup finds what the writer added
        {true, 11, 47, kOk, 0},  {false, 1, 47, kKeyNotFound, 0},
        {false, 3, 0, kOk, 50},
    };
    int n = 0;
    for (const Step& step : steps) {
      SCOPED_TRACE("step " + std::to_string(n++));
      Outcome out[2];
      for (int c = 0; c < 2; ++c) {
        Copy& who = step.byWriter ? writer[c] : reader[c];
        out[c] = who.Run(step.op, step.key != 0 ? key(step.key) : std::string(), "w");
      }
      ASSERT_EQ(out[0].status, step.status);
      if (step.expected != 0) {
        std::string want = key(step.expected);
        want.resize(static_cast<std::size_t>(keyLength), ' ');
        EXPECT_EQ(out[0].key, want);
      }
      EXPECT_TRUE(out[0] == out[1]) << "key [" << out[0].key << "] / [" << out[1].key << "], reads "
                                    << out[0].key_io.reads << " / " << out[1].key_io.reads;
    }
    for (int c = 0; c < 2; ++c) {
      reader[c].Close();
      writer[c].Close();
    }
    EXPECT_EQ(Bytes(names[0] + ".ind"), Bytes(names[1] + ".ind"));
    EXPECT_EQ(Bytes(names[0] + ".dat"), Bytes(names[1] + ".dat"));
  }
}

// A node whose keys are out of order (a damaged file) gets the engine's
// answer from the fast lookup: it is scanned from entry 0, not halved, for
// the first lookup and every later one, wherever in the node the keys out
// of order are (the pair swapped, counted from the first entry; -1 the
// last entry, -2 the one before it).
TEST_F(ApiTest, AnUnsortedNodeAnswersAsTheEngineDoes) {
  constexpr int kKeyLength = 7;
  constexpr int kKeys = 300;  // two levels: the root holds the separators
  const struct { int a, b; } swaps[] = {{0, -1}, {-2, -1}, {0, 1}, {1, -2}};
  int pair = 0;
  for (const auto& swap : swaps) {
    SCOPED_TRACE("entries " + std::to_string(swap.a) + " and " + std::to_string(swap.b));
    const std::string names[2] = {"f" + std::to_string(pair), "s" + std::to_string(pair)};
    ++pair;
    Copy fast{0, true, Path(names[0] + ".ind"), Path(names[0] + ".dat")};
    Copy full{1, false, Path(names[1] + ".ind"), Path(names[1] + ".dat")};
    for (Copy* c : {&fast, &full}) {
      c->Prepare();
      ASSERT_EQ(CreateKeyFile(c->keyName, kKeyLength), kOk);
      ASSERT_EQ(CreateDataFile(c->dataName, kRecordLength), kOk);
      c->Open();
      for (int i = 0; i < kKeys; ++i) {
        ASSERT_EQ(c->Run(0, std::to_string(1000000 + i), "r").status, kOk);
      }
      c->Close();
    }
    std::vector<std::uint8_t> bytes = ReadHostFile(fast.keyName);
    const std::size_t root = Get16(&bytes[kKhRootBlock]) * kBlockSize;
    const int n = bytes[root];
    ASSERT_GE(n, 4);
    const int entrySize = kKeyLength + kEntryOverhead;
    std::uint8_t* first = &bytes[root + KeyOffset(entrySize, swap.a < 0 ? n + swap.a : swap.a)];
    std::uint8_t* second = &bytes[root + KeyOffset(entrySize, swap.b < 0 ? n + swap.b : swap.b)];
    for (int i = 0; i < kKeyLength; ++i) std::swap(first[i], second[i]);
    WriteHostFile(fast.keyName, bytes);
    WriteHostFile(full.keyName, bytes);
    fast.Open();
    full.Open();
    for (int round = 0; round < 2; ++round) {
      for (int i = -1; i <= kKeys; ++i) {
        const std::string key = std::to_string(1000000 + i);
        ASSERT_EQ(fast.Run(1, key, ""), full.Run(1, key, "")) << key << " round " << round;
      }
    }
    fast.Close();
    full.Close();
  }
}

// The costs of the fast calls: a step inside a leaf reads the record and no
// block, a lookup one block per level below the cached one and the record,
// and neither allocates.
TEST_F(ApiTest, FastCallsReadOnlyWhatTheyNeedAndAllocateNothing) {
  constexpr int kKeys = 2000;  // key length 7: three levels
  ASSERT_EQ(CreateKeyFile(Path("c.ind"), 7), kOk);
  ASSERT_EQ(CreateDataFile(Path("c.dat"), kRecordLength), kOk);
  ASSERT_EQ(OpenKeyFile(Path("c.ind"), 0), kOk);
  ASSERT_EQ(OpenDataFile(Path("c.dat"), 0), kOk);
  for (int i = 0; i < kKeys; ++i) {
    std::string key = std::to_string(1000000 + i * 7 % kKeys);
    std::string record = "r";
    ASSERT_EQ(AddRecord(0, 0, key, record), kOk);
  }
  std::string key(7, ' '), record(kRecordLength, ' ');
  std::int16_t block = 0, index = 0, flag = 0, depth = 0;
  std::array<std::array<std::int16_t, 3>, 10> path{};

  ASSERT_EQ(GetFirst(0, 0, key, record), kOk);
  ResetCounts();
  ASSERT_EQ(GetNext(0, 0, key, record), kOk);
  ASSERT_EQ(GetPrev(0, 0, key, record), kOk);
  EXPECT_EQ(CountsFor(Path("c.ind")).reads, 0u);
  EXPECT_EQ(CountsFor(Path("c.dat")).reads, 2u);

  const std::string middle = std::to_string(1000000 + kKeys / 2);
  key = middle;
  ResetCounts();
  ASSERT_EQ(GetEqual(0, 0, key, record), kOk);
  GetKeyPath(0, block, index, flag, depth, path);
  ASSERT_GT(depth, 0);
  // One block per level (the cached leaf is not the root) and the record.
  EXPECT_EQ(CountsFor(Path("c.ind")).reads, static_cast<std::uint64_t>(depth / 4 + 1));
  EXPECT_EQ(CountsFor(Path("c.dat")).reads, 1u);
  EXPECT_EQ(CountsFor(Path("c.ind")).writes + CountsFor(Path("c.dat")).writes, 0u);

  // The counters exist now, so the calls themselves are all that could
  // allocate.
  counting = true;
  allocations = 0;
  for (int i = 0; i < 50; ++i) {
    key = middle;
    ASSERT_EQ(GetEqual(0, 0, key, record), kOk);
    ASSERT_EQ(GetNext(0, 0, key, record), kOk);
    ASSERT_EQ(GetPrev(0, 0, key, record), kOk);
  }
  counting = false;
  EXPECT_EQ(allocations, 0);
}

}  // namespace
}  // namespace keybox::internal
