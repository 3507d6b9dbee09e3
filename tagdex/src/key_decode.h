// Turns what a terminal delivers (characters and named keys) into the key
// codes of the PC keyboard. Pure logic, so it is tested without a terminal.
#ifndef TAGDEX_SRC_KEY_DECODE_H_
#define TAGDEX_SRC_KEY_DECODE_H_

#include <deque>
#include <optional>

#include "key.h"

namespace tagdex {

// Keys a terminal library has already decoded from escape sequences.
enum class TermKey {
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PgUp,
  PgDn,
  Ins,
  Del,
  BackTab,
  Backspace,
  Enter,
  F1,  // F1 to F10 follow in order
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
};

struct RawInput {
  bool named = false;  // true: `value` is a TermKey; false: a character code
  int value = 0;
};

inline RawInput RawChar(int ch) {
  return RawInput{false, ch};
}
inline RawInput RawNamed(TermKey k) {
  return RawInput{true, static_cast<int>(k)};
}

// Takes the next key from the front of `pending`, or nothing when the input
// there is not a key (it is dropped) or not yet complete. An Esc is held back
// while it is the only input, since a letter may follow it to make Alt+letter;
// `final` says no more input came within the Esc delay, so it stands alone.
// Input after a complete key stays queued: nothing typed ahead is lost.
std::optional<Key> DecodeKey(std::deque<RawInput>& pending, bool final);

// True when DecodeKey would hold back the front of `pending` for more input.
bool DecodeNeedsMore(const std::deque<RawInput>& pending);

}  // namespace tagdex

#endif  // TAGDEX_SRC_KEY_DECODE_H_
