// SPDX-License-Identifier: MIT
// LMDB: one write transaction per operation with MDB_NOSYNC (committed pages
// are written to the file, never synced), again with MDB_NOSYNC|MDB_WRITEMAP
// (pages written in the shared map, its fastest mode that survives a killed
// process), and a bulk configuration with one write transaction for the
// whole workload. Lookups use one read transaction each, reset and renewed
// as the LMDB documentation recommends for frequent readers; a scan uses one
// for all its steps. "LMDB txn/step" scans as a per-call API must: every
// step renews the read transaction and its cursor, finds the key it
// stopped at and moves one on. "LMDB read txn" runs a whole reading
// workload (every lookup, or the scan) in one read transaction. "LMDB
// durable" has LMDB's default flags: every commit is synced (the written
// pages, then the meta page, each with fdatasync).
#include <lmdb.h>

#include <string>

#include "store.h"

namespace bench {

namespace {

// Drives LMDB through one environment, one unnamed database and one reusable read transaction.
// Writes go to the transaction in bulk if a workload has opened one, and otherwise begin and
// commit their own. Reads renew the reader, copy what they find out of the map and reset the
// reader again, so between calls it holds no snapshot. Scans take either one snapshot for the
// whole walk, in Visit, or a new one for each step, in VisitStepwise. Configured builds the Store
// records, and the step variant changes a copy of one.
constexpr std::size_t kMapSize = std::size_t{1} << 30;

struct Lmdb {
  const char* name = nullptr;
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  MDB_txn* reader = nullptr;  // kept reset between lookups
  MDB_txn* bulk = nullptr;    // the open write transaction of a bulk workload
  bool inRead = false;        // `reader` is renewed for a whole reading workload
  std::string reference;
};

// For set-up and the bulk hooks, where an error goes to Fail with LMDB's text. Single operations
// turn their codes into false or -1 instead.
void Check(const Lmdb& l, int rc, const char* what) {
  if (rc != MDB_SUCCESS) Fail(l.name, std::string(what) + ": " + mdb_strerror(rc));
}

void* OpenWith(const char* name, unsigned flags, const std::string& dir) {
  auto* l = new Lmdb;
  l->name = name;
  Check(*l, mdb_env_create(&l->env), "mdb_env_create");
  // Set before the environment is opened. The map size is also the upper limit of the database,
  // here 1 GiB; a put that needs more room fails.
  Check(*l, mdb_env_set_mapsize(l->env, kMapSize), "mdb_env_set_mapsize");
  const std::string path = dir + "/lmdb.mdb";
  // MDB_NOSUBDIR makes the path name the data file itself; without it LMDB expects an existing
  // directory.
  Check(*l, mdb_env_open(l->env, path.c_str(), MDB_NOSUBDIR | flags, 0644), "mdb_env_open");
  MDB_txn* txn = nullptr;
  Check(*l, mdb_txn_begin(l->env, nullptr, 0, &txn), "mdb_txn_begin");
  Check(*l, mdb_dbi_open(txn, nullptr, 0, &l->dbi), "mdb_dbi_open");
  // The database handle becomes usable by other transactions when the one that opened it commits,
  // so this must come before the reader is begun.
  Check(*l, mdb_txn_commit(txn), "mdb_txn_commit");
  Check(*l, mdb_txn_begin(l->env, nullptr, MDB_RDONLY, &l->reader), "mdb_txn_begin");
  // Gives up the snapshot but keeps the handle. A reader left active would stop writers from
  // reusing the pages it can still see, and mdb_txn_renew needs a transaction that was reset.
  mdb_txn_reset(l->reader);
  // Three bytes, two of them zero, so the length has to be given; a C string would stop after the
  // first.
  l->reference = std::string("\x01\x00\x00", 3);
  return l;
}

void* OpenNoSync(const std::string& dir, int, int) {
  return OpenWith("LMDB", MDB_NOSYNC, dir);
}
void* OpenWritemap(const std::string& dir, int, int) {
  return OpenWith("LMDB writemap", MDB_NOSYNC | MDB_WRITEMAP, dir);
}
void* OpenBulk(const std::string& dir, int, int) {
  return OpenWith("LMDB bulk", MDB_NOSYNC | MDB_WRITEMAP, dir);
}
void* OpenReadTransaction(const std::string& dir, int, int) {
  return OpenWith("LMDB read txn", MDB_NOSYNC | MDB_WRITEMAP, dir);
}
void* OpenDurable(const std::string& dir, int, int) {
  return OpenWith("LMDB durable", 0, dir);
}

void Close(void* store) {
  auto* l = static_cast<Lmdb*>(store);
  // A reset transaction still has to be freed with abort, and all transactions must be gone before
  // the environment is closed.
  mdb_txn_abort(l->reader);
  mdb_dbi_close(l->env, l->dbi);
  mdb_env_close(l->env);
  delete l;
}

// Points at the string's bytes without copying, so the string must stay unchanged while the
// MDB_val is in use. MDB_val has no const form, hence the cast.
MDB_val Val(const std::string& s) {
  return MDB_val{s.size(), const_cast<char*>(s.data())};
}

// MDB_NOOVERWRITE makes an existing key fail with MDB_KEYEXIST, so a duplicate gives false and
// keeps its old value.
bool Put(Lmdb& l, const std::string& key, const std::string& value) {
  MDB_val k = Val(key);
  MDB_val v = Val(value);
  // In a bulk workload the put joins the open transaction and is not committed here; Commit does
  // that for all of them.
  if (l.bulk != nullptr) return mdb_put(l.bulk, l.dbi, &k, &v, MDB_NOOVERWRITE) == MDB_SUCCESS;
  MDB_txn* txn = nullptr;
  if (mdb_txn_begin(l.env, nullptr, 0, &txn) != MDB_SUCCESS) return false;
  if (mdb_put(txn, l.dbi, &k, &v, MDB_NOOVERWRITE) != MDB_SUCCESS) {
    // A transaction that will not be committed must be aborted, or it would keep the single writer
    // lock and block the next write.
    mdb_txn_abort(txn);
    return false;
  }
  // Commit frees the transaction even when it fails, so no abort may follow.
  return mdb_txn_commit(txn) == MDB_SUCCESS;
}

bool Add(void* store, const std::string& key, const std::string& value) {
  return Put(*static_cast<Lmdb*>(store), key, value);
}

bool AddKey(void* store, const std::string& key) {
  auto& l = *static_cast<Lmdb*>(store);
  return Put(l, key, l.reference);
}

bool Get(void* store, const std::string& key, std::string& value) {
  auto& l = *static_cast<Lmdb*>(store);
  if (!l.inRead && mdb_txn_renew(l.reader) != MDB_SUCCESS) return false;
  MDB_val k = Val(key);
  MDB_val v;
  const bool found = mdb_get(l.reader, l.dbi, &k, &v) == MDB_SUCCESS;
  if (found) value.assign(static_cast<const char*>(v.mv_data), v.mv_size);
  if (!l.inRead) mdb_txn_reset(l.reader);
  return found;
}

std::int64_t Visit(void* store, MDB_cursor_op first, MDB_cursor_op step) {
  auto& l = *static_cast<Lmdb*>(store);
  if (!l.inRead && mdb_txn_renew(l.reader) != MDB_SUCCESS) return -1;
  MDB_cursor* cursor = nullptr;
  if (mdb_cursor_open(l.reader, l.dbi, &cursor) != MDB_SUCCESS) return -1;
  std::string key;
  std::string value;
  std::int64_t visited = 0;
  MDB_val k;
  MDB_val v;
  int rc = mdb_cursor_get(cursor, &k, &v, first);
  while (rc == MDB_SUCCESS) {
    key.assign(static_cast<const char*>(k.mv_data), k.mv_size);
    value.assign(static_cast<const char*>(v.mv_data), v.mv_size);
    ++visited;
    rc = mdb_cursor_get(cursor, &k, &v, step);
  }
  mdb_cursor_close(cursor);
  if (!l.inRead) mdb_txn_reset(l.reader);
  return rc == MDB_NOTFOUND ? visited : -1;
}

std::int64_t Scan(void* store) {
  return Visit(store, MDB_FIRST, MDB_NEXT);
}

std::int64_t ScanBack(void* store) {
  return Visit(store, MDB_LAST, MDB_PREV);
}

// One step of a per-call scan in its own read transaction: from the key of
// the previous step (none for the first) to the next one in `step`'s
// direction, copied into `key` and `value`.
int StepOnce(Lmdb& l, MDB_cursor* cursor, MDB_cursor_op first, MDB_cursor_op step, bool started,
             std::string& key, std::string& value) {
  // This -1 is neither MDB_SUCCESS nor MDB_NOTFOUND, so VisitStepwise ends its loop and reports a
  // failure.
  if (mdb_txn_renew(l.reader) != MDB_SUCCESS) return -1;
  // Binds the existing cursor to the new snapshot without allocating one. The renewed cursor has
  // no position, which is why the previous key has to be looked up again.
  int rc = mdb_cursor_renew(l.reader, cursor);
  MDB_val k = Val(key);
  MDB_val v;
  if (rc == MDB_SUCCESS) {
    if (started) {
      rc = mdb_cursor_get(cursor, &k, &v, MDB_SET);
      // MDB_SET stands on the key already visited; moving on from it keeps that record from being
      // counted twice. The move also makes k point into the map instead of at key.
      if (rc == MDB_SUCCESS) rc = mdb_cursor_get(cursor, &k, &v, step);
    } else {
      rc = mdb_cursor_get(cursor, &k, &v, first);
    }
  }
  if (rc == MDB_SUCCESS) {
    // Copied before the reset, while the map pointers are valid. The copy in key is also where the
    // next step starts from.
    key.assign(static_cast<const char*>(k.mv_data), k.mv_size);
    value.assign(static_cast<const char*>(v.mv_data), v.mv_size);
  }
  mdb_txn_reset(l.reader);
  return rc;
}

// Repeats StepOnce until it stops succeeding. With keys a and b the first call takes MDB_FIRST and
// gets a, the second finds a and moves to b, the third finds b and gets MDB_NOTFOUND, so the
// result is 2.
std::int64_t VisitStepwise(void* store, MDB_cursor_op first, MDB_cursor_op step) {
  auto& l = *static_cast<Lmdb*>(store);
  if (mdb_txn_renew(l.reader) != MDB_SUCCESS) return -1;
  MDB_cursor* cursor = nullptr;
  // A cursor can be opened in an active transaction only, so the reader is renewed for this and
  // reset at once. A cursor of a read-only transaction outlives the reset and can be renewed
  // later.
  const bool opened = mdb_cursor_open(l.reader, l.dbi, &cursor) == MDB_SUCCESS;
  mdb_txn_reset(l.reader);
  if (!opened) return -1;
  std::string key;
  std::string value;
  std::int64_t visited = 0;
  int rc;
  // visited > 0 tells StepOnce whether key holds a previous key; it is false for the first step
  // alone.
  while ((rc = StepOnce(l, cursor, first, step, visited > 0, key, value)) == MDB_SUCCESS) {
    ++visited;
  }
  mdb_cursor_close(cursor);
  return rc == MDB_NOTFOUND ? visited : -1;
}

std::int64_t ScanStepwise(void* store) {
  return VisitStepwise(store, MDB_FIRST, MDB_NEXT);
}

std::int64_t ScanBackStepwise(void* store) {
  return VisitStepwise(store, MDB_LAST, MDB_PREV);
}

bool Remove(void* store, const std::string& key) {
  auto& l = *static_cast<Lmdb*>(store);
  MDB_val k = Val(key);
  // The null data argument deletes by key alone. A missing key answers MDB_NOTFOUND and so gives
  // false.
  if (l.bulk != nullptr) return mdb_del(l.bulk, l.dbi, &k, nullptr) == MDB_SUCCESS;
  MDB_txn* txn = nullptr;
  if (mdb_txn_begin(l.env, nullptr, 0, &txn) != MDB_SUCCESS) return false;
  if (mdb_del(txn, l.dbi, &k, nullptr) != MDB_SUCCESS) {
    mdb_txn_abort(txn);
    return false;
  }
  return mdb_txn_commit(txn) == MDB_SUCCESS;
}

void Begin(void* store) {
  auto& l = *static_cast<Lmdb*>(store);
  // Storing the transaction in bulk is what switches Put and Remove to it. LMDB allows one writer
  // at a time, so a separate write transaction must not be begun before Commit.
  Check(l, mdb_txn_begin(l.env, nullptr, 0, &l.bulk), "mdb_txn_begin");
}

void Commit(void* store) {
  auto& l = *static_cast<Lmdb*>(store);
  Check(l, mdb_txn_commit(l.bulk), "mdb_txn_commit");
  // The committed transaction is freed, so the pointer is cleared and later writes begin their own
  // again.
  l.bulk = nullptr;
}

void BeginRead(void* store) {
  auto& l = *static_cast<Lmdb*>(store);
  Check(l, mdb_txn_renew(l.reader), "mdb_txn_renew");
  l.inRead = true;
}

void EndRead(void* store) {
  auto& l = *static_cast<Lmdb*>(store);
  mdb_txn_reset(l.reader);
  l.inRead = false;
}

// The bulk flag decides three things together: lookups are switched off, and both bulk hooks are
// set. Without it the hooks are null and lookups are on.
Store Configured(const char* name, const char* config, bool bulk,
                 void* (*open)(const std::string&, int, int)) {
  return Store{.name = name,
               .config = config,
               .bulk = bulk,
               .lookups = !bulk,
               .writes = true,
               .open = open,
               .close = Close,
               .add = Add,
               .addKey = AddKey,
               .get = Get,
               .scan = Scan,
               .scanBack = ScanBack,
               .remove = Remove,
               .beginBulk = bulk ? Begin : nullptr,
               .endBulk = bulk ? Commit : nullptr};
}

}  // namespace

const Store& LmdbStore() {
  static const Store store =
      Configured("LMDB", "MDB_NOSYNC, one write transaction per operation", false, OpenNoSync);
  return store;
}

const Store& LmdbWritemapStore() {
  static const Store store = Configured("LMDB writemap",
                                        "MDB_NOSYNC|MDB_WRITEMAP, one write transaction per "
                                        "operation, one read transaction per lookup and per scan",
                                        false, OpenWritemap);
  return store;
}

const Store& LmdbBulkStore() {
  static const Store store = Configured(
      "LMDB bulk", "MDB_NOSYNC|MDB_WRITEMAP, one write transaction per workload", true, OpenBulk);
  return store;
}

const Store& LmdbStepStore() {
  // Built by a lambda that runs once, so the copy can be changed before it becomes const. The add
  // and remove pointers stay set although writes is false.
  static const Store store = [] {
    Store s = Configured("LMDB txn/step",
                         "as LMDB writemap, scans only, one read transaction per scan step", false,
                         OpenWritemap);
    s.writes = false;
    s.get = nullptr;  // its lookups are LMDB writemap's
    s.scan = ScanStepwise;
    s.scanBack = ScanBackStepwise;
    return s;
  }();
  return store;
}

const Store& LmdbReadTransactionStore() {
  static const Store store = [] {
    Store s = Configured("LMDB read txn",
                         "as LMDB writemap, reads only, a whole reading workload (every lookup, "
                         "or the scan) in one read transaction",
                         true, OpenReadTransaction);
    s.lookups = true;
    s.writes = false;
    s.beginRead = BeginRead;
    s.endRead = EndRead;
    return s;
  }();
  return store;
}

const Store& LmdbDurableStore() {
  static const Store store = [] {
    Store s = Configured("LMDB durable",
                         "durable commits only: default flags (every commit synced with "
                         "fdatasync), one write transaction per AddRecord; the file filled in one",
                         true, OpenDurable);
    s.durable = true;
    return s;
  }();
  return store;
}

}  // namespace bench
