// SPDX-License-Identifier: MIT
// libFuzzer entry; FUZZ_TARGET names the target function (FuzzFiles, FuzzOps).
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return keybox::fuzz::FUZZ_TARGET(data, size);
}
