// SPDX-License-Identifier: MIT
// Seeded randomized differential test of the engine against KeyModel, on
// the in-memory test double: every engine function in phases that grow,
// shrink and churn the tree, with statuses, keys, records, record numbers,
// positions and header counts compared after every call and the checker run
// after every phase.
#include <gtest/gtest.h>

#include <random>

#include "check_testing.h"
#include "engine_testing.h"

namespace keybox::internal {
namespace {

// Calls per key length; KEYBOX_SOAK multiplies them for a longer run and
// KEYBOX_SEED varies the sequence.
constexpr int kCalls = 60000;
// Calls between two checker runs; the phase kind changes with each.
constexpr int kPhaseLength = 1500;

// Keys from a small space so that duplicates, misses and merges are common.
struct KeySource {
  int keyLength;
  int space;
  std::string Key(std::uint32_t n) const {
    std::string key;
    if (keyLength == 1) {
      key = std::string(1, static_cast<char>(1 + n % 254));  // any byte but 0 and 255
    } else {
      // Base-4 digits over "ABCD", so keys differ in length and share prefixes.
      do {
        key += static_cast<char>('A' + n % 4);
        n /= 4;
      } while (n != 0);
    }
    key.resize(keyLength, ' ');
    return key;
  }
};

struct Driver {
  EngineHarness h;
  KeyModel model;
  RecordModel records;
  KeySource source;
  std::mt19937 rng;
  int serial = 0;

  Driver(int kl, int rl, std::uint32_t seed)
      : h(kl, rl), model(kl), source{kl, kl == 1 ? 254 : 1500}, rng(seed) {
    records.recordLength = rl;
  }

  std::string RandomKey() { return source.Key(rng() % source.space); }
  std::string FreshRecord() {
    std::string r = "r" + std::to_string(++serial);
    r.resize(h.recordLength, '.');
    return r;
  }

  // Compares what the engine left with what the model expects.
  void Compare(const char* what, std::int16_t status, const ModelResult& want, bool delivers) {
    SCOPED_TRACE(what);
    ASSERT_EQ(status, want.status);
    const DataState d = h.Data();
    ASSERT_EQ(d.currentRecord, records.current);
    if (delivers && status == kOk) {
      ASSERT_EQ(h.key, want.key);
      ASSERT_EQ(h.record, records.Read(want.record));
    }
    const KeyState k = h.Key();
    ASSERT_EQ(k.keyCount, model.keys.size());
    ASSERT_EQ(d.recordCount, records.Live());
    ASSERT_EQ(d.nextRecord, records.nextRecord);
    // The position: none, on the anchor key, or between entries.
    if (model.where == KeyModel::Where::kNone) {
      ASSERT_EQ(k.posBlock, 0);
    } else {
      ASSERT_NE(k.posBlock, 0);
      ASSERT_EQ(k.cachedBlock, k.posBlock);
      const bool on = model.where == KeyModel::Where::kAnchor && model.keys.count(model.anchor) &&
                      (status == kOk || status == kKeyExists);
      if (on && h.node[0] > k.posIndex) {
        const int es = h.keyLength + kEntryOverhead;
        ASSERT_EQ(k.posFlag, kOnEntry);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(&h.node[KeyOffset(es, k.posIndex)]),
                              h.keyLength),
                  model.anchor);
      }
    }
  }

  void Step(int phase) {
    const std::uint32_t roll = rng() % 100;
    // Phase 0 grows, phase 1 shrinks, phase 2 churns.
    const int insertShare = phase == 0 ? 55 : phase == 1 ? 8 : 30;
    const int deleteShare = phase == 1 ? 60 : 15;
    if (roll < static_cast<std::uint32_t>(insertShare)) {
      if (rng() % 5 == 0) {
        const std::string key = RandomKey();
        ModelResult want = model.Insert(records, key, nullptr);
        Compare("PutKey", h.Put(key), want, false);
      } else {
        const std::string key = RandomKey();
        const std::string rec = FreshRecord();
        ModelResult want = model.Insert(records, key, &rec);
        Compare("AddRecord", h.Add(key, rec), want, false);
      }
      return;
    }
    if (roll < static_cast<std::uint32_t>(insertShare + deleteShare)) {
      // Mostly keys that exist, so that shrinking phases empty the tree.
      std::string key = RandomKey();
      if (rng() % 4 != 0 && !model.Empty()) {
        auto pick = model.keys.begin();
        std::advance(pick, 1 + rng() % (model.keys.size() - 1));  // never the null key
        key = pick->first;
      }
      const auto it = model.keys.find(key);
      // A record that another key still names is not freed: that key would
      // then point at a free record, which the checker rightly reports.
      bool shared = false;
      if (it != model.keys.end() && it->second != 0) {
        int names = 0;
        for (const auto& [k, r] : model.keys) names += r == it->second ? 1 : 0;
        shared = names > 1;
      }
      if (rng() % 2 == 0 && !shared) {
        ModelResult want = model.Remove(&records, key);
        Compare("DeleteRecord", h.DeleteRecord(key), want, false);
      } else {
        ModelResult want = model.Remove(nullptr, key);
        Compare("DeleteKey", h.DeleteKey(key), want, false);
      }
      return;
    }
    switch (rng() % 6) {
      case 0: {
        const std::string key = RandomKey();
        ModelResult want = model.Find(records, key);
        Compare("GetEqual", h.Find(key), want, false);
        if (want.status == kOk) {
          ASSERT_EQ(h.record, records.Read(want.record));
        }
        break;
      }
      case 1:
      case 2: {
        ModelResult want = model.Next(records);
        Compare("GetNext", h.Next(), want, true);
        break;
      }
      case 3: {
        ModelResult want = model.Prev(records);
        Compare("GetPrev", h.Prev(), want, true);
        break;
      }
      case 4: {
        model.Clear();
        Compare("ResetKeyFile", h.Reset(), ModelResult{}, false);
        break;
      }
      case 5: {
        // Never over a freed record: its chain link would be lost.
        if (records.current != 0 && records.IsFree(records.current)) break;
        const std::string rec = FreshRecord();
        ModelResult want{records.current == 0 ? kDataPointerInvalid : kOk, "", 0};
        if (want.status == kOk) records.content[records.current] = rec;
        Compare("UpdateRecord", h.Update(rec), want, false);
        break;
      }
    }
  }
};

class BtreeModelTest : public ::testing::TestWithParam<int> {};

TEST_P(BtreeModelTest, MatchesTheModel) {
  const int kl = GetParam();
  Driver d(kl, 9, TestSeed(20240 + kl));
  const int calls = kCalls * SoakFactor();
  for (int i = 0; i < calls; ++i) {
    const int phase = (i / kPhaseLength) % 3;
    ASSERT_NO_FATAL_FAILURE(d.Step(phase)) << "call " << i;
    if ((i + 1) % kPhaseLength == 0) {
      ASSERT_EQ(CheckProblems(d.h), "") << "after call " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KeyLengths, BtreeModelTest, ::testing::Values(1, 7, 12, 24, 64));

}  // namespace
}  // namespace keybox::internal
