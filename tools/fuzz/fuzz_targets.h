// SPDX-License-Identifier: MIT
// The fuzz targets' bodies. Each takes one input and must never crash, leak
// memory out of bounds, hang or disagree with its model (a disagreement
// aborts). They are linked into libFuzzer programs (fuzz_main.cpp) and into
// the replay test, which runs them over the seed corpus and every input that
// once found a fault.
#ifndef KEYBOX_TOOLS_FUZZ_FUZZ_TARGETS_H_
#define KEYBOX_TOOLS_FUZZ_FUZZ_TARGETS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace keybox::fuzz {

// Input: a 16-bit little-endian length N, then N bytes of key file, then the
// rest as the data file. The files are opened and worked on with a fixed mix
// of operations (walks both ways, lookups, insertions, deletions), then
// checked, dumped and salvaged.
int FuzzFiles(const std::uint8_t* data, std::size_t size);

// Input: a sequence of operations (see fuzz_ops.cpp) run on valid files and
// compared with a std::map after every call.
int FuzzOps(const std::uint8_t* data, std::size_t size);

// Packs a key file and a data file into one FuzzFiles input.
std::vector<std::uint8_t> PackFiles(const std::vector<std::uint8_t>& keyFile,
                                    const std::vector<std::uint8_t>& dataFile);

// A scratch directory for this process's fuzz files, made on first use.
const std::string& ScratchDir();

}  // namespace keybox::fuzz

#endif  // KEYBOX_TOOLS_FUZZ_FUZZ_TARGETS_H_
