// SPDX-License-Identifier: MIT
// keybox_bench: KEYBOX and the stores a user would pick instead, on the same
// workloads in one run, interleaved.
//
//   keybox_bench [--quick] [--rounds=N] [--only=TEXT] [--stores=A,B,...]
//                [--results=FILE]
//       times every store and workload in rounds: round r runs every
//       store's workload once, the stores in an order rotated by r, on new
//       files where the workload writes; prints the medians and writes
//       every round's figure to FILE for --table. --only keeps the
//       workloads whose id holds TEXT, --stores the stores named
//   keybox_bench --list-counts [--reference] [--shapes] [--durable]
//       the store, workload and operations of every counting run (with
//       --reference: KEYBOX and LMDB only; with --shapes: without
//       PACETEST's workloads; with --durable: the durable commits only, for
//       counting their syncs)
//   keybox_bench --count=STORE --workload=ID --phase=setup|full
//       one workload once, on at most 10,000 keys, for strace -c or
//       valgrind --tool=callgrind
//   keybox_bench --table [--quick] --results=FILE --syscalls=FILE
//                --instructions=FILE --syncs=FILE --cpu=TEXT --date=TEXT --commit=TEXT
//                --filesystem=TEXT --chart-data=FILE --transaction-chart-data=FILE
//       prints docs/benchmarks.md and writes the charts' data
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "report.h"
#include "results.h"
#include "store.h"
#include "workloads.h"

namespace bench {

namespace {

constexpr std::int64_t kCountingLimit = 10000;
// Rounds of a full run: enough for a median and a spread that mean
// something (a slow round from another process's burst stays an outlier),
// few enough for about eight minutes of timing.
constexpr int kRounds = 7;
constexpr int kQuickRounds = 3;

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

bool IsReference(const Store& s) {
  const std::string name = s.name;
  return name == "KEYBOX" || name == "KEYBOX txn" || name == "LMDB writemap" ||
         name == "LMDB read txn" || name == "LMDB txn/step" || name == "LMDB bulk";
}

// One line per counting run: store, workload, operations. `referenceOnly`
// keeps KEYBOX and the LMDB configurations it is held against; `shapesOnly`
// leaves PACETEST's workloads out; `durableOnly` keeps the durable commits
// alone (every durable store).
int ListCounts(bool referenceOnly, bool shapesOnly, bool durableOnly) {
  for (const Workload& w : AllWorkloads()) {
    if (w.referenceOnly) continue;  // the 1M scans are counted as the 100,000 ones
    const bool durable = w.kind == WorkloadKind::kDurableAdd;
    if (durableOnly && !durable) continue;
    const bool pacetest = w.kind == WorkloadKind::kPutKey || w.kind == WorkloadKind::kAddRecord;
    if (pacetest && (shapesOnly || w.keys > kCountingLimit)) continue;
    const WorkloadData data = MakeWorkloadData(w, kCountingLimit);
    for (const Store* s : AllStores()) {
      if (!Runs(*s, w) || (referenceOnly && !durableOnly && !IsReference(*s))) continue;
      std::cout << s->name << '\t' << w.id << '\t' << Operations(w, data) << '\n';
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
  AllWorkloads(Flag(args, "quick"));
  Machine machine{Option(args, "cpu"), Option(args, "date"), Option(args, "commit"),
                  Option(args, "filesystem"), Flag(args, "quick")};
  const auto timings = ReadFile<Timing>(Option(args, "results"), ReadTimings);
  const auto counts = ReadFile<CallCount>(Option(args, "syscalls"), ReadCallCounts);
  const auto instructions = ReadFile<CallCount>(Option(args, "instructions"), ReadCallCounts);
  const auto syncs = ReadFile<CallCount>(Option(args, "syncs"), ReadCallCounts);
  WriteMarkdown(std::cout, machine, timings, counts, instructions, syncs);
  const std::string chart = Option(args, "chart-data");
  if (!chart.empty()) {
    std::ofstream out(chart);
    WriteChartData(out, timings);
  }
  const std::string transactionChart = Option(args, "transaction-chart-data");
  if (!transactionChart.empty()) {
    std::ofstream out(transactionChart);
    WriteTransactionChartData(out, timings);
  }
  return 0;
}

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// One store's file that the reading workloads of one shape and size share.
struct Fixture {
  std::string dir;
  void* handle = nullptr;
};

class Runner {
 public:
  // `names` empty: every store; else only the stores it names.
  Runner(int rounds, std::vector<std::string> names, std::vector<Timing>& timings)
      : rounds_(rounds), names_(std::move(names)), timings_(timings) {}
  ~Runner() { CloseFixtures(); }

  void Run(const Workload& w) {
    std::vector<const Store*> stores;
    for (const Store* s : AllStores()) {
      const bool named =
          names_.empty() || std::find(names_.begin(), names_.end(), s->name) != names_.end();
      if (named && Runs(*s, w)) stores.push_back(s);
    }
    if (stores.empty()) return;
    // KEYBOX's fixture holds its handles: a writing workload must not meet it.
    if (!ReadsOnly(w)) CloseFixtures();
    const WorkloadData& data = DataFor(w);
    const std::int64_t ops = Operations(w, data);
    const auto started = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds_; ++r) {
      for (std::size_t i = 0; i < stores.size(); ++i) {
        const Store& s = *stores[(i + static_cast<std::size_t>(r)) % stores.size()];
        const double seconds = ReadsOnly(w) ? TimeRead(s, w, data) : TimeWrite(s, w, data);
        timings_.push_back(Timing{s.name, w.id, r, ops, seconds * 1e9 / static_cast<double>(ops)});
      }
    }
    std::fprintf(stderr, "  %-44s %zu stores x %d rounds, %.1f s\n", w.title.c_str(), stores.size(),
                 rounds_, Seconds(started));
  }

 private:
  const WorkloadData& DataFor(const Workload& w) {
    // The reading workloads of one shape and size share their inputs.
    const std::string key =
        ReadsOnly(w) ? "read/" + std::to_string(w.shape.keyLength) + "/" + std::to_string(w.keys)
                     : w.id;
    if (key != dataKey_) {
      data_ = WorkloadData{};
      data_ = MakeWorkloadData(w, w.keys);
      dataKey_ = key;
    }
    return data_;
  }

  double TimeWrite(const Store& s, const Workload& w, const WorkloadData& data) {
    const std::string dir = NewStoreDirectory();
    void* handle = SetUp(s, w, data, dir);
    const auto started = std::chrono::steady_clock::now();
    RunTimed(s, handle, w, data);
    const double seconds = Seconds(started);
    s.close(handle);
    RemoveStoreDirectory(dir);
    return seconds;
  }

  double TimeRead(const Store& s, const Workload& w, const WorkloadData& data) {
    if (dataKey_ != fixtureKey_) {
      CloseFixtures();
      fixtureKey_ = dataKey_;
    }
    Fixture& f = fixtures_[&s];
    if (f.handle == nullptr) {
      f.dir = NewStoreDirectory();
      f.handle = SetUp(s, w, data, f.dir);
    }
    const auto started = std::chrono::steady_clock::now();
    RunTimed(s, f.handle, w, data);
    return Seconds(started);
  }

  void CloseFixtures() {
    for (auto& [store, f] : fixtures_) {
      store->close(f.handle);
      RemoveStoreDirectory(f.dir);
    }
    fixtures_.clear();
  }

  int rounds_;
  std::vector<std::string> names_;
  std::vector<Timing>& timings_;
  std::string dataKey_;
  WorkloadData data_;
  std::string fixtureKey_;
  std::map<const Store*, Fixture> fixtures_;
};

int Time(const std::vector<std::string>& args) {
  const bool quick = Flag(args, "quick");
  AllWorkloads(quick);
  int rounds = quick ? kQuickRounds : kRounds;
  if (!Option(args, "rounds").empty()) rounds = std::max(1, std::stoi(Option(args, "rounds")));
  const std::string only = Option(args, "only");
  std::vector<std::string> names;
  std::istringstream list(Option(args, "stores"));
  for (std::string name; std::getline(list, name, ',');) {
    if (!name.empty()) names.push_back(name);
  }
  std::vector<Timing> timings;
  {
    Runner runner(rounds, names, timings);
    for (const Workload& w : AllWorkloads()) {
      if (!only.empty() && w.id.find(only) == std::string::npos) continue;
      runner.Run(w);
    }
  }
  WriteConsoleTable(std::cout, timings);
  const std::string results = Option(args, "results");
  if (!results.empty()) {
    std::ofstream out(results);
    WriteTimings(out, timings);
  }
  return 0;
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (bench::Flag(args, "list-counts")) {
    return bench::ListCounts(bench::Flag(args, "reference"), bench::Flag(args, "shapes"),
                             bench::Flag(args, "durable"));
  }
  if (!bench::Option(args, "count").empty()) return bench::CountOnce(args);
  if (bench::Flag(args, "table")) return bench::Table(args);
  return bench::Time(args);
}
