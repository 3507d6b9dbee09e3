#include "report.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <ostream>
#include <utility>

#include "store.h"
#include "workloads.h"

namespace bench {

namespace {

using Key = std::pair<std::string, std::string>;  // store, workload id

std::map<Key, Timing> ByStoreAndWorkload(const std::vector<Timing>& timings) {
  std::map<Key, Timing> out;
  for (const Timing& t : timings) out[{t.store, t.workload}] = t;
  return out;
}

double PerSecond(const Timing& t) {
  return t.nanosPerOperation > 0 ? 1e9 / t.nanosPerOperation : 0;
}

// 1234567 -> "1,234,567".
std::string Grouped(double value) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.0f", value);
  std::string text = digits;
  for (int at = static_cast<int>(text.size()) - 3; at > 0; at -= 3) text.insert(at, ",");
  return text;
}

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Time per operation with three significant digits.
std::string Micros(double nanos) {
  const double micros = nanos / 1000;
  if (micros >= 100) return Fixed(micros, 0);
  if (micros >= 10) return Fixed(micros, 1);
  if (micros >= 1) return Fixed(micros, 2);
  return Fixed(micros, 3);
}

std::string Title(const Workload& w) {
  if (w.kind == WorkloadKind::kLabelDelete) return std::string(w.title) + " of 100,000";
  if (w.kind == WorkloadKind::kLabelInsert || w.kind == WorkloadKind::kLabelLookup ||
      w.kind == WorkloadKind::kLabelScan) {
    return std::string(w.title) + " 100,000";
  }
  return w.title;
}

std::vector<std::string> StoreNames() {
  std::vector<std::string> names;
  for (const Store* s : AllStores()) names.push_back(s->name);
  return names;
}

const Store* StoreNamed(const std::string& name) {
  for (const Store* s : AllStores()) {
    if (name == s->name) return s;
  }
  return nullptr;
}

}  // namespace

void WriteConsoleTable(std::ostream& out, const std::vector<Timing>& timings) {
  const auto table = ByStoreAndWorkload(timings);
  char line[256];
  std::snprintf(line, sizeof line, "%-26s %-18s %14s %10s %10s\n", "workload", "store", "ops/s",
                "us/op", "x KEYBOX");
  out << line;
  for (const Workload& w : AllWorkloads()) {
    const auto base = table.find({"KEYBOX", w.id});
    for (const std::string& store : StoreNames()) {
      const auto it = table.find({store, w.id});
      if (it == table.end()) continue;
      std::string ratio = "-";
      if (base != table.end() && PerSecond(base->second) > 0) {
        ratio = Fixed(PerSecond(it->second) / PerSecond(base->second), 2);
      }
      std::snprintf(line, sizeof line, "%-26s %-18s %14s %10s %10s\n", Title(w).c_str(),
                    store.c_str(), Grouped(PerSecond(it->second)).c_str(),
                    Micros(it->second.nanosPerOperation).c_str(), ratio.c_str());
      out << line;
    }
  }
}

void WriteMarkdown(std::ostream& out, const Machine& machine, const std::vector<Timing>& timings,
                   const std::vector<CallCount>& counts, const std::vector<CallShare>& shares) {
  const auto table = ByStoreAndWorkload(timings);
  std::map<Key, double> callsPerOp;
  for (const CallCount& c : counts) {
    if (c.operations > 0) {
      callsPerOp[{c.store, c.workload}] = static_cast<double>(c.calls) / c.operations;
    }
  }
  const std::vector<std::string> stores = StoreNames();

  out << "# KEYBOX beside the stores a user would pick instead\n\n";
  out << "Written by `./scripts/bench` on " << machine.date << ".\n\n";
  out << "- Machine: " << machine.cpu << "\n";
  out << "- Files: every store's files in one temporary directory on " << machine.filesystem
      << "\n";
  out << "- Timing: Google Benchmark, wall-clock time of the timed part only (files created, "
         "primed or filled beforehand, closed afterwards, outside the clock); every store gets a "
         "new directory for every iteration that changes it.\n";
  out << "- System calls: `strace -f -c` over a workload minus `strace -f -c` over its set-up "
         "alone, divided by the operations; counted on files of at most 10,000 keys.\n";
  out << "- Ratio: the store's operations per second divided by KEYBOX's in the same run; above "
         "1 is faster than KEYBOX.\n\n";

  out << "## How KEYBOX gets its speed, and what it costs\n\n";
  out << "An open key or data file is mapped shared into the process, so reading a block or a "
         "record, writing one, and writing a header through at the end of a call are memory "
         "copies into the page cache: every completed call's changes are in the OS's hands when "
         "it returns (a killed process loses nothing, other processes' plain reads see them) "
         "without a system call. Growth is reserved ahead with `fallocate` (an eighth of the "
         "file, 64 KiB to 16 MiB) and mapped in one step, so a store never meets a page without "
         "disk blocks, and a full disk is found by the reservation before an insertion changes "
         "anything (205, never SIGBUS). The free-space answer is the last measurement plus the "
         "reserved tail, measured again only after a reservation, the only moment the promised "
         "space can be gone. What it costs: while open, a file carries zeros past the length its "
         "header gives (cut off at close, and at the next open after a killed process); up to "
         "an eighth more disk writes for those zeros; another program that truncates a file "
         "while it is open makes this process fault on the lost pages; and a flush with commit "
         "is an `msync` plus an `fsync`. Files that cannot be mapped work through `pread` and "
         "`pwrite` as before. docs/host-io.md has the details.\n\n";

  out << "## How each store is configured\n\n";
  out << "| store | configuration |\n|---|---|\n";
  for (const Store* s : AllStores()) out << "| " << s->name << " | " << s->config << " |\n";
  out << "\nPutKey adds a further key for the record added last; stores of plain key/value "
         "pairs keep a 3-byte record reference under it. Keys and records are blank-padded to 7 "
         "and 9 bytes (PACETEST) and 24 and 720 bytes (labels) for every store. Lookups copy "
         "every value, and the scan every key and value, into the caller's strings.\n\n";

  out << "## Operations per second (ratio to KEYBOX)\n\n| workload |";
  for (const std::string& s : stores) out << ' ' << s << " |";
  out << "\n|---|";
  for (std::size_t i = 0; i < stores.size(); ++i) out << "---:|";
  out << '\n';
  for (const Workload& w : AllWorkloads()) {
    out << "| " << Title(w) << " |";
    const auto base = table.find({"KEYBOX", w.id});
    for (const std::string& s : stores) {
      const auto it = table.find({s, w.id});
      if (it == table.end()) {
        out << " - |";
        continue;
      }
      out << ' ' << Grouped(PerSecond(it->second));
      if (s != "KEYBOX" && base != table.end() && PerSecond(base->second) > 0) {
        out << " (" << Fixed(PerSecond(it->second) / PerSecond(base->second), 2) << ")";
      }
      out << " |";
    }
    out << '\n';
  }

  out << "\n## Time and system calls per operation\n\n";
  out << "| workload | store | µs/op | ops/s | ratio to KEYBOX | syscalls/op (at most 10,000 "
         "keys) |\n";
  out << "|---|---|---:|---:|---:|---:|\n";
  for (const Workload& w : AllWorkloads()) {
    const auto base = table.find({"KEYBOX", w.id});
    for (const std::string& s : stores) {
      const auto it = table.find({s, w.id});
      if (it == table.end()) continue;
      out << "| " << Title(w) << " | " << s << " | " << Micros(it->second.nanosPerOperation)
          << " | " << Grouped(PerSecond(it->second)) << " | ";
      if (base != table.end() && PerSecond(base->second) > 0) {
        out << Fixed(PerSecond(it->second) / PerSecond(base->second), 2);
      }
      out << " | ";
      const auto calls = callsPerOp.find({s, w.id});
      // Set-up and workload runs can differ by a call or two of the
      // process itself; a difference below zero means none.
      if (calls != callsPerOp.end()) out << Fixed(calls->second < 0 ? 0 : calls->second, 2);
      out << " |\n";
    }
  }

  out << "\n## KEYBOX's system calls per operation, by call (files of at most 10,000 keys)\n\n";
  out << "| workload | call | calls/op |\n|---|---|---:|\n";
  bool anyShare = false;
  for (const CallShare& c : shares) {
    if (c.operations <= 0) continue;
    const double perOp = static_cast<double>(c.calls) / c.operations;
    if (perOp < 0.005) continue;
    const Workload* w = FindWorkload(c.workload);
    out << "| " << (w != nullptr ? Title(*w) : c.workload) << " | " << c.syscall << " | "
        << Fixed(perOp, 2) << " |\n";
    anyShare = true;
  }
  if (!anyShare) out << "| every workload | none above 0.005 per operation | |\n";

  // What a system call costs here, from the floor's pwrite calls.
  const auto floor = table.find({"pwrite floor", "addrecord-10000"});
  const auto floorCalls = callsPerOp.find({"pwrite floor", "addrecord-10000"});
  const auto keybox = table.find({"KEYBOX", "addrecord-10000"});
  const auto keyboxCalls = callsPerOp.find({"KEYBOX", "addrecord-10000"});
  if (floor != table.end() && floorCalls != callsPerOp.end() && floorCalls->second > 0 &&
      keybox != table.end() && keyboxCalls != callsPerOp.end() && keyboxCalls->second >= 0.5) {
    const double perCall = floor->second.nanosPerOperation / floorCalls->second;
    out << "\nOne system call costs about " << Micros(perCall)
        << " µs here (the pwrite floor's AddRecord time divided by its calls). At that price "
           "KEYBOX's "
        << Fixed(keyboxCalls->second, 1) << " calls per AddRecord (10,000 keys) account for about "
        << Micros(keyboxCalls->second * perCall) << " of its "
        << Micros(keybox->second.nanosPerOperation)
        << " µs. pread64 reads key file blocks and records, pwrite64 writes blocks, records and "
           "headers, fstatfs and newfstatat are the free-space check before each insertion.\n";
  }

  out << "\n## Where KEYBOX is behind a per-operation store\n\n";
  bool behind = false;
  for (const Workload& w : AllWorkloads()) {
    const auto base = table.find({"KEYBOX", w.id});
    if (base == table.end()) continue;
    std::string faster;
    for (const std::string& s : stores) {
      const Store* store = StoreNamed(s);
      if (s == "KEYBOX" || store == nullptr || store->bulk || s == "std::map" ||
          s == "pwrite floor") {
        continue;
      }
      const auto it = table.find({s, w.id});
      if (it == table.end() || PerSecond(it->second) <= PerSecond(base->second)) continue;
      if (!faster.empty()) faster += ", ";
      faster += s + " " + Fixed(PerSecond(it->second) / PerSecond(base->second), 2) + "x";
    }
    if (faster.empty()) continue;
    behind = true;
    out << "- " << Title(w) << ": " << faster << "\n";
  }
  if (!behind) out << "Nowhere in this run.\n";
}

void WriteChartData(std::ostream& out, const std::vector<Timing>& timings) {
  const auto table = ByStoreAndWorkload(timings);
  const std::int64_t sizes[] = {1000, 10000, 99999};
  bool first = true;
  for (const std::string& s : StoreNames()) {
    bool any = false;
    std::string block = "\"" + s + "\" \"PutKey\" \"AddRecord\"\n";
    for (std::int64_t n : sizes) {
      const auto put = table.find({s, "putkey-" + std::to_string(n)});
      const auto add = table.find({s, "addrecord-" + std::to_string(n)});
      if (put == table.end() || add == table.end()) continue;
      block += std::to_string(n) + ' ' + Fixed(put->second.nanosPerOperation / 1000, 4) + ' ' +
               Fixed(add->second.nanosPerOperation / 1000, 4) + '\n';
      any = true;
    }
    if (!any) continue;
    // Blocks are separated by two empty lines, with none after the last.
    if (!first) out << "\n\n";
    out << block;
    first = false;
  }
}

}  // namespace bench
