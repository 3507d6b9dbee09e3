// SPDX-License-Identifier: MIT
// A C++17 program on the library, the same for every way of consuming it:
// creates a pair of files in the current directory, adds a key and finds it,
// then walks them through <keybox/pair.hpp>.
#include <keybox/keybox.h>

#include <cstdio>
#include <keybox/pair.hpp>
#include <string>

int main() {
  static_assert(KEYBOX_VERSION_MAJOR == 4, "release 4");
  std::remove("consumer.dat");
  std::remove("consumer.ind");
  std::string key = "SMITH", record = "John Smith";
  std::int16_t status = keybox::CreateDataFile("consumer.dat", 20);
  if (status == keybox::kOk) status = keybox::CreateKeyFile("consumer.ind", 8);
  if (status == keybox::kOk) status = keybox::OpenDataFile("consumer.dat", 0);
  if (status == keybox::kOk) status = keybox::OpenKeyFile("consumer.ind", 0);
  if (status == keybox::kOk) status = keybox::AddRecord(0, 0, key, record);
  std::string found = "SMITH", got;
  if (status == keybox::kOk) status = keybox::GetEqual(0, 0, found, got);
  keybox::CloseKeyFile(0);
  keybox::CloseDataFile(0);
  keybox::Pair pair;
  if (status == keybox::kOk) status = pair.Open("consumer.ind", "consumer.dat");
  int walked = 0;
  for (const keybox::Pair::Entry& entry : pair) walked += entry.key == "SMITH   " ? 1 : 2;
  if (status == keybox::kOk && walked != 1) status = pair.IterationStatus();
  if (status != keybox::kOk) {
    std::printf("failed: %d %s\n", status, keybox::StatusText(status));
    return 1;
  }
  std::printf("found %s\n", got.c_str());
  return 0;
}
