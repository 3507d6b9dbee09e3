// SPDX-License-Identifier: MIT
// Seeded randomized differential test of the key and record operations
// against KeyModel, through the public API on real files: two key files on
// one data file (keys added by AddRecord through the first, PutKey through
// the second), lookups that hit and miss, steps both ways past both ends,
// GetFirst and GetLast, resets, updates, both kinds of deletion, refused
// null keys, and closing and reopening. Statuses, keys, records, record
// numbers, counts and positions are compared after every call, and the
// checker runs on both key files after every phase.
#include <gtest/gtest.h>
#include <keybox/keybox.h>

#include <random>

#include "checker.h"
#include "engine_testing.h"
#include "host_testing.h"

namespace keybox::internal {
namespace {

// Calls per key length in CI; KEYBOX_SOAK multiplies them for a longer run
// and KEYBOX_SEED varies the sequence.
constexpr int kCalls = 200000;
// Calls between two checker runs; the kind of phase changes with each.
constexpr int kPhaseLength = 4000;
constexpr std::int16_t kRecordLength = 12;
constexpr std::int16_t kPrimary = 0;    // key handle of the AddRecord key file
constexpr std::int16_t kSecondary = 1;  // key handle of the PutKey key file
constexpr std::int16_t kData = 0;

struct ApiDriver {
  int keyLength;
  TempDir dir;
  std::string primaryName, secondaryName, dataName;
  RecordModel records;
  KeyModel primary, secondary;
  std::mt19937 rng;
  int serial = 0;

  ApiDriver(int kl, std::uint32_t seed)
      : keyLength(kl),
        primaryName(dir.File("p.ind")),
        secondaryName(dir.File("s.ind")),
        dataName(dir.File("d.dat")),
        primary(kl),
        secondary(kl),
        rng(seed) {
    records.recordLength = kRecordLength;
  }

  void Open() {
    ASSERT_EQ(OpenKeyFile(primaryName, kPrimary), kOk);
    ASSERT_EQ(OpenKeyFile(secondaryName, kSecondary), kOk);
    ASSERT_EQ(OpenDataFile(dataName, kData), kOk);
    primary.Clear();
    secondary.Clear();
    records.current = 0;
  }
  void Create() {
    ASSERT_EQ(CreateKeyFile(primaryName, static_cast<std::int16_t>(keyLength)), kOk);
    ASSERT_EQ(CreateKeyFile(secondaryName, static_cast<std::int16_t>(keyLength)), kOk);
    ASSERT_EQ(CreateDataFile(dataName, kRecordLength), kOk);
    Open();
  }
  void Close() {
    ASSERT_EQ(CloseKeyFile(kPrimary), kOk);
    ASSERT_EQ(CloseKeyFile(kSecondary), kOk);
    ASSERT_EQ(CloseDataFile(kData), kOk);
  }

  std::string Pad(std::string s, std::size_t length) const {
    s.resize(length, ' ');
    return s;
  }
  // Keys from a small space, so that duplicates, misses and merges are
  // common; sometimes longer than the key length, to be cut.
  std::string RandomKey() {
    const std::uint32_t n = rng() % (keyLength == 1 ? 254 : 1200);
    std::string key;
    if (keyLength == 1) {
      key = std::string(1, static_cast<char>(1 + n));  // never 0 or 255
    } else {
      std::uint32_t v = n;
      do {
        key += static_cast<char>('a' + v % 5);
        v /= 5;
      } while (v != 0);
    }
    if (rng() % 10 == 0) key += std::string(static_cast<std::size_t>(keyLength), 'z');
    return key;
  }
  std::string FreshRecord() {
    std::string r = "R" + std::to_string(++serial);
    if (rng() % 4 == 0) r += std::string(20, '+');  // longer than a record: cut
    return r;
  }
  KeyModel& ModelOf(std::int16_t kh) { return kh == kPrimary ? primary : secondary; }

  // The position the model expects on the handle, against GetKeyPath.
  void ComparePosition(std::int16_t kh) {
    std::int16_t block = 0, index = 0, flag = 0, depth = 0;
    std::array<std::array<std::int16_t, 3>, 10> path{};
    ASSERT_EQ(GetKeyPath(kh, block, index, flag, depth, path), kOk);
    const KeyModel& m = ModelOf(kh);
    ASSERT_EQ(block == 0, m.where == KeyModel::Where::kNone) << "position of " << kh;
    if (block == 0) return;
    // On an entry exactly when the model's anchor is a stored key; between
    // entries after a miss, a removal or the end.
    const bool on = m.where == KeyModel::Where::kAnchor && m.keys.count(m.anchor) != 0;
    ASSERT_EQ(flag, on ? 0 : 1) << "position of " << kh;
    ASSERT_LE(depth, 40);
    ASSERT_EQ(depth % 4, 0);
  }
  void CompareCounts() {
    std::int16_t length = 0, file = 0;
    std::int32_t count = 0;
    ASSERT_EQ(KeyFileInfo(kPrimary, length, count, file), kOk);
    ASSERT_EQ(count + 1, static_cast<std::int32_t>(primary.keys.size()));
    ASSERT_EQ(KeyFileInfo(kSecondary, length, count, file), kOk);
    ASSERT_EQ(count + 1, static_cast<std::int32_t>(secondary.keys.size()));
    ASSERT_EQ(DataFileInfo(kData, length, count, file), kOk);
    ASSERT_EQ(count, static_cast<std::int32_t>(records.Live()));
  }

  // GetNext as the API layer builds it: a step that lands on the null key
  // steps once more.
  ModelResult ModelNext(KeyModel& m) {
    ModelResult r = m.Next(records);
    if (r.status == kOk && r.key[0] == '\0') r = m.Next(records);
    return r;
  }

  // Compares a step's outcome: the key and record as the API leaves them.
  void CompareStep(const char* what, std::int16_t status, ModelResult want, bool prev,
                   const std::string& keyBefore, const std::string& recordBefore,
                   const std::string& key, const std::string& record) {
    SCOPED_TRACE(what);
    std::string wantKey = keyBefore, wantRecord = recordBefore;
    if (want.status == kOk) {
      wantKey = want.key;
      wantRecord = records.Read(want.record);
    }
    if (prev && wantKey[0] == '\0') {
      // The API hides the null key: blanks and 203.
      want.status = kTopOfFile;
      wantKey = std::string(keyLength, ' ');
      wantRecord = std::string(kRecordLength, ' ');
    }
    ASSERT_EQ(status, want.status);
    ASSERT_EQ(key, wantKey);
    ASSERT_EQ(record, wantRecord);
  }

  void Step(int phase) {
    const int insertShare = phase == 0 ? 50 : phase == 1 ? 8 : 25;
    const int deleteShare = phase == 1 ? 55 : 15;
    const int roll = static_cast<int>(rng() % 100);
    const std::int16_t kh = rng() % 4 == 0 ? kSecondary : kPrimary;
    KeyModel& m = ModelOf(kh);
    std::string key = RandomKey();
    const std::string normal = Pad(key.substr(0, keyLength), keyLength);
    std::string record = "?";

    if (roll < insertShare) {
      if (kh == kPrimary) {
        std::string rec = FreshRecord();
        const std::string normalRecord = Pad(rec.substr(0, kRecordLength), kRecordLength);
        const ModelResult want = primary.Insert(records, normal, &normalRecord);
        ASSERT_EQ(AddRecord(kPrimary, kData, key, rec), want.status) << "AddRecord";
        ASSERT_EQ(key, normal);
        ASSERT_EQ(rec, normalRecord);
      } else {
        const ModelResult want = secondary.Insert(records, normal, nullptr);
        ASSERT_EQ(PutKey(kSecondary, kData, key), want.status) << "PutKey";
      }
    } else if (roll < insertShare + deleteShare) {
      if (rng() % 4 != 0 && !m.Empty()) {
        auto pick = m.keys.begin();
        std::advance(pick, 1 + rng() % (m.keys.size() - 1));  // never the null key
        key = pick->first;
      }
      const std::string target = Pad(key.substr(0, keyLength), keyLength);
      const auto it = m.keys.find(target);
      // DeleteRecord only through the primary key file, and only for a
      // record no other key names: a key naming a free record is what the
      // checker reports.
      bool shared = it == m.keys.end() || kh != kPrimary;
      if (!shared && it->second != 0) {
        int names = 0;
        for (const KeyModel* km : {&primary, &secondary}) {
          for (const auto& [k, r] : km->keys) names += r == it->second ? 1 : 0;
        }
        shared = names > 1;
      }
      if (!shared && rng() % 2 == 0) {
        const ModelResult want = primary.Remove(&records, target);
        ASSERT_EQ(DeleteRecord(kPrimary, kData, key), want.status) << "DeleteRecord";
      } else {
        const ModelResult want = m.Remove(nullptr, target);
        ASSERT_EQ(DeleteKey(kh, key), want.status) << "DeleteKey";
      }
    } else {
      switch (rng() % 12) {
        case 0:
        case 1: {
          const ModelResult want = m.Find(records, normal);
          record = "stale";
          ASSERT_EQ(GetEqual(kh, kData, key, record), want.status) << "GetEqual";
          ASSERT_EQ(key, normal);
          ASSERT_EQ(record,
                    want.status == kOk ? records.Read(want.record) : Pad("stale", kRecordLength));
          if (want.status == kOk) {
            std::int32_t number = 0;
            ASSERT_EQ(GetRecordNumber(kh, number), kOk);
            ASSERT_EQ(number, static_cast<std::int32_t>(want.record));
          }
          break;
        }
        case 2:
        case 3:
        case 4: {
          key = normal;
          record = Pad("before", kRecordLength);
          const ModelResult want = ModelNext(m);
          const std::int16_t s = GetNext(kh, kData, key, record);
          CompareStep("GetNext", s, want, false, normal, Pad("before", kRecordLength), key, record);
          break;
        }
        case 5:
        case 6: {
          key = normal;
          record = Pad("before", kRecordLength);
          const ModelResult want = m.Prev(records);
          const std::int16_t s = GetPrev(kh, kData, key, record);
          CompareStep("GetPrev", s, want, true, normal, Pad("before", kRecordLength), key, record);
          break;
        }
        case 7: {
          key = normal;
          record = Pad("before", kRecordLength);
          m.Clear();
          const ModelResult want = ModelNext(m);
          const std::int16_t s = GetFirst(kh, kData, key, record);
          CompareStep("GetFirst", s, want, false, normal, Pad("before", kRecordLength), key,
                      record);
          break;
        }
        case 8: {
          key = normal;
          record = Pad("before", kRecordLength);
          ModelResult want = m.Find(records, Pad("\xFF", keyLength));
          if (want.status == kKeyNotFound) {
            want = m.Prev(records);
            const std::int16_t s = GetLast(kh, kData, key, record);
            CompareStep("GetLast", s, want, true, normal, Pad("before", kRecordLength), key,
                        record);
          } else {
            ASSERT_EQ(GetLast(kh, kData, key, record), want.status) << "GetLast";
            ASSERT_EQ(key, normal);
          }
          break;
        }
        case 9: {
          m.Clear();
          ASSERT_EQ(ResetKeyFile(kh), kOk);
          break;
        }
        case 10: {
          // Never over a freed record: its chain link would be lost.
          if (records.current != 0 && records.IsFree(records.current)) break;
          std::string rec = FreshRecord();
          const std::string normalRecord = Pad(rec.substr(0, kRecordLength), kRecordLength);
          const std::int16_t want = records.current == 0 ? kDataPointerInvalid : kOk;
          if (want == kOk) records.content[records.current] = normalRecord;
          ASSERT_EQ(UpdateRecord(kData, rec), want) << "UpdateRecord";
          ASSERT_EQ(rec, normalRecord);
          break;
        }
        case 11: {
          // Keys the null-key rule refuses; nothing changes.
          std::string bad = std::string(1, rng() % 2 == 0 ? '\0' : '\xFF') + "x";
          std::string rec = "r";
          const bool zero = bad[0] == '\0';
          ASSERT_EQ(AddRecord(kPrimary, kData, bad, rec), kInvalidNullKey);
          ASSERT_EQ(PutKey(kSecondary, kData, bad), kInvalidNullKey);
          ASSERT_EQ(DeleteKey(kh, bad), kInvalidNullKey);
          ASSERT_EQ(DeleteRecord(kPrimary, kData, bad), kInvalidNullKey);
          if (zero) {
            ASSERT_EQ(GetEqual(kh, kData, bad, rec), kInvalidNullKey);
          }
          break;
        }
      }
    }
    ASSERT_NO_FATAL_FAILURE(ComparePosition(kPrimary));
    ASSERT_NO_FATAL_FAILURE(ComparePosition(kSecondary));
    ASSERT_NO_FATAL_FAILURE(CompareCounts());
  }

  void CheckFilesClean(int call) {
    for (const std::string& name : {primaryName, secondaryName}) {
      const CheckReport r = CheckFiles(name, dataName);
      std::string problems;
      for (const CheckProblem& p : r.problems) problems += Describe(p) + "\n";
      ASSERT_TRUE(r.ok()) << name << " after call " << call << "\n" << problems;
    }
  }
};

class KeyboxModelTest : public ::testing::TestWithParam<int> {};

TEST_P(KeyboxModelTest, OperationsMatchTheModel) {
  const int kl = GetParam();
  ApiDriver d(kl, TestSeed(4242 + kl));
  ASSERT_NO_FATAL_FAILURE(d.Create());
  const int calls = kCalls * SoakFactor();
  for (int i = 0; i < calls; ++i) {
    ASSERT_NO_FATAL_FAILURE(d.Step((i / kPhaseLength) % 3)) << "call " << i;
    if ((i + 1) % kPhaseLength == 0) {
      ASSERT_NO_FATAL_FAILURE(d.CheckFilesClean(i));
      // Every other phase ends with a close and a reopen.
      if ((i + 1) % (2 * kPhaseLength) == 0) {
        ASSERT_NO_FATAL_FAILURE(d.Close());
        ASSERT_NO_FATAL_FAILURE(d.CheckFilesClean(i));
        ASSERT_NO_FATAL_FAILURE(d.Open());
      }
    }
  }
  ASSERT_NO_FATAL_FAILURE(d.Close());
  ASSERT_NO_FATAL_FAILURE(d.CheckFilesClean(calls));
}

INSTANTIATE_TEST_SUITE_P(KeyLengths, KeyboxModelTest, ::testing::Values(1, 7, 24, 64));

}  // namespace
}  // namespace keybox::internal
