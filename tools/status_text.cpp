// Status messages as the library's users show them.
#include "status_text.h"

#include <keybox/keybox.h>

namespace keybox::tools {

// Looks up a fixed text for the code first, then builds the result with the number in front, so
// the caller sees the exact code whether or not a text exists.
std::string DescribeStatus(std::int16_t status) {
  // Null means that no message is known. The texts are string literals, which live as long as the
  // program, so nothing here has to be freed.
  const char* text = nullptr;
  // Each case must end in break, or the next case would overwrite its text. Two constants with the
  // same value would not compile.
  switch (status) {
    case kOk:
      text = "OK";
      break;
    case kKeyNotFound:
      text = "Key not found";
      break;
    case kKeyExists:
      text = "Key already exists";
      break;
    case kEndOfFile:
      text = "End of file";
      break;
    case kTopOfFile:
      text = "Top of file";
      break;
    case kEmptyFile:
      text = "Empty file";
      break;
    case kDiskFull:
      text = "Disk full";
      break;
    case kDataPointerInvalid:
      text = "Data pointer invalid";
      break;
    case kKeyPointerInvalid:
      text = "Key pointer invalid";
      break;
    case kFileNotKeybox40:
      text = "File not KEYBOX40";
      break;
    case kStackOverflow:
      text = "Stack overflow";
      break;
    case kFunctionNotImplemented:
      text = "Function not implemented";
      break;
    case kIoError:
      text = "I/O error";
      break;
    case kRecordLengthInvalid:
      text = "Record length invalid";
      break;
    case kKeyLengthInvalid:
      text = "Key length invalid";
      break;
    case kFileNotOpen:
      text = "File not open";
      break;
    case kInvalidNullKey:
      text = "Invalid null key assignment";
      break;
    case kInvalidRecordNumber:
      text = "Invalid record number";
      break;
    case kNoMoreHandles:
      text = "No more handles";
      break;
    case kDriveNotFound:
      text = "File not found";
      break;
    case kFileNeedsConversion:
      text = "File needs to be converted";
      break;
    case kFileNotKeybox:
      text = "File not KEYBOX";
      break;
    case kLockInForce:
      text = "Lock already in force";
      break;
    case kFileExists:
      text = "File already exists";
      break;
    case kFileNotFound:
      text = "File not found";
      break;
    case kGeneralLockFailure:
      text = "General lock failure";
      break;
    // An unlisted code is no error: text stays null and the suffix is left out.
    default:
      break;
  }
  std::string out = std::to_string(status);
  // The null test must come first, since appending a null char pointer is undefined. For 205, out
  // goes from "205" to "205 (Disk full)".
  if (text != nullptr) out += std::string(" (") + text + ")";
  return out;
}

}  // namespace keybox::tools
