// Paths of files in a run directory, as the companions name them.
#pragma once

#include <string>

namespace zb::check {

// `name` in the directory `dir`, with one slash between them.
inline std::string path_in(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace zb::check
