// SPDX-License-Identifier: MIT
// KEYBOX through its public API: one key file and one data file, every call
// written through to the files. Three configurations, each on its own pair
// of handles so that their reading fixtures stay open side by side:
// "KEYBOX" (handles 0) call by call outside any transaction; "KEYBOX txn"
// (handles 1) with a whole writing workload in one write transaction and a
// whole reading workload in one read transaction; "KEYBOX durable"
// (handles 2) with every AddRecord a transaction of its own, committed to
// stable storage.
#include <keybox/keybox.h>

#include <string>

#include "store.h"

namespace bench {

namespace {

struct Keybox {
  const char* name;
  std::int16_t handle;  // the key handle and the data handle
  std::string key;      // the API rewrites its key and record arguments in place
  std::string record;
  bool inTransaction = false;  // inside BeginWrite/BeginRead and their commit
};

void Check(const char* name, std::int16_t status, const char* what) {
  if (status != keybox::kOk) Fail(name, std::string(what) + " answered " + std::to_string(status));
}

Keybox* OpenOn(const char* name, std::int16_t handle, const std::string& dir, int keyLength,
               int valueLength) {
  const std::string keyName = dir + "/labels.ind";
  const std::string dataName = dir + "/labels.dat";
  Check(name, keybox::CreateKeyFile(keyName, static_cast<std::int16_t>(keyLength)),
        "CreateKeyFile");
  Check(name, keybox::CreateDataFile(dataName, static_cast<std::int16_t>(valueLength)),
        "CreateDataFile");
  Check(name, keybox::OpenKeyFile(keyName, handle), "OpenKeyFile");
  Check(name, keybox::OpenDataFile(dataName, handle), "OpenDataFile");
  return new Keybox{name, handle, {}, {}, false};
}

void* Open(const std::string& dir, int keyLength, int valueLength) {
  return OpenOn("KEYBOX", 0, dir, keyLength, valueLength);
}
void* OpenTransactions(const std::string& dir, int keyLength, int valueLength) {
  return OpenOn("KEYBOX txn", 1, dir, keyLength, valueLength);
}
void* OpenDurable(const std::string& dir, int keyLength, int valueLength) {
  return OpenOn("KEYBOX durable", 2, dir, keyLength, valueLength);
}

void Close(void* store) {
  auto* k = static_cast<Keybox*>(store);
  Check(k->name, keybox::CloseKeyFile(k->handle), "CloseKeyFile");
  Check(k->name, keybox::CloseDataFile(k->handle), "CloseDataFile");
  delete k;
}

bool Add(void* store, const std::string& key, const std::string& value) {
  Keybox& k = *static_cast<Keybox*>(store);
  k.key.assign(key);
  k.record.assign(value);
  return keybox::AddRecord(k.handle, k.handle, k.key, k.record) == keybox::kOk;
}

bool AddKey(void* store, const std::string& key) {
  Keybox& k = *static_cast<Keybox*>(store);
  k.key.assign(key);
  return keybox::PutKey(k.handle, k.handle, k.key) == keybox::kOk;
}

bool Get(void* store, const std::string& key, std::string& value) {
  Keybox& k = *static_cast<Keybox*>(store);
  k.key.assign(key);
  return keybox::GetEqual(k.handle, k.handle, k.key, value) == keybox::kOk;
}

std::int64_t Scan(void* store) {
  Keybox& k = *static_cast<Keybox*>(store);
  std::int64_t visited = 0;
  std::int16_t status = keybox::GetFirst(k.handle, k.handle, k.key, k.record);
  while (status == keybox::kOk) {
    ++visited;
    status = keybox::GetNext(k.handle, k.handle, k.key, k.record);
  }
  return status == keybox::kEndOfFile ? visited : -1;
}

std::int64_t ScanBack(void* store) {
  Keybox& k = *static_cast<Keybox*>(store);
  std::int64_t visited = 0;
  std::int16_t status = keybox::GetLast(k.handle, k.handle, k.key, k.record);
  while (status == keybox::kOk) {
    ++visited;
    status = keybox::GetPrev(k.handle, k.handle, k.key, k.record);
  }
  return status == keybox::kTopOfFile ? visited : -1;
}

bool Remove(void* store, const std::string& key) {
  Keybox& k = *static_cast<Keybox*>(store);
  k.key.assign(key);
  return keybox::DeleteRecord(k.handle, k.handle, k.key) == keybox::kOk;
}

void Begin(void* store, std::int16_t mode, const char* what) {
  Keybox& k = *static_cast<Keybox*>(store);
  Check(k.name, keybox::BeginTransaction(mode), what);
  k.inTransaction = true;
}
void End(void* store, std::int16_t durable, const char* what) {
  Keybox& k = *static_cast<Keybox*>(store);
  Check(k.name, keybox::CommitTransaction(durable), what);
  k.inTransaction = false;
}
void BeginWrite(void* store) {
  Begin(store, keybox::kWriteTransaction, "BeginTransaction(kWriteTransaction)");
}
void BeginRead(void* store) {
  Begin(store, keybox::kReadTransaction, "BeginTransaction(kReadTransaction)");
}
void Commit(void* store) {
  End(store, 0, "CommitTransaction(0)");
}
void CommitDurably(void* store) {
  End(store, 1, "CommitTransaction(1)");
}

// One AddRecord in a transaction of its own, on stable storage when the
// commit returns; inside the set-up's filling transaction a plain call.
bool AddDurably(void* store, const std::string& key, const std::string& value) {
  if (static_cast<Keybox*>(store)->inTransaction) return Add(store, key, value);
  if (keybox::BeginTransaction(keybox::kWriteTransaction) != keybox::kOk) return false;
  if (!Add(store, key, value)) {
    keybox::AbortTransaction();
    return false;
  }
  return keybox::CommitTransaction(1) == keybox::kOk;
}

Store Configured(const char* name, const char* config,
                 void* (*open)(const std::string&, int, int)) {
  return Store{.name = name,
               .config = config,
               .bulk = false,
               .lookups = true,
               .writes = true,
               .open = open,
               .close = Close,
               .add = Add,
               .addKey = AddKey,
               .get = Get,
               .scan = Scan,
               .scanBack = ScanBack,
               .remove = Remove,
               .beginBulk = nullptr,
               .endBulk = nullptr};
}

}  // namespace

const Store& KeyboxStore() {
  static const Store store =
      Configured("KEYBOX",
                 "public API: AddRecord, PutKey, GetEqual, GetFirst/GetNext, "
                 "GetLast/GetPrev, DeleteRecord",
                 Open);
  return store;
}

const Store& KeyboxTransactionStore() {
  static const Store store = [] {
    Store s = Configured("KEYBOX txn",
                         "as KEYBOX, a writing workload in one write transaction "
                         "(CommitTransaction(0)), a reading workload in one read transaction; "
                         "no deletions",
                         OpenTransactions);
    s.bulk = true;
    // No deletions: half the records of a 24/720 file deleted in one
    // transaction change more existing bytes than a journal holds (16 MiB),
    // and the commit answers kDiskFull. Deletions are timed call by call.
    s.remove = nullptr;
    s.beginBulk = BeginWrite;
    s.endBulk = Commit;
    s.beginRead = BeginRead;
    s.endRead = Commit;
    return s;
  }();
  return store;
}

const Store& KeyboxDurableStore() {
  static const Store store = [] {
    Store s = Configured("KEYBOX durable",
                         "durable commits only: BeginTransaction(kWriteTransaction), AddRecord, "
                         "CommitTransaction(1); the file filled in one durable transaction",
                         OpenDurable);
    s.bulk = true;
    s.lookups = false;
    s.add = AddDurably;
    s.beginBulk = BeginWrite;
    s.endBulk = CommitDurably;
    s.durable = true;
    return s;
  }();
  return store;
}

}  // namespace bench
