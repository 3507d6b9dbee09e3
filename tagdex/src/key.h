// SPDX-License-Identifier: MIT
// A key as the PC keyboard delivers it: a character code, or for an extended
// key (a zero byte followed by a scan code) the scan code with the flag set.
#ifndef TAGDEX_SRC_KEY_H_
#define TAGDEX_SRC_KEY_H_

namespace tagdex {

struct Key {
  int code = 0;
  bool extended = false;
  bool operator==(const Key&) const = default;
};

// Plain codes.
inline constexpr int kBackspace = 8;
inline constexpr int kTab = 9;
inline constexpr int kEnter = 13;
inline constexpr int kCtrlY = 25;
inline constexpr int kEsc = 27;

// Scan codes of extended keys.
inline constexpr int kScanShiftTab = 15;
inline constexpr int kScanAltE = 18;
inline constexpr int kScanAltT = 20;
inline constexpr int kScanAltP = 25;
inline constexpr int kScanAltF = 33;
inline constexpr int kScanF1 = 59;
inline constexpr int kScanHome = 71;
inline constexpr int kScanUp = 72;
inline constexpr int kScanPgUp = 73;
inline constexpr int kScanLeft = 75;
inline constexpr int kScanRight = 77;
inline constexpr int kScanEnd = 79;
inline constexpr int kScanDown = 80;
inline constexpr int kScanPgDn = 81;
inline constexpr int kScanIns = 82;
inline constexpr int kScanDel = 83;

inline constexpr Key Plain(int code) {
  return Key{code, false};
}
inline constexpr Key Extended(int scan) {
  return Key{scan, true};
}

// True for the code of a typed character: printable ASCII (32-126) or a
// code page character above it (128-255).
inline constexpr bool IsTypedChar(int code) {
  return (code >= 32 && code <= 126) || (code >= 128 && code <= 255);
}

// The scan code of Alt with a letter (either case); 0 for anything else.
int AltLetterScan(int ch);

}  // namespace tagdex

#endif  // TAGDEX_SRC_KEY_H_
