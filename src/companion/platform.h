// The companions' door to the platform: what they ask of the file system,
// and the one place where a call that failed becomes a companion::Error.
#pragma once

#include <cstdint>
#include <string>

namespace zb::companion {

// What a path names, links followed: nothing (or nothing that can be
// looked at), a directory, or another kind of file, with its size.
struct Entry {
  enum class Kind : std::uint8_t { none, directory, other };
  Kind kind = Kind::none;
  std::uint64_t size = 0;
  bool exists() const { return kind != Kind::none; }
  bool directory() const { return kind == Kind::directory; }
};
Entry look(const std::string& path);

// Stops the companion with "<what>: cannot be written: <the platform's text
// for err>; <advice>".
[[noreturn]] void cannot_write(const std::string& what, int err, const std::string& advice);

}  // namespace zb::companion
