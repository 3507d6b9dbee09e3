// SPDX-License-Identifier: MIT
#include <keybox/keybox.h>

namespace keybox {

// Release 4.20.
std::int16_t GetVersion(std::int16_t& version) {
  version = 420;
  return kOk;
}

}  // namespace keybox
