// SPDX-License-Identifier: MIT
#include "results.h"

#include <istream>
#include <ostream>
#include <sstream>

namespace bench {

namespace {

// A tab in the middle keeps its empty field, but one at the end adds none: "a\t\tb" gives three
// fields, "a\t" one, an empty line none. The readers' size checks rest on this.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

// Stops at the first character that is not a digit, so "12x" gives 12; text without a leading
// number, or out of range, gives 0.
std::int64_t Integer(const std::string& text) {
  try {
    return std::stoll(text);
  } catch (...) {
    return 0;
  }
}

double Real(const std::string& text) {
  try {
    return std::stod(text);
  } catch (...) {
    return 0;
  }
}

}  // namespace

// Column order is the contract with ReadTimings, and names must hold no tab or newline.
void WriteTimings(std::ostream& out, const std::vector<Timing>& timings) {
  for (const Timing& t : timings) {
    out << t.store << '\t' << t.workload << '\t' << t.round << '\t' << t.operations << '\t'
        << t.nanosPerOperation << '\n';
  }
}

std::vector<Timing> ReadTimings(std::istream& in) {
  std::vector<Timing> timings;
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = Fields(line);
    // Shorter lines are skipped, further fields ignored.
    if (f.size() < 5) continue;
    timings.push_back(
        Timing{f[0], f[1], static_cast<int>(Integer(f[2])), Integer(f[3]), Real(f[4])});
  }
  return timings;
}

std::vector<CallCount> ReadCallCounts(std::istream& in) {
  std::vector<CallCount> counts;
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() < 4) continue;
    counts.push_back(CallCount{f[0], f[1], Integer(f[2]), Integer(f[3])});
  }
  return counts;
}

}  // namespace bench
