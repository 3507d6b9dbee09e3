// SPDX-License-Identifier: MIT
// The in-node search. The node layout itself is in format.h.
#ifndef KEYBOX_SRC_ENGINE_NODE_H_
#define KEYBOX_SRC_ENGINE_NODE_H_

#include <cstddef>
#include <cstdint>

#include "format.h"

namespace keybox::internal {

// Searches the node's n entries for `key` with a linear scan from the
// first. Found: true, `index` on the equal entry. Not found: false, `index`
// on the first greater entry, n when there is none. Keys compare as
// unsigned bytes over all keyLength bytes. The node's count must not exceed
// NodeCapacity(keyLength) (LoadNode checks it), so that every entry lies
// inside the block; the entries need not be in order.
bool FindInNode(const std::uint8_t* node, const std::uint8_t* key, int keyLength,
                std::uint8_t& index);
// FindInNode for a node whose first `below` entries are known to be below
// `key` (0 <= below <= the count): the same answer, scanning from entry
// `below`.
bool FindInNodeFrom(const std::uint8_t* node, const std::uint8_t* key, int keyLength, int below,
                    std::uint8_t& index);
// FindInNode by halving, for a node whose keys never go down
// (NodeInKeyOrder): the scan's answer in about log2(n) comparisons. On a
// node out of order the answer may differ from the scan's.
bool FindInSortedNode(const std::uint8_t* node, const std::uint8_t* key, int keyLength,
                      std::uint8_t& index);
// True when no key of the node is above the key after it. The count as for
// FindInNode.
bool NodeInKeyOrder(const std::uint8_t* node, int keyLength);

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_ENGINE_NODE_H_
