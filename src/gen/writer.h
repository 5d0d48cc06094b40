// The generator's files, written through a buffer, and the one way it
// stops on a file or directory it cannot write: a companion::Error that names
// it and what the system said.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "companion/platform.h"

namespace zb::gen {

// How the generator says that `what` cannot be written.
companion::Unwritable unwritable(const std::string& what);

// A file written through a buffer; close() finishes it, and a Writer
// dropped on the way (the generator stopped) only lets go of the file.
struct Writer {
  companion::FileOut file;
  std::vector<char> buf;
  std::size_t len = 0;
  explicit Writer(const std::string& p);
  // Hands the buffer to the file.
  void flush();
  // Inline: the record writer puts every element through here.
  void put(const void* p, std::size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
      if (len == buf.size()) flush();
      const std::size_t take = std::min(n, buf.size() - len);
      std::memcpy(buf.data() + len, c, take);
      len += take;
      c += take;
      n -= take;
    }
  }
  void word(std::uint32_t w) { put(&w, 4); }
  void close();
};

// A whole text file.
void write_text(const std::string& path, const std::string& text);

}  // namespace zb::gen
