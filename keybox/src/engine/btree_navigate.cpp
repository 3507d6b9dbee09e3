// SPDX-License-Identifier: MIT
// StepNext and StepPrev: the in-order steps of btree_walk.h, every block read
// into the node buffer.
#include <keybox/status.h>

#include "btree.h"
#include "btree_walk.h"
#include "node.h"

namespace keybox::internal {

std::int16_t StepNext(Engine& e) {
  const std::uint8_t* bytes = e.node;
  return StepNextFrom(e, ReadIntoNode{}, bytes);
}

std::int16_t StepPrev(Engine& e) {
  const std::uint8_t* bytes = e.node;
  return StepPrevFrom(e, ReadIntoNode{}, bytes);
}

}  // namespace keybox::internal
