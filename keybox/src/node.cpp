// In-node search.
#include "node.h"

#include <cstring>

namespace keybox::internal {

bool FindInNode(const std::uint8_t* node, const std::uint8_t* key, int keyLength,
                std::uint8_t& index) {
  const int entrySize = keyLength + kEntryOverhead;
  const int n = NodeCount(node);
  for (int i = 0; i < n; ++i) {
    // memcmp compares as unsigned bytes, which is the key order.
    const int c = std::memcmp(node + KeyOffset(entrySize, i), key, keyLength);
    if (c >= 0) {
      index = static_cast<std::uint8_t>(i);
      return c == 0;
    }
  }
  index = static_cast<std::uint8_t>(n);
  return false;
}

}  // namespace keybox::internal
