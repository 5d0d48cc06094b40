/*
 * One look() decides both checks, and a missing path is told apart from one that names something
 * other than a directory.
 */
#include "companion/paths.h"

#include "companion/error.h"
#include "companion/platform.h"

namespace zb::companion {

void require_directory(const std::string& dir, const std::string& advice) {
  const Entry e = look(dir);
  const char* problem = nullptr;
  if (!e.exists()) {
    problem = ": no such directory";
  } else if (!e.directory()) {
    problem = ": not a directory";
  }
  if (problem != nullptr) throw Error(dir + problem + (advice.empty() ? "" : "; " + advice));
}

}  // namespace zb::companion
