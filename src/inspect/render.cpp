/*
 * Turns file kinds into words and appends printf-style text of whatever length to a string, for
 * the renderers to share.
 */
#include "inspect/render.h"

#include <cstdarg>
#include <cstdio>

namespace zb::inspect {

const char* kind_text(FileKind k) {
  static constexpr const char* kText[] = {"input", "per-task", "server"};
  return kText[static_cast<int>(k)];
}

void appendf(std::string& out, const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // n leaves out the terminator, so 255 characters fit in buf; from 256 on, the text is formatted
  // again with a fresh va_list, as the first is used up.
  if (static_cast<std::size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  out.append(big.data(), static_cast<std::size_t>(n));
}

}  // namespace zb::inspect
