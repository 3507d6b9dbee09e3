// SPDX-License-Identifier: MIT
#include "scratch_files.h"

#include <keybox/keybox.h>

#include "toolkit.h"

namespace pacetest {

std::string ScratchKeyFileName(const std::string& drive) {
  return drive + ":key09876.$$$";
}

std::string ScratchDataFileName(const std::string& drive) {
  return drive + ":dat09876.$$$";
}

bool DeleteFile(const std::string& name) {
  // The library's own drive mapping finds the file; a name on an unknown
  // drive names nothing that could exist.
  const std::int16_t status = keybox::toolkit::Remove(name);
  return status == keybox::kOk || status == keybox::kFileNotFound;
}

}  // namespace pacetest
