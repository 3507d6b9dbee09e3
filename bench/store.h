// SPDX-License-Identifier: MIT
// One store under measurement, reached through a table of plain functions.
//
// A store holds byte-string keys of one length and values of one length.
// Every call is one operation in the store's own per-operation mode (its
// changes handed to the OS before it returns) unless the store is a bulk
// configuration, where BeginBulk/EndBulk bracket a whole workload of
// insertions or deletions (one write transaction), and BeginRead/EndRead,
// where a store has them, a whole reading workload (one read transaction).
// A durable store runs the durable-commit workloads only: its `add` is one
// transaction on stable storage when it returns, and its bulk bracket fills
// the file in set-up and syncs it once.
#ifndef BENCH_STORE_H_
#define BENCH_STORE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Store {
  const char* name;    // column heading, e.g. "LMDB writemap"
  const char* config;  // how it is configured, one line for the table
  bool bulk;           // insertions and deletions run inside BeginBulk/EndBulk
  bool lookups;        // runs the lookup and scan workloads
  bool writes;         // runs the insertion and deletion workloads

  // Creates a new, empty store in `dir` (which exists and is empty).
  void* (*open)(const std::string& dir, int keyLength, int valueLength);
  void (*close)(void* store);

  // Adds a key with its own value (KEYBOX AddRecord).
  bool (*add)(void* store, const std::string& key, const std::string& value);
  // Adds a further key for the value added last (KEYBOX PutKey); stores of
  // plain key/value pairs keep a 3-byte reference to that value under it.
  bool (*addKey)(void* store, const std::string& key);
  // Copies the value of `key` into `value`; false when it is missing.
  bool (*get)(void* store, const std::string& key, std::string& value);
  // Visits every key in order, copying each key and value out; returns the
  // number visited.
  std::int64_t (*scan)(void* store);
  // The same from the last key to the first.
  std::int64_t (*scanBack)(void* store);
  // Deletes the key and its value; null for a store that runs no deletions.
  bool (*remove)(void* store, const std::string& key);

  // Bulk configurations only; null otherwise.
  void (*beginBulk)(void* store);
  void (*endBulk)(void* store);

  // Called once after set-up has filled the store for a reading workload;
  // null for stores that need nothing.
  void (*ready)(void* store) = nullptr;

  // Bracket every reading workload (all its lookups, or the whole scan) in
  // one read transaction; null for stores that read call by call.
  void (*beginRead)(void* store) = nullptr;
  void (*endRead)(void* store) = nullptr;

  // Runs the durable-commit workloads and nothing else.
  bool durable = false;
};

const Store& KeyboxStore();
const Store& KeyboxTransactionStore();
const Store& KeyboxDurableStore();
const Store& SqliteStore();
const Store& SqliteBulkStore();
const Store& SqliteDurableStore();
const Store& LmdbStore();
const Store& LmdbWritemapStore();
const Store& LmdbBulkStore();
const Store& LmdbStepStore();
const Store& LmdbReadTransactionStore();
const Store& LmdbDurableStore();
const Store& BerkeleyDbStore();
const Store& BerkeleyDbBulkStore();
const Store& LevelDbStore();
const Store& LevelDbBulkStore();
const Store& StdMapStore();
const Store& SortedArrayStore();
const Store& LockedSortedArrayStore();

// Every store, KEYBOX first.
std::vector<const Store*> AllStores();

// Stops the program with a message naming the store and what failed.
[[noreturn]] void Fail(const char* store, const std::string& what);

}  // namespace bench

#endif  // BENCH_STORE_H_
