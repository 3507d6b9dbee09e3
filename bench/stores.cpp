// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>

#include "store.h"

namespace bench {

std::vector<const Store*> AllStores() {
  return {&KeyboxStore(),         &LmdbWritemapStore(),     &LmdbStepStore(),    &LmdbStore(),
          &LmdbBulkStore(),       &SqliteStore(),           &SqliteBulkStore(),  &BerkeleyDbStore(),
          &BerkeleyDbBulkStore(), &LevelDbStore(),          &LevelDbBulkStore(), &StdMapStore(),
          &SortedArrayStore(),    &LockedSortedArrayStore()};
}

void Fail(const char* store, const std::string& what) {
  std::fprintf(stderr, "keybox_bench: %s: %s\n", store, what.c_str());
  std::exit(2);
}

}  // namespace bench
