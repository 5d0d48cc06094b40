/*
 * Gathers output in a 4 MiB buffer that put() flushes when full; close() must end every complete
 * file, since bytes still buffered are otherwise lost.
 */
#include "gen/writer.h"

namespace zb::gen {

companion::Unwritable unwritable(const std::string& what) {
  return companion::unwritable(what, "give another directory, or free what is short");
}

Writer::Writer(const std::string& p) : file(p, unwritable(p)), buf(std::size_t{4} << 20) {}

void Writer::flush() {
  file.write(buf.data(), len);
  len = 0;
}

void Writer::close() {
  flush();
  file.close();
}

void write_text(const std::string& path, const std::string& text) {
  companion::write_file(path, text, unwritable(path));
}

}  // namespace zb::gen
