// SPDX-License-Identifier: MIT
// KEYBOX through its public API: one key file and one data file, key handle
// 0 and data handle 0, every call written through to the files.
#include <keybox/keybox.h>

#include <string>

#include "store.h"

namespace bench {

namespace {

constexpr const char* kName = "KEYBOX";

struct Keybox {
  std::string key;  // the API rewrites its key and record arguments in place
  std::string record;
};

void Check(std::int16_t status, const char* what) {
  if (status != keybox::kOk) Fail(kName, std::string(what) + " answered " + std::to_string(status));
}

void* Open(const std::string& dir, int keyLength, int valueLength) {
  const std::string keyName = dir + "/labels.ind";
  const std::string dataName = dir + "/labels.dat";
  Check(keybox::CreateKeyFile(keyName, static_cast<std::int16_t>(keyLength)), "CreateKeyFile");
  Check(keybox::CreateDataFile(dataName, static_cast<std::int16_t>(valueLength)), "CreateDataFile");
  Check(keybox::OpenKeyFile(keyName, 0), "OpenKeyFile");
  Check(keybox::OpenDataFile(dataName, 0), "OpenDataFile");
  return new Keybox;
}

void Close(void* store) {
  Check(keybox::CloseKeyFile(0), "CloseKeyFile");
  Check(keybox::CloseDataFile(0), "CloseDataFile");
  delete static_cast<Keybox*>(store);
}

bool Add(void* store, const std::string& key, const std::string& value) {
  Keybox& k = *static_cast<Keybox*>(store);
  k.key.assign(key);
  k.record.assign(value);
  return keybox::AddRecord(0, 0, k.key, k.record) == keybox::kOk;
}

bool AddKey(void* store, const std::string& key) {
  Keybox& k = *static_cast<Keybox*>(store);
  k.key.assign(key);
  return keybox::PutKey(0, 0, k.key) == keybox::kOk;
}

bool Get(void* store, const std::string& key, std::string& value) {
  Keybox& k = *static_cast<Keybox*>(store);
  k.key.assign(key);
  return keybox::GetEqual(0, 0, k.key, value) == keybox::kOk;
}

std::int64_t Scan(void* store) {
  Keybox& k = *static_cast<Keybox*>(store);
  std::int64_t visited = 0;
  std::int16_t status = keybox::GetFirst(0, 0, k.key, k.record);
  while (status == keybox::kOk) {
    ++visited;
    status = keybox::GetNext(0, 0, k.key, k.record);
  }
  return status == keybox::kEndOfFile ? visited : -1;
}

std::int64_t ScanBack(void* store) {
  Keybox& k = *static_cast<Keybox*>(store);
  std::int64_t visited = 0;
  std::int16_t status = keybox::GetLast(0, 0, k.key, k.record);
  while (status == keybox::kOk) {
    ++visited;
    status = keybox::GetPrev(0, 0, k.key, k.record);
  }
  return status == keybox::kTopOfFile ? visited : -1;
}

bool Remove(void* store, const std::string& key) {
  Keybox& k = *static_cast<Keybox*>(store);
  k.key.assign(key);
  return keybox::DeleteRecord(0, 0, k.key) == keybox::kOk;
}

}  // namespace

const Store& KeyboxStore() {
  static const Store store = {.name = kName,
                              .config =
                                  "public API: AddRecord, PutKey, GetEqual, GetFirst/GetNext, "
                                  "GetLast/GetPrev, DeleteRecord",
                              .bulk = false,
                              .lookups = true,
                              .writes = true,
                              .open = Open,
                              .close = Close,
                              .add = Add,
                              .addKey = AddKey,
                              .get = Get,
                              .scan = Scan,
                              .scanBack = ScanBack,
                              .remove = Remove,
                              .beginBulk = nullptr,
                              .endBulk = nullptr};
  return store;
}

}  // namespace bench
