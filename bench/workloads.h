// The workloads every store runs, and the keys and values they use.
//
// PACETEST's two: "K n" keys of 7 bytes, PutKey pointing every key at one
// record, or AddRecord with a 9-byte record per key. The label workload:
// 24-byte keys in random order with 720-byte records, then random lookups,
// a full forward scan and random deletion of half the keys over that file.
#ifndef BENCH_WORKLOADS_H_
#define BENCH_WORKLOADS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "store.h"

namespace bench {

enum class WorkloadKind {
  kPutKey,
  kAddRecord,
  kLabelInsert,
  kLabelLookup,
  kLabelScan,
  kLabelDelete
};

struct Workload {
  const char* id;     // on the command line: "addrecord-1000"
  const char* title;  // in the table: "AddRecord 1,000"
  WorkloadKind kind;
  std::int64_t keys;  // keys in the file the workload builds or works on
};

const std::vector<Workload>& AllWorkloads();
const Workload* FindWorkload(const std::string& id);

// Whether `store` runs `workload` at all.
bool Runs(const Store& store, const Workload& workload);

inline constexpr int kPacetestKeyLength = 7;
inline constexpr int kPacetestRecordLength = 9;
inline constexpr int kLabelKeyLength = 24;
inline constexpr int kLabelRecordLength = 720;
inline constexpr std::int64_t kLabels = 100000;

// The inputs of a workload, built before it is timed.
struct WorkloadData {
  std::vector<std::string> keys;    // in insertion order
  std::vector<std::string> values;  // one per key (AddRecord and labels)
  std::vector<std::string> probes;  // lookups or deletions, in their order
};

// The inputs for `workload`, with at most `limit` keys (the counting runs
// work on smaller files than the timing runs).
WorkloadData MakeWorkloadData(const Workload& workload, std::int64_t limit);

// Operations the timed part performs.
std::int64_t Operations(const Workload& workload, const WorkloadData& data);

// Creates the store in `dir` and does the untimed part: the priming
// AddRecord of PACETEST's workloads, or the label file the lookups, the
// scan and the deletions work on.
void* SetUp(const Store& store, const Workload& workload, const WorkloadData& data,
            const std::string& dir);

// The timed part. Stops the program if a store answers wrongly.
void RunTimed(const Store& store, void* handle, const Workload& workload, const WorkloadData& data);

// A new empty directory under the benchmark's temporary directory.
std::string NewStoreDirectory();
void RemoveStoreDirectory(const std::string& dir);

}  // namespace bench

#endif  // BENCH_WORKLOADS_H_
