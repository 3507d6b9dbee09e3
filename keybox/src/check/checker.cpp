// SPDX-License-Identifier: MIT
// The integrity checker: header checks, an in-order walk of the tree with an
// explicit stack, the free block chain, the free record chain and the
// record references of the keys.
#include "checker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "format.h"
#include "host.h"
#include "journal_view.h"
#include "walk.h"

namespace keybox::internal {
namespace {

// Gathers the damage found in a key file, and optionally its data file, into one CheckReport,
// going on after a problem wherever later checks still make sense. CheckFiles turns paths into
// byte sources and CheckKeyBox runs the checks over one shared Checker. The data file comes first,
// because CheckEntry tests the keys' record numbers against its nextRecord and free record map.
// The tree is walked before the free block chain, since CheckFreeBlocks relies on the marks the
// walk leaves in `use`.
enum class BlockUse : std::uint8_t { kUnseen, kTree, kFree };

// State of one run. The sources are only referred to, so they must outlive it. Numeric fields stay
// 0 until their header has been read.
struct Checker {
  const ByteSource& keyFile;
  const ByteSource* dataFile;
  CheckReport report;

  // Key header fields.
  int keyLength = 0;
  int capacity = 0;
  std::uint16_t rootBlock = 0;
  std::uint32_t keyCount = 0;
  std::uint16_t freeBlockHead = 0;
  std::uint16_t nextBlock = 0;
  // Data header fields; dataUsable when the data file can be checked.
  bool dataUsable = false;
  std::uint32_t recordLength = 0;
  std::uint32_t recordCount = 0;
  std::uint32_t freeRecordHead = 0;
  std::uint32_t nextRecord = 0;
  std::vector<bool> freeRecord{};  // indexed by record number

  // Indexed by block number; Enter looks a block up only after finding it below nextBlock.
  std::vector<BlockUse> use = std::vector<BlockUse>(kBlockNumberLimit, BlockUse::kUnseen);
};

// Keeps the first kMaxCheckProblems problems and merely counts the rest, so a badly damaged file
// cannot grow the report without bound.
void Report(Checker& c, ProblemSite site, std::uint32_t number, std::string message) {
  if (c.report.problems.size() >= kMaxCheckProblems) {
    ++c.report.omitted;
    return;
  }
  c.report.problems.push_back(CheckProblem{site, number, std::move(message)});
}

std::string Num(std::uint64_t v) {
  return std::to_string(v);
}

// Reads exactly `size` bytes; zeros for whatever lies past the end.
bool ReadExact(const ByteSource& source, std::uint64_t offset, std::uint8_t* out,
               std::size_t size) {
  std::memset(out, 0, size);
  // Comparing `size` with what remains after `offset` avoids a sum that could wrap, and testing
  // the offset first keeps the subtraction from going below zero.
  if (offset >= source.size || size > source.size - offset) {
    if (offset < source.size) source.read(source.context, offset, out, source.size - offset);
    return false;
  }
  return source.read(source.context, offset, out, size) == size;
}

// Whether every byte from `from` to the end of the source is zero. The
// library reserves room at the end of an open file as zeros, so a zero tail
// is growth not yet used, not damage. Holes the source can tell of are
// stepped over without reading them.
bool ZeroTail(const ByteSource& source, std::uint64_t from) {
  std::vector<std::uint8_t> chunk(64 * 1024);
  // The loop reads each byte of the tail at most once.
  for (std::uint64_t at = from; at < source.size;) {
    // A source without nextData is read in full. The max keeps `at` from ever moving backwards.
    if (source.nextData != nullptr) {
      at = std::max(at, source.nextData(source.context, at));
      if (at >= source.size) break;
    }
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), source.size - at));
    // A short read counts as not zero, so CheckLength reports the file rather than passing over a
    // tail it could not see.
    if (source.read(source.context, at, chunk.data(), n) != n) return false;
    if (std::any_of(chunk.begin(), chunk.begin() + n, [](std::uint8_t b) { return b != 0; })) {
      return false;
    }
    at += n;
  }
  return true;
}

// Reports a file whose length differs from `expected`, except for a zero tail.
void CheckLength(Checker& c, const ByteSource& source, ProblemSite site, std::uint64_t expected,
                 const std::string& what) {
  // A file that is too short is always reported; one that is too long only if its surplus holds a
  // nonzero byte or cannot be read.
  if (source.size == expected) return;
  if (source.size > expected && ZeroTail(source, expected)) return;
  Report(c, site, 0, "length " + Num(source.size) + ", expected " + Num(expected) + " for " + what);
}

bool ReadBlock(const Checker& c, std::uint16_t block, std::uint8_t* out) {
  return ReadExact(c.keyFile, static_cast<std::uint64_t>(block) * kBlockSize, out, kBlockSize);
}

// ---- Data file ---------------------------------------------------------------

void CheckDataFile(Checker& c) {
  const ByteSource& data = *c.dataFile;
  std::array<std::uint8_t, kDataHeaderSize> header{};
  // Each early return up to the nextRecord test leaves dataUsable false, and CheckEntry then skips
  // its record tests instead of judging keys by a header that makes no sense.
  if (!ReadExact(data, 0, header.data(), header.size())) {
    Report(c, ProblemSite::kDataFile, 0, "shorter than its 32-byte header");
    return;
  }
  const DataHeaderFields fields = ReadDataHeader(header.data());
  if (fields.signature != kDataSignature) {
    Report(c, ProblemSite::kDataFile, 0, "signature is not \"S\"");
    return;
  }
  c.recordLength = fields.recordLength;
  c.recordCount = fields.recordCount;
  c.freeRecordHead = fields.freeRecordHead;
  c.nextRecord = fields.nextRecord;
  c.report.summary.recordLength = static_cast<int>(c.recordLength);
  // A free record keeps its 3-byte link in its own first bytes, so a shorter record could not hold
  // one.
  if (c.recordLength < kMinRecordLength) {
    Report(c, ProblemSite::kDataFile, 0, "record length " + Num(c.recordLength) + " below 3");
    return;
  }
  // Record numbers start at 1, so an empty file has nextRecord 1. With 0, the nextRecord - 1 below
  // would wrap around.
  if (c.nextRecord == 0) {
    Report(c, ProblemSite::kDataFile, 0, "nextRecord is 0");
    return;
  }
  // Set before the chain is walked: a broken chain is reported, yet the keys' record numbers are
  // still checked against the free records reached.
  c.dataUsable = true;
  CheckLength(c, data, ProblemSite::kDataFile, RecordOffset(c.nextRecord, c.recordLength),
              "nextRecord " + Num(c.nextRecord));

  // One slot for each number from 0 to nextRecord - 1; slot 0 stands for no record.
  c.freeRecord.assign(c.nextRecord, false);
  std::uint32_t chain = 0;
  // `from` is the record whose link names `record`; 0 = the header.
  auto site = [](std::uint32_t from) {
    return from == 0 ? ProblemSite::kDataFile : ProblemSite::kRecord;
  };
  WalkChain(
      c.freeRecordHead, c.nextRecord,
      [&](std::uint32_t record, std::uint32_t) {
        c.freeRecord[record] = true;
        ++chain;
        return true;
      },
      [&](std::uint32_t record, std::uint32_t from) {
        Report(c, site(from), from, "free record link " + Num(record) + " at or past nextRecord");
      },
      [&](std::uint32_t record, std::uint32_t from) {
        Report(c, site(from), from, "free record chain loops back to record " + Num(record));
      },
      [&](std::uint32_t record, std::uint32_t& link) {
        std::array<std::uint8_t, kRecordLinkSize> bytes{};
        if (!ReadExact(data, RecordOffset(record, c.recordLength), bytes.data(), bytes.size())) {
          Report(c, ProblemSite::kRecord, record, "free record lies past the end of the data file");
          return false;
        }
        link = Get24(bytes.data());
        return true;
      });
  c.report.summary.freeRecords = chain;
  // With nextRecord 11 and 3 free records, 10 numbers have been given out and 7 records are live,
  // so a stored recordCount of 8 is reported. A chain cut short counts only the records reached,
  // so it can bring this mismatch with it.
  c.report.summary.liveRecords = c.nextRecord - 1 - chain;
  if (c.recordCount != c.nextRecord - 1 - chain) {
    Report(c, ProblemSite::kDataFile, 0,
           "recordCount " + Num(c.recordCount) + ", but nextRecord - 1 minus " + Num(chain) +
               " free records is " + Num(c.nextRecord - 1 - chain));
  }
}

// ---- Key file ----------------------------------------------------------------

bool CheckKeyHeader(Checker& c) {
  std::array<std::uint8_t, kKeyHeaderSize> h{};
  // Any false answer here makes CheckKeyBox skip both the tree and the free block chain.
  if (!ReadExact(c.keyFile, 0, h.data(), h.size())) {
    Report(c, ProblemSite::kKeyFile, 0, "shorter than its 62-byte header");
    return false;
  }
  const KeyHeaderFields fields = ReadKeyHeader(h.data());
  if (fields.signature != kKeySignature) {
    Report(c, ProblemSite::kKeyFile, 0, "signature is not \"*\"");
    return false;
  }
  c.keyLength = fields.keyLength;
  c.report.summary.keyLength = c.keyLength;
  if (c.keyLength < kMinKeyLength || c.keyLength > kMaxKeyLength) {
    Report(c, ProblemSite::kKeyFile, 0, "key length " + Num(c.keyLength) + " outside 1 to 64");
    return false;
  }
  c.capacity = fields.nodeCapacity;
  // Entry positions follow from the key length, and Enter uses the capacity as the bound on a
  // node's count, so the two must agree. Key length 12, for instance, requires capacity 29.
  if (c.capacity != NodeCapacity(c.keyLength)) {
    Report(c, ProblemSite::kKeyFile, 0,
           "node capacity " + Num(c.capacity) + ", expected " + Num(NodeCapacity(c.keyLength)));
    return false;
  }
  c.rootBlock = fields.rootBlock;
  c.keyCount = fields.keyCount;
  c.freeBlockHead = fields.freeBlockHead;
  c.nextBlock = fields.nextBlock;
  // Block 0 is the header and block 1 holds the first key, so the next unused block is at least 2.
  if (c.nextBlock < 2) {
    Report(c, ProblemSite::kKeyFile, 0, "nextBlock " + Num(c.nextBlock) + " below 2");
    return false;
  }
  // A wrong length is reported but does not end the check; blocks that really lie past the end are
  // reported when they are read.
  CheckLength(c, c.keyFile, ProblemSite::kKeyFile,
              static_cast<std::uint64_t>(c.nextBlock) * kBlockSize,
              "nextBlock " + Num(c.nextBlock));
  if (c.rootBlock == 0 || c.rootBlock >= c.nextBlock) {
    Report(c, ProblemSite::kKeyFile, 0, "root block " + Num(c.rootBlock) + " outside the file");
    return false;
  }
  return true;
}

// Validates a block reached from `from` (0 for the header) and reads it.
bool Enter(Checker& c, std::uint16_t block, std::uint16_t from, int depth, Block& bytes) {
  const ProblemSite site = from == 0 ? ProblemSite::kKeyFile : ProblemSite::kBlock;
  if (block >= c.nextBlock) {
    Report(c, site, from, "child pointer " + Num(block) + " at or past nextBlock");
    return false;
  }
  // Stops at a block with two parents or at a pointer back up the tree, so no block is counted
  // twice.
  if (c.use[block] != BlockUse::kUnseen) {
    Report(c, ProblemSite::kBlock, block, "reached a second time, from block " + Num(from));
    return false;
  }
  // Marked before the read and the count test, so that CheckFreeBlocks does not also report a
  // block failing either of them as belonging nowhere.
  c.use[block] = BlockUse::kTree;
  if (!ReadBlock(c, block, bytes.data())) {
    Report(c, ProblemSite::kBlock, block, "lies past the end of the key file");
    return false;
  }
  const int count = NodeCount(bytes.data());
  if (count == 0 || count > c.capacity) {
    Report(c, ProblemSite::kBlock, block,
           "holds " + Num(count) + " entries, outside 1 to " + Num(c.capacity));
    return false;
  }
  ++c.report.summary.nodes;
  // Only a sum of fill ratios for now; CheckTree divides it by the number of nodes after the walk.
  c.report.summary.averageFill += static_cast<double>(count) / c.capacity;
  c.report.summary.height = std::max(c.report.summary.height, depth);
  return true;
}

// Called in key order over the whole tree; `last` and `seen` carry over from one block to the
// next.
void CheckEntry(Checker& c, std::uint16_t block, const Block& bytes, int i,
                std::array<std::uint8_t, kMaxKeyLength>& last, std::uint32_t& seen) {
  const std::uint8_t* key = KeyAt(bytes.data(), c.keyLength, i);
  const std::uint32_t record = RecordAt(bytes.data(), c.keyLength, i);
  const std::string where = "entry " + Num(i);
  // The first entry of the whole tree must be the null key: all zero bytes, naming record 0,
  // stored in block 1.
  if (seen == 0) {
    const bool zeros = std::all_of(key, key + c.keyLength, [](std::uint8_t b) { return b == 0; });
    if (!zeros || record != 0)
      Report(c, ProblemSite::kBlock, block, "first key is not the null key");
    if (block != 1) Report(c, ProblemSite::kBlock, block, "holds the first key; block 1 must");
  } else {
    // The key before may lie in another block, so this one test covers the order inside nodes as
    // well as between parent and child. Equal keys fail too.
    if (std::memcmp(key, last.data(), c.keyLength) <= 0) {
      Report(c, ProblemSite::kBlock, block, where + ": key not greater than the one before");
    }
    if (IsReservedKeyByte(key[0])) {
      Report(c, ProblemSite::kBlock, block, where + ": user key begins with byte " + Num(key[0]));
    }
    if (c.dataUsable && record != 0) {
      // Tested before freeRecord is indexed, which has only nextRecord slots.
      if (record >= c.nextRecord) {
        Report(c, ProblemSite::kBlock, block,
               where + ": record " + Num(record) + " at or past nextRecord");
      } else if (c.freeRecord[record]) {
        Report(c, ProblemSite::kBlock, block, where + ": record " + Num(record) + " is free");
      }
    }
  }
  // Copied even after an order problem: for A, C, B, D only B is reported, since D is then
  // compared with B.
  std::memcpy(last.data(), key, c.keyLength);
  ++seen;
}

void CheckTree(Checker& c) {
  std::array<std::uint8_t, kMaxKeyLength> last{};
  std::uint32_t seen = 0;
  WalkTree(
      c.rootBlock, c.keyLength,
      [&](std::uint16_t block, std::uint16_t from, int, int depth, Block& bytes) {
        return Enter(c, block, from, depth, bytes);
      },
      [&](std::uint16_t block, const Block& bytes, int i) {
        CheckEntry(c, block, bytes, i, last, seen);
      });
  // `seen` and the header's keyCount include the null key, the summary does not: a keyCount of 4
  // means 3 user keys.
  c.report.summary.keys = seen > 0 ? seen - 1 : 0;
  // If the root itself was refused there are no nodes to divide by.
  if (c.report.summary.nodes > 0) c.report.summary.averageFill /= c.report.summary.nodes;
  if (seen != c.keyCount) {
    Report(c, ProblemSite::kKeyFile, 0,
           "keyCount " + Num(c.keyCount) + ", but " + Num(seen) + " keys are reachable");
  }
}

void CheckFreeBlocks(Checker& c) {
  std::uint32_t chain = 0;
  auto site = [](std::uint32_t from) {
    return from == 0 ? ProblemSite::kKeyFile : ProblemSite::kBlock;
  };
  WalkChain(
      c.freeBlockHead, c.nextBlock,
      [&](std::uint32_t block, std::uint32_t) {
        // A block in both places could be handed out for reuse while the tree still needs it.
        if (c.use[block] == BlockUse::kTree) {
          Report(c, ProblemSite::kBlock, block, "on the free block chain and in the tree");
          return false;
        }
        c.use[block] = BlockUse::kFree;
        ++chain;
        return true;
      },
      [&](std::uint32_t block, std::uint32_t from) {
        Report(c, site(from), from, "free block link " + Num(block) + " at or past nextBlock");
      },
      [&](std::uint32_t block, std::uint32_t from) {
        Report(c, site(from), from, "free block chain loops back to block " + Num(block));
      },
      [&](std::uint32_t block, std::uint32_t& link) {
        Block bytes;
        if (!ReadBlock(c, static_cast<std::uint16_t>(block), bytes.data())) {
          Report(c, ProblemSite::kBlock, block, "free block lies past the end of the key file");
          return false;
        }
        // A free block holds the number of the next one in its first two bytes.
        link = Get16(bytes.data());
        return true;
      });
  c.report.summary.freeBlocks = chain;
  // Starts at 1 because block 0 is the header. Blocks that lie beyond a refused node or a broken
  // chain link stay unseen, so one fault may produce several of these reports.
  for (std::uint32_t b = 1; b < c.nextBlock; ++b) {
    if (c.use[b] == BlockUse::kUnseen) {
      Report(c, ProblemSite::kBlock, b, "neither in the tree nor on the free block chain");
    }
  }
}

// Owns both handles and closes them in its destructor, hence no copying. OpenSource stores its
// address in the ByteSource, so it must outlive that source.
struct FileBytes {
  FileId id = 0;
  int fd = -1;  // the same file, for finding its holes
  std::uint64_t diskBytes = 0;
  JournalView view;
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() {
    // Opened for reading only: a failed close loses nothing.
    if (id != 0) static_cast<void>(CloseFile(id));
    if (fd >= 0) close(fd);
  }
};

std::size_t ReadFromFile(const void* context, std::uint64_t offset, std::uint8_t* out,
                         std::size_t size) {
  // Reads through the journal view, so the checker sees the content after any pending rollback
  // rather than the raw bytes on disk.
  const auto* file = static_cast<const FileBytes*>(context);
  return file->view.Read(file->id, file->diskBytes, offset, out, size);
}

// The next data of the file on disk (SEEK_DATA), or the rollback's next
// restored region where that comes first.
std::uint64_t NextDataOfFile(const void* context, std::uint64_t offset) {
  const auto* file = static_cast<const FileBytes*>(context);
  // Answering `offset` itself means there may be data here. That is the fallback when the
  // descriptor is not open or lseek fails for another reason, and it costs only extra reading.
  std::uint64_t next = offset;
  if (file->fd >= 0 && offset < file->diskBytes) {
    const off_t found = lseek(file->fd, static_cast<off_t>(offset), SEEK_DATA);
    if (found >= 0) {
      next = static_cast<std::uint64_t>(found);
    } else if (errno == ENXIO) {
      next = file->diskBytes;  // only a hole is left
    }
  }
  for (const auto& [at, bytes] : file->view.rollback.writes) {
    // With disk data next at 8192 and a restored region of 100 bytes at 5000, a query from 4096
    // gives 5000 and one from 5050 gives 5050, since the region is still running there.
    if (at + bytes.size() > offset) next = std::min(next, std::max(at, offset));
  }
  return next;
}

// The file as its next open will see it (journal_view.h).
bool OpenSource(const std::string& path, FileBytes& file, ByteSource& source) {
  if (OpenForReading(path, file.id) != 0 || FileLength(file.id, file.diskBytes) != 0) return false;
  file.view = LoadJournalView(path, file.diskBytes);
  // A failure is not an error: `fd` stays negative and holes are simply read as zeros. O_NONBLOCK
  // keeps the open from waiting on a path that is a pipe.
  file.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  source = ByteSource{&file, file.view.Length(file.diskBytes), ReadFromFile, NextDataOfFile};
  return true;
}

std::size_t ReadFromVector(const void* context, std::uint64_t offset, std::uint8_t* out,
                           std::size_t size) {
  const auto& bytes = *static_cast<const std::vector<std::uint8_t>*>(context);
  // Past the end it answers 0, and across the end the shorter count, which callers compare with
  // the size they asked for.
  if (offset >= bytes.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(size, bytes.size() - offset);
  std::memcpy(out, bytes.data() + offset, n);
  return n;
}

}  // namespace

// Refers to the vector and records its size now, so the vector must stay alive and unchanged while
// the source is used.
ByteSource MemorySource(const std::vector<std::uint8_t>& bytes) {
  return ByteSource{&bytes, bytes.size(), ReadFromVector};
}

// The number is printed only for blocks and records; problems of a whole file carry none.
std::string Describe(const CheckProblem& problem) {
  switch (problem.site) {
    case ProblemSite::kKeyFile:
      return "key file: " + problem.message;
    case ProblemSite::kBlock:
      return "block " + Num(problem.number) + ": " + problem.message;
    case ProblemSite::kDataFile:
      return "data file: " + problem.message;
    case ProblemSite::kRecord:
      return "record " + Num(problem.number) + ": " + problem.message;
  }
  return problem.message;
}

CheckReport CheckKeyBox(const ByteSource& keyFile, const ByteSource* dataFile) {
  Checker c{.keyFile = keyFile, .dataFile = dataFile, .report = {}};
  if (dataFile != nullptr) CheckDataFile(c);
  if (CheckKeyHeader(c)) {
    CheckTree(c);
    CheckFreeBlocks(c);
  }
  // The report is a member of a local, which a plain return would copy.
  return std::move(c.report);
}

CheckReport CheckFiles(const std::string& keyPath, const std::string& dataPath) {
  // Declared ahead of the sources that point into them, and kept until the check has returned.
  FileBytes keyBytes;
  FileBytes dataBytes;
  ByteSource keySource;
  ByteSource dataSource;
  if (!OpenSource(keyPath, keyBytes, keySource)) {
    CheckReport report;
    report.problems.push_back(CheckProblem{ProblemSite::kKeyFile, 0, "cannot be read: " + keyPath});
    return report;
  }
  // An empty data path asks for the key file alone, without record tests.
  if (dataPath.empty()) return CheckKeyBox(keySource, nullptr);
  if (!OpenSource(dataPath, dataBytes, dataSource)) {
    CheckReport report = CheckKeyBox(keySource, nullptr);
    // The key file is still checked on its own. This problem is added directly, not through
    // Report, so it appears even when the list is already full.
    report.problems.push_back(
        CheckProblem{ProblemSite::kDataFile, 0, "cannot be read: " + dataPath});
    return report;
  }
  return CheckKeyBox(keySource, &dataSource);
}

}  // namespace keybox::internal
