// The system-call floor of a design that writes through with system calls:
// per insertion one 512-byte block pwrite to a key file and one pwrite of
// the record to a data file (PutKey writes the block only); per deletion
// the block and the 3-byte free-chain link. Nothing is kept or read.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "store.h"

namespace bench {

namespace {

constexpr const char* kName = "pwrite floor";
constexpr int kBlocks = 64;

struct Floor {
  int keyFile = -1;
  int dataFile = -1;
  int valueLength = 0;
  std::int64_t records = 0;
  std::int64_t writes = 0;
  char block[512] = {};
};

int OpenFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Fail(kName, "open " + path);
  return fd;
}

void* Open(const std::string& dir, int, int valueLength) {
  auto* f = new Floor;
  f->keyFile = OpenFile(dir + "/floor.ind");
  f->dataFile = OpenFile(dir + "/floor.dat");
  f->valueLength = valueLength;
  return f;
}

void Close(void* store) {
  auto* f = static_cast<Floor*>(store);
  ::close(f->keyFile);
  ::close(f->dataFile);
  delete f;
}

bool WriteBlock(Floor& f) {
  const off_t offset = static_cast<off_t>(1 + f.writes++ % kBlocks) * 512;
  return ::pwrite(f.keyFile, f.block, sizeof f.block, offset) ==
         static_cast<ssize_t>(sizeof f.block);
}

bool Add(void* store, const std::string&, const std::string& value) {
  auto& f = *static_cast<Floor*>(store);
  const off_t offset = 32 + static_cast<off_t>(f.records++) * f.valueLength;
  return WriteBlock(f) && ::pwrite(f.dataFile, value.data(), value.size(), offset) ==
                              static_cast<ssize_t>(value.size());
}

bool AddKey(void* store, const std::string&) {
  return WriteBlock(*static_cast<Floor*>(store));
}

bool Get(void*, const std::string&, std::string&) {
  return false;
}
std::int64_t Scan(void*) {
  return -1;
}

bool Remove(void* store, const std::string&) {
  auto& f = *static_cast<Floor*>(store);
  const char link[3] = {0, 0, 0};
  const off_t offset = 32 + static_cast<off_t>(f.writes % (f.records + 1)) * f.valueLength;
  return WriteBlock(f) && ::pwrite(f.dataFile, link, sizeof link, offset) == 3;
}

}  // namespace

const Store& PwriteFloorStore() {
  static const Store store = {
      kName,  "one 512-byte pwrite and one record pwrite per insertion, nothing else",
      false,  false,
      Open,   Close,
      Add,    AddKey,
      Get,    Scan,
      Remove, nullptr,
      nullptr};
  return store;
}

}  // namespace bench
