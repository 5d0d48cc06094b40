// The buffered file's calls to the platform.
#include "gen/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "companion/platform.h"

namespace zb::gen {

void cannot_write(const std::string& what) {
  // Copied first, since a later library call may change errno before the message is built.
  const int err = errno;
  companion::cannot_write(what, err, "give another directory, or free what is short");
}

Writer::Writer(const std::string& p) : path(p), buf(std::size_t{4} << 20) {
  fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) cannot_write(p);
}

Writer::~Writer() {
  if (fd >= 0) ::close(fd);
}

void Writer::flush() {
  std::size_t done = 0;
  while (done < len) {
    // A write may take only part of what it is given: if 4000 of 10000 bytes go out, the next turn
    // starts at byte 4000 with 6000 left.
    ssize_t n = ::write(fd, buf.data() + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing would be asked again for ever.
    if (n == 0) errno = EIO;
    if (n <= 0) cannot_write(path);
    done += static_cast<std::size_t>(n);
  }
  len = 0;
}

void Writer::close() {
  flush();
  const int f = fd;
  // Cleared before the call, so that when cannot_write throws, the destructor does not close the
  // same descriptor again.
  fd = -1;
  if (::close(f) != 0) cannot_write(path);
}

void write_text(const std::string& path, const std::string& text) {
  Writer w(path);
  w.put(text.data(), text.size());
  w.close();
}

}  // namespace zb::gen
