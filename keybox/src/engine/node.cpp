// SPDX-License-Identifier: MIT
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

// The probe's first min(keyLength, sizeof(Word)) bytes as a Word, zero
// below them, from loads that stay inside the probe's keyLength bytes: a
// short key from two loads that overlap (their common bytes are the same).
template <typename Word>
inline Word ProbeWord(const std::uint8_t* key, int keyLength) {
  constexpr int kWord = sizeof(Word);
  if (keyLength >= kWord) return LoadOrdered<Word>(key);
  if constexpr (kWord == 8) {
    if (keyLength >= 4) {
      const std::uint64_t high = LoadOrdered<std::uint32_t>(key);
      const std::uint64_t low = LoadOrdered<std::uint32_t>(key + keyLength - 4);
      return high << 32 | low << (8 * (8 - keyLength));
    }
    // keyLength 3 (a shorter key takes the 4-byte word).
    return static_cast<std::uint64_t>(key[0]) << 56 | static_cast<std::uint64_t>(key[1]) << 48 |
           static_cast<std::uint64_t>(key[2]) << 40;
  } else {
    Word v = static_cast<Word>(key[0]) << (8 * (kWord - 1));
    if (keyLength >= 2) v |= static_cast<Word>(key[1]) << (8 * (kWord - 2));
    if (keyLength >= 3) v |= static_cast<Word>(key[2]) << (8 * (kWord - 3));
    return v;
  }
}

// The scan of FindInNode, entry by entry from the first. An entry whose
// word (its first bytes and whatever follows them in the entry) is below
// the probe's word (the probe's first bytes, zero below them) has its first
// bytes below the probe's, so it is below the probe. At the first word not
// below, the entry's first bytes equal the probe's or are above them, and
// the rest of the key decides. kTail: keys longer than the word.
template <typename Word, bool kTail>
bool Scan(const std::uint8_t* node, const std::uint8_t* key, int keyLength, int below,
          std::uint8_t& index) {
  constexpr int kWord = sizeof(Word);
  const std::size_t step = static_cast<std::size_t>(keyLength) + kEntryOverhead;
  const int n = NodeCount(node);
  const Word want = ProbeWord<Word>(key, keyLength);
  const std::uint8_t* first = node + KeyOffset(static_cast<int>(step), 0);
  int i = below < n ? below : n;
  for (;;) {
    // Four entries a pass while four are left, then one. The entry hit is
    // found again from i, so that the passes keep only i and one pointer.
    const std::uint8_t* p = first + i * step;
    for (; i <= n - 4; i += 4, p += 4 * step) {
      if (LoadOrdered<Word>(p) >= want) goto hit;
      if (LoadOrdered<Word>(p + step) >= want) {
        i += 1;
        goto hit;
      }
      if (LoadOrdered<Word>(p + 2 * step) >= want) {
        i += 2;
        goto hit;
      }
      if (LoadOrdered<Word>(p + 3 * step) >= want) {
        i += 3;
        goto hit;
      }
    }
    for (; i < n; ++i, p += step) {
      if (LoadOrdered<Word>(p) >= want) goto hit;
    }
    index = static_cast<std::uint8_t>(n);
    return false;
  hit:
    const std::uint8_t* entry = first + i * step;
    // The bytes of the word past the key belong to the record number.
    const int extra = kWord - (keyLength < kWord ? keyLength : kWord);
    if ((LoadOrdered<Word>(entry) >> (8 * extra)) != (want >> (8 * extra))) {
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
    }
  }
}

// The halving of FindInSortedNode: the first entry not below the probe,
// comparing the entries' words with the probe's as Scan does, the rest of a
// longer key after equal words.
template <typename Word, bool kTail>
bool Halve(const std::uint8_t* node, const std::uint8_t* key, int keyLength, std::uint8_t& index) {
  constexpr int kWord = sizeof(Word);
  const std::size_t step = static_cast<std::size_t>(keyLength) + kEntryOverhead;
  // The bytes of a word past the key belong to the record number.
  const int extra = kWord - (keyLength < kWord ? keyLength : kWord);
  const Word want = ProbeWord<Word>(key, keyLength) >> (8 * extra);
  const std::uint8_t* first = node + KeyOffset(static_cast<int>(step), 0);
  const auto compare = [&](int i) {
    const std::uint8_t* entry = first + static_cast<std::size_t>(i) * step;
    const Word have = LoadOrdered<Word>(entry) >> (8 * extra);
    if (have != want) return have < want ? -1 : 1;
    if constexpr (kTail) {
      return CompareTail(entry, key, keyLength);
    } else {
      return 0;
    }
  };
  const int n = NodeCount(node);
  int low = 0;
  int high = n;
  while (low < high) {
    const int mid = (low + high) / 2;
    if (compare(mid) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  index = static_cast<std::uint8_t>(low);
  return low < n && compare(low) == 0;
}

}  // namespace

bool FindInNode(const std::uint8_t* node, const std::uint8_t* key, int keyLength,
                std::uint8_t& index) {
  return FindInNodeFrom(node, key, keyLength, 0, index);
}

bool FindInNodeFrom(const std::uint8_t* node, const std::uint8_t* key, int keyLength, int below,
                    std::uint8_t& index) {
  if (keyLength < kMinLoad64KeyLength) {
    return Scan<std::uint32_t, false>(node, key, keyLength, below, index);
  }
  if (keyLength <= 8) return Scan<std::uint64_t, false>(node, key, keyLength, below, index);
  return Scan<std::uint64_t, true>(node, key, keyLength, below, index);
}

bool FindInSortedNode(const std::uint8_t* node, const std::uint8_t* key, int keyLength,
                      std::uint8_t& index) {
  if (keyLength < kMinLoad64KeyLength) {
    return Halve<std::uint32_t, false>(node, key, keyLength, index);
  }
  if (keyLength <= 8) return Halve<std::uint64_t, false>(node, key, keyLength, index);
  return Halve<std::uint64_t, true>(node, key, keyLength, index);
}

bool NodeInKeyOrder(const std::uint8_t* node, int keyLength) {
  const int n = NodeCount(node);
  for (int i = 1; i < n; ++i) {
    if (std::memcmp(KeyAt(node, keyLength, i - 1), KeyAt(node, keyLength, i),
                    static_cast<std::size_t>(keyLength)) > 0) {
      return false;
    }
  }
  return true;
}

}  // namespace keybox::internal
