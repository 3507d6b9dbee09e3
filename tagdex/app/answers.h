// SPDX-License-Identifier: MIT
// What the user types into the dialogs: names and keys in upper case, and
// the answer to a (y/n) question.
#ifndef TAGDEX_APP_ANSWERS_H_
#define TAGDEX_APP_ANSWERS_H_

#include <string>
#include <string_view>

namespace tagdex {

// The text with a to z upper-cased; every other byte stays as it is.
std::string Upper(std::string text);

// True for the answer "Y" or "y"; any other answer is no.
bool IsYes(std::string_view answer);

}  // namespace tagdex

#endif  // TAGDEX_APP_ANSWERS_H_
