// SPDX-License-Identifier: MIT
// Hostile files: whatever the key file and data file hold, opening them and
// working on them answers statuses, and the checker and kbdump answer
// messages, within bounded time.
#include <keybox/keybox.h>

#include <fstream>
#include <sstream>

#include "dump_tool.h"
#include "fuzz_targets.h"
#include "toolkit.h"

namespace keybox::fuzz {
namespace {

// Bounds of the walks: far more steps than a file can need is a hang.
constexpr int kMaxSteps = 2000;
constexpr std::int16_t kKeys = 0;
constexpr std::int16_t kData = 0;

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Walks one way; collects up to `limit` keys met.
void Walk(bool forward, std::vector<std::string>& seen, std::size_t limit) {
  std::string key, record;
  std::int16_t status =
      forward ? GetFirst(kKeys, kData, key, record) : GetLast(kKeys, kData, key, record);
  for (int step = 0; status == kOk && step < kMaxSteps; ++step) {
    if (seen.size() < limit) seen.push_back(key);
    status = forward ? GetNext(kKeys, kData, key, record) : GetPrev(kKeys, kData, key, record);
  }
}

void WorkOnFiles(const std::uint8_t* tail, std::size_t tailSize) {
  std::int16_t keyLength = 0, fileNumber = 0, recordLength = 0;
  std::int32_t keyCount = 0, recordCount = 0;
  KeyFileInfo(kKeys, keyLength, keyCount, fileNumber);
  DataFileInfo(kData, recordLength, recordCount, fileNumber);

  std::vector<std::string> seen;
  Walk(true, seen, 12);
  Walk(false, seen, 24);

  std::string key, record;
  for (std::string probe : seen) {
    GetEqual(kKeys, kData, probe, record);
    GetNext(kKeys, kData, key, record);
    GetPrev(kKeys, kData, key, record);
  }
  // Insertions with keys taken from the input's last bytes.
  const std::size_t inserts = tailSize < 8 ? tailSize : 8;
  for (std::size_t i = 0; i < inserts; ++i) {
    std::string newKey = {'F', static_cast<char>('A' + tail[i] % 26), static_cast<char>(tail[i])};
    record = "fuzz";
    AddRecord(kKeys, kData, newKey, record);
    record = "again";
    UpdateRecord(kData, record);
    std::string second = newKey + "2";
    PutKey(kKeys, kData, second);
  }
  std::int32_t number = 0;
  GetRecordNumber(kKeys, number);
  GetRecord(kData, 1, record);
  GetRecord(kData, number > 0 ? number : 1, record);
  std::int16_t block = 0, index = 0, flag = 0, depth = 0;
  std::array<std::array<std::int16_t, 3>, 10> path{};
  GetKeyPath(kKeys, block, index, flag, depth, path);
  // Deletions: every other key seen with its record, the rest as keys only.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    std::string victim = seen[i];
    if (i % 2 == 0) {
      DeleteRecord(kKeys, kData, victim);
    } else {
      DeleteKey(kKeys, victim);
    }
  }
  std::vector<std::string> after;
  Walk(true, after, 0);
  Walk(false, after, 0);
  FlushKeyFile(kKeys, 0);
  FlushDataFile(kData, 0);
}

}  // namespace

int FuzzFiles(const std::uint8_t* data, std::size_t size) {
  std::size_t keySize = 0;
  if (size >= 2) keySize = static_cast<std::size_t>(data[0] | (data[1] << 8));
  const std::uint8_t* rest = size >= 2 ? data + 2 : data;
  const std::size_t restSize = size >= 2 ? size - 2 : 0;
  if (keySize > restSize) keySize = restSize;
  const std::string keyFile = ScratchDir() + "/f.ind";
  const std::string dataFile = ScratchDir() + "/f.dat";
  WriteFile(keyFile, rest, keySize);
  WriteFile(dataFile, rest + keySize, restSize - keySize);

  // The checker and the tools' own reader first, on the untouched files.
  internal::CheckFiles(keyFile, dataFile);
  std::ostringstream sink;
  tools::RunDump({"--salvage", keyFile, dataFile}, sink, sink);

  const std::int16_t openedKeys = OpenKeyFile(keyFile, kKeys);
  const std::int16_t openedData = OpenDataFile(dataFile, kData);
  if (openedKeys == kOk && openedData == kOk) {
    const std::uint8_t* tail = restSize >= 8 ? rest + restSize - 8 : rest;
    WorkOnFiles(tail, restSize >= 8 ? 8 : restSize);
  }
  CloseKeyFile(kKeys);
  CloseDataFile(kData);

  tools::RunDump({"--record-length", "7", keyFile, dataFile}, sink, sink);

  // And again on what the library left behind.
  internal::CheckFiles(keyFile, dataFile);
  sink.str("");
  tools::RunDump({"--salvage", keyFile, dataFile}, sink, sink);
  return 0;
}

}  // namespace keybox::fuzz
