// Handle tables and current handles.
#include "handles.h"

namespace keybox::internal {

constinit Library gLibrary{};

KeyHandle* OpenKey(std::int16_t handle) {
  if (!ValidHandle(handle)) return nullptr;
  KeyHandle& key = State().keys[static_cast<std::size_t>(handle)];
  return key.file != 0 ? &key : nullptr;
}

DataHandle* OpenData(std::int16_t handle) {
  if (!ValidHandle(handle)) return nullptr;
  DataHandle& data = State().data[static_cast<std::size_t>(handle)];
  return data.file != 0 ? &data : nullptr;
}

bool SelectHandles(std::int16_t keyHandle, std::int16_t dataHandle) {
  if (OpenKey(keyHandle) == nullptr || OpenData(dataHandle) == nullptr) return false;
  State().currentKey = keyHandle;
  State().currentData = dataHandle;
  return true;
}

}  // namespace keybox::internal
