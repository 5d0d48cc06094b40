/*
 * Output is written to a dot-named temporary file beside the final path, so the rename in commit()
 * stays within one directory and replaces the name in one step. Destruction without a successful
 * commit unlinks the temporary file.
 */
#include "cli/output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zb::cli {

OutputFile::OutputFile(std::string final_path) : final_(std::move(final_path)) {
  const std::size_t slash = final_.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : final_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? final_ : final_.substr(slash + 1);
  if (base.empty()) throw std::runtime_error(final_ + ": not a file name");
  // "out/a.txt" gives the pattern "out/.a.txt.XXXXXX"; mkstemp fills in the X's in place, hence
  // the writable, NUL-terminated copy.
  std::string pattern = dir + "." + base + ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = ::mkstemp(buf.data());
  if (fd < 0) throw std::runtime_error(final_ + ": " + std::strerror(errno));
  // mkstemp makes the file private; the output gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  temp_ = buf.data();
}

OutputFile::~OutputFile() {
  if (!committed_) ::unlink(temp_.c_str());
}

void OutputFile::commit() {
  if (::rename(temp_.c_str(), final_.c_str()) != 0) {
    throw std::runtime_error(final_ + ": " + std::strerror(errno));
  }
  // Set only after the rename succeeds, so a failed commit still leaves the cleanup to the
  // destructor.
  committed_ = true;
}

}  // namespace zb::cli
