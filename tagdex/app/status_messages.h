// The texts of the library's status codes and the failure report built from
// them.
#ifndef TAGDEX_APP_STATUS_MESSAGES_H_
#define TAGDEX_APP_STATUS_MESSAGES_H_

#include <string>
#include <string_view>

namespace tagdex {

// The message of a status code 200 to 232; empty for the codes without one
// and for any other number.
std::string_view StatusMessage(int code);

// A failed library call as the status line reports it: the message,
// " <ERROR:" and the code between two blanks.
std::string FailureReport(int code);

}  // namespace tagdex

#endif  // TAGDEX_APP_STATUS_MESSAGES_H_
