// SPDX-License-Identifier: MIT
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <utility>

#include "store.h"
#include "workloads.h"

namespace bench {

namespace {

using Key = std::pair<std::string, std::string>;  // store, workload id

// A store's rounds of one workload, indexed by round.
using Rounds = std::map<int, double>;

// Groups the flat list of timings by store and workload, then by round. Keeping the round number
// as the inner key lets Ratio divide only times taken in the same round. If a store, workload and
// round occur twice, the later timing replaces the earlier one.
std::map<Key, Rounds> ByStoreAndWorkload(const std::vector<Timing>& timings) {
  std::map<Key, Rounds> out;
  for (const Timing& t : timings) out[{t.store, t.workload}][t.round] = t.nanosPerOperation;
  return out;
}

// Median, lowest and highest of a set of values. With no values every field stays 0, so a caller
// that must tell "nothing measured" from a real 0 has to check before it summarises, as Ratio
// does.
struct Summary {
  double median = 0;
  double low = 0;
  double high = 0;
  int rounds = 0;
};

// Takes the vector by value because it sorts it. The early return for an empty vector is needed:
// front(), back() and the index n / 2 - 1 below all require at least one element.
Summary Summarise(std::vector<double> values) {
  Summary s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // An odd count has one middle value, for example values[3] of 7. An even count takes the mean of
  // the two middle ones: 10, 12, 20, 30 gives (12 + 20) / 2 = 16.
  s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  s.low = values.front();
  s.high = values.back();
  s.rounds = static_cast<int>(n);
  return s;
}

// Drops the round numbers and summarises the times alone. Use it for one store's own figures;
// comparing two stores goes through Ratio, which needs the rounds.
Summary Times(const Rounds& rounds) {
  std::vector<double> v;
  for (const auto& [r, ns] : rounds) v.push_back(ns);
  return Summarise(v);
}

// The per-round ratios a/b of the rounds both ran.
std::optional<Summary> Ratio(const Rounds& a, const Rounds& b) {
  // Divides round by round first and takes the median afterwards, so a slowdown that hits both
  // stores in one round largely cancels out. With a = 30, 44 and b = 20, 40 the ratios are 1.5 and
  // 1.1, median 1.3, whereas dividing the medians (37 / 30) would give 1.23.
  std::vector<double> v;
  for (const auto& [r, ns] : a) {
    const auto other = b.find(r);
    // A round that b did not run, or whose time is not positive, is left out instead of being
    // divided by.
    if (other != b.end() && other->second > 0) v.push_back(ns / other->second);
  }
  // No common round gives no value rather than a Summary of zeros, which would read as infinitely
  // fast. Callers print a dash or skip the row.
  if (v.empty()) return std::nullopt;
  return Summarise(v);
}

// The precision is passed through the `*` in the format. The result holds at most 31 characters;
// snprintf cuts off longer text and still ends it with a null.
std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Nanoseconds with three significant digits (at least whole ones).
std::string Nanos(double ns) {
  // The thresholds choose the decimals: 1234.6 gives "1235", 45.67 gives "45.7" and 3.456 gives
  // "3.46".
  if (ns >= 100) return Fixed(ns, 0);
  if (ns >= 10) return Fixed(ns, 1);
  return Fixed(ns, 2);
}

// 1234567 -> "1,234,567" (digits only).
std::string GroupDigits(const std::string& digits) {
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in front of a digit when the digits from it to the end are a multiple of three.
    // For "1234567" that is at i = 1 (6 left) and i = 4 (3 left). The test i > 0 prevents a
    // leading comma in a text such as "123456".
    if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
    text.push_back(digits[i]);
  }
  return text;
}

// Rounds to a whole number and groups its digits. The sign is split off first because GroupDigits
// counts characters: given "-123456" it would count 7 and return "-,123,456".
std::string Grouped(double value) {
  if (value >= 0) return GroupDigits(Fixed(value, 0));
  std::string text(1, '-');
  text.append(GroupDigits(Fixed(-value, 0)));
  return text;
}

// Returns the text of two table cells, the median and the spread, with the separator between them.
// A row that uses it therefore needs two columns in its header.
std::string TimeCell(const Summary& s) {
  return Nanos(s.median) + " | " + Nanos(s.low) + "–" + Nanos(s.high);
}

std::string RatioCell(const std::optional<Summary>& r) {
  // A missing ratio must still fill both cells, or every later cell of the row would move one
  // column to the left.
  if (!r) return "- | -";
  return Fixed(r->median, 2) + " | " + Fixed(r->low, 2) + "–" + Fixed(r->high, 2);
}

// The order of AllStores() is kept, and it becomes the order of the rows within each workload of
// the console table, the full table and the chart blocks.
std::vector<std::string> StoreNames() {
  std::vector<std::string> names;
  for (const Store* s : AllStores()) names.push_back(s->name);
  return names;
}

// Turns raw event counts into events per operation, keyed like the timings so that a table row can
// look up both with the same pair. Entries without operations are left out, which avoids a
// division by zero and leaves their cells empty.
std::map<Key, double> PerOperation(const std::vector<CallCount>& counts) {
  std::map<Key, double> out;
  for (const CallCount& c : counts) {
    // Set-up and workload runs can differ by a few events of the process
    // itself; a difference below zero means none.
    if (c.operations > 0) {
      // The cast makes this a floating-point division, so 3 calls over 10 operations stay 0.3. A
      // count of -5 over 10,000 operations would be -0.0005 and is raised to 0.
      out[{c.store, c.workload}] = std::max(0.0, static_cast<double>(c.calls) / c.operations);
    }
  }
  return out;
}

// A transaction row: KEYBOX in a transaction against a peer in the same
// kind of transaction, and the ratio the design aims at.
struct TransactionPair {
  // Both names are used as lookup keys into the timings, so they must match the store names
  // exactly. A name that matches nothing makes the row disappear without an error.
  const char* keybox;
  const char* peer;
  double target;  // ratio KEYBOX / peer at most; 0: none stated
  // Only printed; the verdict is computed from `target`. The two have to be changed together.
  const char* targetText;
};

// Lists the comparisons to make for one workload: one pair for reads, two for insertions and
// durable commits, and an empty list for kinds that have no transaction row. The Markdown table
// and the transaction chart both take their pairs from here, which keeps them in step.
std::vector<TransactionPair> TransactionPairs(const Workload& w) {
  // The targets hold for the 100,000-key files (10,000 in a quick trial),
  // not for the 1,000,000-key scans.
  const double scale = w.referenceOnly ? 0 : 1;
  // Multiplying by a scale of 0 turns the target into 0, the mark for "none stated". A
  // 1,000,000-key scan thus keeps its row and ratio but gets no verdict in the table and NaN in
  // the chart.
  switch (w.kind) {
    case WorkloadKind::kGetNext:
    case WorkloadKind::kGetPrev:
      return {{"KEYBOX txn", "LMDB read txn", 1.0 * scale, "≤ 1.0"}};
    case WorkloadKind::kGetEqual:
      return {{"KEYBOX txn", "LMDB read txn", 0.7 * scale, "≤ 0.7"}};
    case WorkloadKind::kInsertInOrder:
    case WorkloadKind::kInsertRandom:
      return {{"KEYBOX txn", "LMDB bulk", 0.5 * scale, "≤ 0.5"},
              {"KEYBOX txn", "SQLite bulk", 0.5 * scale, "≤ 0.5"}};
    case WorkloadKind::kDurableAdd:
      return {{"KEYBOX durable", "LMDB durable", 1.0 * scale, "≤ 1.0 (no slower)"},
              {"KEYBOX durable", "SQLite durable", 1.0 * scale, "≤ 1.0 (no slower)"}};
    default:
      return {};
  }
}

// "GetNext 7/9", "AddRecord random 24/720", "durable 7/9", "GetNext 7/9 1M".
std::string TransactionLabel(const Workload& w) {
  std::string operation;
  switch (w.kind) {
    case WorkloadKind::kGetNext:
      operation = "GetNext";
      break;
    case WorkloadKind::kGetPrev:
      operation = "GetPrev";
      break;
    case WorkloadKind::kGetEqual:
      operation = "GetEqual";
      break;
    case WorkloadKind::kInsertInOrder:
      operation = "AddRecord in order";
      break;
    case WorkloadKind::kInsertRandom:
      operation = "AddRecord random";
      break;
    case WorkloadKind::kDurableAdd:
      operation = "durable commit";
      break;
    // Other kinds fall back to the id, so a pair added in TransactionPairs for a new kind still
    // gets a distinct label.
    default:
      operation = w.id;
      break;
  }
  char shape[32];
  std::snprintf(shape, sizeof shape, " %d/%d", w.shape.keyLength, w.shape.recordLength);
  operation += shape;
  // The label otherwise names only the operation and shape, so without this suffix the large scans
  // would carry the same label as the smaller ones of that shape.
  if (w.keys >= 1000000) operation += " 1M";
  return operation;
}

std::string TransactionOperation(const Workload& w) {
  // The part of the title before the first ", " names the operation. If there is no ", ", find
  // returns npos and substr keeps the whole title.
  std::string operation = w.title.substr(0, w.title.find(", "));
  switch (w.kind) {
    case WorkloadKind::kGetNext:
    case WorkloadKind::kGetPrev:
    case WorkloadKind::kGetEqual:
      return operation + " in a read transaction";
    case WorkloadKind::kInsertInOrder:
    case WorkloadKind::kInsertRandom:
      return operation + ", all in one write transaction";
    default:
      return operation;
  }
}

}  // namespace

// Prints one line for each workload and store that has timings, in the order of AllWorkloads() and
// StoreNames() rather than the order of measurement. Timings whose store or workload is not in
// those lists are not shown.
void WriteConsoleTable(std::ostream& out, const std::vector<Timing>& timings) {
  const auto table = ByStoreAndWorkload(timings);
  // The field widths are minimums, so a long title pushes its row to the right. Text beyond 319
  // characters would be cut, including the line's newline.
  char line[320];
  std::snprintf(line, sizeof line, "%-52s %-18s %10s %21s %8s\n", "workload", "store", "ns/op",
                "spread", "x LMDB");
  out << line;
  for (const Workload& w : AllWorkloads()) {
    // The reference may be absent, for instance when --stores leaves it out. The times are then
    // still printed, with "-" as the ratio.
    const auto base = table.find({kReference, w.id});
    for (const std::string& store : StoreNames()) {
      const auto it = table.find({store, w.id});
      if (it == table.end()) continue;
      const Summary s = Times(it->second);
      std::string ratio = "-";
      if (base != table.end()) {
        const auto r = Ratio(it->second, base->second);
        if (r) ratio = Fixed(r->median, 2);
      }
      // A plain hyphen keeps the columns aligned: the width in %21s counts bytes, and the dash
      // that TimeCell uses takes more than one in UTF-8.
      const std::string spread = Nanos(s.low) + "-" + Nanos(s.high);
      std::snprintf(line, sizeof line, "%-52s %-18s %10s %21s %8s\n", w.title.c_str(),
                    store.c_str(), Nanos(s.median).c_str(), spread.c_str(), ratio.c_str());
      out << line;
    }
  }
}

// Writes the whole report in one pass. The timings decide which rows appear; the three kinds of
// counts only fill cells and leave them empty where nothing was counted. Much of the prose is
// fixed text that describes how the runner, the stores and the counting work, so a change there
// has to be carried over here by hand.
void WriteMarkdown(std::ostream& out, const Machine& machine, const std::vector<Timing>& timings,
                   const std::vector<CallCount>& syscalls,
                   const std::vector<CallCount>& instructions,
                   const std::vector<CallCount>& syncs) {
  const auto table = ByStoreAndWorkload(timings);
  const auto callsPerOp = PerOperation(syscalls);
  const auto instructionsPerOp = PerOperation(instructions);
  const auto syncsPerOp = PerOperation(syncs);
  int rounds = 0;
  // Rounds are numbered from 0, so the highest number plus one is the count: 0 to 6 gives 7.
  // Without timings it stays 0.
  for (const Timing& t : timings) rounds = std::max(rounds, t.round + 1);
  const std::vector<std::string> stores = StoreNames();
  // Returns a pointer into `table`, or null if the store has no timings for that workload. The
  // pointers stay valid for the whole function because the table is const. Each section checks
  // them and skips rows it cannot fill.
  const auto find = [&](const std::string& store, const std::string& id) -> const Rounds* {
    const auto it = table.find({store, id});
    return it == table.end() ? nullptr : &it->second;
  };

  out << "# KEYBOX beside the stores a user would pick instead\n\n";
  out << "Written by `./scripts/bench` on " << machine.date << " at commit " << machine.commit
      << ".\n\n";
  if (machine.quick) {
    out << "**A quick trial (`BENCH_QUICK=1`): the shapes on 10,000 keys instead of 100,000, "
           "fewer rounds. It shows the harness works; its figures are not the benchmark's.**\n\n";
  }
  out << "- Machine: " << machine.cpu << "\n";
  out << "- Files: every store's files in one temporary directory on " << machine.filesystem
      << "\n";
  out << "- Method: one run of one program, in " << rounds
      << " interleaved rounds: round r runs every store's workload once, the stores in an order "
         "rotated by r, so every store meets the machine's drift alike. A workload that writes "
         "gets new files in every round (created, primed or filled outside the clock, closed and "
         "removed afterwards); the reading workloads (GetEqual, GetNext, GetPrev) of one shape "
         "and size share one file per store, filled once in random key order. Timed with "
         "`std::chrono::steady_clock` around the timed part alone.\n";
  out << "- Figures: nanoseconds per operation (per step of a scan), the median over the rounds; "
         "spread: the fastest and the slowest round.\n";
  out << "- Ratio: the store's time divided by " << kReference
      << "'s in the same round, the median of those per-round ratios and their spread; below 1 "
         "is faster than "
      << kReference << ".\n";
  out << "- Shapes: key length / record length in bytes; 7/9 is PACETEST's, 24/720 a mail "
         "label's. Every store gets the same full-length keys and records, and copies every "
         "key and value it reads into the caller's strings.\n";
  out << "- System calls: `strace -f -c` over a workload minus `strace -f -c` over its set-up "
         "alone, divided by the operations, on files of at most 10,000 keys.\n";
  out << "- Instructions: `valgrind --tool=callgrind` over a workload minus the same over its "
         "set-up alone, divided by the operations, on files of 10,000 keys; independent of the "
         "machine's load.\n";
  out << "- Transactions: a store marked txn, bulk or read txn begins its transaction before the "
         "first call of the workload and commits it after the last, both inside the clock. A "
         "durable workload fills a new file of the shape's keys in random order and syncs it in "
         "set-up, then times one-call transactions of AddRecord of further keys in random "
         "order, each on stable storage when its commit returns; its syncs per commit are "
         "`strace -f -c -e trace=fsync,fdatasync,msync,sync_file_range` over the workload minus "
         "the same over its set-up alone, divided by the commits, on files of 10,000 keys. The "
         "durable files lie on the same disk as every other store's: "
      << machine.filesystem << ".\n\n";

  out << "## How each store is configured\n\n";
  out << "| store | configuration |\n|---|---|\n";
  for (const Store* s : AllStores()) out << "| " << s->name << " | " << s->config << " |\n";
  out << "\nKEYBOX maps its files shared and writes every call through into the page cache "
         "without a system call (docs/host-io.md). Berkeley DB runs with its default page size: "
         "with 512-byte pages every 720-byte value would go to an overflow page. "
         "std::map is the floor of a per-call API: no I/O, only the tree and the copies (its "
         "nodes lie apart in memory, so it is no floor for scans). "
         "The sorted array is the floor of a per-call read (its neighbours side by side, as in a "
         "B-tree leaf); sorted array + locks is that floor with the locks every KEYBOX call takes "
         "(uncontended), the floor of a per-call read that is safe between threads and "
         "processes. "
         "PutKey adds a further key for the record added last; stores of plain key/value pairs "
         "keep a 3-byte record reference under it.\n\n";

  out << "## Targets: KEYBOX against " << kReference << "\n\n";
  out << "Time ratio KEYBOX / " << kReference
      << ", per round, median and spread (below 1: KEYBOX is faster). Scans against LMDB's "
         "cursor inside one read transaction (and, marked, against one read transaction per "
         "step); lookups against one read transaction per "
         "lookup; insertions and deletions against one write transaction per operation. "
         "Instructions per call from callgrind (10,000 keys).\n\n";
  out << "| operation | shape, keys | KEYBOX ns | spread | LMDB ns | spread | ratio | spread | "
         "KEYBOX instr/call | LMDB instr/call |\n";
  out << "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const Workload& w : AllWorkloads()) {
    const bool pacetest = w.kind == WorkloadKind::kPutKey || w.kind == WorkloadKind::kAddRecord;
    if (pacetest) continue;
    // Each workload can produce two rows, one per LMDB configuration. A row needs timings of both
    // KEYBOX and that configuration.
    for (const char* reference : {kReference, "LMDB txn/step"}) {
      const Rounds* k = find("KEYBOX", w.id);
      const Rounds* l = find(reference, w.id);
      if (k == nullptr || l == nullptr) continue;
      const std::size_t comma = w.title.find(", ");
      std::string operation = w.title.substr(0, comma);
      // This compares addresses, not text. It works because the first element of the loop's list
      // is kReference itself; a reference read from elsewhere would need a string comparison.
      if (reference != kReference) operation += " (against LMDB txn/step)";
      // The text after the first ", " fills the shape column, so every title that reaches this
      // line must contain one. With npos, comma + 2 would wrap round to 1 and print the title
      // without its first character.
      out << "| " << operation << " | " << w.title.substr(comma + 2) << " | " << TimeCell(Times(*k))
          << " | " << TimeCell(Times(*l)) << " | " << RatioCell(Ratio(*k, *l)) << " | ";
      // Instructions are counted on 10,000 keys; the 1,000,000-key rows have none.
      const auto ki = instructionsPerOp.find({"KEYBOX", w.id});
      const auto li = instructionsPerOp.find({reference, w.id});
      // An absent count leaves the cell empty, but the separators are written regardless so that
      // the row keeps its columns.
      if (ki != instructionsPerOp.end()) out << Grouped(ki->second);
      out << " | ";
      if (li != instructionsPerOp.end()) out << Grouped(li->second);
      out << " |\n";
    }
  }
  out << "\n### GetPrev against GetNext (target: within 1.2x)\n\n";
  out << "| store | shape, keys | GetNext ns | GetPrev ns | GetPrev / GetNext (medians) |\n";
  out << "|---|---|---:|---:|---:|\n";
  for (const Workload& w : AllWorkloads()) {
    if (w.kind != WorkloadKind::kGetNext) continue;
    std::string prevId = w.id;
    // Derives the id of the matching backward scan by exchanging the first seven characters and
    // keeping the rest. This relies on the two ids differing only in that prefix; if they did not,
    // the lookup would find nothing and the row would be dropped.
    prevId.replace(0, 7, "getprev");
    for (const char* store : {"KEYBOX", kReference}) {
      const Rounds* next = find(store, w.id);
      const Rounds* prev = find(store, prevId);
      if (next == nullptr || prev == nullptr) continue;
      // These are medians of two separate workloads, divided afterwards. The runner finishes all
      // rounds of one workload before it starts the next, so round r of one was not timed beside
      // round r of the other and a per-round ratio would gain nothing.
      const Summary n = Times(*next);
      const Summary p = Times(*prev);
      std::string shape = w.title.substr(w.title.find(", ") + 2);
      out << "| " << store << " | " << shape << " | " << Nanos(n.median) << " | " << Nanos(p.median)
          << " | " << (n.median > 0 ? Fixed(p.median / n.median, 2) : "-") << " |\n";
    }
  }
  out << "\n### What a call's locks cost\n\n";
  out << "Every KEYBOX call takes the library's lock and the locks of both its files and gives "
         "them back (six atomic read-modify-writes when no other thread or process holds them), "
         "so that threads and processes can share the files (docs/journal-and-locks.md); an LMDB "
         "cursor inside one read transaction pays for its locking once per transaction. "
         "sorted array + locks is the sorted array with those six operations a call and nothing "
         "else of KEYBOX. Medians of the rounds.\n\n";
  out << "| operation | shape, keys | sorted array ns | sorted array + locks ns | KEYBOX ns | "
         "KEYBOX txn ns | "
      << kReference << " ns |\n";
  out << "|---|---|---:|---:|---:|---:|---:|\n";
  for (const Workload& w : AllWorkloads()) {
    if (!ReadsOnly(w)) continue;
    const Rounds* plain = find("sorted array", w.id);
    const Rounds* locked = find("sorted array + locks", w.id);
    const Rounds* k = find("KEYBOX", w.id);
    const Rounds* kt = find("KEYBOX txn", w.id);
    const Rounds* l = find(kReference, w.id);
    // `kt` is missing from this test on purpose of the row below: without timings for KEYBOX txn
    // its cell stays empty and the row is still printed.
    if (plain == nullptr || locked == nullptr || k == nullptr || l == nullptr) continue;
    const std::size_t comma = w.title.find(", ");
    out << "| " << w.title.substr(0, comma) << " | " << w.title.substr(comma + 2) << " | "
        << Nanos(Times(*plain).median) << " | " << Nanos(Times(*locked).median) << " | "
        << Nanos(Times(*k).median) << " | " << (kt != nullptr ? Nanos(Times(*kt).median) : "")
        << " | " << Nanos(Times(*l).median) << " |\n";
  }
  // The arithmetic in this paragraph is fixed text and is not derived from the workloads. Changing
  // key lengths or file sizes means working it out again.
  out << "\nThe 1,000,000-key file of 7-byte keys fits KEYBOX's key file: a node holds "
         "509 / (7 + 5) = 42 entries, so even half-full nodes need about 1,000,000 / 21 = "
         "47,620 leaf blocks and some 2,300 above them, under the limit of 65,535 blocks of "
         "512 bytes. (24-byte keys, 17 to a node, would not fit at that size.)\n\n";

  out << "## Transactions: KEYBOX against LMDB and SQLite\n\n";
  out << "KEYBOX txn runs a reading workload in one read transaction "
         "(BeginTransaction(kReadTransaction) before the first call, CommitTransaction(0) after "
         "the last) and a writing one in one write transaction committed with "
         "CommitTransaction(0); LMDB read txn reads in one read transaction, LMDB bulk and "
         "SQLite bulk write in one transaction, all of them unsynced. The durable rows time a "
         "one-call transaction (BeginTransaction(kWriteTransaction), AddRecord, "
         "CommitTransaction(1)) against LMDB's synced commit and SQLite's rollback journal "
         "(journal_mode=DELETE, synchronous=FULL), all on the same disk: "
      << machine.filesystem
      << ". Ratio: KEYBOX's time over the peer's in the same round, the median of the rounds "
         "and their spread; the target is the ratio aimed at. Syncs: fsync, fdatasync, msync "
         "and sync_file_range calls per commit; LMDB writes its meta page through a second "
         "descriptor opened with O_DSYNC, a further sync per commit that the count does not "
         "see.\n\n";
  out << "![Ratio KEYBOX / peer of every transaction row, with its spread and its target]"
         "(benchmarks-transactions.png)\n\n";
  out << "| operation | shape, keys | KEYBOX ns | spread | peer | peer ns | spread | ratio | "
         "spread | target | met | KEYBOX syncs/commit | peer syncs/commit |\n";
  out << "|---|---|---:|---:|---|---:|---:|---:|---:|---|---|---:|---:|\n";
  for (const Workload& w : AllWorkloads()) {
    for (const TransactionPair& pair : TransactionPairs(w)) {
      const Rounds* k = find(pair.keybox, w.id);
      const Rounds* p = find(pair.peer, w.id);
      if (k == nullptr || p == nullptr) continue;
      const auto ratio = Ratio(*k, *p);
      const std::size_t comma = w.title.find(", ");
      out << "| " << TransactionOperation(w) << " | " << w.title.substr(comma + 2) << " | "
          << TimeCell(Times(*k)) << " | " << pair.peer << " | " << TimeCell(Times(*p)) << " | "
          << RatioCell(ratio) << " | ";
      // The verdict uses the unrounded median, so 1.004 against a target of 1.0 is shown as 1.00
      // and still counts as not met. A missing ratio also counts as not met. Without a target both
      // cells get a dash.
      if (pair.target > 0) {
        out << pair.targetText << " | "
            << (ratio && ratio->median <= pair.target ? "yes" : "**no**");
      } else {
        out << "- | -";
      }
      out << " | ";
      // Syncs are shown for durable commits only. Other rows write just the separator between the
      // two empty cells, which keeps the column count equal to the header's.
      if (w.kind == WorkloadKind::kDurableAdd) {
        const auto ks = syncsPerOp.find({pair.keybox, w.id});
        const auto ps = syncsPerOp.find({pair.peer, w.id});
        if (ks != syncsPerOp.end()) out << Fixed(ks->second, 2);
        out << " | ";
        if (ps != syncsPerOp.end()) out << Fixed(ps->second, 2);
      } else {
        out << " | ";
      }
      out << " |\n";
    }
  }
  out << "\nCalls outside a transaction are the KEYBOX rows of the tables above, measured as "
         "before.\n\n";

  out << "## Every store, every workload\n\n";
  out << "Time per operation (median of " << rounds
      << " rounds, spread fastest–slowest round), ratio to " << kReference
      << " (per-round median and spread), system calls per operation.\n\n";
  out << "| workload | store | ns/op | spread | ratio | spread | syscalls/op |\n";
  out << "|---|---|---:|---:|---:|---:|---:|\n";
  for (const Workload& w : AllWorkloads()) {
    // Looked up once per workload, since every store's row is divided by the same reference. If it
    // is null, the ratio cells show dashes.
    const Rounds* base = find(kReference, w.id);
    for (const std::string& s : stores) {
      const Rounds* r = find(s, w.id);
      if (r == nullptr) continue;
      out << "| " << w.title << " | " << s << " | " << TimeCell(Times(*r)) << " | "
          << RatioCell(base != nullptr ? Ratio(*r, *base) : std::nullopt) << " | ";
      const auto calls = callsPerOp.find({s, w.id});
      if (calls != callsPerOp.end()) out << Fixed(calls->second, 2);
      out << " |\n";
    }
  }

  out << "\n## Instructions per call (callgrind, 10,000 keys)\n\n";
  // Tests the computed map, not the input list, so counts that all lack operations also lead to
  // this message instead of an empty table.
  if (instructionsPerOp.empty()) {
    out << "Not measured in this run (`BENCH_CALLGRIND=1 ./scripts/bench` measures them).\n";
  } else {
    out << "| workload | store | instructions/call |\n|---|---|---:|\n";
    for (const Workload& w : AllWorkloads()) {
      for (const std::string& s : stores) {
        const auto it = instructionsPerOp.find({s, w.id});
        if (it == instructionsPerOp.end()) continue;
        // rfind drops only the last ", " part of the title, whereas the sections above split at
        // the first one. Any middle part, which tells rows of one operation apart, stays.
        out << "| " << w.title.substr(0, w.title.rfind(", ")) << " | " << s << " | "
            << Grouped(it->second) << " |\n";
      }
    }
  }

  out << "\n## Where KEYBOX is behind a per-operation store\n\n";
  bool behind = false;
  for (const Workload& w : AllWorkloads()) {
    const Rounds* k = find("KEYBOX", w.id);
    if (k == nullptr) continue;
    std::string faster;
    for (const Store* store : AllStores()) {
      const std::string s = store->name;
      // Leaves out KEYBOX itself, the stores marked bulk, and the in-memory floors. The prefix
      // test covers both "sorted array" and "sorted array + locks".
      if (s == "KEYBOX" || store->bulk || s == "std::map" || s.starts_with("sorted array"))
        continue;
      const Rounds* r = find(s, w.id);
      if (r == nullptr) continue;
      const auto ratio = Ratio(*k, *r);
      // The ratio is KEYBOX's time over the other store's, so only a median above 1 means KEYBOX
      // is slower; 1.25 is listed as "1.25x" and an exact 1 is not listed.
      if (!ratio || ratio->median <= 1) continue;
      if (!faster.empty()) faster += ", ";
      faster += s + " " + Fixed(ratio->median, 2) + "x";
    }
    if (faster.empty()) continue;
    behind = true;
    out << "- " << w.title << ": " << faster << " (KEYBOX's time over theirs)\n";
  }
  if (!behind) out << "Nowhere in this run.\n";
}

// Writes one block per store: a line of quoted column names, then one line per file size with the
// PutKey and AddRecord medians. Stores without a single complete size get no block.
void WriteChartData(std::ostream& out, const std::vector<Timing>& timings) {
  const auto table = ByStoreAndWorkload(timings);
  // These sizes are pasted into the workload ids looked up below, so they must agree with the ids
  // the workloads use. A size that lacks either of its two timings is skipped.
  const std::int64_t sizes[] = {1000, 10000, 99999};
  bool first = true;
  for (const std::string& s : StoreNames()) {
    bool any = false;
    std::string block = "\"" + s + "\" \"PutKey\" \"AddRecord\"\n";
    for (std::int64_t n : sizes) {
      const auto put = table.find({s, "putkey-" + std::to_string(n)});
      const auto add = table.find({s, "addrecord-" + std::to_string(n)});
      if (put == table.end() || add == table.end()) continue;
      // Dividing by 1000 turns nanoseconds into microseconds: a median of 1234.5 ns is written as
      // 1.2345.
      block += std::to_string(n) + ' ' + Fixed(Times(put->second).median / 1000, 4) + ' ' +
               Fixed(Times(add->second).median / 1000, 4) + '\n';
      any = true;
    }
    if (!any) continue;
    // Blocks are separated by two empty lines, with none after the last.
    if (!first) out << "\n\n";
    out << block;
    first = false;
  }
}

// Writes six columns per row: position, quoted label, median ratio, lowest, highest and target.
// The label needs its quotes because it contains spaces.
void WriteTransactionChartData(std::ostream& out, const std::vector<Timing>& timings) {
  const auto table = ByStoreAndWorkload(timings);
  int position = 0;
  for (const Workload& w : AllWorkloads()) {
    for (const TransactionPair& pair : TransactionPairs(w)) {
      const auto k = table.find({pair.keybox, w.id});
      const auto p = table.find({pair.peer, w.id});
      if (k == table.end() || p == table.end()) continue;
      const auto ratio = Ratio(k->second, p->second);
      if (!ratio) continue;
      // The position advances only when a row is written, so skipped pairs leave no gaps in the
      // numbering. NaN stands in for an absent target and keeps the number of columns constant.
      out << position++ << " \"" << TransactionLabel(w) << " / " << pair.peer << "\" "
          << Fixed(ratio->median, 4) << ' ' << Fixed(ratio->low, 4) << ' ' << Fixed(ratio->high, 4)
          << ' ' << (pair.target > 0 ? Fixed(pair.target, 2) : "NaN") << '\n';
    }
  }
}

}  // namespace bench
