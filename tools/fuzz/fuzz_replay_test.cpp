// SPDX-License-Identifier: MIT
// Runs both fuzz targets over the seed corpus and over every input that once
// found a fault (fuzz/regressions), so those stay fixed in every test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz_targets.h"

namespace keybox::fuzz {
namespace {

namespace fs = std::filesystem;

// Replays stored inputs through the fuzz targets as ordinary tests. Inputs gathers a target's file
// paths, Read loads each one whole, and the bytes go to FuzzFiles or FuzzOps. The targets' return
// values are ignored: a fault shows as a crash or an abort, and SCOPED_TRACE names the input when
// an assertion fails.
std::vector<fs::path> Inputs(const std::string& target) {
  std::vector<fs::path> files;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(KEYBOX_FUZZ_DIR) / kind / target;
    std::error_code error;
    // A target without one of the two directories still replays the other.
    if (!fs::is_directory(dir, error)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  // Directory order is unspecified; sorting makes every run replay in the same order.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

TEST(FuzzReplay, FilesTargetOverCorpusAndRegressions) {
  const auto inputs = Inputs("files");
  // Without this, a wrong KEYBOX_FUZZ_DIR would pass with nothing replayed.
  EXPECT_FALSE(inputs.empty());
  for (const fs::path& path : inputs) {
    SCOPED_TRACE(path.string());
    const auto bytes = Read(path);
    FuzzFiles(bytes.data(), bytes.size());
  }
}

TEST(FuzzReplay, OpsTargetOverCorpusAndRegressions) {
  const auto inputs = Inputs("ops");
  EXPECT_FALSE(inputs.empty());
  for (const fs::path& path : inputs) {
    SCOPED_TRACE(path.string());
    const auto bytes = Read(path);
    FuzzOps(bytes.data(), bytes.size());
  }
}

TEST(FuzzReplay, TargetsTakeEmptyAndTinyInputs) {
  const std::uint8_t bytes[] = {0xFF, 0xFF, 0x2A};
  // At n = 3 the length prefix claims 65535 key file bytes while one follows.
  for (std::size_t n = 0; n <= sizeof bytes; ++n) {
    FuzzFiles(bytes, n);
    FuzzOps(bytes, n);
  }
}

}  // namespace
}  // namespace keybox::fuzz
