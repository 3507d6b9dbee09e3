// SPDX-License-Identifier: MIT
#include "dos_name.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "answers.h"

namespace tagdex {

namespace {

// Builds a host path from a typed one, part by part: ResolveDosName splits at '/', and MatchPart
// scans the directory resolved so far, so each match decides where the next part is sought. Names
// with a drive prefix skip the scan.
bool HasDrivePrefix(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' &&
         ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
}

// The entry of directory `dir` that `part` names without regard to case.
std::string MatchPart(const std::string& dir, std::string_view part) {
  const std::string upper = Upper(std::string(part));
  std::vector<std::string> others;
  std::error_code ec;
  // A directory that cannot be read sets `ec` instead of throwing, and the part is then judged by
  // the entries seen so far.
  for (std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (Upper(entry) != upper) continue;
    if (entry == upper) return entry;
    // Directory order is unspecified, so other spellings wait until the scan ends.
    others.push_back(std::move(entry));
  }
  if (std::find(others.begin(), others.end(), part) != others.end()) return std::string(part);
  if (!others.empty()) return *std::min_element(others.begin(), others.end());
  return upper;
}

}  // namespace

std::string ResolveDosName(std::string_view typed) {
  if (HasDrivePrefix(typed)) return Upper(std::string(typed));
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t slash = typed.find('/', pos);
    std::string_view part =
        typed.substr(pos, slash == std::string_view::npos ? slash : slash - pos);
    // Kept as typed; the empty part before a leading '/' keeps "/x" absolute.
    if (part.empty() || part == "." || part == "..") {
      out += part;
    } else {
      out += MatchPart(out, part);
    }
    if (slash == std::string_view::npos) return out;
    out += '/';
    pos = slash + 1;
  }
}

}  // namespace tagdex
