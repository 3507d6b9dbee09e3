// SPDX-License-Identifier: MIT
#include "number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tagdex {

double LeadingNumber(std::string_view text) {
  std::string num;
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && text[i] == ' ') ++i;
  };
  skipBlanks();
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) num.push_back(text[i++]);
  bool digits = false, point = false;
  for (;; ++i) {
    skipBlanks();
    if (i >= text.size()) break;
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      num.push_back(c);
    } else if (c == '.' && !point) {
      point = true;
      num.push_back(c);
    } else {
      break;
    }
  }
  if (!digits) return 0;
  double v = std::strtod(num.c_str(), nullptr);
  return std::isfinite(v) ? v : 0;
}

std::string ShortestDecimal(double value) {
  if (value == 0 || !std::isfinite(value)) return "0";
  // Fixed notation of a double needs at most about 330 characters.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (res.ec != std::errc()) return "0";
  std::string s(buf, res.ptr);
  // to_chars writes "0.5" and "-0.5"; drop the zero before the point.
  size_t lead = (s[0] == '-') ? 1 : 0;
  if (s.size() > lead + 1 && s[lead] == '0' && s[lead + 1] == '.') s.erase(lead, 1);
  return s;
}

std::string FormatNumber(long long value) {
  std::string digits = std::to_string(value);
  return (value < 0 ? "" : " ") + digits + " ";
}

double RoundHalfEven(double value) {
  // nearbyint rounds in the default mode, to nearest with ties to even.
  return std::nearbyint(value);
}

}  // namespace tagdex
