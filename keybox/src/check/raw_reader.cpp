// SPDX-License-Identifier: MIT
// Raw reading of key and data files for kbdump (see raw_reader.h).
#include "raw_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "format.h"
#include "host.h"
#include "journal_view.h"
#include "walk.h"

// The files here are opened for reading only (OpenForReading): a failed
// close loses nothing, so its status is not asked.
namespace keybox::tools {
namespace {

using internal::Get16;
using internal::kBlockSize;

// Opens the file of a library name for reading, with its length; false with
// a message when it cannot be opened.
bool OpenForReading(const std::string& name, internal::FileId& file, std::uint64_t& length,
                    std::string& error, internal::JournalView& view) {
  const internal::HostPath path = internal::ResolveName(name);
  if (!path.known) {
    error = name + ": unknown drive";
    return false;
  }
  int failure = internal::OpenForReading(path.path, file);
  if (failure == 0) {
    failure = internal::FileLength(file, length);
    // The caller gets false and no file to close, so it has to be closed here.
    if (failure != 0) static_cast<void>(internal::CloseFile(file));
  }
  if (failure != 0) error = name + ": " + std::strerror(failure);
  // Loaded with the length on disk, from which the view works out the rolled-back one. A journal
  // that cannot be read leaves its errno in view.error and the open still succeeds.
  if (failure == 0) view = internal::LoadJournalView(path.path, length);
  return failure == 0;
}

std::size_t ReadData(const DataFileReader& reader, std::uint64_t offset, std::uint8_t* out,
                     std::size_t size) {
  return reader.view->Read(reader.file, reader.diskBytes, offset, out, size);
}

std::string BlockName(std::uint32_t block) {
  return "block " + std::to_string(block);
}

// A reading of one block's bytes as a tree node. It points into bytes owned elsewhere and is valid
// as long as they are. `count` is taken from the block as it stands and the methods do not check
// `i`, so callers compare count with the node capacity before they read entries.
struct NodeView {
  const std::uint8_t* base = nullptr;
  int keyLength = 0;
  int count = 0;

  std::uint16_t Child(int i) const {
    return internal::ChildAt(base, keyLength + internal::kEntryOverhead, i);
  }
  const std::uint8_t* Key(int i) const { return internal::KeyAt(base, keyLength, i); }
  std::uint32_t Record(int i) const { return internal::RecordAt(base, keyLength, i); }
};

NodeView ViewBlock(const KeyFileImage& image, std::uint32_t block) {
  NodeView view;
  view.base = image.bytes.data() + block * kBlockSize;
  view.keyLength = image.keyLength;
  view.count = internal::NodeCount(view.base);
  return view;
}

// Wants both zeros throughout the key and record 0. A zero key with another record number is
// therefore neither a null key nor a user key, and the scans report or reject it.
bool IsNullKey(const NodeView& node, int i) {
  const std::uint8_t* key = node.Key(i);
  for (int k = 0; k < node.keyLength; ++k) {
    if (key[k] != 0) return false;
  }
  return node.Record(i) == 0;
}

// A user key never begins with byte 0 or 255.
bool IsUserKey(const std::uint8_t* key) {
  return !internal::IsReservedKeyByte(key[0]);
}

// Escapes the backslash as well as unprintable bytes, so that the text has one meaning: byte 0x5c
// becomes \x5c, from its high digit 5 and low digit 12, while 0x41 stays A.
std::string KeyText(const std::uint8_t* key, int length) {
  std::string out;
  for (int i = 0; i < length; ++i) {
    const auto c = key[i];
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

RawEntry MakeEntry(const NodeView& node, int i, std::uint32_t block) {
  RawEntry entry;
  // Takes the full key length by count, so zero bytes inside or at the end of the key are kept.
  entry.key.assign(reinterpret_cast<const char*>(node.Key(i)),
                   static_cast<std::size_t>(node.keyLength));
  entry.record = node.Record(i);
  entry.block = static_cast<std::uint16_t>(block);
  return entry;
}

// Collects the user keys that hang from the root. WalkTree asks the first function whether to
// enter a block and gets the block's bytes from it; the second receives the entries of accepted
// blocks. Refusing a block gives up its own entries and the way to the blocks below it.
void WalkReachable(const KeyFileImage& image, RawScan& scan) {
  if (image.rootBlock == 0) {
    scan.problems.push_back("the header names no root block");
    return;
  }
  internal::WalkTree(
      image.rootBlock, image.keyLength,
      [&](std::uint16_t block, std::uint16_t from, int index, int, internal::Block& bytes) {
        const std::string fromText = from == 0
                                         ? std::string("the header's root block")
                                         : BlockName(from) + " child " + std::to_string(index);
        // Comes first because scan.reached has image.blocks elements and is indexed with `block`
        // next.
        if (block >= image.blocks) {
          scan.problems.push_back(fromText + " points to block " + std::to_string(block) +
                                  ", past the end of the file (" + std::to_string(image.blocks) +
                                  " blocks)");
          return false;
        }
        // Keeps a pointer back to an ancestor from going round for ever, and a shared block from
        // giving its entries twice.
        if (scan.reached[block]) {
          scan.problems.push_back(fromText + " points to " + BlockName(block) +
                                  ", which is reached already; not followed again");
          return false;
        }
        // Set before the count is judged, so a block refused below still counts as reached and
        // CollectStranded leaves it alone.
        scan.reached[block] = true;
        const NodeView node = ViewBlock(image, block);
        if (node.count == 0) {
          scan.problems.push_back(BlockName(block) + " is reachable but holds no entries");
          return false;
        }
        // Blocks below this one stay unreached unless something else points to them, so a salvage
        // scan may still take them as stranded.
        if (node.count > image.nodeCapacity) {
          scan.problems.push_back(BlockName(block) + " holds " + std::to_string(node.count) +
                                  " entries, more than the node capacity " +
                                  std::to_string(image.nodeCapacity) + "; its entries are skipped");
          return false;
        }
        std::memcpy(bytes.data(), node.base, kBlockSize);
        return true;
      },
      [&](std::uint16_t block, const internal::Block& bytes, int index) {
        const NodeView node{bytes.data(), image.keyLength, internal::NodeCount(bytes.data())};
        // Has to come before the user key test, which would report the null key for beginning with
        // byte 0.
        if (IsNullKey(node, index)) return;
        if (!IsUserKey(node.Key(index))) {
          scan.problems.push_back(BlockName(block) + " entry " + std::to_string(index) +
                                  ": key \"" + KeyText(node.Key(index), node.keyLength) +
                                  "\" begins with byte 0 or 255; skipped");
          return;
        }
        scan.reachable.push_back(MakeEntry(node, index, block));
      });
}

// Marks the blocks on the free chain, which must happen before CollectStranded looks for blocks
// that are neither reached nor free. It needs WalkReachable's marks to notice a block that is in
// both.
void WalkFreeChain(const KeyFileImage& image, RawScan& scan) {
  auto fromText = [](std::uint32_t from) {
    return from == 0 ? std::string("the header's free block head") : "free " + BlockName(from);
  };
  internal::WalkChain(
      image.freeBlockHead, image.blocks,
      [&](std::uint32_t block, std::uint32_t) {
        scan.free[block] = true;
        if (scan.reached[block]) {
          scan.problems.push_back(BlockName(block) + " is on the free block chain and reachable");
        }
        return true;
      },
      [&](std::uint32_t block, std::uint32_t from) {
        scan.problems.push_back(fromText(from) + " names block " + std::to_string(block) +
                                ", past the end of the file");
      },
      [&](std::uint32_t block, std::uint32_t) {
        scan.problems.push_back("the free block chain loops back to " + BlockName(block));
      },
      [&](std::uint32_t block, std::uint32_t& link) {
        link = Get16(image.bytes.data() + block * kBlockSize);
        return true;
      });
}

// True when the block holds 1 to nodeCapacity entries in strictly increasing
// order, every one a user key or the null key.
bool LooksLikeNode(const KeyFileImage& image, std::uint32_t block) {
  const NodeView node = ViewBlock(image, block);
  if (node.count == 0 || node.count > image.nodeCapacity) return false;
  for (int i = 0; i < node.count; ++i) {
    if (!IsUserKey(node.Key(i)) && !IsNullKey(node, i)) return false;
    // An equal pair fails too, so the null key can pass only as entry 0.
    if (i > 0 &&
        std::memcmp(node.Key(i - 1), node.Key(i), static_cast<std::size_t>(node.keyLength)) >= 0) {
      return false;
    }
  }
  // There is one child more than entries. A child of 0 passes; a number past the end of the file
  // does not.
  for (int i = 0; i <= node.count; ++i) {
    if (node.Child(i) >= image.blocks) return false;
  }
  return true;
}

// A split writes the left half in place as the first 512 bytes of the
// overfull node, so right after its last entry the left block still holds
// the median, followed by the bytes of the right half from its P0 on. When
// the parent was never written, the right half is stranded and the median
// is nowhere else: find it by that signature.
void CollectMedians(const KeyFileImage& image, const std::vector<std::uint32_t>& strandedBlocks,
                    RawScan& scan) {
  const std::size_t entrySize =
      static_cast<std::size_t>(image.keyLength) + internal::kEntryOverhead;
  // What a right half's first P0 and entry would look like in each block's tail.
  const std::size_t signature = entrySize + 2;
  // Maps the bytes that follow a possible median to the block holding them. Reached blocks are
  // included, because the left half keeps its block number and may still hang from its parent.
  std::unordered_map<std::string, std::uint32_t> tails;
  for (std::uint32_t block = 1; block < image.blocks; ++block) {
    const NodeView node = ViewBlock(image, block);
    // A full node has no room after its last entry for a median.
    if (node.count == 0 || node.count >= image.nodeCapacity) continue;
    // The offset just behind the median's key and record, where the right half's bytes begin. For
    // key length 7 an entry takes 12 bytes, so with 21 entries this is 1 + 22 * 12 = 265, and the
    // median lies in bytes 255 to 264.
    const std::size_t tail = 1 + (static_cast<std::size_t>(node.count) + 1) * entrySize;
    // With 41 entries of 12 bytes the offset is 505, and the 14 signature bytes would run out of
    // the 512-byte block.
    if (tail + signature > kBlockSize) continue;
    // When two blocks have the same tail, emplace keeps the first, so the lowest block number
    // wins.
    tails.emplace(std::string(reinterpret_cast<const char*>(node.base + tail), signature), block);
  }
  for (std::uint32_t right : strandedBlocks) {
    const NodeView r = ViewBlock(image, right);
    // Starts at byte 1, past the count, because the bytes left behind in the left block begin with
    // the child number.
    const auto found =
        tails.find(std::string(reinterpret_cast<const char*>(r.base + 1), signature));
    if (found == tails.end() || found->second == right) continue;
    const NodeView left = ViewBlock(image, found->second);
    const int m = left.count;
    const std::size_t kl = static_cast<std::size_t>(image.keyLength);
    // Matching bytes could be chance, so the entry just past the left block's count must be a user
    // key strictly between that block's last key and the right block's first. Key(m - 1) exists
    // because blocks with count 0 were left out of the map.
    if (!IsUserKey(left.Key(m)) || std::memcmp(left.Key(m - 1), left.Key(m), kl) >= 0 ||
        std::memcmp(left.Key(m), r.Key(0), kl) >= 0) {
      continue;
    }
    RawEntry entry = MakeEntry(left, m, found->second);
    scan.problems.push_back(BlockName(found->second) + " still holds the median \"" +
                            KeyText(left.Key(m), left.keyLength) + "\" of its split into " +
                            BlockName(right) + ", whose parent was never written; taken");
    scan.stranded.push_back(std::move(entry));
  }
}

// The library never writes a block of zeros (a node holds at least one
// entry, a free block its old contents): such a block was reserved for
// growth or skipped over, and never used.
bool NeverWritten(const KeyFileImage& image, std::uint32_t block) {
  const std::uint8_t* base = image.bytes.data() + block * kBlockSize;
  return std::all_of(base, base + kBlockSize, [](std::uint8_t b) { return b == 0; });
}

// Picks up entries of blocks that neither walk accounted for, so both must have run. LooksLikeNode
// decides whether such a block is used or skipped as a whole; the medians come last, as they need
// the list of blocks used.
void CollectStranded(const KeyFileImage& image, RawScan& scan) {
  std::vector<std::uint32_t> strandedBlocks;
  for (std::uint32_t block = 1; block < image.blocks; ++block) {
    if (scan.reached[block] || scan.free[block] || NeverWritten(image, block)) continue;
    if (!LooksLikeNode(image, block)) {
      scan.problems.push_back(BlockName(block) +
                              " is neither reachable nor free and does not look like a node; "
                              "skipped");
      continue;
    }
    const NodeView node = ViewBlock(image, block);
    int taken = 0;
    for (int i = 0; i < node.count; ++i) {
      if (IsNullKey(node, i)) continue;
      scan.stranded.push_back(MakeEntry(node, i, block));
      ++taken;
    }
    scan.problems.push_back(BlockName(block) + " is neither reachable nor free: " +
                            std::to_string(taken) + " stranded entries taken");
    strandedBlocks.push_back(block);
  }
  CollectMedians(image, strandedBlocks, scan);
}

}  // namespace

// Reads the file into memory up to the block limit, closes it, and then judges the header from
// that copy. On false `error` says why, and the image may be partly filled and must not be
// scanned.
bool LoadKeyFile(const std::string& name, KeyFileImage& image, std::string& error) {
  image = KeyFileImage();
  internal::FileId file = 0;
  internal::JournalView view;
  std::uint64_t diskBytes = 0;
  if (!OpenForReading(name, file, diskBytes, error, view)) return false;
  image.fileBytes = view.Length(diskBytes);
  const std::uint64_t limit = static_cast<std::uint64_t>(internal::kBlockNumberLimit) * kBlockSize;
  const std::uint64_t wanted = std::min(image.fileBytes, limit);
  // Rounds up, so a block cut short still counts: 1300 bytes give (1300 + 511) / 512 = 3 blocks,
  // the last with 276 bytes.
  image.blocks = static_cast<std::uint32_t>((wanted + kBlockSize - 1) / kBlockSize);
  image.cutOffTail = wanted % kBlockSize != 0;
  image.bytes.assign(static_cast<std::size_t>(image.blocks) * kBlockSize, 0);
  const std::size_t got =
      view.Read(file, diskBytes, 0, image.bytes.data(), static_cast<std::size_t>(wanted));
  static_cast<void>(internal::CloseFile(file));
  if (got < internal::kKeyHeaderSize) {
    error = name + ": too short for a key file header";
    return false;
  }
  // Worked out again from the bytes read, which may be fewer than wanted; otherwise blocks that
  // were never read would be scanned as zeros.
  image.blocks = static_cast<std::uint32_t>((got + kBlockSize - 1) / kBlockSize);
  image.cutOffTail = got % kBlockSize != 0;
  const std::uint8_t* h = image.bytes.data();
  const internal::KeyHeaderFields fields = internal::ReadKeyHeader(h);
  if (fields.signature != internal::kKeySignature) {
    error =
        name + ": not a KEYBOX key file (signature byte " + std::to_string(fields.signature) + ")";
    return false;
  }
  image.rootBlock = fields.rootBlock;
  image.keyCount = fields.keyCount;
  image.freeBlockHead = fields.freeBlockHead;
  image.nextBlock = fields.nextBlock;
  image.keyLength = fields.keyLength;
  image.nodeCapacity = fields.nodeCapacity;
  if (image.keyLength < internal::kMinKeyLength || image.keyLength > internal::kMaxKeyLength) {
    error = name + ": key length " + std::to_string(image.keyLength) + " is outside 1 to 64";
    return false;
  }
  // The scans use nodeCapacity as the bound that keeps entries inside a block, so a value that
  // does not belong to the key length is refused here.
  if (image.nodeCapacity != internal::NodeCapacity(image.keyLength)) {
    error = name + ": node capacity " + std::to_string(image.nodeCapacity) +
            " does not match key length " + std::to_string(image.keyLength);
    return false;
  }
  return true;
}

// Opens a data file by its header or, with a record length given, without reading the header. On
// true the reader holds the open file until CloseDataFileReader; on false no file is left open and
// `error` says why.
bool OpenDataFileReader(const std::string& name, DataFileReader& reader, std::string& error,
                        int recordLength) {
  reader = DataFileReader();
  internal::FileId file = 0;
  auto view = std::make_shared<internal::JournalView>();
  if (!OpenForReading(name, file, reader.diskBytes, error, *view)) return false;
  reader.view = view;
  const std::uint64_t fileBytes = view->Length(reader.diskBytes);
  std::uint8_t h[internal::kDataHeaderSize];
  if (recordLength != 0) {
    // The caller knows better than a damaged header: trust the length alone.
    reader.file = file;
    reader.fileBytes = fileBytes;
    reader.recordLength = recordLength;
    const std::uint64_t body = reader.fileBytes > internal::kDataHeaderSize
                                   ? reader.fileBytes - internal::kDataHeaderSize
                                   : 0;
    // One past the last whole record: a body of 95 bytes with length 10 gives 95 / 10 + 1 = 10, so
    // records 1 to 9; the five bytes left over do not count.
    reader.nextRecord = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        body / static_cast<std::uint64_t>(recordLength) + 1, internal::kRecordNumberLimit));
    return true;
  }
  if (view->Read(file, reader.diskBytes, 0, h, sizeof h) != sizeof h) {
    error = name + ": too short for a data file header";
    // The handle is not in the reader yet, so the failing paths from here on close it themselves.
    static_cast<void>(internal::CloseFile(file));
    return false;
  }
  const internal::DataHeaderFields fields = internal::ReadDataHeader(h);
  if (fields.signature != internal::kDataSignature) {
    error =
        name + ": not a KEYBOX data file (signature byte " + std::to_string(fields.signature) + ")";
    static_cast<void>(internal::CloseFile(file));
    return false;
  }
  reader.recordLength = fields.recordLength;
  if (!internal::RecordLengthSound(reader.recordLength)) {
    error =
        name + ": record length " + std::to_string(reader.recordLength) + " is outside 3 to 32767";
    static_cast<void>(internal::CloseFile(file));
    return false;
  }
  reader.file = file;
  reader.fileBytes = fileBytes;
  reader.recordCount = fields.recordCount;
  reader.freeRecordHead = fields.freeRecordHead;
  reader.nextRecord = fields.nextRecord;
  return true;
}

void CloseDataFileReader(DataFileReader& reader) {
  // 0 stands for no open file, so a second call does nothing.
  if (reader.file != 0) static_cast<void>(internal::CloseFile(reader.file));
  reader.file = 0;
}

// Gives the raw bytes of a record whether it is live or free, and even past nextRecord as long as
// it lies whole within the file. `bytes` is left alone when the first checks fail, but is already
// resized when the read itself falls short.
bool ReadRecord(const DataFileReader& reader, std::uint32_t record, std::string& bytes) {
  if (record == 0 || reader.file == 0) return false;
  const auto length = static_cast<std::size_t>(reader.recordLength);
  const std::uint64_t offset = internal::RecordOffset(record, static_cast<std::uint32_t>(length));
  if (offset + length > reader.fileBytes) return false;
  bytes.assign(length, '\0');
  return ReadData(reader, offset, reinterpret_cast<std::uint8_t*>(bytes.data()), length) == length;
}

// Answers a flag for each record number below nextRecord; element 0 stands for no record. A reader
// without a file gives an empty vector, so callers must mind its size before indexing.
std::vector<bool> FreeRecords(const DataFileReader& reader, std::vector<std::string>& problems) {
  std::vector<bool> free;
  if (reader.file == 0) return free;
  free.assign(reader.nextRecord, false);
  auto fromText = [](std::uint32_t from) {
    return from == 0 ? std::string("the data header's free record head")
                     : "free record " + std::to_string(from);
  };
  internal::WalkChain(
      reader.freeRecordHead, reader.nextRecord,
      [&](std::uint32_t record, std::uint32_t) {
        free[record] = true;
        return true;
      },
      [&](std::uint32_t record, std::uint32_t from) {
        problems.push_back(fromText(from) + " names record " + std::to_string(record) +
                           ", at or past the next record");
      },
      [&](std::uint32_t record, std::uint32_t) {
        problems.push_back("the free record chain loops back to record " + std::to_string(record));
      },
      [&](std::uint32_t record, std::uint32_t& link) {
        std::uint8_t bytes[internal::kRecordLinkSize];
        const std::uint64_t offset =
            internal::RecordOffset(record, static_cast<std::uint32_t>(reader.recordLength));
        // The link alone has to lie inside the file, not the whole record.
        if (offset + sizeof bytes > reader.fileBytes ||
            ReadData(reader, offset, bytes, sizeof bytes) != sizeof bytes) {
          problems.push_back("free record " + std::to_string(record) +
                             " lies past the end of the data file");
          return false;
        }
        link = internal::Get24(bytes);
        return true;
      });
  return free;
}

// Order matters: the walks index `reached` and `free` by block number, so both are sized first;
// the tree walk precedes the free chain walk, which tests its marks, and the salvage step needs
// the marks of both.
void ScanKeyFile(const KeyFileImage& image, bool salvage, RawScan& scan) {
  scan = RawScan();
  scan.reached.assign(image.blocks, false);
  scan.free.assign(image.blocks, false);
  if (image.blocks > 0) scan.reached[0] = true;  // the header block is never a node
  if (image.cutOffTail) {
    scan.problems.push_back("the file ends inside block " + std::to_string(image.blocks - 1) +
                            "; its missing bytes read as zeros");
  }
  WalkReachable(image, scan);
  WalkFreeChain(image, scan);
  if (salvage) CollectStranded(image, scan);
}

}  // namespace keybox::tools
