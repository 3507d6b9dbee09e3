// Handle tables, current handles and key and record normalisation.
#include "handles.h"

namespace keybox::internal {
namespace {

// Keys and records are padded with blanks.
constexpr char kPad = ' ';

std::string& PadTo(std::string& s, std::size_t length) {
  // Resizing cuts as well as pads: at length 4, "AB" gains two blanks and "ABCDEF" becomes "ABCD".
  s.resize(length, kPad);
  return s;
}

}  // namespace

KeyHandle* OpenKey(std::int16_t handle) {
  // Checked before the cast, which would turn a negative handle into a huge index.
  if (!ValidHandle(handle)) return nullptr;
  KeyHandle& key = State().keys[static_cast<std::size_t>(handle)];
  // File ids start at 1, so 0 marks a slot without an open file.
  return key.file != 0 ? &key : nullptr;
}

DataHandle* OpenData(std::int16_t handle) {
  if (!ValidHandle(handle)) return nullptr;
  DataHandle& data = State().data[static_cast<std::size_t>(handle)];
  return data.file != 0 ? &data : nullptr;
}

bool SelectHandles(std::int16_t keyHandle, std::int16_t dataHandle) {
  // Both are checked before either is stored, so a refused pair leaves the current selection
  // unchanged.
  if (OpenKey(keyHandle) == nullptr || OpenData(dataHandle) == nullptr) return false;
  State().currentKey = keyHandle;
  State().currentData = dataHandle;
  return true;
}

std::string& PadKey(std::string& key) {
  return PadTo(key, KeyLengthOf(CurrentKey()));
}

// Changes the caller's string in place, to the length the current data handle gives.
std::string& PadRecord(std::string& record) {
  return PadTo(record, RecordLengthOf(CurrentData()));
}

}  // namespace keybox::internal
