// Messages of the library's status codes, for the tools' diagnostics.
#ifndef KEYBOX_TOOLS_STATUS_TEXT_H_
#define KEYBOX_TOOLS_STATUS_TEXT_H_

#include <cstdint>
#include <string>

namespace keybox::tools {

// "205 (Disk full)"; a code without a message is shown as the number alone.
std::string DescribeStatus(std::int16_t status);

}  // namespace keybox::tools

#endif  // KEYBOX_TOOLS_STATUS_TEXT_H_
