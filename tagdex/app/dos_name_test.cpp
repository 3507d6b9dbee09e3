// SPDX-License-Identifier: MIT
#include "dos_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "session_testing.h"

namespace tagdex {
namespace {

namespace fs = std::filesystem;

// Which entry a typed name opens when several spellings of it exist (a
// case-sensitive file system holds them side by side): the upper-case one,
// as on DOS; else the one exactly as typed, even when another sorts first;
// else the first in byte order. What names nothing is upper-cased.
TEST(ResolveDosName, PrefersUpperCaseThenTheNameAsTyped) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    std::string typed;
    std::string opened;
  };
  const Case cases[] = {
      {"upper case over the name as typed",
       {"LABELS.DAT", "labels.dat"},
       "labels.dat",
       "LABELS.DAT"},
      {"as typed over a spelling that sorts first",
       {"Labels.dat", "labels.dat"},
       "labels.dat",
       "labels.dat"},
      {"as typed, the other sorting after it",
       {"Labels.dat", "labels.dat"},
       "Labels.dat",
       "Labels.dat"},
      {"none typed: the first in byte order",
       {"labels.Dat", "Labels.dat"},
       "LABELS.dat",
       "Labels.dat"},
      {"one entry in another case", {"labels.dat"}, "LABELS.DAT", "labels.dat"},
      {"nothing there: upper-cased", {"other.dat"}, "labels.dat", "LABELS.DAT"},
      {"directories too", {"sub/", "sub/Old.dat", "sub/old.dat"}, "SUB/old.dat", "sub/old.dat"},
      {"a new file in an existing directory", {"sub/"}, "Sub/new.dat", "sub/NEW.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    for (const std::string& e : c.entries) {
      if (e.back() == '/') {
        fs::create_directory(e);
      } else {
        std::ofstream(e) << e;
      }
    }
    EXPECT_EQ(ResolveDosName(c.typed), c.opened);
  }
}

}  // namespace
}  // namespace tagdex
