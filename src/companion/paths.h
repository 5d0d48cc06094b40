// Paths of files in a run directory, as the companions name them, and the
// first check of a directory they are given.
#pragma once

#include <string>

namespace zb::companion {

// `name` in the directory `dir`, with one slash between them.
inline std::string path_in(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Stops the companion with "DIR: no such directory" or "DIR: not a
// directory", followed by "; ADVICE" when there is advice, unless `dir` is a
// directory.
void require_directory(const std::string& dir, const std::string& advice = "");

}  // namespace zb::companion
