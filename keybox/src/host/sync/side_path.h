// Names of the side files kept beside a key or data file.
#ifndef KEYBOX_SRC_HOST_SIDE_PATH_H_
#define KEYBOX_SRC_HOST_SIDE_PATH_H_

#include <sys/stat.h>

#include <string>

namespace keybox::internal {

// The path of the side file of `mainPath` with `suffix` appended. A main
// path that is a symbolic link is resolved first, so every name that reaches
// the file through links shares one side file; a hard link is a different
// name and gets its own (a file should be opened by one name).
std::string SidePath(const std::string& mainPath, const char* suffix);

// The permission bits for a side file of a main file with mode `mainMode`:
// the main file's read and write bits, so a side file never lets anyone do
// more than the main file does.
mode_t SideMode(mode_t mainMode);

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_HOST_SIDE_PATH_H_
