// SPDX-License-Identifier: MIT
#include "commit_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "side_path.h"

namespace keybox::internal {

namespace {

// Layout (docs/journal-and-locks.md has the table).
constexpr std::uint64_t kRecordMagic = 0x31524e585458424bULL;  // "KBXTXNR1"
// ReadCommitRecord compares this for equality, so a record with another version number is refused
// with EPROTO, not read in part.
constexpr std::uint32_t kRecordVersion = 1;
constexpr std::size_t kHeaderBytes = 32;
constexpr std::size_t kMemberFixedBytes = 32;  // device, inode, birth, path length, zero
constexpr std::size_t kChecksumBytes = 8;
// No member path is longer than the system's own limit.
constexpr std::size_t kMemberPathLimit = 4096;

// Rounds up to the next multiple of 8: 13 gives 20 / 8 * 8 = 16, while 16 and 0 stay as they are.
// Padded paths keep the whole record a multiple of 8 long, which RecordChecksum relies on.
std::uint64_t Pad8(std::uint64_t n) {
  return (n + 7) / 8 * 8;
}

// Each step can be undone for a given `h` (xor, multiplication by an odd number, xor with the own
// high half), so two records of one length that differ in a single word never get the same
// checksum.
std::uint64_t Mix(std::uint64_t h, std::uint64_t word) {
  h ^= word;
  h *= 0x9E3779B97F4A7C15ULL;
  return h ^ (h >> 32);
}

// Of the record's bytes before its checksum, a multiple of 8 long.
std::uint64_t RecordChecksum(const std::uint8_t* bytes, std::size_t length) {
  // The length goes in first, so records of different lengths start from different states.
  std::uint64_t h = Mix(0x7478726563ULL, length);
  for (std::size_t i = 0; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    h = Mix(h, word);
  }
  return h;
}

// Writes the value in the host's byte order at any alignment. The type of `value` sets how many
// bytes are written, hence the casts to 32 bits at the callers. Nothing checks `at`: the caller
// must have sized `out` for it.
template <typename T>
void Put(std::vector<std::uint8_t>& out, std::size_t at, T value) {
  std::memcpy(out.data() + at, &value, sizeof value);
}

template <typename T>
T Get(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// "SHOP" gives ".", "/SHOP" gives "/", "/data/SHOP" gives "/data".
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int IdentifyPath(const std::string& path, FileIdentity& identity) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the S_ISREG
  // test then refuses.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  std::uint64_t length = 0;
  int error = fstat(fd, &st) == 0 ? 0 : errno;
  if (error == 0 && !S_ISREG(st.st_mode)) error = EINVAL;
  if (error == 0) error = IdentifyFile(fd, identity, length);
  close(fd);
  return error;
}

int WriteWhole(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes makes no progress and sets no errno, so it becomes EIO instead of an
    // endless loop.
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

bool CommitRecordContent::Lists(const FileIdentity& identity) const {
  for (const CommitMember& member : members) {
    // With a birth time, inode and birth decide alone and a changed device number does not matter.
    // With birth 0 an inode number could belong to another filesystem's file, so the device must
    // match too.
    if (member.identity.inode == identity.inode && member.identity.birth == identity.birth &&
        (identity.birth != 0 || member.identity.device == identity.device)) {
      return true;
    }
  }
  return false;
}

std::size_t SweepCommitRecords(const std::string& mainPath) {
  const std::string base = SidePath(mainPath, kCommitRecordInfix);
  const std::size_t slash = base.find_last_of('/');
  const std::string dir = DirectoryOf(base);
  const std::string prefix = slash == std::string::npos ? base : base.substr(slash + 1);
  std::vector<std::string> names;
  if (DIR* listing = opendir(dir.c_str())) {
    while (const dirent* item = readdir(listing)) {
      const std::string name = item->d_name;
      // Accepts just what "%016llx" prints: exactly 16 characters after the prefix, in lower case.
      if (name.size() == prefix.size() + 16 && name.compare(0, prefix.size(), prefix) == 0 &&
          std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                      [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        // Names are gathered first and unlinked after closedir, so the directory does not change
        // under readdir.
        names.push_back(name);
      }
    }
    closedir(listing);
  }
  std::size_t removed = 0;
  for (const std::string& name : names) {
    const std::string path = (slash == std::string::npos ? "" : dir + "/") + name;
    CommitRecordContent content;
    if (ReadCommitRecord(path, content) != 0) continue;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(content.id));
    if (name.compare(prefix.size(), 16, hex) != 0) continue;  // not the record its name says
    if (!CommitRecordRetired(content, FileIdentity{})) continue;
    if (unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

// The directory's fsync is what makes a name's creation or removal last through a crash. The sync
// hook runs only after it succeeded.
int SyncDirectoryOf(const std::string& path) {
  const std::string dir = DirectoryOf(path);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  if (error == 0) SyncStep(dir);
  return error;
}

int CreateCommitRecord(const std::string& firstMainPath,
                       const std::vector<std::string>& memberMainPaths, bool durable,
                       CommitRecord& out) {
  out = CommitRecord{};
  struct stat mainStat;
  if (stat(firstMainPath.c_str(), &mainStat) != 0) return errno;
  if (!S_ISREG(mainStat.st_mode)) return EINVAL;

  // The content, less the id (set per try).
  std::vector<CommitMember> members;
  // For two paths of 13 and 16 bytes the size is 32 + 8 + (32 + 16) + (32 + 16) = 136: members at
  // 32 and 80, checksum at 128.
  std::size_t size = kHeaderBytes + kChecksumBytes;
  for (const std::string& path : memberMainPaths) {
    CommitMember member;
    if (const int error = IdentifyPath(path, member.identity); error != 0) return error;
    member.path = SidePath(path, "");
    if (member.path.size() > kMemberPathLimit) return ENAMETOOLONG;
    size += kMemberFixedBytes + Pad8(member.path.size());
    // Tested for each member, so an overlong list stops early and the size always fits its 32-bit
    // field.
    if (size > kCommitRecordLimit) return E2BIG;
    members.push_back(std::move(member));
  }
  // Zero filling also sets the path padding and the unused header and member bytes, which the
  // checksum covers.
  std::vector<std::uint8_t> bytes(size, 0);
  Put(bytes, 0, kRecordMagic);
  Put(bytes, 8, kRecordVersion);
  Put(bytes, 12, static_cast<std::uint32_t>(members.size()));
  Put(bytes, 24, static_cast<std::uint32_t>(size));
  std::size_t at = kHeaderBytes;
  for (const CommitMember& member : members) {
    Put(bytes, at, member.identity.device);
    Put(bytes, at + 8, member.identity.inode);
    Put(bytes, at + 16, member.identity.birth);
    Put(bytes, at + 24, static_cast<std::uint32_t>(member.path.size()));
    std::memcpy(bytes.data() + at + kMemberFixedBytes, member.path.data(), member.path.size());
    at += kMemberFixedBytes + Pad8(member.path.size());
  }

  const std::string base = SidePath(firstMainPath, kCommitRecordInfix);
  // A name taken by chance (or planted) is never opened: another id is
  // drawn.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::uint64_t id = 0;
    // Zero is drawn again, as a record's id is never zero. An interrupted call leaves `id` at zero
    // and so repeats as well.
    while (id == 0) {
      const ssize_t got = getrandom(&id, sizeof id, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got != static_cast<ssize_t>(sizeof id)) return got < 0 ? errno : EIO;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(id));
    const std::string path = base + hex;
    SideFile side;
    int error = CreateSideFile(path, mainStat, side);
    if (error == EEXIST) continue;
    if (error != 0) return error;
    Put(bytes, 16, id);
    // Must follow the id, which lies in the checksummed bytes and changes with each try.
    Put(bytes, size - kChecksumBytes, RecordChecksum(bytes.data(), size - kChecksumBytes));
    error = WriteWhole(side.fd, bytes);
    if (error == 0 && durable) {
      error = fsync(side.fd) == 0 ? 0 : errno;
      if (error == 0) SyncStep(path);
    }
    close(side.fd);
    // Comes after the record's own fsync, so the name is made durable only once the content is.
    if (error == 0 && durable) error = SyncDirectoryOf(path);
    if (error != 0) {
      unlink(path.c_str());
      return error;
    }
    out.path = path;
    out.id = id;
    return 0;
  }
  return EEXIST;
}

int RemoveCommitRecord(const CommitRecord& record, bool durable) {
  if (record.path.empty()) return EINVAL;
  // The step hook runs on either side of the unlink, so a test can stop the process just before
  // and just after the commit point.
  JournalStep();
  if (unlink(record.path.c_str()) != 0) return errno;
  JournalStep();
  return durable ? SyncDirectoryOf(record.path) : 0;
}

bool RecordExists(const CommitRecord& record) {
  struct stat st;
  // lstat does not follow links, so a dangling symlink under the name counts as existing.
  return !record.path.empty() && lstat(record.path.c_str(), &st) == 0;
}

int ReadCommitRecord(const std::string& path, CommitRecordContent& out) {
  out = CommitRecordContent{};
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int error = fstat(fd, &st) == 0 ? 0 : errno;
  if (error == 0 && S_ISDIR(st.st_mode)) error = EISDIR;
  if (error == 0 && !S_ISREG(st.st_mode)) error = EINVAL;
  if (error == 0 && st.st_nlink != 1) error = EMLINK;
  // Checked before the buffer is sized from st_size, which bounds the allocation.
  if (error == 0 && static_cast<std::uint64_t>(st.st_size) > kCommitRecordLimit) error = EFBIG;
  std::vector<std::uint8_t> bytes;
  if (error == 0) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      // A file that shrank since fstat ends the loop without an error; the shorter size then fails
      // the checks below.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
  }
  close(fd);
  if (error != 0) return error;
  const std::size_t size = bytes.size();
  // The minimum of 40 bytes keeps `size - kChecksumBytes` from wrapping and the header reads
  // inside the buffer.
  if (size < kHeaderBytes + kChecksumBytes || size % 8 != 0) return EPROTO;
  const std::uint8_t* b = bytes.data();
  if (Get<std::uint64_t>(b) != kRecordMagic || Get<std::uint32_t>(b + 8) != kRecordVersion ||
      Get<std::uint32_t>(b + 24) != size ||
      Get<std::uint64_t>(b + size - kChecksumBytes) != RecordChecksum(b, size - kChecksumBytes)) {
    return EPROTO;
  }
  const std::uint32_t count = Get<std::uint32_t>(b + 12);
  const std::size_t end = size - kChecksumBytes;
  std::size_t at = kHeaderBytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    // `at` never passes `end`, so the subtraction cannot wrap. A huge `count` ends here as soon as
    // the bytes run out.
    if (end - at < kMemberFixedBytes) return EPROTO;
    CommitMember member;
    member.identity.device = Get<std::uint64_t>(b + at);
    member.identity.inode = Get<std::uint64_t>(b + at + 8);
    member.identity.birth = Get<std::uint64_t>(b + at + 16);
    const std::uint32_t length = Get<std::uint32_t>(b + at + 24);
    at += kMemberFixedBytes;
    // The padded length is compared with what is left before the path is copied, so it stays clear
    // of the checksum.
    if (length > kMemberPathLimit || Pad8(length) > end - at) return EPROTO;
    member.path.assign(reinterpret_cast<const char*>(b + at), length);
    at += Pad8(length);
    out.members.push_back(std::move(member));
  }
  // Bytes left over after the last member make the record unsound too.
  if (at != end) return EPROTO;
  // Set last: after a refusal `out` may hold some members but its id is still 0, so use it only
  // when the answer is 0.
  out.id = Get<std::uint64_t>(b + 16);
  return 0;
}

// Stops at the first member that still needs the record. A record without members counts as
// retired.
bool CommitRecordRetired(const CommitRecordContent& content, const FileIdentity& self) {
  for (const CommitMember& member : content.members) {
    if (member.identity.inode == self.inode && member.identity.birth == self.birth &&
        (self.birth != 0 || member.identity.device == self.device)) {
      continue;
    }
    PendingRollback other;
    if (InspectJournal(member.path, other) != 0) return false;
    // A journal that is pending on its own, or linked to another id, does not hold this record.
    if (other.pending && other.linked && other.linkId == content.id) return false;
  }
  return true;
}

}  // namespace keybox::internal
