#include "companion/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "companion/platform.h"

namespace zb::companion {

namespace {

// "<path>: <what the system said>; <what to do>" for an output that cannot
// be had.
[[noreturn]] void cannot_have(const std::string& path, const std::string& dir, int err) {
  if (err == ENOENT) {
    std::string where = dir.empty() ? "." : dir;
    if (where.size() > 1 && where.back() == '/') where.pop_back();
    throw companion::Error(path + ": no such directory " + where +
                           "; create it first, or write elsewhere");
  }
  if (err == EEXIST) {
    throw companion::Error(path + " exists; give -O to write over it, or another name");
  }
  cannot_write(path, err, "write elsewhere, or free what is short");
}

}  // namespace

OutputFile::OutputFile(std::string final_path, bool overwrite)
    : final_(std::move(final_path)), overwrite_(overwrite) {
  const std::size_t slash = final_.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : final_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? final_ : final_.substr(slash + 1);
  if (base.empty()) throw companion::Error(final_ + ": not a file name; give -o a file name");
  std::string pattern = dir + "." + base + ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = ::mkstemp(buf.data());
  if (fd < 0) cannot_have(final_, dir, errno);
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

namespace {

// Waits until the file or directory at `path` is on stable storage; false
// with errno set when it cannot be had.
bool sync_path(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  // A directory that cannot be synced on its own (EINVAL) takes its entries
  // to the disk with its file system's next flush: nothing more to wait for.
  if (r != 0 && errno == EINVAL && (flags & O_DIRECTORY) != 0) r = 0;
  const int err = errno;
  if (::close(fd) != 0 && r == 0) return false;
  errno = err;
  return r == 0;
}

}  // namespace

void OutputFile::commit() {
  // The content reaches the disk before the name does, so that a crash
  // never leaves an empty or partial file under the final name; then the
  // directory, so that the name itself lasts.
  // Without -O a file that took the name meanwhile stays as it is.
  const std::size_t slash = final_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : final_.substr(0, slash + 1);
  if (!sync_path(temp_, O_RDONLY)) cannot_have(final_, dir, errno);
  int r = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, final_.c_str(),
                      overwrite_ ? 0u : RENAME_NOREPLACE);
  if (r != 0 && errno == EINVAL && !overwrite_) {
    // A file system without the flag: a hard link fails on an existing name too.
    r = ::link(temp_.c_str(), final_.c_str());
    if (r == 0) ::unlink(temp_.c_str());
  }
  if (r != 0) cannot_have(final_, dir, errno);
  committed_ = true;
  if (!sync_path(dir, O_RDONLY | O_DIRECTORY)) cannot_have(final_, dir, errno);
}

}  // namespace zb::companion
