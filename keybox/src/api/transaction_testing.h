// SPDX-License-Identifier: MIT
// The workload of the transaction tests: random changing calls on two key
// files and one data file (AddRecord through the first, PutKey through the
// second, both kinds of deletion, UpdateRecord, and GetEqual to choose the
// record the next PutKey or UpdateRecord names), a model of what the files
// hold, and the files' content read back through the library to compare
// with it.
#ifndef KEYBOX_SRC_API_TRANSACTION_TESTING_H_
#define KEYBOX_SRC_API_TRANSACTION_TESTING_H_

#include <keybox/keybox.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "engine_testing.h"

namespace keybox::internal {

inline constexpr std::int16_t kTxnPrimary = 0;    // key handle of the AddRecord key file
inline constexpr std::int16_t kTxnSecondary = 1;  // key handle of the PutKey key file
inline constexpr std::int16_t kTxnData = 0;       // data handle

// What the files hold, as a program sees it: every key of each key file and
// the record number it names, the content of every record a key names, and
// the data file's count of live records.
struct TxnContent {
  std::map<std::string, std::uint32_t> primary, secondary;
  std::map<std::uint32_t, std::string> records;
  std::int64_t live = 0;

  bool operator==(const TxnContent&) const = default;

  std::string Summary() const {
    return std::to_string(primary.size()) + "+" + std::to_string(secondary.size()) + " keys, " +
           std::to_string(live) + " records";
  }
};

// The model of the three files and of the handles' positions.
struct TxnModel {
  KeyModel primary, secondary;
  RecordModel records;

  TxnModel(int keyLength, int recordLength) : primary(keyLength), secondary(keyLength) {
    records.recordLength = recordLength;
  }
  KeyModel& Of(std::int16_t keyHandle) { return keyHandle == kTxnPrimary ? primary : secondary; }

  TxnContent Content() const {
    TxnContent c;
    for (const auto& [model, out] :
         {std::pair{&primary, &c.primary}, std::pair{&secondary, &c.secondary}}) {
      for (const auto& [key, record] : model->keys) {
        if (key[0] == '\0') continue;  // the null key
        (*out)[key] = record;
        if (record != 0) c.records[record] = records.Read(record);
      }
    }
    c.live = records.Live();
    return c;
  }
};

struct TxnCall {
  enum Kind { kAdd, kPut, kDeleteRecord, kDeleteKey, kUpdate, kFind };
  Kind kind = kAdd;
  std::int16_t keyHandle = kTxnPrimary;
  std::string key, record;  // padded to the files' lengths

  std::string Describe() const {
    static const char* const kNames[] = {"AddRecord", "PutKey",       "DeleteRecord",
                                         "DeleteKey", "UpdateRecord", "GetEqual"};
    std::string key_ = key;
    while (!key_.empty() && key_.back() == ' ') key_.pop_back();
    return std::string(kNames[kind]) + "(" + std::to_string(keyHandle) + ", \"" + key_ + "\")";
  }
};

// The answer the library must give to `call` on files in the model's state;
// the model then holds the state after it.
inline std::int16_t ApplyToModel(TxnModel& m, const TxnCall& call) {
  switch (call.kind) {
    case TxnCall::kAdd:
      return m.primary.Insert(m.records, call.key, &call.record).status;
    case TxnCall::kPut:
      return m.secondary.Insert(m.records, call.key, nullptr).status;
    case TxnCall::kDeleteRecord:
      return m.primary.Remove(&m.records, call.key).status;
    case TxnCall::kDeleteKey:
      return m.Of(call.keyHandle).Remove(nullptr, call.key).status;
    case TxnCall::kUpdate:
      if (m.records.current == 0) return kDataPointerInvalid;
      m.records.content[m.records.current] = call.record;
      return kOk;
    case TxnCall::kFind:
      return m.Of(call.keyHandle).Find(m.records, call.key).status;
  }
  return kOk;
}

// Makes the call on the handles kTxnPrimary, kTxnSecondary and kTxnData.
inline std::int16_t RunCall(const TxnCall& call) {
  std::string key = call.key, record = call.record;
  switch (call.kind) {
    case TxnCall::kAdd:
      return AddRecord(kTxnPrimary, kTxnData, key, record);
    case TxnCall::kPut:
      return PutKey(kTxnSecondary, kTxnData, key);
    case TxnCall::kDeleteRecord:
      return DeleteRecord(kTxnPrimary, kTxnData, key);
    case TxnCall::kDeleteKey:
      return DeleteKey(call.keyHandle, key);
    case TxnCall::kUpdate:
      return UpdateRecord(kTxnData, record);
    case TxnCall::kFind:
      return GetEqual(call.keyHandle, kTxnData, key, record);
  }
  return kOk;
}

// Random calls that keep the files sound: DeleteRecord only of a record no
// other key names (a key naming a free record is damage the checker
// reports), UpdateRecord never over a free record.
class TxnCalls {
 public:
  TxnCalls(int keyLength, int recordLength, std::uint64_t seed, int keySpace = 600)
      : keyLength_(keyLength), recordLength_(recordLength), keySpace_(keySpace), rng_(seed) {}

  std::mt19937_64& rng() { return rng_; }

  TxnCall Next(const TxnModel& m) {
    TxnCall c;
    const int roll = static_cast<int>(rng_() % 100);
    if (roll < 40) {
      c.kind = TxnCall::kAdd;
      c.key = RandomKey();
      c.record = FreshRecord();
    } else if (roll < 52) {
      c.kind = TxnCall::kPut;
      c.keyHandle = kTxnSecondary;
      c.key = RandomKey();
    } else if (roll < 77) {
      c.keyHandle = rng_() % 4 == 0 ? kTxnSecondary : kTxnPrimary;
      const KeyModel& km = c.keyHandle == kTxnPrimary ? m.primary : m.secondary;
      c.key = rng_() % 5 != 0 && !km.Empty() ? PickKey(km) : RandomKey();
      c.kind = TxnCall::kDeleteKey;
      const auto it = km.keys.find(c.key);
      if (c.keyHandle == kTxnPrimary && it != km.keys.end() && it->second != 0 && rng_() % 3 != 0) {
        int names = 0;
        for (const KeyModel* other : {&m.primary, &m.secondary}) {
          for (const auto& entry : other->keys) names += entry.second == it->second ? 1 : 0;
        }
        if (names == 1) c.kind = TxnCall::kDeleteRecord;
      }
    } else if (roll < 90 && m.records.current != 0 && !m.records.IsFree(m.records.current)) {
      c.kind = TxnCall::kUpdate;
      c.record = FreshRecord();
    } else {
      c.kind = TxnCall::kFind;
      c.keyHandle = rng_() % 3 == 0 ? kTxnSecondary : kTxnPrimary;
      const KeyModel& km = c.keyHandle == kTxnPrimary ? m.primary : m.secondary;
      c.key = !km.Empty() && rng_() % 4 != 0 ? PickKey(km) : RandomKey();
    }
    return c;
  }

  std::string Pad(std::string s, int length) const {
    s.resize(static_cast<std::size_t>(length), ' ');
    return s;
  }

 private:
  std::string RandomKey() {
    return Pad("k" + std::to_string(100000 + rng_() % static_cast<std::uint64_t>(keySpace_)),
               keyLength_);
  }
  std::string PickKey(const KeyModel& km) {
    auto it = km.keys.begin();
    std::advance(it, 1 + static_cast<std::ptrdiff_t>(rng_() % (km.keys.size() - 1)));
    return it->first;
  }
  std::string FreshRecord() { return Pad("r" + std::to_string(++serial_), recordLength_); }

  int keyLength_, recordLength_, keySpace_;
  std::mt19937_64 rng_;
  std::uint64_t serial_ = 0;
};

// Reads every key of both key files and the records they name through the
// handles given (their positions move). kOk, or the first status that is
// not the end of a scan.
inline std::int16_t ReadContent(std::int16_t primary, std::int16_t secondary, std::int16_t data,
                                TxnContent& out) {
  out = TxnContent{};
  for (const auto& [handle, keys] :
       {std::pair{primary, &out.primary}, std::pair{secondary, &out.secondary}}) {
    std::string key, record;
    std::int16_t s = GetFirst(handle, data, key, record);
    if (s == kEmptyFile) continue;
    while (s == kOk) {
      std::int32_t number = 0;
      if (const std::int16_t n = GetRecordNumber(handle, number); n != kOk) return n;
      (*keys)[key] = static_cast<std::uint32_t>(number);
      if (number != 0) out.records[static_cast<std::uint32_t>(number)] = record;
      s = GetNext(handle, data, key, record);
    }
    if (s != kEndOfFile) return s;
  }
  std::int16_t length = 0, file = 0;
  std::int32_t count = 0;
  if (const std::int16_t s = DataFileInfo(data, length, count, file); s != kOk) return s;
  out.live = count;
  return kOk;
}

// Where two contents first differ, for a failure's message.
inline std::string FirstDifference(const TxnContent& got, const TxnContent& want) {
  const auto keys = [](const std::map<std::string, std::uint32_t>& a,
                       const std::map<std::string, std::uint32_t>& b, const char* file) {
    for (const auto& [k, r] : b) {
      const auto it = a.find(k);
      if (it == a.end()) return std::string(file) + " lacks \"" + k + "\"";
      if (it->second != r) {
        return std::string(file) + " \"" + k + "\" names record " + std::to_string(it->second) +
               ", not " + std::to_string(r);
      }
    }
    for (const auto& [k, r] : a) {
      if (b.count(k) == 0) return std::string(file) + " has \"" + k + "\" too";
    }
    return std::string();
  };
  std::string why = keys(got.primary, want.primary, "primary");
  if (why.empty()) why = keys(got.secondary, want.secondary, "secondary");
  if (why.empty() && got.records != want.records) why = "records differ";
  if (why.empty() && got.live != want.live) {
    why = std::to_string(got.live) + " live records, not " + std::to_string(want.live);
  }
  return got.Summary() + " against " + want.Summary() + ": " + why;
}

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_API_TRANSACTION_TESTING_H_
