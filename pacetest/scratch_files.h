// The scratch files of a run, and where a DOS-form name lives on the host.
#ifndef PACETEST_SCRATCH_FILES_H_
#define PACETEST_SCRATCH_FILES_H_

#include <string>

namespace pacetest {

// drive + ":key09876.$$$" and drive + ":dat09876.$$$", the drive as typed.
std::string ScratchKeyFileName(const std::string& drive);
std::string ScratchDataFileName(const std::string& drive);

// The host path of a file name in DOS form, with the library's drive
// mapping: a name whose second character is ":" names a drive by its first
// character (either case); KEYBOX_DRIVE_<LETTER> (when not empty) maps a
// drive to a directory, and drive C is the working directory unless mapped.
// The rest of the name is a path from that directory. Any other name is a
// host path used unchanged. Returns false for a drive that is not
// mapped, on which no file can exist.
bool HostPathOf(const std::string& name, std::string& path);

// Deletes the file named in DOS form. True when it is gone.
bool DeleteFile(const std::string& name);

}  // namespace pacetest

#endif  // PACETEST_SCRATCH_FILES_H_
