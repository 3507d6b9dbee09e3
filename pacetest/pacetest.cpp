// SPDX-License-Identifier: MIT
#include "pacetest.h"

#include <keybox/keybox.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <istream>
#include <ostream>

#include "console_number.h"
#include "scratch_files.h"

namespace pacetest {

namespace {

constexpr std::int16_t kKeyLength = 7;
constexpr std::int16_t kRecordLength = 9;
constexpr std::int16_t kKeyHandle = 0;
constexpr std::int16_t kDataHandle = 0;

constexpr const char* kClearScreen = "\x1b[2J\x1b[H";
constexpr const char* kCursorToRow24 = "\x1b[24;1H";

// The count is a single-precision value, as typed.
float ToSingle(double value) {
  if (value > FLT_MAX) return HUGE_VALF;
  if (value < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(value);
}

// Prints the question mark and blank of a prompt and reads one line. False
// at the end of the input.
bool Prompt(const PaceConsole& console, std::string& line) {
  std::ostream& out = *console.out;
  out << "? " << std::flush;
  if (!std::getline(*console.in, line)) {
    out << '\n' << std::flush;
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (console.echoInput) out << line << '\n';
  return true;
}

// "K" and the counter with the blank of a non-negative number: "K 1".
std::string MakeKey(std::int32_t counter) {
  return "K " + std::to_string(counter);
}

// Prints the status after `label` and ends the line: the run stops here,
// leaving the scratch files as they are.
int Halt(std::ostream& out, const char* label, std::int16_t status) {
  out << label << FormatConsoleNumber(status) << '\n' << std::flush;
  return kPaceHalted;
}

// Closing and removal, the end of every run that got its files open.
int CloseAndDelete(std::ostream& out, const PaceLibrary& library, const std::string& keyName,
                   const std::string& dataName) {
  out << "CLOSING " << keyName << std::flush;
  std::int16_t status = library.closeKeyFile(kKeyHandle);
  if (status != keybox::kOk) return Halt(out, "  stat", status);
  out << "\nCLOSING " << dataName << std::flush;
  status = library.closeDataFile(kDataHandle);
  if (status != keybox::kOk) return Halt(out, "  stat:", status);
  out << "\nDELETING " << keyName << " and " << dataName << '\n';
  DeleteFile(keyName);
  DeleteFile(dataName);
  out << "\ndone.\n" << std::flush;
  return kPaceDone;
}

}  // namespace

PaceLibrary KeyboxLibrary() {
  return PaceLibrary{keybox::CreateKeyFile, keybox::CreateDataFile, keybox::OpenKeyFile,
                     keybox::OpenDataFile,  keybox::AddRecord,      keybox::PutKey,
                     keybox::CloseKeyFile,  keybox::CloseDataFile};
}

double SteadySeconds() {
  using Seconds = std::chrono::duration<double>;
  return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int RunPacetest(const PaceConsole& console, const PaceLibrary& library, PaceClock clock) {
  std::ostream& out = *console.out;
  if (console.screenIsTerminal) out << kClearScreen;

  // The dialogue, until the choice is 1, 2 or 3.
  std::string drive;
  double choice = 0;
  for (;;) {
    out << "\nPACETEST for KEYBOX\n\n";
    out << "Enter your test drive (A,B...):";
    if (!Prompt(console, drive)) return kPaceDone;
    out << "\n  1 = test PutKey()\n  2 = test AddRecord()\n  3 = quit the test    >";
    std::string line;
    if (!Prompt(console, line)) return kPaceDone;
    choice = RoundHalfEven(ToSingle(ParseConsoleNumber(line)));
    if (choice == 1 || choice == 2 || choice == 3) break;
  }
  out << '\n';
  if (choice == 3) {
    if (console.screenIsTerminal) out << kCursorToRow24;
    out << std::flush;
    return kPaceDone;
  }
  const bool putKeyTest = choice == 1;

  const std::string keyName = ScratchKeyFileName(drive);
  const std::string dataName = ScratchDataFileName(drive);

  out << "CREATING " << keyName << std::flush;
  std::int16_t status = library.createKeyFile(keyName, kKeyLength);
  if (status != keybox::kOk) return Halt(out, "  stat:", status);
  out << "\nCREATING " << dataName << std::flush;
  status = library.createDataFile(dataName, kRecordLength);
  if (status != keybox::kOk) return Halt(out, "  stat:", status);
  out << "\n OPENING " << keyName << std::flush;
  status = library.openKeyFile(keyName, kKeyHandle);
  if (status != keybox::kOk) return Halt(out, "  stat", status);
  out << "\n OPENING " << dataName << std::flush;
  status = library.openDataFile(dataName, kDataHandle);
  if (status != keybox::kOk) return Halt(out, "  stat:", status);
  out << '\n';

  // The count. Beyond kMaxCount the keys would no longer be unique in 7
  // bytes and the run would stop with 201 midway, so such a count is
  // refused and asked for again.
  out << '\n';
  float count = 0;
  std::int32_t limit = 0;
  for (;;) {
    out << (putKeyTest ? "How many keys to make" : "How many keys+records to make");
    std::string line;
    if (!Prompt(console, line)) return CloseAndDelete(out, library, keyName, dataName);
    count = ToSingle(ParseConsoleNumber(line));
    const double rounded = RoundHalfEven(count);
    if (rounded <= kMaxCount) {
      limit = rounded < 0 ? 0 : static_cast<std::int32_t>(rounded);
      break;
    }
    out << "  too many keys: at most" << FormatConsoleNumber(kMaxCount)
        << "stay unique in 7 bytes\n";
  }

  // Priming call: gives data handle 0 a current record for PutKey.
  std::string key = MakeKey(0);
  std::string record = key + "/d";
  status = library.addRecord(kKeyHandle, kDataHandle, key, record);
  if (status != keybox::kOk) return Halt(out, "", status);

  out << (putKeyTest ? "\nPutKey() working" : "\nAddRecord() working") << std::flush;
  const double start = clock();
  for (std::int32_t counter = 1; counter <= limit; ++counter) {
    key = MakeKey(counter);
    if (putKeyTest) {
      status = library.putKey(kKeyHandle, kDataHandle, key);
    } else {
      record = key + "/d";
      status = library.addRecord(kKeyHandle, kDataHandle, key, record);
    }
    if (status != keybox::kOk) return Halt(out, "", status);
  }
  const double stop = clock();
  const double elapsed = stop - start;

  out << FormatConsoleNumber(count) << "times took" << FormatConsoleNumber(elapsed) << "secs\n\n";
  return CloseAndDelete(out, library, keyName, dataName);
}

}  // namespace pacetest
