#include "companion/paths.h"

#include <sys/stat.h>

#include "companion/error.h"

namespace zb::companion {

void require_directory(const std::string& dir, const std::string& advice) {
  struct stat st {};
  const char* problem = nullptr;
  if (::stat(dir.c_str(), &st) != 0) {
    problem = ": no such directory";
  } else if (!S_ISDIR(st.st_mode)) {
    problem = ": not a directory";
  }
  if (problem != nullptr) throw Error(dir + problem + (advice.empty() ? "" : "; " + advice));
}

}  // namespace zb::companion
