#include "companion/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "companion/error.h"
#include "companion/words.h"

namespace zb::companion {

Entry look(const std::string& path) {
  struct stat st {};
  // Any stat failure gives Kind::none, an unsearchable parent directory included.
  if (::stat(path.c_str(), &st) != 0) return {};
  return {S_ISDIR(st.st_mode) ? Entry::Kind::directory : Entry::Kind::other,
          static_cast<std::uint64_t>(st.st_size)};
}

void each_name(const std::string& dir, const std::function<void(std::string_view)>& take) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) take(e->d_name);
  ::closedir(d);
}

WholeFile::WholeFile(const std::string& path, bool populate) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    errno_ = errno;
    error_ = errno == ENOENT ? "no such file" : system_text(errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    errno_ = errno;
    error_ = system_text(errno);
  } else if (S_ISDIR(st.st_mode)) {
    error_ = "is a directory";
  } else if (!S_ISREG(st.st_mode)) {
    error_ = "not a regular file";
  } else if (st.st_size > 0) {
    size_ = static_cast<std::size_t>(st.st_size);
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd, 0);
    if (p == MAP_FAILED) {
      errno_ = errno;
      error_ = system_text(errno);
      size_ = 0;
    } else {
      data_ = static_cast<const unsigned char*>(p);
    }
  }
  ::close(fd);
}

bool WholeFile::short_of_resources() const {
  return errno_ == ENOMEM || errno_ == EAGAIN || errno_ == EMFILE || errno_ == ENFILE;
}

bool WholeFile::missing() const { return errno_ == ENOENT; }

WholeFile::~WholeFile() {
  if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
}

namespace {

// Up to `n` bytes of `fd` into `p`, fewer only at the end of the file; -1
// when a read fails.
ssize_t read_up_to(int fd, char* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// A descriptor closed when it goes out of scope.
struct Reading {
  int fd;
  explicit Reading(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Reading() {
    if (fd >= 0) ::close(fd);
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
};

}  // namespace

bool same_content(const std::string& a, const std::string& b) {
  const Reading fa(a);
  if (fa.fd < 0) return false;
  const Reading fb(b);
  if (fb.fd < 0) return false;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<char> ba(kChunk), bb(kChunk);
  for (;;) {
    const ssize_t na = read_up_to(fa.fd, ba.data(), kChunk);
    const ssize_t nb = read_up_to(fb.fd, bb.data(), kChunk);
    if (na < 0 || na != nb) return false;
    if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) return false;
    if (static_cast<std::size_t>(na) < kChunk) return true;
  }
}

Unwritable unwritable(std::string what, std::string advice) {
  return [what = std::move(what), advice = std::move(advice)](int err) {
    return what + ": cannot be written: " + system_text(err) + "; " + advice;
  };
}

void cannot_write(const std::string& what, int err, const std::string& advice) {
  throw Error(unwritable(what, advice)(err));
}

FileOut::FileOut(const std::string& path, Unwritable said) : said_(std::move(said)) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) failed(errno);
}

FileOut::~FileOut() {
  if (fd_ >= 0) ::close(fd_);
}

void FileOut::failed(int err) const { throw Error(said_(err)); }

void FileOut::write(const void* p, std::size_t n) {
  const char* c = static_cast<const char*>(p);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd_, c + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    // A write that takes nothing would be asked again for ever.
    if (w == 0) failed(EIO);
    if (w < 0) failed(errno);
    done += static_cast<std::size_t>(w);
  }
}

void FileOut::close() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) failed(errno);
}

void write_file(const std::string& path, std::string_view bytes, const Unwritable& said) {
  FileOut out(path, said);
  out.write(bytes.data(), bytes.size());
  out.close();
}

void make_directory(const std::string& path, const Unwritable& said) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) throw Error(said(errno));
}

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
