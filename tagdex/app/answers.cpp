// SPDX-License-Identifier: MIT
#include "answers.h"

namespace tagdex {

// Upper-cases typed names and keys by ASCII range, whatever the locale, and recognises one-letter
// yes answers.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool IsYes(std::string_view answer) {
  return answer == "Y" || answer == "y";
}

}  // namespace tagdex
