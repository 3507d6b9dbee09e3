// SPDX-License-Identifier: MIT
// Scratch directory and input packing shared by the fuzz targets.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "fuzz_targets.h"

namespace keybox::fuzz {

// Gives the process one private directory, created on the first call and reused afterwards, and
// packs file pairs into the layout FuzzFiles reads.
const std::string& ScratchDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/keybox-fuzz-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) std::abort();
    std::string made = buffer.data();
    // Removed at exit; a crash leaves it behind for inspection.
    static const struct Cleanup {
      // An own copy, because dir finishes construction after cleanup and is therefore destroyed
      // before it.
      std::string path;
      ~Cleanup() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    } cleanup{made};
    return made;
  }();
  return dir;
}

std::vector<std::uint8_t> PackFiles(const std::vector<std::uint8_t>& keyFile,
                                    const std::vector<std::uint8_t>& dataFile) {
  const std::size_t n = keyFile.size() > 0xFFFF ? 0xFFFF : keyFile.size();
  // Sized once and filled in place: a two-byte length, the key file, the data file.
  std::vector<std::uint8_t> out(2 + n + dataFile.size());
  out[0] = static_cast<std::uint8_t>(n);
  out[1] = static_cast<std::uint8_t>(n >> 8);
  std::copy_n(keyFile.begin(), n, out.begin() + 2);
  std::copy(dataFile.begin(), dataFile.end(), out.begin() + 2 + static_cast<std::ptrdiff_t>(n));
  return out;
}

}  // namespace keybox::fuzz
