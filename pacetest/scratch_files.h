// SPDX-License-Identifier: MIT
// The scratch files of a run and their deletion.
#ifndef PACETEST_SCRATCH_FILES_H_
#define PACETEST_SCRATCH_FILES_H_

#include <string>

namespace pacetest {

// drive + ":key09876.$$$" and drive + ":dat09876.$$$", the drive as typed.
std::string ScratchKeyFileName(const std::string& drive);
std::string ScratchDataFileName(const std::string& drive);

// Deletes the file named in DOS form, found through the library's drive
// mapping. True when it is gone.
bool DeleteFile(const std::string& name);

}  // namespace pacetest

#endif  // PACETEST_SCRATCH_FILES_H_
