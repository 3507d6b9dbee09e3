/*
 * Maps numeric status codes to message texts and builds the failure line shown for them.
 * FailureReport gets its wording from StatusMessage, which indexes a constant table by the code's
 * distance from 200.
 */
#include "status_messages.h"

#include <array>

#include "number.h"

namespace tagdex {

namespace {

constexpr int kFirstCode = 200;

// Position decides the code, so unused codes keep an empty string as a place holder; removing one
// would shift each later message. For example, 212 reads element 12. A new code at the end needs
// the array size raised too.
constexpr std::array<std::string_view, 33> kMessages = {
    "Key not found",                // 200
    "Key already exists",           // 201
    "End of file",                  // 202
    "Top of file",                  // 203
    "Empty file",                   // 204
    "Disk full",                    // 205
    "Data pointer invalid",         // 206
    "Key pointer invalid",          // 207
    "File not KEYBOX40",            // 208
    "",                             // 209
    "Stack overflow",               // 210
    "Function not implemented",     // 211
    "I/O error",                    // 212: the library's code for a failed read or write
    "",                             // 213
    "",                             // 214
    "",                             // 215
    "",                             // 216
    "",                             // 217
    "",                             // 218
    "",                             // 219
    "Record length invalid",        // 220
    "Key length invalid",           // 221
    "File not open",                // 222
    "Invalid null key assignment",  // 223
    "Invalid record number",        // 224
    "No more handles",              // 225
    "File not found",               // 226
    "File needs to be converted",   // 227
    "File not KEYBOX",              // 228
    "Lock already in force",        // 229
    "File already exists",          // 230
    "File not found",               // 231
    "General lock failure",         // 232
};

}  // namespace

std::string_view StatusMessage(int code) {
  // Accepts 200 to 232. The size is cast to int so that the comparison stays signed and negative
  // codes are handled properly.
  if (code < kFirstCode || code >= kFirstCode + static_cast<int>(kMessages.size())) return {};
  return kMessages[static_cast<size_t>(code - kFirstCode)];
}

// A code without a text still yields a report, which then starts at " <ERROR:" and carries just
// the number.
std::string FailureReport(int code) {
  return std::string(StatusMessage(code)) + " <ERROR:" + FormatNumber(code);
}

}  // namespace tagdex
