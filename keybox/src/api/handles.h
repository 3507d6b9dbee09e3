// SPDX-License-Identifier: MIT
// The library-wide state of the API layer: the ten key handles and ten data
// handles with their header images and buffers, the current handles, and the
// parameter block handed to the engine.
#ifndef KEYBOX_SRC_API_HANDLES_H_
#define KEYBOX_SRC_API_HANDLES_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "dcheck.h"
#include "engine.h"
#include "format.h"
#include "host.h"
#include "host_call.h"

namespace keybox::internal {

// Handles are 0 to 9, ten of each kind.
inline constexpr int kHandleCount = 10;

struct KeyHandle {
  FileId file = 0;  // the file number; 0 = no file open
  std::array<std::uint8_t, kKeyHeaderSize> header{};
  std::array<std::uint8_t, kBlockSize> node{};  // holds block `cachedBlock`
  std::int16_t drive = 0;
  std::int32_t lastRecord = 0;
  bool headerStale = false;  // a header write-through failed; retried after the next call
  bool readOnly = false;     // changing calls answer kReadOnly; the close writes nothing
  // The calls that found the file changed by another handle or process
  // since this handle's previous call (the header was read again and the
  // position found again), modulo 256: a position kept across the parts of
  // one public call, which take the locks at most three times, is stale once
  // it moves. One byte keeps the handle's layout, and its cost, as before.
  std::uint8_t changes = 0;
  // The key a search that found nothing sought, or a removal removed, while
  // the position that call left between two keys stands (`anchorAt`: the
  // position's bytes of the header then). When another handle or process
  // changes the file, the position is found again from this key, not from
  // the key after the gap, which a key added in the gap would leave behind.
  bool anchored = false;
  std::array<std::uint8_t, kMaxKeyLength> anchor{};
  std::array<std::uint8_t, kKhStackDepth - kKhPosBlock> anchorAt{};
};

// Notes `key` as the handle's anchor when the position the call left is
// between two keys, else forgets the anchor.
void NoteAnchor(KeyHandle& handle, const std::string& key);

struct DataHandle {
  FileId file = 0;
  std::array<std::uint8_t, kDataHeaderSize> header{};
  std::vector<std::uint8_t> transfer;  // recordLength bytes while open
  std::int16_t drive = 0;
  bool headerStale = false;
  bool readOnly = false;
};

struct Library {
  std::array<KeyHandle, kHandleCount> keys{};
  std::array<DataHandle, kHandleCount> data{};
  std::int16_t currentKey = 0;
  std::int16_t currentData = 0;
  ParameterBlock block{};
  // What the current call's lock found of its files (LockCurrent,
  // DispatchToEngine): the key file as kLockedKey, the data file as
  // kLockedData.
  LockedFiles locked{};
};
inline constexpr int kLockedKey = 0;
inline constexpr int kLockedData = 1;

// The thread model: every public call holds the library's lock for its
// duration, so calls from several threads run one at a time, except while
// a call waits for a file's lock another holds: it gives the library's lock
// back for the wait (the lock-wait hooks of handles.cpp), so other threads'
// calls go on. Recursive,
// since some calls are made of others (GetFirst is ResetKeyFile and
// GetNext): a thread that holds it takes it again with no atomic operation.
class LibraryLock {
 public:
  void lock() {
    if (owner_.load(std::memory_order_relaxed) == Self()) {
      ++depth_;
      return;
    }
    // 0 free, 1 held, 2 held with waiters: one exchange when uncontended.
    if (state_.exchange(1, std::memory_order_acquire) != 0) {
      while (state_.exchange(2, std::memory_order_acquire) != 0) Wait();
    }
    owner_.store(Self(), std::memory_order_relaxed);
    depth_ = 1;
    // A call begins: LastOsError speaks of this call only.
    gLastOsError = 0;
  }
  void unlock() {
    if (--depth_ != 0) return;
    owner_.store(nullptr, std::memory_order_relaxed);
    if (state_.exchange(0, std::memory_order_release) == 2) WakeOne();
  }
  // For a call that waits for a file's lock: gives the lock back whatever
  // its depth and answers the depth, which Reacquire takes as it again; 0,
  // and nothing done, when this thread does not hold it.
  bool HeldHere() const { return owner_.load(std::memory_order_relaxed) == Self(); }
  int ReleaseAll() {
    if (!HeldHere()) return 0;
    const int depth = depth_;
    depth_ = 1;
    unlock();
    return depth;
  }
  void Reacquire(int depth) {
    lock();
    depth_ = depth;
  }

 private:
  // Sleeps while the state is 2 (held with waiters). A futex of its own
  // rather than std::atomic::wait, whose libstdc++ helpers the shared
  // library would otherwise export.
  void Wait();
  // Wakes one thread sleeping in Wait.
  void WakeOne();

  // A per-thread address names the thread.
  static const void* Self() {
    static thread_local const char self = 0;
    return &self;
  }
  std::atomic<int> state_{0};
  std::atomic<const void*> owner_{nullptr};
  int depth_ = 0;  // the holder's
};

inline LibraryLock& LibraryMutex() {
  static LibraryLock lock;
  return lock;
}
using ApiLock = std::lock_guard<LibraryLock>;

// The one library state: constant-initialised, so reaching it costs neither
// a call nor an initialisation guard on every transfer.
extern constinit Library gLibrary;
inline Library& State() {
  return gLibrary;
}

inline bool ValidHandle(std::int16_t handle) {
  return handle >= 0 && handle < kHandleCount;
}

// The handle's state when the handle is within range and has a file open.
inline KeyHandle* OpenKey(std::int16_t handle) {
  if (!ValidHandle(handle)) return nullptr;
  KeyHandle& key = State().keys[static_cast<std::size_t>(handle)];
  return key.file != 0 ? &key : nullptr;
}
inline DataHandle* OpenData(std::int16_t handle) {
  if (!ValidHandle(handle)) return nullptr;
  DataHandle& data = State().data[static_cast<std::size_t>(handle)];
  return data.file != 0 ? &data : nullptr;
}

// The current handles are only ever set to handles within range.
inline KeyHandle& CurrentKey() {
  KEYBOX_DCHECK(ValidHandle(State().currentKey));
  return State().keys[static_cast<std::size_t>(State().currentKey)];
}
inline DataHandle& CurrentData() {
  KEYBOX_DCHECK(ValidHandle(State().currentData));
  return State().data[static_cast<std::size_t>(State().currentData)];
}

inline std::uint16_t KeyLengthOf(const KeyHandle& handle) {
  return handle.header[kKhKeyLength];
}
inline std::uint16_t RecordLengthOf(const DataHandle& handle) {
  return Get16(&handle.header[kDhRecordLength]);
}

// Makes both handles current when both have a file open; false (and
// nothing changed) otherwise.
inline bool SelectHandles(std::int16_t keyHandle, std::int16_t dataHandle) {
  if (OpenKey(keyHandle) == nullptr || OpenData(dataHandle) == nullptr) return false;
  State().currentKey = keyHandle;
  State().currentData = dataHandle;
  return true;
}

inline bool StartsWith(const std::string& key, unsigned char byte) {
  return !key.empty() && static_cast<unsigned char>(key[0]) == byte;
}

// Cuts `s` to `length` or pads it with blanks; a string of that length is
// left as it is.
inline std::string& PadTo(std::string& s, std::size_t length) {
  constexpr char kPad = ' ';
  if (s.size() != length) s.resize(length, kPad);
  return s;
}
// Cut `key` to the current key handle's key length or pad it with blanks;
// returns the normalised key, which has also replaced the argument.
inline std::string& PadKey(std::string& key) {
  return PadTo(key, KeyLengthOf(CurrentKey()));
}
// The same for a record and the current data handle's record length.
inline std::string& PadRecord(std::string& record) {
  return PadTo(record, RecordLengthOf(CurrentData()));
}

// The byte strings as the engine sees them.
inline std::uint8_t* Bytes(std::string& s) {
  return reinterpret_cast<std::uint8_t*>(s.data());
}

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_API_HANDLES_H_
