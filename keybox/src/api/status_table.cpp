// SPDX-License-Identifier: MIT
// The message table of the status codes, indexed from kKeyNotFound.
#include <keybox/keybox.h>

#include <iterator>

#include "host.h"

namespace keybox {

namespace {

const char* const kMessages[] = {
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
    "I/O error",                    // 212: this library's code for a failed read or write
    "File is read-only",            // 213: this library's code for a change to a read-only file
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
    "Buffer too small",             // 233: the C API's code for a buffer below the file's length
    "Invalid argument",             // 234: a NULL pointer, a bad length, a negative timeout
    "Transaction already open",     // 235
    "No transaction open",          // 236
    "Change in read transaction",   // 237
    "Transaction failed",           // 238
};
static_assert(std::size(kMessages) == kTransactionFailed - kKeyNotFound + 1);

}  // namespace

const char* StatusText(std::int16_t status) {
  if (status < kKeyNotFound || status > kTransactionFailed) return "";
  return kMessages[status - kKeyNotFound];
}

int LastOsError() {
  return internal::gLastOsError;
}

}  // namespace keybox
