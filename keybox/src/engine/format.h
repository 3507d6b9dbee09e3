// On-disk layout of key files and data files: offsets, sizes and the
// little-endian accessors every module uses. docs/format.md documents the
// same layout as tables; keep the two in step.
#ifndef KEYBOX_SRC_ENGINE_FORMAT_H_
#define KEYBOX_SRC_ENGINE_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace keybox::internal {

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

// A node: count byte, then entries of (left child 2, key, record 3) and a
// final right child 2. An entry therefore takes keyLength + 5 bytes.
inline constexpr int NodeCapacity(int keyLength) {
  return 509 / (keyLength + 5);
}

// ---- Data file -------------------------------------------------------------
inline constexpr std::size_t kDataHeaderSize = 32;
inline constexpr std::uint8_t kDataSignature = 0x53;  // "S"
inline constexpr int kMinRecordLength = 3;            // room for a free-chain link
inline constexpr std::size_t kDhSignature = 0;        // 1 byte
inline constexpr std::size_t kDhRecordLength = 1;     // 2 bytes
inline constexpr std::size_t kDhRecordCount = 3;      // 3 bytes
inline constexpr std::size_t kDhFreeRecordHead = 6;   // 3 bytes
inline constexpr std::size_t kDhNextRecord = 9;       // 3 bytes
inline constexpr std::size_t kDhReserved = 12;        // 1 byte
inline constexpr std::size_t kDhCurrentRecord = 13;   // 3 bytes
// Bytes 12 to 31 are cleared in memory on every open.
inline constexpr std::size_t kDhWorkingBytes = 12;

// Byte offset of data record n (n >= 1), computed wide so no record number
// of 24 bits and no record length of 16 bits can overflow it.
inline constexpr std::uint64_t RecordOffset(std::uint32_t record, std::uint32_t recordLength) {
  return kDataHeaderSize + (static_cast<std::uint64_t>(record) - 1) * recordLength;
}

// ---- Little-endian accessors -----------------------------------------------
inline std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
// 24-bit values: a 16-bit low word followed by the high byte.
inline std::uint32_t Get24(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16);
}
inline void Put24(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
}

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_ENGINE_FORMAT_H_
