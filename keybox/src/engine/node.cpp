// In-node search.
#include "node.h"

#include <bit>
#include <cstring>

namespace keybox::internal {
namespace {

// Keys shorter than this are compared through a 4-byte word, longer ones
// through 8-byte words: a word loaded at the start of an entry's key must
// stay inside the key, its record number and its right child (keyLength + 5
// bytes), so inside the block.
constexpr int kMinLoad64KeyLength = 3;

// sizeof(Word) bytes as a number whose order is theirs as unsigned bytes.
template <typename Word>
inline Word LoadOrdered(const std::uint8_t* p) {
  Word v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof(Word) == 8) {
      v = __builtin_bswap64(v);
    } else {
      v = __builtin_bswap32(v);
    }
  }
  return v;
}

// Compares the bytes of two keys of keyLength > 8 bytes past their first 8,
// which are equal: below, equal or above zero as a is below, equal to or
// above b. The last word is loaded at keyLength - 8; its bytes before the
// ones not yet compared are equal, so it orders the rest alone.
inline int CompareTail(const std::uint8_t* a, const std::uint8_t* b, int keyLength) {
  int at = 8;
  for (; at + 8 < keyLength; at += 8) {
    const std::uint64_t x = LoadOrdered<std::uint64_t>(a + at);
    const std::uint64_t y = LoadOrdered<std::uint64_t>(b + at);
    if (x != y) return x < y ? -1 : 1;
  }
  const std::uint64_t x = LoadOrdered<std::uint64_t>(a + keyLength - 8);
  const std::uint64_t y = LoadOrdered<std::uint64_t>(b + keyLength - 8);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The scan of FindInNode, entry by entry from the first. The probe's first
// `head` bytes, zero below them, make `want`. An entry whose word (its
// first bytes and whatever follows them in the entry) is below `want` has
// its first `head` bytes below the probe's, so it is below the probe; at
// the first word not below, the entry's first bytes are equal to the
// probe's or above them, and the rest of the key decides. Tail: keys longer
// than the word.
template <typename Word, bool kTail>
bool Scan(const std::uint8_t* node, const std::uint8_t* key, int keyLength, std::uint8_t& index) {
  constexpr int kWord = sizeof(Word);
  const std::size_t step = static_cast<std::size_t>(keyLength) + kEntryOverhead;
  const int n = NodeCount(node);
  const int head = keyLength < kWord ? keyLength : kWord;
  std::uint8_t first[kWord] = {};
  std::memcpy(first, key, static_cast<std::size_t>(head));
  const Word want = LoadOrdered<Word>(first);
  // The word's bits that are key bytes.
  const Word mask = head == kWord ? ~Word{0} : static_cast<Word>(~(~Word{0} >> (8 * head)));
  const std::uint8_t* entry = node + KeyOffset(static_cast<int>(step), 0);
  int i = 0;
  for (;;) {
    // Entries below the probe by their first bytes, four at a time.
    while (n - i >= 4 && LoadOrdered<Word>(entry) < want &&
           LoadOrdered<Word>(entry + step) < want && LoadOrdered<Word>(entry + 2 * step) < want &&
           LoadOrdered<Word>(entry + 3 * step) < want) {
      i += 4;
      entry += 4 * step;
    }
    while (i < n && LoadOrdered<Word>(entry) < want) {
      ++i;
      entry += step;
    }
    if (i == n) break;
    if ((LoadOrdered<Word>(entry) & mask) != want) {
      index = static_cast<std::uint8_t>(i);
      return false;
    }
    if constexpr (!kTail) {
      index = static_cast<std::uint8_t>(i);
      return true;
    } else {
      const int c = CompareTail(entry, key, keyLength);
      if (c >= 0) {
        index = static_cast<std::uint8_t>(i);
        return c == 0;
      }
      ++i;
      entry += step;
    }
  }
  index = static_cast<std::uint8_t>(n);
  return false;
}

}  // namespace

bool FindInNode(const std::uint8_t* node, const std::uint8_t* key, int keyLength,
                std::uint8_t& index) {
  if (keyLength < kMinLoad64KeyLength)
    return Scan<std::uint32_t, false>(node, key, keyLength, index);
  if (keyLength <= 8) return Scan<std::uint64_t, false>(node, key, keyLength, index);
  return Scan<std::uint64_t, true>(node, key, keyLength, index);
}

}  // namespace keybox::internal
