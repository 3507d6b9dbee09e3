// SPDX-License-Identifier: MIT
// SearchKey: the descent of btree_walk.h, blocks viewed where the io can.
#include <keybox/status.h>

#include "btree.h"
#include "btree_walk.h"
#include "node.h"

namespace keybox::internal {

std::int16_t DescendToKey(Engine& e) {
  return DescendToKeyFrom(e, e.node);
}

std::int16_t DescendToKeyFrom(Engine& e, const std::uint8_t* bytes) {
  // The blocks above the one the descent stops on are scanned where the io
  // shows them; the node buffer then takes the last block loaded, as though
  // every one had been read into it. No block is written meanwhile, so the
  // views stay valid.
  const std::int16_t s = DescendFrom(e, ViewOrRead{}, bytes);
  TakeIntoNode(e, bytes);
  return s;
}

std::int16_t SearchKey(Engine& e) {
  if (e.k.keyCount <= 1) {
    ClearPosition(e);
    return kEmptyFile;
  }
  return DescendToKey(e);
}

}  // namespace keybox::internal
