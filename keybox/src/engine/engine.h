// SPDX-License-Identifier: MIT
// The B-tree engine's single entry. The API layer fills a ParameterBlock
// and calls EngineCall; the engine works on the header images, the node
// buffer and the caller's key and record bytes named there, and reaches the
// files only through the EngineIo callbacks. It keeps nothing between calls.
#ifndef KEYBOX_SRC_ENGINE_ENGINE_H_
#define KEYBOX_SRC_ENGINE_ENGINE_H_

#include <cstddef>
#include <cstdint>

namespace keybox::internal {

// Engine function numbers.
enum EngineFunction : std::int16_t {
  kFnResetKeyFile = 0,
  kFnGetEqual = 1,
  kFnGetNext = 2,
  kFnGetPrev = 3,
  kFnAddRecord = 4,
  kFnPutKey = 5,
  kFnUpdateRecord = 6,
  kFnDeleteRecord = 8,
  kFnDeleteKey = 9,
};

// Free space of the volume holding one of the two files.
struct DiskSpace {
  std::uint64_t freeClusters = 0;
  std::uint64_t bytesPerCluster = 0;
  std::uint64_t volume = 0;  // equal for two files on the same volume
};

// The engine's view of the files. Every callback returns 0 on success or a
// status (kDiskFull, kIoError, ...); on a nonzero status the engine ends the
// call at once with that status and writes nothing further.
struct EngineIo {
  void* context = nullptr;
  // Reads key file block `block` into the 512-byte node buffer.
  std::int16_t (*readBlock)(void* context, std::uint16_t block, std::uint8_t* node) = nullptr;
  // Optional: the 512 bytes of key file block `block` to be read in place,
  // counting as one read of it, or null when they cannot be (readBlock then
  // reads the block and gives the status). The bytes stay valid until the
  // call's next write or free-space question. Null: every block is read.
  const std::uint8_t* (*viewBlock)(void* context, std::uint16_t block) = nullptr;
  // Writes the 512-byte node buffer as key file block `block`.
  std::int16_t (*writeBlock)(void* context, std::uint16_t block,
                             const std::uint8_t* node) = nullptr;
  // Reads `count` bytes at `offset` of data record `record` into the start
  // of the transfer buffer; record 0 yields zeros without reading the file.
  // Also records `record` as the current key handle's last record.
  std::int16_t (*readRecordBytes)(void* context, std::uint16_t count, std::uint32_t record,
                                  std::uint8_t offset, std::uint16_t recordLength,
                                  std::uint8_t* transfer) = nullptr;
  // Writes the first `count` bytes of the transfer buffer at `offset` of
  // data record `record`; also records `record` as the last record.
  std::int16_t (*writeRecordBytes)(void* context, std::uint16_t count, std::uint32_t record,
                                   std::uint8_t offset, std::uint16_t recordLength,
                                   const std::uint8_t* transfer) = nullptr;
  // Free space of the volume of the key file (dataFile false) or of the data
  // file (true). A nonzero status fails the free-space check.
  std::int16_t (*diskSpace)(void* context, bool dataFile, DiskSpace& out) = nullptr;
};

// Filled by the API layer before each call. Fields a function does not use
// may hold anything (null pointers included).
struct ParameterBlock {
  std::int16_t function = 0;
  std::uint8_t* nodeBuffer = nullptr;      // 512 bytes
  std::uint8_t* transferBuffer = nullptr;  // recordLength bytes
  std::uint8_t* key = nullptr;             // keyLength bytes
  std::uint8_t* data = nullptr;            // recordLength bytes
  std::uint8_t* keyHeader = nullptr;       // 62 bytes
  std::uint8_t* dataHeader = nullptr;      // 32 bytes
  std::int16_t keyDrive = 0;
  std::int16_t dataDrive = 0;
  const EngineIo* io = nullptr;
};

// Which parameter block fields an engine function reads; the API layer fills
// these and the engine decodes the headers named here.
struct EngineFields {
  bool node, transfer, key, record, keyHeader, dataHeader, keyDrive, dataDrive;
};
// The fields of `function`; all false for a number without a function.
EngineFields FieldsOf(std::int16_t function);

// Runs the function named in `block` and returns its status. The working
// copies of the headers are copied back whatever the status. Function
// numbers outside 0 to 11, and 7, 10 and 11, answer kFunctionNotImplemented
// and touch nothing.
//
// Besides the statuses of the operations, the engine answers:
// - kKeyPointerInvalid for a damaged key file met during the call: a key
//   header whose key length, node capacity or path stack depth is out of
//   range, a node count of 0 or above the node capacity, a root, child
//   pointer, position or free block link at or past nextBlock, a child that
//   leads back up the path, a free block chain that loops;
// - kDataPointerInvalid for a damaged data file: a free record head or link
//   at or past nextRecord or linked to itself;
// - kDiskFull when 16-bit block numbers or 24-bit record numbers run out;
// - the status of a failed callback, unchanged.
// In each of these cases nothing further is read or written, and the
// position, the cached block and the current record are cleared, since the
// node buffer and the path may no longer match the file. Insertions check
// the blocks they will take before they change anything.
//
// A key or current record naming a record at or past nextRecord is never
// written or freed either: UpdateRecord answers kDataPointerInvalid, and
// DeleteRecord removes the key and answers kDataPointerInvalid.
[[nodiscard]] std::int16_t EngineCall(const ParameterBlock& block);

// Clears the position of the key header image `keyHeader` as a failed call
// does: no position block, posIndex 1, an empty path stack; the other bytes
// stay.
void ClearKeyPosition(std::uint8_t* keyHeader);

// Finds the key handle's position again after another writer changed the
// tree: `block` carries the key header image, the node buffer and the io.
// The key the position stands on (or stands before) is taken from the node
// buffer, when it holds the position's block, and searched for, so that a
// GetNext continues after it (before the key that follows it, for a position
// between entries) and a GetPrev before it, wherever splits and merges moved
// it; a position after a leaf's last key stays after that key, and one past
// the root's last entry (the end of a walk) stays at the end; a key another
// writer deleted leaves the position between its neighbours. Without such a
// key the position is cleared. The cached block
// is dropped either way. Reads blocks only; answers 0 or the status of a
// failed read or a damaged tree (the position is then cleared). With an
// `anchor` (a key of the file's key length), the position is found again
// from it instead: on it when the file holds it, else between the keys
// around it.
[[nodiscard]] std::int16_t EngineReposition(const ParameterBlock& block,
                                            const std::uint8_t* anchor = nullptr);

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_ENGINE_ENGINE_H_
