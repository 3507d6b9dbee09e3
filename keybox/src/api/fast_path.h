// SPDX-License-Identifier: MIT
// Fast paths of the public calls for their common cases, beside the engine.
//
// Each answers exactly what the full engine call would (status, key,
// record, record number, position, header images, node buffer, reads), for
// the cases it takes; for every other case it changes nothing and answers
// false, and the caller runs the full engine call. Every precondition on
// the key handle is in FastLeafValid; a change to the file the handle did
// not make is dropped with InvalidateFastPath.
//
// FastStep, FastWalk and FastGetEqual run only inside the current call's
// locks (between LockRead and UnlockFiles or EngineRead), before anything is
// written: they reach the files through what LockFiles noted for the
// current key and data files (Library::locked), which is valid only then.
#ifndef KEYBOX_SRC_API_FAST_PATH_H_
#define KEYBOX_SRC_API_FAST_PATH_H_

#include <cstdint>
#include <string>

#include "handles.h"

namespace keybox::internal {

// True when the key handle's header image has a sound shape (key length, node capacity, path stack
// depth), holds more keys than the null key, has no failed header write to retry, and its node
// buffer holds the position's block (cachedBlock == posBlock, below
// nextBlock) with a count of 1 to nodeCapacity.
bool FastLeafValid(const KeyHandle& key);

// Drops what the fast paths know of the handle's file: its node buffer no
// longer counts as holding a block (cachedBlock 0), so neither the fast
// paths nor the engine use it before reading the block again, and no block
// counts as known to be in key order. For an open, and for a caller that
// learns another writer changed the file. The position stays; the next step
// reads its block.
void InvalidateFastPath(KeyHandle& key);

// Called for every write of key file block `block` by the engine (the
// write chokepoint, WriteBlock): the block no longer counts as known to be
// in key order, for any handle.
void ForgetBlock(std::uint16_t block);

enum class StepDirection { kNext, kPrev };

// GetNext or GetPrev on the current handles, `key` and `record` already
// padded: when the step stays inside the cached leaf (the next or previous
// entry of the node buffer, with no child pointer between) and the record is
// mapped, copies the key from the node buffer and the record from the
// mapping, moves the position, starts loading the record a few entries
// further (ReadAhead) and answers true with `status` 0. A step that leaves
// the leaf goes to FastWalk.
// `k` and `d` are the current handles.
bool FastStep(StepDirection direction, KeyHandle& k, DataHandle& d, std::string& key,
              std::string& record, std::int16_t& status);

// The same step from any position, when the key handle's header image is
// as FastLeafValid asks (the leaf aside) and both files are mapped: the
// engine's walk (StepNextFrom, StepPrevFrom of btree_walk.h) on the mapped blocks,
// copying only the block it ends on into the node buffer and starting to
// load the records of the next few entries; true with `status` 0 when it
// lands on an entry, kEndOfFile or kTopOfFile past either end. Every other
// outcome (no position to step back from, a damaged node or path, a block or
// record outside the mapping) answers false with nothing changed.
bool FastWalk(StepDirection direction, KeyHandle& k, DataHandle& d, std::string& key,
              std::string& record, std::int16_t& status);

// After a successful step of the engine (most often into another leaf):
// starts loading the records of the next few entries in `direction` in the
// cached leaf. Reads and counts nothing.
void ReadAhead(StepDirection direction);

// GetEqual on the current handles, `key` and `record` already padded: when
// both files are mapped, the engine's descent (DescendFrom of btree_walk.h) on the
// mapped blocks, the root from the node buffer when it is cached there;
// each block is searched in place, by halving when it was seen in key order
// since it was last written, else with the engine's scan from entry 0 (so a
// damaged, unsorted node answers as the engine does). Copies only the block
// it ends on into the node buffer and answers true with `status` 0 (found;
// the record copied from the mapping) or kKeyNotFound. Any other case (an
// empty tree, a damaged node or path, a block or record outside the
// mapping) answers false with nothing changed.
bool FastGetEqual(std::string& key, std::string& record, std::int16_t& status);

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_API_FAST_PATH_H_
