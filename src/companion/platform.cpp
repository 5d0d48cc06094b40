#include "companion/platform.h"

#include <sys/stat.h>

#include "companion/error.h"
#include "companion/words.h"

namespace zb::companion {

Entry look(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {S_ISDIR(st.st_mode) ? Entry::Kind::directory : Entry::Kind::other,
          static_cast<std::uint64_t>(st.st_size)};
}

void cannot_write(const std::string& what, int err, const std::string& advice) {
  throw Error(what + ": cannot be written: " + system_text(err) + "; " + advice);
}

}  // namespace zb::companion
