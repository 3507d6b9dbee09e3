#include "scratch_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace pacetest {

std::string ScratchKeyFileName(const std::string& drive) {
  return drive + ":key09876.$$$";
}

std::string ScratchDataFileName(const std::string& drive) {
  return drive + ":dat09876.$$$";
}

bool HostPathOf(const std::string& name, std::string& path) {
  if (name.size() < 2 || name[1] != ':') {
    path = name;
    return true;
  }
  char letter = name[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return false;
  const std::string variable = std::string("KEYBOX_DRIVE_") + letter;
  const char* directory = std::getenv(variable.c_str());
  const std::string rest = name.substr(2);
  if (directory != nullptr) {
    path = std::string(directory) + "/" + rest;
    return true;
  }
  if (letter == 'C') {
    path = rest;
    return true;
  }
  return false;
}

bool DeleteFile(const std::string& name) {
  std::string path;
  if (!HostPathOf(name, path)) return true;  // nothing can exist there
  return std::remove(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace pacetest
