// SPDX-License-Identifier: MIT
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
  // For a character: `value` is a Unicode character (a terminal in a UTF-8
  // locale), not a byte of an 8-bit terminal.
  bool unicode = false;
};

// A byte from an 8-bit terminal; 128 and more is a letter with the meta bit.
inline RawInput RawChar(int ch) {
  return RawInput{false, ch, false};
}
// A Unicode character: one of the code page's is typed as its code (128 and
// more for letters such as é); one it lacks that is a letter with the meta
// bit (a terminal's 8-bit Alt) is Alt with that letter.
inline RawInput RawUnicode(int ch) {
  return RawInput{false, ch, true};
}
inline RawInput RawNamed(TermKey k) {
  return RawInput{true, static_cast<int>(k), false};
}

// Takes the next key from the front of `pending`, or nothing when the input
// there is not a key (it is dropped) or not yet complete. An Esc is held back
// while it is the only input, since a letter may follow it to make Alt+letter;
// `final` says no more input came within the Esc delay, so it stands alone.
// Input after a complete key stays queued: nothing typed ahead is lost.
std::optional<Key> DecodeKey(std::deque<RawInput>& pending, bool final);

// True for a Unicode character that gives no key (the code page lacks it and
// it is no Alt+letter): a typed character the terminal refuses with a beep.
bool IsUntypableUnicode(int ch);

// True when DecodeKey would hold back the front of `pending` for more input.
bool DecodeNeedsMore(const std::deque<RawInput>& pending);

}  // namespace tagdex

#endif  // TAGDEX_SRC_KEY_DECODE_H_
