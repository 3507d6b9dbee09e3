// SPDX-License-Identifier: MIT
// Reads key files and data files directly, without the library's engine, for
// the dump and recovery tools. Nothing here trusts the file: every block
// number, count and record number is checked before use, every walk visits a
// block at most once, and damage becomes a message, never an out-of-bounds
// access or an endless loop. Nothing here writes.
#ifndef KEYBOX_SRC_CHECK_RAW_READER_H_
#define KEYBOX_SRC_CHECK_RAW_READER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace keybox::internal {
struct JournalView;
}

namespace keybox::tools {

// A whole key file in memory (at most 65536 blocks, 32 MiB).
struct KeyFileImage {
  std::vector<std::uint8_t> bytes;  // whole blocks; a cut-off last block is zero-filled
  std::uint32_t blocks = 0;         // blocks present in the file, the header block included
  bool cutOffTail = false;          // the file's length is not a whole number of blocks
  std::uint64_t fileBytes = 0;
  // Header fields.
  std::uint16_t rootBlock = 0;
  std::uint32_t keyCount = 0;
  std::uint16_t freeBlockHead = 0;
  std::uint16_t nextBlock = 0;
  int keyLength = 0;
  int nodeCapacity = 0;
};

// Loads the key file of that library name (drive prefixes work as in the
// library), as its next open will see it: with the rollback of a pending
// journal applied in memory (toolkit::InspectJournal tells). False with a message when it cannot be
// read or its header is not a usable key file header (signature, key length, node capacity).
[[nodiscard]] bool LoadKeyFile(const std::string& name, KeyFileImage& image, std::string& error);

// A data file opened for reading records, as its next open will see it (a
// pending journal's rollback applied in memory).
struct DataFileReader {
  std::int16_t file = 0;        // the host layer's number of the open file; 0 when closed
  std::uint64_t fileBytes = 0;  // as it will be
  std::uint64_t diskBytes = 0;  // as it is
  std::shared_ptr<const internal::JournalView> view;
  int recordLength = 0;
  std::uint32_t recordCount = 0;
  std::uint32_t freeRecordHead = 0;
  std::uint32_t nextRecord = 0;
};

// With a nonzero `recordLength` (3 to 32767) the header is not read at all:
// for a data file whose header is damaged.
[[nodiscard]] bool OpenDataFileReader(const std::string& name, DataFileReader& reader,
                                      std::string& error, int recordLength = 0);
void CloseDataFileReader(DataFileReader& reader);
// Reads record `record` (1 or more) into `bytes`; false when the file does
// not hold all of it.
[[nodiscard]] bool ReadRecord(const DataFileReader& reader, std::uint32_t record,
                              std::string& bytes);

// The free record chain of the reader's data file, per record number below
// nextRecord: true for a free record. A chain that leaves the file, loops or
// cannot be read is followed as far as it goes and reported in `problems`.
// All false when the header was not read (OpenDataFileReader with a length).
std::vector<bool> FreeRecords(const DataFileReader& reader, std::vector<std::string>& problems);

struct RawEntry {
  std::string key;
  std::uint32_t record = 0;
  std::uint16_t block = 0;  // where it was found
};

// What a walk over the raw blocks found.
struct RawScan {
  std::vector<RawEntry> reachable;  // in-order walk from rootBlock, the null key left out
  std::vector<RawEntry> stranded;   // entries of blocks neither reachable nor free
  std::vector<std::string> problems;
  std::vector<bool> reached;  // per block: reached from the root
  std::vector<bool> free;     // per block: on the free block chain
};

// Walks the tree from rootBlock in key order, then the free block chain;
// with `salvage`, also collects the entries of every other block that looks
// like a node (count 1 to nodeCapacity, keys strictly increasing, no key
// beginning with byte 0 or 255 but the null key), and the median of a split
// whose right half is stranded, which the left half still holds right after
// its last entry. Keys beginning with byte 0 or 255 are never user keys:
// they are left out and reported.
void ScanKeyFile(const KeyFileImage& image, bool salvage, RawScan& scan);

}  // namespace keybox::tools

#endif  // KEYBOX_SRC_CHECK_RAW_READER_H_
