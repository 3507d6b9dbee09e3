// SPDX-License-Identifier: MIT
// Integrity checker for a key file and, optionally, the data file it indexes.
// It reads the bytes itself (never through the engine) and trusts nothing in
// them: every loop is bounded by the file's own limits (65535 blocks, 2^24
// records), every block and record is visited at most once, and a damaged
// file yields problems, never a crash.
//
// What it checks: the headers (signature, key length, node capacity, root
// and next block, record length); that `keyCount` equals the entries
// reachable from the root; that the keys in order are strictly increasing
// with the null key (zeros, record 0) first, in block 1; that every
// reachable node holds 1 to nodeCapacity entries; that each block 1 ..
// nextBlock - 1 is reachable exactly once or on the free block chain exactly
// once; that user keys point at records 1 .. nextRecord - 1 that are not
// free (or at record 0, which a PutKey without a current record makes); that
// recordCount equals nextRecord - 1 minus the free record chain's length;
// and the lengths of both files (a zero tail, which the library reserves
// while a file is open, is allowed).
#ifndef KEYBOX_SRC_CHECK_CHECKER_H_
#define KEYBOX_SRC_CHECK_CHECKER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace keybox::internal {

// Random access to a file's bytes. `read` fills `size` bytes at `offset` and
// answers how many it could read (fewer at the end of the file).
struct ByteSource {
  const void* context = nullptr;
  std::uint64_t size = 0;
  std::size_t (*read)(const void* context, std::uint64_t offset, std::uint8_t* out,
                      std::size_t size) = nullptr;
  // Where the next byte at or past `offset` that may not be zero lies (the
  // size when none does), for skipping holes; null: any byte may be.
  std::uint64_t (*nextData)(const void* context, std::uint64_t offset) = nullptr;
};

// A source over bytes in memory; `bytes` must outlive it.
ByteSource MemorySource(const std::vector<std::uint8_t>& bytes);

enum class ProblemSite {
  kKeyFile,   // the key file as a whole (header block included)
  kBlock,     // `number` is a key file block
  kDataFile,  // the data file as a whole (its header included)
  kRecord,    // `number` is a data record
};

struct CheckProblem {
  ProblemSite site = ProblemSite::kKeyFile;
  std::uint32_t number = 0;
  std::string message;
};

// "block 7: ..." and the like.
std::string Describe(const CheckProblem& problem);

struct CheckSummary {
  int keyLength = 0;
  std::uint32_t keys = 0;   // user keys reachable from the root
  int height = 0;           // levels of the tree
  std::uint32_t nodes = 0;  // reachable nodes
  double averageFill = 0;   // mean of count / nodeCapacity over the nodes
  std::uint32_t freeBlocks = 0;
  int recordLength = 0;           // 0 without a data file
  std::uint32_t liveRecords = 0;  // nextRecord - 1 minus the free records
  std::uint32_t freeRecords = 0;
};

struct CheckReport {
  CheckSummary summary;
  std::vector<CheckProblem> problems;
  // Problems found beyond the first kMaxCheckProblems, not listed.
  std::uint64_t omitted = 0;
  bool ok() const { return problems.empty() && omitted == 0; }
};

// A badly damaged file can break every rule at every block; the list stops
// here so that its size stays bounded.
inline constexpr std::size_t kMaxCheckProblems = 1000;

// Checks a key file, and the data file when `dataFile` is not null.
CheckReport CheckKeyBox(const ByteSource& keyFile, const ByteSource* dataFile);

// The same on host files, as their next open will see them: a pending
// journal's rollback is applied in memory (toolkit::InspectJournal tells).
// An empty data path checks the key file alone. A file that cannot be
// opened is reported as a problem.
CheckReport CheckFiles(const std::string& keyPath, const std::string& dataPath = "");

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_CHECK_CHECKER_H_
