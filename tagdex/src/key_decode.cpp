// SPDX-License-Identifier: MIT
#include "key_decode.h"

#include "cp437.h"

namespace tagdex {

int AltLetterScan(int ch) {
  // Scan codes of the letter keys, A to Z, on the PC keyboard.
  static constexpr int kScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  if (ch >= 'a' && ch <= 'z') return kScan[ch - 'a'];
  if (ch >= 'A' && ch <= 'Z') return kScan[ch - 'A'];
  return 0;
}

namespace {

std::optional<Key> FromNamed(TermKey k) {
  switch (k) {
    case TermKey::Up:
      return Extended(kScanUp);
    case TermKey::Down:
      return Extended(kScanDown);
    case TermKey::Left:
      return Extended(kScanLeft);
    case TermKey::Right:
      return Extended(kScanRight);
    case TermKey::Home:
      return Extended(kScanHome);
    case TermKey::End:
      return Extended(kScanEnd);
    case TermKey::PgUp:
      return Extended(kScanPgUp);
    case TermKey::PgDn:
      return Extended(kScanPgDn);
    case TermKey::Ins:
      return Extended(kScanIns);
    case TermKey::Del:
      return Extended(kScanDel);
    case TermKey::BackTab:
      return Extended(kScanShiftTab);
    case TermKey::Backspace:
      return Plain(kBackspace);
    case TermKey::Enter:
      return Plain(kEnter);
    default:
      break;
  }
  int f = static_cast<int>(k) - static_cast<int>(TermKey::F1);
  if (f >= 0 && f < 10) return Extended(kScanF1 + f);
  return std::nullopt;
}

// A character that is a key by itself; nothing for characters the PC
// keyboard cannot type (code 0, which would start an extended key, and
// anything outside the byte range).
std::optional<Key> FromChar(int ch) {
  if (ch == 127 || ch == 8) return Plain(kBackspace);
  if (ch == 10 || ch == 13) return Plain(kEnter);
  if (ch >= 1 && ch < 127) return Plain(ch);
  // A letter with the meta bit set is Alt with that letter.
  if (ch >= 128 && ch < 256) {
    int scan = AltLetterScan(ch - 128);
    if (scan != 0) return Extended(scan);
  }
  return std::nullopt;
}

// A Unicode character: a code page character above ASCII is typed as its
// code; otherwise as FromChar takes it.
std::optional<Key> FromUnicode(int ch) {
  if (ch >= 128) {
    int code = UnicodeToCp437(static_cast<char32_t>(ch));
    if (code >= 128) return Plain(code);
  }
  return FromChar(ch);
}

bool IsEsc(const RawInput& in) {
  return !in.named && in.value == kEsc;
}

}  // namespace

bool IsUntypableUnicode(int ch) {
  return ch >= 128 && !FromUnicode(ch).has_value();
}

bool DecodeNeedsMore(const std::deque<RawInput>& pending) {
  return pending.size() == 1 && IsEsc(pending.front());
}

std::optional<Key> DecodeKey(std::deque<RawInput>& pending, bool final) {
  if (pending.empty()) return std::nullopt;
  RawInput first = pending.front();
  if (IsEsc(first)) {
    if (pending.size() == 1) {
      if (!final) return std::nullopt;
      pending.pop_front();
      return Plain(kEsc);
    }
    const RawInput& next = pending[1];
    int scan = next.named ? 0 : AltLetterScan(next.value);
    pending.pop_front();
    if (scan == 0) return Plain(kEsc);
    pending.pop_front();
    return Extended(scan);
  }
  pending.pop_front();
  if (first.named) return FromNamed(static_cast<TermKey>(first.value));
  return first.unicode ? FromUnicode(first.value) : FromChar(first.value);
}

}  // namespace tagdex
