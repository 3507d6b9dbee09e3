// SPDX-License-Identifier: MIT
// Berkeley DB's B-tree with its default page size (the file system's block
// size, 4 KiB here; 512-byte pages would push every 720-byte value to
// overflow pages). Per operation: a transactional
// environment with DB_TXN_WRITE_NOSYNC (each commit writes its log records
// to the OS, without a sync) and DB_AUTO_COMMIT, so every call is its own
// transaction. Bulk: a database without an environment or transactions,
// synced once at the end of the workload.
#include <db.h>

#include <string>

#include "store.h"

namespace bench {

namespace {

// 256 * 2^20 = 268,435,456 bytes, which fits the 32-bit byte argument of set_cachesize; the
// gigabyte argument before it stays 0.
constexpr std::uint32_t kCacheBytes = 256u << 20;
constexpr std::uint32_t kMutexes = 1u << 20;

// `env` stays null for the plain database, and Close relies on that to know whether there is an
// environment to close. `reference` is the 3-byte value AddKey stores under each further key.
struct Bdb {
  const char* name = nullptr;
  DB_ENV* env = nullptr;
  DB* db = nullptr;
  std::string reference;
};

// For set-up and sync, where a failure ends the program, since Fail does not return. The calls on
// single keys answer false instead.
void Check(const Bdb& b, int rc, const char* what) {
  if (rc != 0) Fail(b.name, std::string(what) + ": " + db_strerror(rc));
}

// The DBT borrows the string's bytes, so the string must outlive the call it is passed to. The
// cast is needed because DBT has one non-const pointer for input and output; the braces zero the
// remaining fields, as Berkeley DB requires.
DBT Dbt(const std::string& s) {
  DBT d{};
  d.data = const_cast<char*>(s.data());
  d.size = static_cast<std::uint32_t>(s.size());
  return d;
}

// Cache size and mutex limit shape the environment's shared regions, so both are set before the
// environment is opened, and the database handle is created inside it afterwards.
void* OpenTransactional(const std::string& dir, int, int) {
  auto* b = new Bdb;
  b->name = "Berkeley DB";
  Check(*b, db_env_create(&b->env, 0), "db_env_create");
  Check(*b, b->env->set_cachesize(b->env, 0, kCacheBytes, 1), "set_cachesize");
  // A large cache needs more mutexes than the default region holds.
  Check(*b, b->env->mutex_set_max(b->env, kMutexes), "mutex_set_max");
  Check(*b, b->env->set_flags(b->env, DB_TXN_WRITE_NOSYNC | DB_AUTO_COMMIT, 1), "set_flags");
  Check(
      *b,
      b->env->open(
          b->env, dir.c_str(),
          DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_RECOVER, 0644),
      "env open");
  Check(*b, db_create(&b->db, b->env, 0), "db_create");
  // The file name is relative to the environment's home, `dir`. DB_AUTO_COMMIT makes the creation
  // of the database a transaction too.
  Check(*b,
        b->db->open(b->db, nullptr, "bdb.db", nullptr, DB_BTREE, DB_CREATE | DB_AUTO_COMMIT, 0644),
        "db open");
  // The length is given because the bytes include zeros; without it the string would end after the
  // first byte.
  b->reference = std::string("\x01\x00\x00", 3);
  return b;
}

// Without an environment the cache belongs to the database handle and is set there before the
// open, and the path has to carry the directory itself.
void* OpenPlain(const std::string& dir, int, int) {
  auto* b = new Bdb;
  b->name = "Berkeley DB bulk";
  Check(*b, db_create(&b->db, nullptr, 0), "db_create");
  Check(*b, b->db->set_cachesize(b->db, 0, kCacheBytes, 1), "set_cachesize");
  const std::string path = dir + "/bdb.db";
  Check(*b, b->db->open(b->db, nullptr, path.c_str(), nullptr, DB_BTREE, DB_CREATE, 0644),
        "db open");
  b->reference = std::string("\x01\x00\x00", 3);
  return b;
}

// The database goes first: an environment must not be closed while a database handle in it is
// still open.
void Close(void* store) {
  auto* b = static_cast<Bdb*>(store);
  b->db->close(b->db, 0);
  if (b->env != nullptr) b->env->close(b->env, 0);
  delete b;
}

// DB_NOOVERWRITE refuses a key that is already there and leaves its value alone, so a duplicate
// answers false, as does any other error. The null transaction lets the environment's auto-commit
// wrap the call in one of its own; in the plain database there is none.
bool Put(Bdb& b, const std::string& key, const std::string& value) {
  DBT k = Dbt(key);
  DBT v = Dbt(value);
  return b.db->put(b.db, nullptr, &k, &v, DB_NOOVERWRITE) == 0;
}

bool Add(void* store, const std::string& key, const std::string& value) {
  return Put(*static_cast<Bdb*>(store), key, value);
}

bool AddKey(void* store, const std::string& key) {
  auto& b = *static_cast<Bdb*>(store);
  return Put(b, key, b.reference);
}

bool Get(void* store, const std::string& key, std::string& value) {
  auto& b = *static_cast<Bdb*>(store);
  DBT k = Dbt(key);
  // With no flags set, the library returns a pointer to memory it owns and may reuse on the next
  // call, so the value is copied out at once.
  DBT v{};
  if (b.db->get(b.db, nullptr, &k, &v, 0) != 0) return false;
  value.assign(static_cast<const char*>(v.data), v.size);
  return true;
}

// Serves both directions through `step`. On a cursor not yet placed, DB_NEXT starts at the first
// key and DB_PREV at the last, so no separate positioning is needed. Answers -1 when the cursor
// cannot be opened or the walk ends in an error.
std::int64_t Visit(void* store, std::uint32_t step) {
  auto& b = *static_cast<Bdb*>(store);
  DBC* cursor = nullptr;
  if (b.db->cursor(b.db, nullptr, &cursor, 0) != 0) return -1;
  std::string key;
  std::string value;
  std::int64_t visited = 0;
  DBT k{};
  DBT v{};
  int rc;
  while ((rc = cursor->get(cursor, &k, &v, step)) == 0) {
    key.assign(static_cast<const char*>(k.data), k.size);
    value.assign(static_cast<const char*>(v.data), v.size);
    ++visited;
  }
  cursor->close(cursor);
  // Only DB_NOTFOUND means the walk ran off the end; an empty database gives it at once and so
  // counts 0.
  return rc == DB_NOTFOUND ? visited : -1;
}

std::int64_t Scan(void* store) {
  return Visit(store, DB_NEXT);
}

std::int64_t ScanBack(void* store) {
  return Visit(store, DB_PREV);
}

bool Remove(void* store, const std::string& key) {
  auto& b = *static_cast<Bdb*>(store);
  DBT k = Dbt(key);
  return b.db->del(b.db, nullptr, &k, 0) == 0;
}

// Nothing has to be opened for a bulk workload here; the work of the bracket lies in Sync.
void Begin(void*) {}

// Writes the cached pages to the file; without a log, this is what puts the workload's changes on
// disk before Close.
void Sync(void* store) {
  auto& b = *static_cast<Bdb*>(store);
  Check(b, b.db->sync(b.db, 0), "sync");
}

}  // namespace

const Store& BerkeleyDbStore() {
  static const Store store = {.name = "Berkeley DB",
                              .config =
                                  "B-tree, default page size, transactional, DB_TXN_WRITE_NOSYNC, "
                                  "DB_AUTO_COMMIT, 256 MiB cache",
                              .bulk = false,
                              .lookups = true,
                              .writes = true,
                              .open = OpenTransactional,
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

const Store& BerkeleyDbBulkStore() {
  static const Store store = {
      .name = "Berkeley DB bulk",
      .config = "B-tree, default page size, no transactions, one sync per workload",
      .bulk = true,
      .lookups = false,
      .writes = true,
      .open = OpenPlain,
      .close = Close,
      .add = Add,
      .addKey = AddKey,
      .get = Get,
      .scan = Scan,
      .scanBack = ScanBack,
      .remove = Remove,
      .beginBulk = Begin,
      .endBulk = Sync};
  return store;
}

}  // namespace bench
