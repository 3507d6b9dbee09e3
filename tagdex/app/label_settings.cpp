// SPDX-License-Identifier: MIT
#include "label_settings.h"

#include <cmath>

#include "number.h"

namespace tagdex {

// Reduces the text of label settings to trimmed text, whole numbers and low bytes, with defined
// results for blank or non-finite input.
std::string_view TrimBlanks(std::string_view text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(' ');
  return text.substr(b, e - b + 1);
}

double SettingValue(std::string_view text) {
  return RoundHalfEven(LeadingNumber(text));
}

unsigned LowBits(double v) {
  if (!std::isfinite(v)) return 0;
  double m = std::fmod(v, 256.0);
  // fmod keeps the sign of its first argument: -257 leaves -1, which becomes 255.
  if (m < 0) m += 256;
  return static_cast<unsigned>(m) & 0xff;
}

}  // namespace tagdex
