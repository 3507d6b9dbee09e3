// SPDX-License-Identifier: MIT
// LevelDB through its C API with its default options: Put and Delete with
// sync=false (each write appended to the log through the OS, no sync); the
// bulk configuration gathers a workload in one WriteBatch. LevelDB's Put
// replaces an existing key instead of refusing it; the workloads' keys are
// distinct, so nothing is looked up first.
#include <leveldb/c.h>

#include <string>

#include "store.h"

namespace bench {

namespace {

// `batch` doubles as the mode switch: null sends Put and Remove straight to the database, non-null
// makes them collect into it. Begin sets it and Commit clears it; Close frees the other handles
// but not a batch.
struct LevelDb {
  const char* name = nullptr;
  leveldb_options_t* options = nullptr;
  leveldb_writeoptions_t* write = nullptr;
  leveldb_readoptions_t* read = nullptr;
  leveldb_t* db = nullptr;
  leveldb_writebatch_t* batch = nullptr;  // a bulk workload's batch
  std::string reference;
};

// Shared by both configurations, which differ only in the name given to Fail and in whether Begin
// is called later.
void* OpenWith(const char* name, const std::string& dir) {
  auto* l = new LevelDb;
  l->name = name;
  l->options = leveldb_options_create();
  leveldb_options_set_create_if_missing(l->options, 1);
  l->write = leveldb_writeoptions_create();
  leveldb_writeoptions_set_sync(l->write, 0);
  l->read = leveldb_readoptions_create();
  // The C API reports failure by setting this pointer to a message, so it has to start as null;
  // the same holds for each call below that takes one.
  char* error = nullptr;
  const std::string path = dir + "/leveldb";
  l->db = leveldb_open(l->options, path.c_str(), &error);
  if (error != nullptr) Fail(name, std::string("open: ") + error);
  // The explicit length keeps the two zero bytes, which would otherwise end the string after one.
  l->reference = std::string("\x01\x00\x00", 3);
  return l;
}

void* Open(const std::string& dir, int, int) {
  return OpenWith("LevelDB", dir);
}
void* OpenBulk(const std::string& dir, int, int) {
  return OpenWith("LevelDB bulk", dir);
}

// The database is closed before the options it was opened and used with are destroyed. A bulk
// workload must have gone through Commit by then.
void Close(void* store) {
  auto* l = static_cast<LevelDb*>(store);
  leveldb_close(l->db);
  leveldb_readoptions_destroy(l->read);
  leveldb_writeoptions_destroy(l->write);
  leveldb_options_destroy(l->options);
  delete l;
}

// Inside a bulk workload true means only that the pair was gathered; a write error shows up in
// Commit. Outside it, the outcome of the write itself is answered, and the message is freed
// because the caller gets only false.
bool Put(LevelDb& l, const std::string& key, const std::string& value) {
  if (l.batch != nullptr) {
    leveldb_writebatch_put(l.batch, key.data(), key.size(), value.data(), value.size());
    return true;
  }
  char* error = nullptr;
  leveldb_put(l.db, l.write, key.data(), key.size(), value.data(), value.size(), &error);
  if (error == nullptr) return true;
  leveldb_free(error);
  return false;
}

bool Add(void* store, const std::string& key, const std::string& value) {
  return Put(*static_cast<LevelDb*>(store), key, value);
}

bool AddKey(void* store, const std::string& key) {
  auto& l = *static_cast<LevelDb*>(store);
  return Put(l, key, l.reference);
}

// Reads the database alone, so pairs still waiting in a batch are not found until Commit has
// written them.
bool Get(void* store, const std::string& key, std::string& value) {
  auto& l = *static_cast<LevelDb*>(store);
  char* error = nullptr;
  std::size_t size = 0;
  char* bytes = leveldb_get(l.db, l.read, key.data(), key.size(), &size, &error);
  if (error != nullptr) {
    leveldb_free(error);
    return false;
  }
  // Null without an error means the key is missing. Otherwise the buffer is the caller's to free,
  // even for an empty value.
  if (bytes == nullptr) return false;
  value.assign(bytes, size);
  leveldb_free(bytes);
  return true;
}

// The iterator works on the state of the database at its creation. Key and value pointers hold
// only until it moves, so both are copied at each step.
std::int64_t Visit(void* store, bool backward) {
  auto& l = *static_cast<LevelDb*>(store);
  leveldb_iterator_t* it = leveldb_create_iterator(l.db, l.read);
  std::string key;
  std::string value;
  std::int64_t visited = 0;
  if (backward) {
    leveldb_iter_seek_to_last(it);
  } else {
    leveldb_iter_seek_to_first(it);
  }
  for (; leveldb_iter_valid(it); backward ? leveldb_iter_prev(it) : leveldb_iter_next(it)) {
    std::size_t size = 0;
    const char* bytes = leveldb_iter_key(it, &size);
    key.assign(bytes, size);
    bytes = leveldb_iter_value(it, &size);
    value.assign(bytes, size);
    ++visited;
  }
  // The loop also ends when the iterator hits an error, so being no longer valid does not prove
  // the end was reached. The error is fetched before the iterator is destroyed, and turns a
  // partial count into -1.
  char* error = nullptr;
  leveldb_iter_get_error(it, &error);
  leveldb_iter_destroy(it);
  if (error != nullptr) {
    leveldb_free(error);
    return -1;
  }
  return visited;
}

std::int64_t Scan(void* store) {
  return Visit(store, false);
}

std::int64_t ScanBack(void* store) {
  return Visit(store, true);
}

// LevelDB does not treat deleting a missing key as an error, so true does not show that the key
// was there.
bool Remove(void* store, const std::string& key) {
  auto& l = *static_cast<LevelDb*>(store);
  if (l.batch != nullptr) {
    leveldb_writebatch_delete(l.batch, key.data(), key.size());
    return true;
  }
  char* error = nullptr;
  leveldb_delete(l.db, l.write, key.data(), key.size(), &error);
  if (error == nullptr) return true;
  leveldb_free(error);
  return false;
}

// Each Begin needs its Commit, which is where the batch is written and freed.
void Begin(void* store) {
  static_cast<LevelDb*>(store)->batch = leveldb_writebatch_create();
}

// The batch is applied as a whole or not at all. It can be destroyed right after the write, and
// resetting the pointer sends later calls straight to the database again. Fail comes last because
// it does not return.
void Commit(void* store) {
  auto& l = *static_cast<LevelDb*>(store);
  char* error = nullptr;
  leveldb_write(l.db, l.write, l.batch, &error);
  leveldb_writebatch_destroy(l.batch);
  l.batch = nullptr;
  if (error != nullptr) Fail(l.name, std::string("write: ") + error);
}

}  // namespace

// Built on the first call and shared from then on. The hooks not named here keep their null
// defaults, so reads run call by call.
const Store& LevelDbStore() {
  static const Store store = {.name = "LevelDB",
                              .config = "default options, Put/Delete with sync=false",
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

// With `lookups` false this store runs only insertions and deletions, whose changes reach the
// database in Commit.
const Store& LevelDbBulkStore() {
  static const Store store = {
      .name = "LevelDB bulk",
      .config = "default options, the whole workload in one WriteBatch, sync=false",
      .bulk = true,
      .lookups = false,
      .writes = true,
      .open = OpenBulk,
      .close = Close,
      .add = Add,
      .addKey = AddKey,
      .get = Get,
      .scan = Scan,
      .scanBack = ScanBack,
      .remove = Remove,
      .beginBulk = Begin,
      .endBulk = Commit};
  return store;
}

}  // namespace bench
