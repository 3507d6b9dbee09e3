// SPDX-License-Identifier: MIT
// On-disk layout of key files and data files: every offset, size and limit
// of docs/format.md, the little-endian accessors, the node layout and the
// header decoders. The engine, the API's creation and opening, the checker,
// the raw reader and the tools all read the format from here and nowhere
// else. docs/format.md documents the same layout as tables; keep the two in
// step.
#ifndef KEYBOX_SRC_FORMAT_FORMAT_H_
#define KEYBOX_SRC_FORMAT_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace keybox::internal {

// ---- Little-endian accessors -----------------------------------------------
inline std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
// 24-bit values: a 16-bit low word followed by the high byte.
// (Get16 first: compilers load its two bytes as one word.)
inline std::uint32_t Get24(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(Get16(p)) | (static_cast<std::uint32_t>(p[2]) << 16);
}
inline void Put24(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
}

// ---- Key file --------------------------------------------------------------
// A key file is a sequence of 512-byte blocks; block 0 is the header block.
inline constexpr std::size_t kBlockSize = 512;
inline constexpr std::size_t kKeyHeaderSize = 62;
// The engine works on bytes 0 to 58 of the key header; 59 to 61 are spare.
inline constexpr std::size_t kKeyHeaderEngineBytes = 59;

inline constexpr std::uint8_t kKeySignature = 0x2A;     // "*"
inline constexpr std::uint8_t kOldKeySignature = 0x4B;  // "K": older format, 227
inline constexpr int kMinKeyLength = 1;
inline constexpr int kMaxKeyLength = 64;
// Offsets within the key header.
inline constexpr std::size_t kKhSignature = 0;      // 1 byte
inline constexpr std::size_t kKhRootBlock = 1;      // 2 bytes
inline constexpr std::size_t kKhKeyCount = 3;       // 3 bytes, 24-bit
inline constexpr std::size_t kKhFreeBlockHead = 6;  // 2 bytes
inline constexpr std::size_t kKhNextBlock = 8;      // 2 bytes
inline constexpr std::size_t kKhKeyLength = 10;     // 1 byte
inline constexpr std::size_t kKhNodeCapacity = 11;  // 1 byte
inline constexpr std::size_t kKhCachedBlock = 12;   // 2 bytes
inline constexpr std::size_t kKhPosBlock = 14;      // 2 bytes
inline constexpr std::size_t kKhPosIndex = 16;      // 1 byte
inline constexpr std::size_t kKhPosFlag = 17;       // 1 byte
inline constexpr std::size_t kKhStackDepth = 18;    // 1 byte, 0 to 40
inline constexpr std::size_t kKhPathStack = 19;     // 40 bytes: 10 x (block 2, index 1, flag 1)
inline constexpr std::size_t kKhSpare = 59;         // 3 bytes
inline constexpr std::size_t kPathStackEntries = 10;
inline constexpr std::size_t kPathStackEntrySize = 4;

// Header block trailer: blanks from 62 to 459, then CR LF, banner, CR LF.
inline constexpr std::size_t kBannerOffset = 462;
inline constexpr char kBanner[] = "KEYBOX ver 4.20 indexed key and data file system";

// Block numbers are 16-bit: a key file has at most this many blocks.
inline constexpr std::uint32_t kBlockNumberLimit = 0x10000;
// nextBlock can name at most this value; the block it names is then never
// used, as nextBlock would wrap round to 0.
inline constexpr std::uint16_t kMaxNextBlock = 0xFFFF;
// A free block's first 2 bytes link it to the next free block (0 ends the chain).
inline constexpr std::size_t kBlockLinkSize = 2;

// First key bytes reserved for the library: 0 starts the null key, which
// sorts before every key, and 255 is the probe GetLast searches for. No
// user key begins with either.
inline constexpr std::uint8_t kNullKeyByte = 0x00;
inline constexpr std::uint8_t kLastKeyByte = 0xFF;
inline constexpr bool IsReservedKeyByte(std::uint8_t first) {
  return first == kNullKeyByte || first == kLastKeyByte;
}

// ---- Nodes -----------------------------------------------------------------
// A B-tree node within its 512-byte block:
//
//   offset 0                  count n (0 to nodeCapacity)
//   offset 1                  child pointer P0
//   offset 3 + i * (kl + 5)   key of entry i (kl bytes), its record number
//                             (3 bytes) and the child pointer P(i + 1)
//
// The child pointer to the left of entry i, P(i), sits just before the
// entry, at offset 1 + i * (kl + 5). Bytes past the last entry are not
// significant.
inline constexpr std::size_t kRecordNumberSize = 3;
inline constexpr std::size_t kChildSize = 2;
// Bytes of an entry besides its key: record number (3) and right child (2).
inline constexpr int kEntryOverhead = kRecordNumberSize + kChildSize;
// An entry with the child pointers on both sides of it, as the bytes from
// P(i) to P(i + 1) of a node: kl plus this many bytes.
inline constexpr int kEntryWithChildrenOverhead = 2 * kChildSize + kRecordNumberSize;
// Bytes of a node the entries and their children may take: all but the count
// and P0.
inline constexpr int kNodeEntryBytes = kBlockSize - 1 - kChildSize;

// Entries of keyLength + 5 bytes that fit in a node.
inline constexpr int NodeCapacity(int keyLength) {
  return kNodeEntryBytes / (keyLength + kEntryOverhead);
}

inline constexpr std::size_t ChildOffset(int entrySize, int i) {
  return 1 + static_cast<std::size_t>(i) * entrySize;
}
inline constexpr std::size_t KeyOffset(int entrySize, int i) {
  return 1 + kChildSize + static_cast<std::size_t>(i) * entrySize;
}

inline std::uint8_t NodeCount(const std::uint8_t* node) {
  return node[0];
}
inline std::uint16_t ChildAt(const std::uint8_t* node, int entrySize, int i) {
  return Get16(node + ChildOffset(entrySize, i));
}
inline void SetChild(std::uint8_t* node, int entrySize, int i, std::uint16_t child) {
  Put16(node + ChildOffset(entrySize, i), child);
}
inline const std::uint8_t* KeyAt(const std::uint8_t* node, int keyLength, int i) {
  return node + KeyOffset(keyLength + kEntryOverhead, i);
}
inline std::uint32_t RecordAt(const std::uint8_t* node, int keyLength, int i) {
  return Get24(KeyAt(node, keyLength, i) + keyLength);
}

// ---- Key header ------------------------------------------------------------
// The lasting fields of a key header (everything an open does not reset).
struct KeyHeaderFields {
  std::uint8_t signature = 0;
  std::uint16_t rootBlock = 0;
  std::uint32_t keyCount = 0;  // 24-bit
  std::uint16_t freeBlockHead = 0;
  std::uint16_t nextBlock = 0;
  std::uint8_t keyLength = 0;
  std::uint8_t nodeCapacity = 0;
};

// Decodes the lasting fields of the kKeyHeaderSize bytes at `header`.
inline KeyHeaderFields ReadKeyHeader(const std::uint8_t* header) {
  return KeyHeaderFields{
      .signature = header[kKhSignature],
      .rootBlock = Get16(header + kKhRootBlock),
      .keyCount = Get24(header + kKhKeyCount),
      .freeBlockHead = Get16(header + kKhFreeBlockHead),
      .nextBlock = Get16(header + kKhNextBlock),
      .keyLength = header[kKhKeyLength],
      .nodeCapacity = header[kKhNodeCapacity],
  };
}

// A key length of 1 to 64 with the node capacity that length gives, so no
// node can outgrow its block: what every reader of a key file relies on.
inline constexpr bool KeyShapeSound(int keyLength, int nodeCapacity) {
  return keyLength >= kMinKeyLength && keyLength <= kMaxKeyLength &&
         nodeCapacity == NodeCapacity(keyLength);
}

// ---- Data file -------------------------------------------------------------
inline constexpr std::size_t kDataHeaderSize = 32;
inline constexpr std::uint8_t kDataSignature = 0x53;  // "S"
// A free record's first 3 bytes link it to the next free record (0 ends the chain).
inline constexpr std::size_t kRecordLinkSize = 3;
inline constexpr int kMinRecordLength = kRecordLinkSize;  // room for the link
// Record lengths are 16-bit signed values.
inline constexpr int kMaxRecordLength = 32767;
// Record numbers and counts are 24-bit.
inline constexpr std::uint32_t k24BitMask = 0xFFFFFF;
inline constexpr std::uint32_t kRecordNumberLimit = 0x1000000;
inline constexpr std::uint32_t kMaxRecordNumber = k24BitMask;
// nextRecord can name at most this value, as kMaxNextBlock for blocks.
inline constexpr std::uint32_t kMaxNextRecord = k24BitMask;
inline constexpr std::size_t kDhSignature = 0;       // 1 byte
inline constexpr std::size_t kDhRecordLength = 1;    // 2 bytes
inline constexpr std::size_t kDhRecordCount = 3;     // 3 bytes
inline constexpr std::size_t kDhFreeRecordHead = 6;  // 3 bytes
inline constexpr std::size_t kDhNextRecord = 9;      // 3 bytes
inline constexpr std::size_t kDhReserved = 12;       // 1 byte
inline constexpr std::size_t kDhCurrentRecord = 13;  // 3 bytes
// Bytes 12 to 31 are cleared in memory on every open.
inline constexpr std::size_t kDhWorkingBytes = 12;

// The lasting fields of a data header.
struct DataHeaderFields {
  std::uint8_t signature = 0;
  std::uint16_t recordLength = 0;
  std::uint32_t recordCount = 0;  // all 24-bit
  std::uint32_t freeRecordHead = 0;
  std::uint32_t nextRecord = 0;
};

// Decodes the lasting fields of the kDataHeaderSize bytes at `header`.
inline DataHeaderFields ReadDataHeader(const std::uint8_t* header) {
  return DataHeaderFields{
      .signature = header[kDhSignature],
      .recordLength = Get16(header + kDhRecordLength),
      .recordCount = Get24(header + kDhRecordCount),
      .freeRecordHead = Get24(header + kDhFreeRecordHead),
      .nextRecord = Get24(header + kDhNextRecord),
  };
}

// A record length of 3 to 32767.
inline constexpr bool RecordLengthSound(int recordLength) {
  return recordLength >= kMinRecordLength && recordLength <= kMaxRecordLength;
}

// Byte offset of data record n (n >= 1), computed wide so no record number
// of 24 bits and no record length of 16 bits can overflow it.
inline constexpr std::uint64_t RecordOffset(std::uint32_t record, std::uint32_t recordLength) {
  return kDataHeaderSize + (static_cast<std::uint64_t>(record) - 1) * recordLength;
}

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_FORMAT_FORMAT_H_
