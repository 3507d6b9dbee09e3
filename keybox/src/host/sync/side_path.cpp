/*
 * Derives a side file's path and mode from its main file.
 */
#include "side_path.h"

#include <climits>
#include <cstdlib>

namespace keybox::internal {

std::string SidePath(const std::string& mainPath, const char* suffix) {
  std::string base = mainPath;
  // When resolution fails, the path stays as given.
  if (char* resolved = realpath(mainPath.c_str(), nullptr)) {
    base = resolved;
    std::free(resolved);
  }
  return base + suffix;
}

mode_t SideMode(mode_t mainMode) {
  // For example, 0755 gives 0644.
  return mainMode & 0666;
}

}  // namespace keybox::internal
