// SPDX-License-Identifier: MIT
// Operation sequences on valid files, compared call by call with a model: a
// std::map of keys and a vector of records that keeps record numbers and the
// free record chain exactly as the data file does.
//
// Input: byte 0 picks the key length (1, 7, 24 or 64), byte 1 the record
// length (3 to 34); then pairs of bytes (operation, argument). The argument
// makes a key of one to three letters A to H, so keys repeat often.
#include <keybox/keybox.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "fuzz_targets.h"
#include "toolkit.h"

namespace keybox::fuzz {
namespace {

// The key file and the data file are open under the same number, so the calls below keep the two
// kinds of handle apart by argument position.
constexpr std::int16_t kKeys = 1;
constexpr std::int16_t kData = 1;
// Caps the work for one input: pairs beyond the first 3002 bytes (2 for the lengths, 1500 times 2)
// are ignored.
constexpr std::size_t kMaxOps = 1500;

// Aborting is what makes the fuzzer record the input as a failure. The operation number is 0 for
// the setup calls and counts the byte pairs from 1, so it leads back to the pair that failed.
[[noreturn]] void Mismatch(std::size_t op, const char* what, long got, long want) {
  std::fprintf(stderr, "fuzz_ops: operation %zu: %s: got %ld, model says %ld\n", op, what, got,
               want);
  std::abort();
}

void Expect(std::size_t op, const char* what, long got, long want) {
  if (got != want) Mismatch(op, what, got, want);
}

// The comparison includes the length, so a key or record that comes back without its padding is a
// mismatch too.
void ExpectBytes(std::size_t op, const char* what, const std::string& got,
                 const std::string& want) {
  if (got != want) {
    std::fprintf(stderr, "fuzz_ops: operation %zu: %s differs (%zu vs %zu bytes)\n", op, what,
                 got.size(), want.size());
    std::abort();
  }
}

// Holds what the library should answer from. The methods touch only keys, records and the free
// chain; Runner moves the position and the current record after each library call.
struct Model {
  int keyLength = 0;
  int recordLength = 0;
  std::map<std::string, std::uint32_t> keys;  // key -> record number
  std::vector<std::string> records{""};       // index = record number; 0 unused
  // Number of the first free record, 0 when the chain is empty. Later links are stored inside the
  // free records themselves.
  std::uint32_t freeHead = 0;
  // Record that PutKey gives to a new key and UpdateRecord rewrites; 0 means there is none. It is
  // separate from the position: ResetKeyFile and DeleteKey move the position but leave this alone.
  std::uint32_t current = 0;
  // Position: none (before the first key), after the last key, or at a key
  // value (on it, or where it would be).
  enum class Pos { kNone, kAfterEnd, kAt } pos = Pos::kNone;
  // Padded key value, used only while pos is kAt. It need not be in the map: deletions and failed
  // lookups leave it at a missing key.
  std::string at;

  // Cuts as well as fills: with key length 1 both "A" and "AB" become "A", so they are the same
  // key to the model.
  std::string Pad(std::string s, int length) const {
    s.resize(static_cast<std::size_t>(length), ' ');
    return s;
  }
  // Record 0 stands for no record and reads as zero bytes of the full record length.
  std::string Record(std::uint32_t number) const {
    if (number == 0) return std::string(static_cast<std::size_t>(recordLength), '\0');
    return records[number];
  }
  // Takes the most recently freed record first and grows the vector only when the chain is empty.
  // After Free(2) and Free(5) it hands out 5, then 2, then a new number.
  std::uint32_t Alloc(const std::string& content) {
    std::uint32_t number;
    if (freeHead != 0) {
      number = freeHead;
      const auto* p = reinterpret_cast<const std::uint8_t*>(records[number].data());
      // The link to the next free record must be read before the new content overwrites it below.
      freeHead = p[0] | (p[1] << 8) | (p[2] << 16);
    } else {
      number = static_cast<std::uint32_t>(records.size());
      records.emplace_back();
    }
    records[number] = content;
    return number;
  }
  // Pushes the record onto the chain by writing the old head into its first three bytes, low byte
  // first; the other bytes stay. This needs a record length of at least 3, which FuzzOps ensures,
  // and a number other than 0.
  void Free(std::uint32_t number) {
    records[number][0] = static_cast<char>(freeHead & 0xFF);
    records[number][1] = static_cast<char>((freeHead >> 8) & 0xFF);
    records[number][2] = static_cast<char>((freeHead >> 16) & 0xFF);
    freeHead = number;
  }
  // Counts the keys naming this record. PutKey can give one record to several keys, and freeing it
  // while another key still names it would let Alloc reuse it under that key.
  int Sharers(std::uint32_t number) const {
    int n = 0;
    for (const auto& [k, r] : keys) n += r == number ? 1 : 0;
    return n;
  }
};

// Makes one library call per operation, checks the answer against the model, then moves the model
// to the state the library should now be in. An update left out here shows up as a mismatch in a
// later operation.
struct Runner {
  Model m;
  std::size_t op = 0;

  // GetNext/GetPrev as the model sees them.
  void Step(bool forward) {
    std::string key, record;
    const std::int16_t status =
        forward ? GetNext(kKeys, kData, key, record) : GetPrev(kKeys, kData, key, record);
    if (m.keys.empty()) {
      Expect(op, forward ? "GetNext status" : "GetPrev status", status, kEmptyFile);
      m.pos = Model::Pos::kNone;
      m.current = 0;
      return;
    }
    // end() means no key in that direction, whichever way the step goes.
    std::map<std::string, std::uint32_t>::const_iterator it;
    if (forward) {
      if (m.pos == Model::Pos::kNone) {
        it = m.keys.begin();
      } else if (m.pos == Model::Pos::kAfterEnd) {
        it = m.keys.end();
      } else {
        // Bounds rather than find, because the key at the position may be gone. With keys A and C
        // and the position at B, forward gives C; backward, lower_bound also gives C and the key
        // before it is A.
        it = m.keys.upper_bound(m.at);
      }
    } else {
      if (m.pos == Model::Pos::kNone) {
        it = m.keys.end();
      } else if (m.pos == Model::Pos::kAfterEnd) {
        it = std::prev(m.keys.end());
      } else {
        it = m.keys.lower_bound(m.at);
        it = it == m.keys.begin() ? m.keys.end() : std::prev(it);
      }
      if (m.pos == Model::Pos::kNone) it = m.keys.end();
    }
    if (it == m.keys.end()) {
      Expect(op, forward ? "GetNext status" : "GetPrev status", status,
             forward ? kEndOfFile : kTopOfFile);
      // Running off an end is remembered, so a following step in the opposite direction starts
      // again from that end: GetPrev after the end gives the last key.
      m.pos = forward ? Model::Pos::kAfterEnd : Model::Pos::kNone;
      m.current = 0;
      return;
    }
    Expect(op, forward ? "GetNext status" : "GetPrev status", status, kOk);
    ExpectBytes(op, "stepped key", key, it->first);
    ExpectBytes(op, "stepped record", record, m.Record(it->second));
    m.pos = Model::Pos::kAt;
    m.at = it->first;
    m.current = it->second;
  }

  // Compares the whole content in both directions; records are compared on the way forward only.
  // It moves the library's position, so the model's is reset at the end.
  void WalkAll() {
    std::string key, record;
    std::int16_t status = GetFirst(kKeys, kData, key, record);
    std::size_t seen = 0;
    // The status checked at the top belongs to the call made before this pass; the last one, past
    // the final key, is checked after the loop. In an empty file the loop is skipped and that
    // check sees the answer of GetFirst.
    for (const auto& [k, r] : m.keys) {
      Expect(op, "walk status", status, kOk);
      ExpectBytes(op, "walk key", key, k);
      ExpectBytes(op, "walk record", record, m.Record(r));
      ++seen;
      status = GetNext(kKeys, kData, key, record);
    }
    Expect(op, "walk end status", status, m.keys.empty() ? kEmptyFile : kEndOfFile);
    status = GetLast(kKeys, kData, key, record);
    for (auto it = m.keys.rbegin(); it != m.keys.rend(); ++it) {
      Expect(op, "backward walk status", status, kOk);
      ExpectBytes(op, "backward walk key", key, it->first);
      status = GetPrev(kKeys, kData, key, record);
    }
    Expect(op, "backward walk end status", status, m.keys.empty() ? kEmptyFile : kTopOfFile);
    std::int16_t keyLength = 0, fileNumber = 0;
    std::int32_t keyCount = 0;
    KeyFileInfo(kKeys, keyLength, keyCount, fileNumber);
    Expect(op, "key count", keyCount, static_cast<long>(m.keys.size()));
    // The backward walk ended before the first key, so both sides now stand there without a
    // current record.
    m.pos = Model::Pos::kNone;
    m.current = 0;
  }

  void Run(std::uint8_t code, std::uint8_t arg) {
    static constexpr char kLetters[] = "ABCDEFGH";
    // The low three bits pick the first letter and the top two bits the length: 0 gives one
    // letter, 1 two, 2 or 3 three. Arguments 10, 74 and 138 make "C", "CB" and "CBE". Bits are
    // shared between letters, so a third letter is one of E to H.
    std::string key(1, kLetters[arg & 7]);
    if ((arg >> 6) >= 1) key += kLetters[(arg >> 3) & 7];
    if ((arg >> 6) >= 2) key += kLetters[(arg >> 5) & 7];
    const std::string padded = m.Pad(key, m.keyLength);
    std::string record = "r" + std::to_string(op) + "-" + std::to_string(arg);
    const std::string paddedRecord = m.Pad(record, m.recordLength);
    // Looked up before the library call and used after it; the cases below must read the record
    // number from it before erasing the key.
    const auto found = m.keys.find(padded);
    const bool present = found != m.keys.end();
    std::string scratch;
    switch (code % 12) {
      case 0:
      case 1: {  // AddRecord
        const std::int16_t status = AddRecord(kKeys, kData, key, record);
        if (present) {
          Expect(op, "AddRecord of a present key", status, kKeyExists);
          // A refused insertion allocates nothing but still clears the current record and moves
          // the position to the key.
          m.current = 0;
        } else {
          Expect(op, "AddRecord status", status, kOk);
          m.current = m.Alloc(paddedRecord);
          m.keys[padded] = m.current;
        }
        m.pos = Model::Pos::kAt;
        m.at = padded;
        break;
      }
      case 2: {  // PutKey on the current record
        const std::int16_t status = PutKey(kKeys, kData, key);
        if (present) {
          Expect(op, "PutKey of a present key", status, kKeyExists);
          m.current = 0;
        } else {
          Expect(op, "PutKey status", status, kOk);
          // The current record may be 0, which makes a key without a record, or one that other
          // keys already name, which makes a shared record.
          m.keys[padded] = m.current;
        }
        m.pos = Model::Pos::kAt;
        m.at = padded;
        break;
      }
      case 3: {  // DeleteRecord, or DeleteKey where the record is shared
        // Record 0 does not count as shared, since there is nothing to free.
        const bool shared = present && found->second != 0 && m.Sharers(found->second) > 1;
        const std::int16_t status =
            shared ? DeleteKey(kKeys, key) : DeleteRecord(kKeys, kData, key);
        if (m.keys.empty()) {
          Expect(op, "delete in an empty file", status, kEmptyFile);
          // In an empty file a delete leaves the position and the current record as they were.
          break;
        }
        Expect(op, "delete status", status, present ? kOk : kKeyNotFound);
        m.pos = Model::Pos::kAt;
        m.at = padded;
        if (!present) break;
        if (!shared) {
          if (found->second != 0) m.Free(found->second);
          // The record is now on the free chain, so it must not stay current, or UpdateRecord
          // would overwrite its link. Deleting a shared key frees nothing and keeps the current
          // record.
          m.current = 0;
        }
        m.keys.erase(found);
        if (m.keys.empty()) m.pos = Model::Pos::kNone;
        break;
      }
      case 4: {  // DeleteKey
        const std::int16_t status = DeleteKey(kKeys, key);
        if (m.keys.empty()) {
          Expect(op, "DeleteKey in an empty file", status, kEmptyFile);
          break;
        }
        Expect(op, "DeleteKey status", status, present ? kOk : kKeyNotFound);
        m.pos = Model::Pos::kAt;
        m.at = padded;
        // Only the key goes. Its record stays allocated, and if it is current a later PutKey can
        // attach it to another key.
        if (present) m.keys.erase(found);
        if (m.keys.empty()) m.pos = Model::Pos::kNone;
        break;
      }
      case 5:
      case 6: {  // GetEqual
        const std::int16_t status = GetEqual(kKeys, kData, key, scratch);
        if (m.keys.empty()) {
          Expect(op, "GetEqual in an empty file", status, kEmptyFile);
          m.pos = Model::Pos::kNone;
        } else if (present) {
          Expect(op, "GetEqual status", status, kOk);
          ExpectBytes(op, "GetEqual record", scratch, m.Record(found->second));
          m.pos = Model::Pos::kAt;
          m.at = padded;
        } else {
          Expect(op, "GetEqual of an absent key", status, kKeyNotFound);
          m.pos = Model::Pos::kAt;
          m.at = padded;
        }
        m.current = present ? found->second : 0;
        break;
      }
      case 7:
        Step(true);
        break;
      case 8:
        Step(false);
        break;
      case 9: {  // UpdateRecord
        const std::int16_t status = UpdateRecord(kData, record);
        if (m.current == 0) {
          Expect(op, "UpdateRecord without a current record", status, kDataPointerInvalid);
        } else {
          Expect(op, "UpdateRecord status", status, kOk);
          // Keys sharing this record all see the new content from here on.
          m.records[m.current] = paddedRecord;
        }
        break;
      }
      case 10:  // ResetKeyFile
        Expect(op, "ResetKeyFile", ResetKeyFile(kKeys), kOk);
        m.pos = Model::Pos::kNone;
        break;
      default:  // close and reopen, then compare everything
        Expect(op, "CloseKeyFile", CloseKeyFile(kKeys), kOk);
        Expect(op, "CloseDataFile", CloseDataFile(kData), kOk);
        Expect(op, "OpenKeyFile", OpenKeyFile(ScratchDir() + "/o.ind", kKeys), kOk);
        Expect(op, "OpenDataFile", OpenDataFile(ScratchDir() + "/o.dat", kData), kOk);
        // The free chain and the records are kept in the model, as they must survive reopening;
        // WalkAll resets the position.
        m.current = 0;
        WalkAll();
        break;
    }
  }
};

}  // namespace

int FuzzOps(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr int kKeyLengths[] = {1, 7, 24, 64};
  Runner runner;
  runner.m.keyLength = kKeyLengths[data[0] % 4];
  // Gives 3 to 34; the lower bound leaves room for the three-byte link of a free record.
  runner.m.recordLength = 3 + data[1] % 32;
  const std::string keyFile = ScratchDir() + "/o.ind";
  const std::string dataFile = ScratchDir() + "/o.dat";
  // Files from the previous input would otherwise still be there when the new ones are created.
  std::remove(keyFile.c_str());
  std::remove(dataFile.c_str());
  Expect(0, "CreateKeyFile", CreateKeyFile(keyFile, static_cast<std::int16_t>(runner.m.keyLength)),
         kOk);
  Expect(0, "CreateDataFile",
         CreateDataFile(dataFile, static_cast<std::int16_t>(runner.m.recordLength)), kOk);
  Expect(0, "OpenKeyFile", OpenKeyFile(keyFile, kKeys), kOk);
  Expect(0, "OpenDataFile", OpenDataFile(dataFile, kData), kOk);
  // A last byte without a partner is dropped: an input of 7 bytes runs two operations.
  for (std::size_t i = 2; i + 1 < size && runner.op < kMaxOps; i += 2) {
    ++runner.op;
    runner.Run(data[i], data[i + 1]);
  }
  ++runner.op;
  // Compares the final state even when the input held no reopen operation.
  runner.WalkAll();
  CloseKeyFile(kKeys);
  CloseDataFile(kData);
  // Files the library made from valid calls alone must check clean.
  const internal::CheckReport report = internal::CheckFiles(keyFile, dataFile);
  if (!report.ok()) {
    for (const internal::CheckProblem& problem : report.problems) {
      std::fprintf(stderr, "fuzz_ops: checker: %s\n", internal::Describe(problem).c_str());
    }
    std::abort();
  }
  return 0;
}

}  // namespace keybox::fuzz
