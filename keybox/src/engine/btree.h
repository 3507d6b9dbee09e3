// SPDX-License-Identifier: MIT
// The B-tree operations built on the engine's shared services: search with
// the path stack, insertion with node splits, deletion with merging, and
// in-order steps. Each answers a status as described in engine_state.h.
#ifndef KEYBOX_SRC_ENGINE_BTREE_H_
#define KEYBOX_SRC_ENGINE_BTREE_H_

#include <cstdint>

#include "engine_state.h"

namespace keybox::internal {

// Descends from rootBlock to the key bytes, recording the ancestors on the
// path stack. 0: the position is on the key. 200: the position is between,
// at the key's insertion point. 204: the file holds no user keys (the
// position is cleared). 210: the path needs more than 10 ancestors.
[[nodiscard]] std::int16_t SearchKey(Engine& e);
// SearchKey without its empty-file test.
[[nodiscard]] std::int16_t DescendToKey(Engine& e);
// DescendToKey after LoadNodeView calls of the same search: `bytes` as
// LoadNodeView left it.
[[nodiscard]] std::int16_t DescendToKeyFrom(Engine& e, const std::uint8_t* bytes);

// Insertion (functions 4 and 5): 0, 201, 205 or 210.
[[nodiscard]] std::int16_t InsertKey(Engine& e, bool addRecord);
// The free-space test made before an insertion changes anything: 205 when
// the drives of the two files lack room for a record and two key clusters,
// or the clusters of `blocksNeeded` new blocks when that is more.
[[nodiscard]] std::int16_t CheckDiskSpace(Engine& e, int blocksNeeded);

// Removal (function 9, and the first step of function 8): 0, 200, 204 or
// 210; on 0 currentRecord names the removed key's record.
[[nodiscard]] std::int16_t RemoveKey(Engine& e);

// Moves the position to the next key: 0 (on it), 202, 204 or 210.
[[nodiscard]] std::int16_t StepNext(Engine& e);
// Moves the position to the previous key: 0 (on it), 203, 204 or 210.
[[nodiscard]] std::int16_t StepPrev(Engine& e);

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_ENGINE_BTREE_H_
