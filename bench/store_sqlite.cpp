// SPDX-License-Identifier: MIT
// SQLite: t(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID in WAL mode with
// synchronous=OFF and the exclusive locking mode. Per operation each
// statement commits by itself (its pages handed to the OS, no fsync); the
// bulk configuration wraps a workload in one transaction. "SQLite durable"
// is SQLite's rollback journal made safe against a power loss:
// journal_mode=DELETE, synchronous=FULL, the default locking mode, every
// statement its own synced commit.
#include <sqlite3.h>

#include <string>

#include "store.h"

namespace bench {

namespace {

constexpr const char* kName = "SQLite";

// Owns the connection and its statements. A statement carries a single execution at a time, so
// each user resets it before returning.
struct Sqlite {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* scan = nullptr;
  sqlite3_stmt* scanBack = nullptr;
  sqlite3_stmt* remove = nullptr;
  std::string reference;  // what further keys point at
};

void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // Copies the message into a string of its own first, since the next line frees SQLite's
    // buffer.
    std::string text = std::string(sql) + ": " + (message != nullptr ? message : "?");
    sqlite3_free(message);
    Fail(kName, text);
  }
}

// The length -1 makes SQLite read the text up to its terminating zero. The caller owns the
// statement and must finalize it.
sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    Fail(kName, std::string(sql) + ": " + sqlite3_errmsg(db));
  }
  return statement;
}

void* OpenWith(const std::string& dir, bool durable) {
  auto* s = new Sqlite;
  const std::string path = dir + "/sqlite.db";
  if (sqlite3_open_v2(path.c_str(), &s->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    Fail(kName, "open " + path);
  }
  // Exclusive locking before the first WAL access keeps the WAL index in
  // heap memory instead of a shared-memory file.
  if (durable) {
    Exec(s->db, "PRAGMA journal_mode=DELETE");
    Exec(s->db, "PRAGMA synchronous=FULL");
  } else {
    Exec(s->db, "PRAGMA locking_mode=EXCLUSIVE");
    Exec(s->db, "PRAGMA journal_mode=WAL");
    Exec(s->db, "PRAGMA synchronous=OFF");
  }
  // Must come before the Prepare calls, which look up the table and its columns. There is no IF
  // NOT EXISTS, so a directory whose database already has this table ends the run here. WITHOUT
  // ROWID stores the rows in the primary key's own tree, so both ORDER BY scans can walk it
  // without sorting.
  Exec(s->db, "CREATE TABLE t(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID");
  s->insert = Prepare(s->db, "INSERT INTO t(k, v) VALUES(?1, ?2)");
  s->select = Prepare(s->db, "SELECT v FROM t WHERE k = ?1");
  s->scan = Prepare(s->db, "SELECT k, v FROM t ORDER BY k");
  s->scanBack = Prepare(s->db, "SELECT k, v FROM t ORDER BY k DESC");
  s->remove = Prepare(s->db, "DELETE FROM t WHERE k = ?1");
  // An explicit length keeps the zero bytes, giving three bytes instead of one.
  s->reference = std::string("\x01\x00\x00", 3);
  return s;
}

void* Open(const std::string& dir, int, int) {
  return OpenWith(dir, false);
}
void* OpenDurable(const std::string& dir, int, int) {
  return OpenWith(dir, true);
}

void Close(void* store) {
  auto* s = static_cast<Sqlite*>(store);
  // Statements go before the connection: sqlite3_close refuses with SQLITE_BUSY while any of them
  // is still unfinalized.
  sqlite3_finalize(s->insert);
  sqlite3_finalize(s->select);
  sqlite3_finalize(s->scan);
  sqlite3_finalize(s->scanBack);
  sqlite3_finalize(s->remove);
  sqlite3_close(s->db);
  delete s;
}

// SQLITE_STATIC lets SQLite read the caller's bytes without copying them, which works because both
// strings outlive the step and are bound anew before the next one. A duplicate key violates the
// primary key, so the step does not end in SQLITE_DONE and the result is false.
bool Insert(Sqlite& s, const std::string& key, const std::string& value) {
  sqlite3_bind_blob(s.insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_blob(s.insert, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  const bool ok = sqlite3_step(s.insert) == SQLITE_DONE;
  // Needed after failure as well as success, because a statement that has been stepped rejects new
  // bindings until it is reset.
  sqlite3_reset(s.insert);
  return ok;
}

bool Add(void* store, const std::string& key, const std::string& value) {
  return Insert(*static_cast<Sqlite*>(store), key, value);
}

bool AddKey(void* store, const std::string& key) {
  auto& s = *static_cast<Sqlite*>(store);
  return Insert(s, key, s.reference);
}

bool Get(void* store, const std::string& key, std::string& value) {
  auto& s = *static_cast<Sqlite*>(store);
  sqlite3_bind_blob(s.select, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  bool found = false;
  // The key is unique, so one step finds the only possible row.
  if (sqlite3_step(s.select) == SQLITE_ROW) {
    const void* bytes = sqlite3_column_blob(s.select, 0);
    const int size = sqlite3_column_bytes(s.select, 0);
    // The copy has to happen before the reset, which invalidates the column pointer.
    value.assign(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
    found = true;
  }
  sqlite3_reset(s.select);
  return found;
}

// Serves both directions, as the order is part of the statement passed in. Three rows give
// SQLITE_ROW three times and then SQLITE_DONE, so the result is 3; an empty table gives 0, and any
// other final code gives -1.
std::int64_t Visit(sqlite3_stmt* scan) {
  std::string key;
  std::string value;
  std::int64_t visited = 0;
  int step;
  while ((step = sqlite3_step(scan)) == SQLITE_ROW) {
    // Column pointers last only until the next step, so key and value are copied out within each
    // iteration.
    key.assign(static_cast<const char*>(sqlite3_column_blob(scan, 0)),
               static_cast<std::size_t>(sqlite3_column_bytes(scan, 0)));
    value.assign(static_cast<const char*>(sqlite3_column_blob(scan, 1)),
                 static_cast<std::size_t>(sqlite3_column_bytes(scan, 1)));
    ++visited;
  }
  // Rewinds the statement for the next scan and ends its read; the outcome is already held in
  // `step`.
  sqlite3_reset(scan);
  return step == SQLITE_DONE ? visited : -1;
}

std::int64_t Scan(void* store) {
  return Visit(static_cast<Sqlite*>(store)->scan);
}

std::int64_t ScanBack(void* store) {
  return Visit(static_cast<Sqlite*>(store)->scanBack);
}

bool Remove(void* store, const std::string& key) {
  auto& s = *static_cast<Sqlite*>(store);
  sqlite3_bind_blob(s.remove, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  // Deleting an absent key also ends in SQLITE_DONE, so the change count tells whether a row was
  // really removed.
  const bool ok = sqlite3_step(s.remove) == SQLITE_DONE && sqlite3_changes(s.db) == 1;
  sqlite3_reset(s.remove);
  return ok;
}

// Suspends the commit per statement until Commit runs. The two must alternate, since SQLite
// rejects a BEGIN inside a transaction and Exec then ends the process.
void Begin(void* store) {
  Exec(static_cast<Sqlite*>(store)->db, "BEGIN");
}
void Commit(void* store) {
  Exec(static_cast<Sqlite*>(store)->db, "COMMIT");
}

}  // namespace

const Store& SqliteStore() {
  static const Store store = {
      .name = kName,
      .config = "WAL, synchronous=OFF, locking_mode=EXCLUSIVE, autocommit per statement",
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

const Store& SqliteBulkStore() {
  // Opens exactly as SqliteStore does; the single transaction comes from the two bulk hooks alone.
  static const Store store = {.name = "SQLite bulk",
                              .config = "as SQLite, the whole workload in one transaction",
                              .bulk = true,
                              .lookups = false,
                              .writes = true,
                              .open = Open,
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

// Begin and Commit are present for filling the file; outside them each insertion or removal
// commits by itself.
const Store& SqliteDurableStore() {
  static const Store store = {
      .name = "SQLite durable",
      .config =
          "durable commits only: journal_mode=DELETE, synchronous=FULL, autocommit per "
          "statement; the file filled in one transaction",
      .bulk = true,
      .lookups = false,
      .writes = true,
      .open = OpenDurable,
      .close = Close,
      .add = Add,
      .addKey = AddKey,
      .get = Get,
      .scan = Scan,
      .scanBack = ScanBack,
      .remove = Remove,
      .beginBulk = Begin,
      .endBulk = Commit,
      .durable = true};
  return store;
}

}  // namespace bench
