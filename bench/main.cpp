// keybox_bench: KEYBOX and the stores a user would pick instead, on the same
// workloads in one run.
//
//   keybox_bench [--quick] [--results=FILE] [benchmark flags]
//       times every store and workload, prints the table, and writes the
//       figures to FILE for --table
//   keybox_bench --list-counts
//       the store, workload and operations of every counting run
//   keybox_bench --count=STORE --workload=ID --phase=setup|full
//       one workload once, on at most 10,000 keys, for strace -c
//   keybox_bench --table --results=FILE --syscalls=FILE --keybox-calls=FILE
//                --cpu=TEXT --date=TEXT --filesystem=TEXT --chart-data=FILE
//       prints docs/benchmarks.md and writes the chart's data
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "report.h"
#include "results.h"
#include "store.h"
#include "workloads.h"

namespace bench {

namespace {

constexpr std::int64_t kCountingLimit = 10000;

struct Entry {
  const Store* store;
  const Workload* workload;
  std::int64_t operations = 0;
};

std::map<std::string, Entry>& Entries() {
  static std::map<std::string, Entry> entries;
  return entries;
}

// The inputs of the workload being timed; workloads run one after another.
const WorkloadData& DataFor(const Workload& workload) {
  static const Workload* current = nullptr;
  static WorkloadData data;
  if (current != &workload) {
    data = WorkloadData{};
    data = MakeWorkloadData(workload, workload.keys);
    current = &workload;
  }
  return data;
}

bool ChangesTheStore(const Workload& w) {
  return w.kind != WorkloadKind::kLabelLookup && w.kind != WorkloadKind::kLabelScan;
}

void Measure(benchmark::State& state, Entry* entry) {
  const Store& store = *entry->store;
  const Workload& workload = *entry->workload;
  const WorkloadData& data = DataFor(workload);
  entry->operations = Operations(workload, data);

  // Lookups and the scan leave the file as it is: one file serves them all.
  std::string sharedDir;
  void* shared = nullptr;
  if (!ChangesTheStore(workload)) {
    sharedDir = NewStoreDirectory();
    shared = SetUp(store, workload, data, sharedDir);
  }
  for (auto _ : state) {
    void* handle = shared;
    std::string dir;
    if (shared == nullptr) {
      state.PauseTiming();
      dir = NewStoreDirectory();
      handle = SetUp(store, workload, data, dir);
      state.ResumeTiming();
    }
    RunTimed(store, handle, workload, data);
    if (shared == nullptr) {
      state.PauseTiming();
      store.close(handle);
      RemoveStoreDirectory(dir);
      state.ResumeTiming();
    }
  }
  if (shared != nullptr) {
    store.close(shared);
    RemoveStoreDirectory(sharedDir);
  }
  state.SetItemsProcessed(state.iterations() * entry->operations);
}

benchmark::IterationCount IterationsFor(const Workload& w, bool quick) {
  if (quick) return 1;
  if (w.keys <= 1000) return 30;
  if (w.keys <= 10000) return 5;
  return 2;
}

// Keeps every iteration run's figures, and shows the usual console output.
class Collector : public benchmark::ConsoleReporter {
 public:
  explicit Collector(OutputOptions options) : ConsoleReporter(options) {}
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations <= 0) continue;
      const auto it = Entries().find(run.run_name.function_name);
      if (it == Entries().end() || it->second.operations <= 0) continue;
      Timing t;
      t.store = it->second.store->name;
      t.workload = it->second.workload->id;
      t.operations = it->second.operations;
      t.nanosPerOperation = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations) /
                            static_cast<double>(t.operations);
      timings.push_back(t);
    }
    ConsoleReporter::ReportRuns(reports);
  }
  std::vector<Timing> timings;
};

std::string Option(const std::vector<std::string>& args, const std::string& name) {
  const std::string prefix = "--" + name + "=";
  for (const std::string& a : args) {
    if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
  }
  return "";
}

bool Flag(const std::vector<std::string>& args, const std::string& name) {
  for (const std::string& a : args) {
    if (a == "--" + name) return true;
  }
  return false;
}

const Store* FindStore(const std::string& name) {
  for (const Store* s : AllStores()) {
    if (name == s->name) return s;
  }
  return nullptr;
}

// One line per counting run: store, workload, operations, and the
// workloads whose files are larger than the counting limit and that the
// same count stands for (PutKey 99,999 is counted as PutKey 10,000).
int ListCounts() {
  for (const Workload& w : AllWorkloads()) {
    const bool pacetest = w.kind == WorkloadKind::kPutKey || w.kind == WorkloadKind::kAddRecord;
    if (pacetest && w.keys > kCountingLimit) continue;
    std::string also;
    for (const Workload& larger : AllWorkloads()) {
      if (pacetest && larger.kind == w.kind && larger.keys > kCountingLimit &&
          w.keys == kCountingLimit) {
        also += std::string(also.empty() ? "" : ",") + larger.id;
      }
    }
    const WorkloadData data = MakeWorkloadData(w, kCountingLimit);
    for (const Store* s : AllStores()) {
      if (!Runs(*s, w)) continue;
      std::cout << s->name << '\t' << w.id << '\t' << Operations(w, data) << '\t' << also << '\n';
    }
  }
  return 0;
}

int CountOnce(const std::vector<std::string>& args) {
  const Store* store = FindStore(Option(args, "count"));
  const Workload* workload = FindWorkload(Option(args, "workload"));
  const std::string phase = Option(args, "phase");
  if (store == nullptr || workload == nullptr || (phase != "setup" && phase != "full")) {
    std::cerr << "keybox_bench: --count needs a store, --workload and --phase=setup|full\n";
    return 2;
  }
  const WorkloadData data = MakeWorkloadData(*workload, kCountingLimit);
  const std::string dir = NewStoreDirectory();
  void* handle = SetUp(*store, *workload, data, dir);
  if (phase == "full") RunTimed(*store, handle, *workload, data);
  store->close(handle);
  RemoveStoreDirectory(dir);
  return 0;
}

template <typename T, typename Reader>
std::vector<T> ReadFile(const std::string& path, Reader reader) {
  if (path.empty()) return {};
  std::ifstream in(path);
  return reader(in);
}

int Table(const std::vector<std::string>& args) {
  Machine machine{Option(args, "cpu"), Option(args, "date"), Option(args, "filesystem")};
  const auto timings = ReadFile<Timing>(Option(args, "results"), ReadTimings);
  const auto counts = ReadFile<CallCount>(Option(args, "syscalls"), ReadCallCounts);
  const auto shares = ReadFile<CallShare>(Option(args, "keybox-calls"), ReadCallShares);
  WriteMarkdown(std::cout, machine, timings, counts, shares);
  const std::string chart = Option(args, "chart-data");
  if (!chart.empty()) {
    std::ofstream out(chart);
    WriteChartData(out, timings);
  }
  return 0;
}

int Time(int argc, char** argv, const std::vector<std::string>& args) {
  const bool quick = Flag(args, "quick");
  for (const Workload& w : AllWorkloads()) {
    for (const Store* s : AllStores()) {
      if (!Runs(*s, w)) continue;
      const std::string name = std::string(s->name) + "/" + w.id;
      Entry* entry = &(Entries()[name] = Entry{s, &w, 0});
      benchmark::RegisterBenchmark(name.c_str(), Measure, entry)
          ->Iterations(IterationsFor(w, quick))
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  // Our own flags are not Google Benchmark's.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (i == 0 || a.rfind("--benchmark_", 0) == 0) rest.push_back(argv[i]);
  }
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  Collector collector(isatty(STDOUT_FILENO) == 1 ? benchmark::ConsoleReporter::OO_ColorTabular
                                                 : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  std::cout << '\n';
  WriteConsoleTable(std::cout, collector.timings);
  const std::string results = Option(args, "results");
  if (!results.empty()) {
    std::ofstream out(results);
    WriteTimings(out, collector.timings);
  }
  return 0;
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (bench::Flag(args, "list-counts")) return bench::ListCounts();
  if (!bench::Option(args, "count").empty()) return bench::CountOnce(args);
  if (bench::Flag(args, "table")) return bench::Table(args);
  return bench::Time(argc, argv, args);
}
