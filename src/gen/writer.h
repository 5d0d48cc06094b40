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

namespace zb::gen {

// A file or directory that cannot be written, with errno as the call that
// failed left it: the generator stops there.
[[noreturn]] void cannot_write(const std::string& what);

// A file written through a buffer; close() finishes it, and a Writer
// dropped on the way (the generator stopped) only lets go of its descriptor.
struct Writer {
  int fd = -1;
  std::string path;
  std::vector<char> buf;
  std::size_t len = 0;
  explicit Writer(const std::string& p);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();
  // Hands the buffer to the file: a write cut short by a signal is asked
  // again, and one that takes nothing is an error (EIO).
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
