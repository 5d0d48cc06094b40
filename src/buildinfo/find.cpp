#include "buildinfo/identity.h"

namespace zb::build {

std::optional<std::string> find_identity(std::string_view bytes) {
  // The marker also stands alone in the programs that search for it, as
  // the needle here, followed by no identity: a match counts only with the
  // version line after it, ended by the string's terminating zero.
  constexpr std::string_view first = "version ";
  constexpr std::size_t longest = 4096;
  for (std::size_t at = bytes.find(kMarker); at != std::string_view::npos;
       at = bytes.find(kMarker, at + 1)) {
    const std::string_view rest = bytes.substr(at + kMarker.size());
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos || end > longest || !rest.starts_with(first)) continue;
    return std::string(rest.substr(0, end));
  }
  return std::nullopt;
}

}  // namespace zb::build
