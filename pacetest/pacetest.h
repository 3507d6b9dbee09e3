// SPDX-License-Identifier: MIT
// PACETEST: times a number of PutKey or AddRecord calls of the KEYBOX
// library on a scratch key file and data file of a chosen drive.
//
// The whole dialogue runs on a pair of streams so that it can be driven
// through a pipe; the library calls go through a table so that a test can
// stand in for the library and make any call fail.
#ifndef PACETEST_PACETEST_H_
#define PACETEST_PACETEST_H_

#include <cstdint>
#include <iosfwd>
#include <string>

namespace pacetest {

// The library operations PACETEST calls.
struct PaceLibrary {
  std::int16_t (*createKeyFile)(const std::string& name, std::int16_t keyLength);
  std::int16_t (*createDataFile)(const std::string& name, std::int16_t recordLength);
  std::int16_t (*openKeyFile)(const std::string& name, std::int16_t keyHandle);
  std::int16_t (*openDataFile)(const std::string& name, std::int16_t dataHandle);
  std::int16_t (*addRecord)(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key,
                            std::string& record);
  std::int16_t (*putKey)(std::int16_t keyHandle, std::int16_t dataHandle, std::string& key);
  std::int16_t (*closeKeyFile)(std::int16_t keyHandle);
  std::int16_t (*closeDataFile)(std::int16_t dataHandle);
};

// The KEYBOX library itself.
PaceLibrary KeyboxLibrary();

struct PaceConsole {
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  // Standard output is a terminal: clear the screen at the start and put
  // the cursor on row 24, column 1 when the user quits.
  bool screenIsTerminal = false;
  // Write each line read back to `out`, as a terminal echoes what is typed,
  // so that a piped run prints the same lines as an interactive one.
  bool echoInput = false;
};

// Seconds on a clock that never goes backwards.
using PaceClock = double (*)();
double SteadySeconds();

// The largest count whose keys stay unique in 7 bytes ("K 99999").
inline constexpr std::int32_t kMaxCount = 99999;

// Exit codes of RunPacetest.
inline constexpr int kPaceDone = 0;    // finished, quit, or input ended
inline constexpr int kPaceHalted = 1;  // a library call failed; scratch files left

// The program: dialogue, creation, the timed loop, report, cleanup.
int RunPacetest(const PaceConsole& console, const PaceLibrary& library, PaceClock clock);

}  // namespace pacetest

#endif  // PACETEST_PACETEST_H_
