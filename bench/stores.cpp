// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>

#include "store.h"

namespace bench {

// Lists every store configuration and supplies their common fatal error exit. The pointers refer
// to objects owned by the accessor functions, so callers must not delete them.
std::vector<const Store*> AllStores() {
  return {&KeyboxStore(),
          &KeyboxTransactionStore(),
          &KeyboxDurableStore(),
          &LmdbWritemapStore(),
          &LmdbReadTransactionStore(),
          &LmdbStepStore(),
          &LmdbStore(),
          &LmdbDurableStore(),
          &LmdbBulkStore(),
          &SqliteStore(),
          &SqliteDurableStore(),
          &SqliteBulkStore(),
          &BerkeleyDbStore(),
          &BerkeleyDbBulkStore(),
          &LevelDbStore(),
          &LevelDbBulkStore(),
          &StdMapStore(),
          &SortedArrayStore(),
          &LockedSortedArrayStore()};
}

// Never returns, and callers depend on that: Prepare would otherwise hand back a null statement.
void Fail(const char* store, const std::string& what) {
  std::fprintf(stderr, "keybox_bench: %s: %s\n", store, what.c_str());
  std::exit(2);
}

}  // namespace bench
