// SPDX-License-Identifier: MIT
// The checker's verdict on the engine harness's files, for the engine's
// tests, and key and data files built byte by byte for the checker's and
// the tools' tests, damaged ones included, without going through the
// library.
#ifndef KEYBOX_SRC_CHECK_CHECK_TESTING_H_
#define KEYBOX_SRC_CHECK_CHECK_TESTING_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "checker.h"
#include "engine_testing.h"
#include "format.h"
#include "host_testing.h"

namespace keybox::internal {

// The checker's problems for the harness's files, one line each; empty when
// the files are sound.
inline std::string CheckProblems(const EngineHarness& h) {
  const std::vector<std::uint8_t> keyImage = h.KeyImage();
  const ByteSource keySource = MemorySource(keyImage);
  const ByteSource dataSource = MemorySource(h.files.data);
  const CheckReport report = CheckKeyBox(keySource, &dataSource);
  std::string out;
  for (const CheckProblem& p : report.problems) out += Describe(p) + "\n";
  return out;
}

}  // namespace keybox::internal

namespace keybox::tools {

struct TestNode {
  std::vector<std::pair<std::string, std::uint32_t>> entries;  // key (padded by Build), record
  std::vector<std::uint16_t> children;                         // empty: all zero
  int countOverride = -1;                                      // stored count, if >= 0
};

struct TestKeyFile {
  int keyLength = 4;
  std::uint16_t rootBlock = 1;
  std::uint32_t keyCount = 1;
  std::uint16_t freeBlockHead = 0;
  std::uint16_t nextBlock = 0;   // 0: one past the last block given
  std::vector<TestNode> blocks;  // blocks[0] is block 1

  // The file's bytes: the header, then each node from block 1 on (a free
  // block is made with FreeBlock below).
  std::vector<std::uint8_t> Build() const {
    using namespace internal;
    std::vector<std::uint8_t> bytes((blocks.size() + 1) * kBlockSize, 0x20);
    std::uint8_t* h = bytes.data();
    std::fill(h, h + kKeyHeaderSize, 0);
    h[kKhSignature] = kKeySignature;
    Put16(h + kKhRootBlock, rootBlock);
    Put24(h + kKhKeyCount, keyCount);
    Put16(h + kKhFreeBlockHead, freeBlockHead);
    Put16(h + kKhNextBlock,
          nextBlock != 0 ? nextBlock : static_cast<std::uint16_t>(blocks.size() + 1));
    h[kKhKeyLength] = static_cast<std::uint8_t>(keyLength);
    h[kKhNodeCapacity] = static_cast<std::uint8_t>(NodeCapacity(keyLength));
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      std::uint8_t* node = bytes.data() + (b + 1) * kBlockSize;
      const TestNode& n = blocks[b];
      std::fill(node, node + kBlockSize, 0);
      node[0] = static_cast<std::uint8_t>(
          n.countOverride >= 0 ? n.countOverride : static_cast<int>(n.entries.size()));
      for (std::size_t i = 0; i < n.entries.size() && 3 + (i + 1) * (keyLength + 5) <= kBlockSize;
           ++i) {
        std::string key = n.entries[i].first;
        key.resize(static_cast<std::size_t>(keyLength), ' ');
        std::uint8_t* entry = node + 3 + i * (keyLength + 5);
        std::copy(key.begin(), key.end(), entry);
        Put24(entry + keyLength, n.entries[i].second);
      }
      for (std::size_t i = 0; i < n.children.size() && 1 + i * (keyLength + 5) + 2 <= kBlockSize;
           ++i) {
        Put16(node + 1 + i * (keyLength + 5), n.children[i]);
      }
    }
    return bytes;
  }
};

// The null key entry for TestNode::entries.
inline std::pair<std::string, std::uint32_t> NullEntry(int keyLength) {
  return {std::string(static_cast<std::size_t>(keyLength), '\0'), 0};
}

// A free block: bytes 0 to 1 hold the next free block.
inline TestNode FreeBlock(std::uint16_t next) {
  TestNode node;
  node.countOverride = next & 0xFF;
  node.children = {static_cast<std::uint16_t>(next >> 8)};
  return node;
}

// A data file of that record length holding `records` (record 1 first).
inline std::vector<std::uint8_t> BuildDataFile(int recordLength,
                                               const std::vector<std::string>& records) {
  using namespace internal;
  std::vector<std::uint8_t> bytes(kDataHeaderSize, 0);
  bytes[kDhSignature] = kDataSignature;
  Put16(bytes.data() + kDhRecordLength, static_cast<std::uint16_t>(recordLength));
  Put24(bytes.data() + kDhRecordCount, static_cast<std::uint32_t>(records.size()));
  Put24(bytes.data() + kDhNextRecord, static_cast<std::uint32_t>(records.size() + 1));
  for (std::string record : records) {
    record.resize(static_cast<std::size_t>(recordLength), ' ');
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

}  // namespace keybox::tools

#endif  // KEYBOX_SRC_CHECK_CHECK_TESTING_H_
