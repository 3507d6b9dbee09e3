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
  const char* mapped = std::getenv(variable.c_str());
  std::string directory;
  if (mapped != nullptr && mapped[0] != '\0') {
    directory = mapped;
  } else if (letter == 'C') {
    directory = ".";
  } else {
    return false;
  }
  // The rest is a path on the drive, whose root is the mapped directory.
  std::string rest = name.substr(2);
  while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
  if (rest.empty()) {
    path = directory;
  } else if (directory.back() == '/') {
    path = directory + rest;
  } else {
    path = directory + "/" + rest;
  }
  return true;
}

bool DeleteFile(const std::string& name) {
  std::string path;
  if (!HostPathOf(name, path)) return true;  // nothing can exist there
  return std::remove(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace pacetest
