// SPDX-License-Identifier: MIT
// Writes the seed corpus of the fuzz targets: kbfuzz_seeds DIR makes
// DIR/files/* (key and data file pairs made by the library, from an empty
// pair to trees of several levels with free blocks and free records, and a
// few damaged ones) and DIR/ops/* (operation sequences). The corpus in the
// repository was made this way.
#include <keybox/keybox.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include "fuzz_targets.h"
#include "toolkit.h"

namespace {

using keybox::fuzz::PackFiles;
using keybox::fuzz::ScratchDir;

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  // A seed cut short would test nothing: the pair was just written here.
  if (!keybox::toolkit::ReadWholeFile(path, bytes)) {
    std::cerr << "kbfuzz_seeds: cannot read " << path << "\n";
    std::exit(1);
  }
  return bytes;
}

void WriteAll(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A pair with `keys` keys of that length; every third one deleted again
// when `deletions`, a few keys without a record.
bool MakePair(int keyLength, int keys, bool deletions, std::vector<std::uint8_t>& keyBytes,
              std::vector<std::uint8_t>& dataBytes) {
  const std::string k = ScratchDir() + "/seed.ind";
  const std::string d = ScratchDir() + "/seed.dat";
  std::remove(k.c_str());
  std::remove(d.c_str());
  if (keybox::CreateKeyFile(k, static_cast<std::int16_t>(keyLength)) != 0 ||
      keybox::CreateDataFile(d, 6) != 0 || keybox::OpenKeyFile(k, 0) != 0 ||
      keybox::OpenDataFile(d, 0) != 0) {
    return false;
  }
  std::mt19937 random(static_cast<unsigned>(keyLength * 1000 + keys));
  std::vector<std::string> added;
  for (int i = 0; i < keys; ++i) {
    std::string key =
        std::string(1, static_cast<char>('A' + random() % 60)) + std::to_string(random() % 100000);
    std::string record = "R" + std::to_string(i);
    if (keybox::AddRecord(0, 0, key, record) == 0) added.push_back(key);
    if (i % 17 == 5) {
      std::string scratch, extra = key + "p";
      keybox::GetEqual(0, 0, scratch = "\x01", scratch);  // no current record
      keybox::PutKey(0, 0, extra);
    }
  }
  if (deletions) {
    for (std::size_t i = 0; i < added.size(); i += 3) {
      if (i % 2 == 0) {
        keybox::DeleteRecord(0, 0, added[i]);
      } else {
        keybox::DeleteKey(0, added[i]);
      }
    }
  }
  keybox::CloseKeyFile(0);
  keybox::CloseDataFile(0);
  keyBytes = ReadAll(k);
  dataBytes = ReadAll(d);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kbfuzz_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir / "files");
  std::filesystem::create_directories(dir / "ops");

  struct Pair {
    int keyLength, keys;
    bool deletions;
  };
  const Pair pairs[] = {{24, 0, false},  {1, 3, false},   {7, 50, false}, {7, 120, true},
                        {24, 18, false}, {24, 160, true}, {64, 40, true}, {64, 8, false},
                        {1, 200, true},  {24, 400, false}};
  int made = 0;
  for (const Pair& p : pairs) {
    std::vector<std::uint8_t> keyBytes, dataBytes;
    if (!MakePair(p.keyLength, p.keys, p.deletions, keyBytes, dataBytes)) {
      std::fprintf(stderr, "kbfuzz_seeds: the library could not make a seed pair\n");
      return 1;
    }
    const std::string name = "kl" + std::to_string(p.keyLength) + "-" + std::to_string(p.keys) +
                             (p.deletions ? "-del" : "");
    WriteAll(dir / "files" / name, PackFiles(keyBytes, dataBytes));
    ++made;
    // Damaged variants of the larger trees: a count byte, a child pointer,
    // the root and the free chain head changed.
    if (keyBytes.size() >= 4 * 512 && made % 2 == 0) {
      std::vector<std::uint8_t> bad = keyBytes;
      bad[512] = 0xFF;
      WriteAll(dir / "files" / (name + "-count"), PackFiles(bad, dataBytes));
      bad = keyBytes;
      bad[2 * 512 + 1] = 0x03;
      bad[2 * 512 + 2] = 0x00;
      WriteAll(dir / "files" / (name + "-child"), PackFiles(bad, dataBytes));
      bad = keyBytes;
      bad[1] = 2;
      bad[6] = 1;
      WriteAll(dir / "files" / (name + "-root"), PackFiles(bad, dataBytes));
    }
  }

  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> ops = {static_cast<std::uint8_t>(seed),
                                     static_cast<std::uint8_t>(seed * 5)};
    const std::size_t length = 100 + 300 * seed;
    for (std::size_t i = 0; i < length; ++i) ops.push_back(static_cast<std::uint8_t>(random()));
    // More insertions than deletions early on, so trees grow several levels.
    for (std::size_t i = 2; i < ops.size() / 2; i += 2) {
      if (random() % 2) ops[i] = static_cast<std::uint8_t>(random() % 2);
    }
    WriteAll(dir / "ops" / ("seq" + std::to_string(seed)), ops);
  }
  return 0;
}
