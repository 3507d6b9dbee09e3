/*
 * Derives a side file's path and permission bits from its main file's.
 */
#include "side_path.h"

#include <climits>
#include <cstdlib>

namespace keybox::internal {

std::string SidePath(const std::string& mainPath, const char* suffix) {
  std::string base = mainPath;
  // Resolved so that symlinked names share one side file; on failure the given path stays.
  if (char* resolved = realpath(mainPath.c_str(), nullptr)) {
    base = resolved;
    std::free(resolved);
  }
  return base + suffix;
}

mode_t SideMode(mode_t mainMode, bool grantWriteToReaders) {
  mode_t mode = mainMode & 0666;
  // Each reader gains write: 0640 becomes 0660.
  if (grantWriteToReaders) {
    if (mode & S_IRUSR) mode |= S_IWUSR;
    if (mode & S_IRGRP) mode |= S_IWGRP;
    if (mode & S_IROTH) mode |= S_IWOTH;
  }
  return mode;
}

}  // namespace keybox::internal
