#include "toolkit.h"

#include "host.h"

namespace keybox::toolkit {

HostName ResolveName(const std::string& name) {
  const internal::HostPath host = internal::ResolveName(name);
  return HostName{host.known, host.path};
}

int ReadError(const std::string& path) {
  internal::FileId id = 0;
  const int error = internal::OpenForReading(path, id);
  if (error == 0) internal::CloseFile(id);
  return error;
}

bool Exists(const std::string& name) {
  return internal::FileExists(name);
}

std::int16_t Remove(const std::string& name) {
  return internal::RemoveFile(name);
}

}  // namespace keybox::toolkit
