// Test-only fault injector, preloaded into the tool (never linked into it).
// It stands between the tool and the C library calls that the record layer
// makes, counts them by kind, and can make one of them fail.
//
// Environment:
//   ZB_FAULT_LOG    file that receives one line per call (count mode) or the
//                   line of the call that was made to fail (fault mode):
//                     <kind> <n> <fd> <offset> <bytes> <flags> <name>
//                   n counts from 1 per kind; offset is the file position
//                   before the call (-1 where there is none); bytes is the
//                   count asked for; name is the path given, or the base
//                   name of the file behind fd ("<stdin>", "<stdout>",
//                   "<stderr>" for 0, 1, 2).
//                   A directory behind fd is named "." (the tool opens only
//                   its working directory).
//   ZB_FAULT_KIND   kind of the call to fail (open, stat, fstat, read, write,
//                   writev, close, ftruncate, lseek, sync_file_range, syncfs,
//                   fsync, fdatasync); unset: count mode.
//   ZB_FAULT_AT     which call of that kind, from 1; 0 for every one (not
//                   logged then).
//   ZB_FAULT_ERRNO  the error number it fails with; or
//   ZB_FAULT_SHORT  "half", "one" or "none": a read or write moves only half
//                   the bytes asked for, one byte or none, and reports that.
//
// A failing close still closes the descriptor, as the platform does.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Kind {
  kOpen,
  kStat,
  kFstat,
  kRead,
  kWrite,
  kWritev,
  kClose,
  kFtruncate,
  kLseek,
  kSyncFileRange,
  kSyncfs,
  kFsync,
  kFdatasync,
  kKinds
};
const char* const kNames[kKinds] = {"open",   "stat",  "fstat",     "read",  "write",
                                    "writev", "close", "ftruncate", "lseek", "sync_file_range",
                                    "syncfs", "fsync", "fdatasync"};

template <class Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using lseek_fn = off_t (*)(int, off_t, int);
using write_fn = ssize_t (*)(int, const void*, size_t);
using open_fn = int (*)(const char*, int, ...);

struct Config {
  bool ready = false;
  int log_fd = -1;
  int kind = -1;  // kKinds: count mode
  long at = 0;
  int err = 0;
  int shorten = 0;  // 0: fail; 1: half; 2: one byte; 3: none
  long seen[kKinds] = {};
};

Config& config() {
  static Config c;
  if (!c.ready) {
    c.ready = true;
    c.kind = kKinds;
    if (const char* k = std::getenv("ZB_FAULT_KIND")) {
      for (int i = 0; i < kKinds; ++i) {
        if (std::strcmp(k, kNames[i]) == 0) c.kind = i;
      }
    }
    if (const char* a = std::getenv("ZB_FAULT_AT")) c.at = std::atol(a);
    if (const char* e = std::getenv("ZB_FAULT_ERRNO")) c.err = std::atoi(e);
    if (const char* s = std::getenv("ZB_FAULT_SHORT")) {
      c.shorten = std::strcmp(s, "half") == 0   ? 1
                  : std::strcmp(s, "one") == 0  ? 2
                  : std::strcmp(s, "none") == 0 ? 3
                                                : 0;
    }
    if (const char* p = std::getenv("ZB_FAULT_LOG")) {
      static const open_fn raw_open = real<open_fn>("open");
      c.log_fd = raw_open(p, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
  }
  return c;
}

void fd_name(int fd, char* out, std::size_t size) {
  if (fd >= 0 && fd <= 2) {
    static const char* const std_names[] = {"<stdin>", "<stdout>", "<stderr>"};
    std::snprintf(out, size, "%s", std_names[fd]);
    return;
  }
  struct stat st {};
  static const auto raw_fstat = real<int (*)(int, struct stat*)>("fstat");
  if (fd >= 0 && raw_fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    std::snprintf(out, size, ".");
    return;
  }
  char link[64];
  char target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) {
    std::snprintf(out, size, "?");
    return;
  }
  target[n] = '\0';
  const char* slash = std::strrchr(target, '/');
  std::snprintf(out, size, "%s", slash != nullptr ? slash + 1 : target);
}

void log_call(Config& c, int kind, long n, int fd, const char* path, unsigned long long bytes,
              int flags) {
  if (c.log_fd < 0) return;
  static const lseek_fn raw_lseek = real<lseek_fn>("lseek");
  static const write_fn raw_write = real<write_fn>("write");
  const int saved = errno;
  long long offset = fd >= 0 ? static_cast<long long>(raw_lseek(fd, 0, SEEK_CUR)) : -1;
  char name[PATH_MAX];
  if (path != nullptr) {
    std::snprintf(name, sizeof name, "%s", path);
  } else {
    fd_name(fd, name, sizeof name);
  }
  char line[PATH_MAX + 128];
  int len = std::snprintf(line, sizeof line, "%s %ld %d %lld %llu %d %s\n", kNames[kind], n, fd,
                          offset, bytes, flags, name);
  if (len > 0) raw_write(c.log_fd, line, static_cast<std::size_t>(len));
  errno = saved;
}

enum class Act { pass, fail, shorten };

// Counts the call and decides what happens to it.
Act decide(int kind, int fd, const char* path, unsigned long long bytes, int flags = 0) {
  Config& c = config();
  const long n = ++c.seen[kind];
  if (c.kind == kKinds) {
    log_call(c, kind, n, fd, path, bytes, flags);
    return Act::pass;
  }
  if (c.kind != kind || (c.at != 0 && n != c.at)) return Act::pass;
  if (c.at != 0) log_call(c, kind, n, fd, path, bytes, flags);
  if (c.shorten != 0) return bytes >= 2 ? Act::shorten : Act::pass;
  return Act::fail;
}

// How many of `n` bytes a shortened transfer moves.
size_t short_count(size_t n) {
  const int how = config().shorten;
  return how == 3 ? 0 : how == 2 ? 1 : n / 2;
}

int failed() {
  errno = config().err;
  return -1;
}

int open_common(const char* fn, const char* path, int flags, mode_t mode) {
  if (decide(kOpen, -1, path, 0, flags) == Act::fail) return failed();
  static const open_fn f = real<open_fn>(fn);
  return f(path, flags, mode);
}

int openat_common(const char* fn, int dirfd, const char* path, int flags, mode_t mode) {
  if (decide(kOpen, -1, path, 0, flags) == Act::fail) return failed();
  using openat_fn = int (*)(int, const char*, int, ...);
  static const openat_fn f = real<openat_fn>(fn);
  return f(dirfd, path, flags, mode);
}

mode_t mode_arg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

// The mode argument is there only when a file may be created.
#define ZB_OPEN(fn)                             \
  int fn(const char* path, int flags, ...) {    \
    va_list ap;                                 \
    va_start(ap, flags);                        \
    const mode_t mode = mode_arg(flags, ap);    \
    va_end(ap);                                 \
    return open_common(#fn, path, flags, mode); \
  }
#define ZB_OPENAT(fn)                                    \
  int fn(int dirfd, const char* path, int flags, ...) {  \
    va_list ap;                                          \
    va_start(ap, flags);                                 \
    const mode_t mode = mode_arg(flags, ap);             \
    va_end(ap);                                          \
    return openat_common(#fn, dirfd, path, flags, mode); \
  }
ZB_OPEN(open)
ZB_OPEN(open64)
ZB_OPENAT(openat)
ZB_OPENAT(openat64)

int stat(const char* path, struct stat* st) {
  if (decide(kStat, -1, path, 0) == Act::fail) return failed();
  static const auto f = real<int (*)(const char*, struct stat*)>("stat");
  return f(path, st);
}

int stat64(const char* path, struct stat64* st) {
  if (decide(kStat, -1, path, 0) == Act::fail) return failed();
  static const auto f = real<int (*)(const char*, struct stat64*)>("stat64");
  return f(path, st);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  if (decide(kStat, -1, path, 0, flags) == Act::fail) return failed();
  static const auto f = real<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return f(dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  if (decide(kStat, -1, path, 0, flags) == Act::fail) return failed();
  static const auto f = real<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  return f(dirfd, path, st, flags);
}

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
  if (decide(kStat, -1, path, 0, flags) == Act::fail) return failed();
  static const auto f = real<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
  return f(dirfd, path, flags, mask, st);
}

int access(const char* path, int mode) {
  if (decide(kStat, -1, path, 0, mode) == Act::fail) return failed();
  static const auto f = real<int (*)(const char*, int)>("access");
  return f(path, mode);
}

int fstat(int fd, struct stat* st) {
  if (decide(kFstat, fd, nullptr, 0) == Act::fail) return failed();
  static const auto f = real<int (*)(int, struct stat*)>("fstat");
  return f(fd, st);
}

int fstat64(int fd, struct stat64* st) {
  if (decide(kFstat, fd, nullptr, 0) == Act::fail) return failed();
  static const auto f = real<int (*)(int, struct stat64*)>("fstat64");
  return f(fd, st);
}

ssize_t read(int fd, void* buf, size_t n) {
  static const auto f = real<ssize_t (*)(int, void*, size_t)>("read");
  switch (decide(kRead, fd, nullptr, n)) {
    case Act::fail: return failed();
    case Act::shorten: return f(fd, buf, short_count(n));
    case Act::pass: break;
  }
  return f(fd, buf, n);
}

ssize_t write(int fd, const void* buf, size_t n) {
  static const auto f = real<ssize_t (*)(int, const void*, size_t)>("write");
  switch (decide(kWrite, fd, nullptr, n)) {
    case Act::fail: return failed();
    case Act::shorten: return f(fd, buf, short_count(n));
    case Act::pass: break;
  }
  return f(fd, buf, n);
}

ssize_t writev(int fd, const struct iovec* iov, int cnt) {
  static const auto f = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
  unsigned long long total = 0;
  for (int i = 0; i < cnt; ++i) total += iov[i].iov_len;
  switch (decide(kWritev, fd, nullptr, total)) {
    case Act::fail: return failed();
    case Act::shorten: {
      // The same vector cut short.
      static struct iovec part[IOV_MAX];
      unsigned long long left = short_count(total);
      int k = 0;
      for (; k < cnt && k < IOV_MAX && left > 0; ++k) {
        part[k] = iov[k];
        if (part[k].iov_len > left) part[k].iov_len = left;
        left -= part[k].iov_len;
      }
      return f(fd, part, k);
    }
    case Act::pass: break;
  }
  return f(fd, iov, cnt);
}

int close(int fd) {
  static const auto f = real<int (*)(int)>("close");
  if (decide(kClose, fd, nullptr, 0) == Act::fail) {
    f(fd);
    return failed();
  }
  return f(fd);
}

int ftruncate(int fd, off_t len) {
  if (decide(kFtruncate, fd, nullptr, static_cast<unsigned long long>(len)) == Act::fail) {
    return failed();
  }
  static const auto f = real<int (*)(int, off_t)>("ftruncate");
  return f(fd, len);
}

int ftruncate64(int fd, off64_t len) {
  if (decide(kFtruncate, fd, nullptr, static_cast<unsigned long long>(len)) == Act::fail) {
    return failed();
  }
  static const auto f = real<int (*)(int, off64_t)>("ftruncate64");
  return f(fd, len);
}

off_t lseek(int fd, off_t off, int whence) {
  if (decide(kLseek, fd, nullptr, 0, whence) == Act::fail) return failed();
  static const auto f = real<lseek_fn>("lseek");
  return f(fd, off, whence);
}

off64_t lseek64(int fd, off64_t off, int whence) {
  if (decide(kLseek, fd, nullptr, 0, whence) == Act::fail) return failed();
  static const auto f = real<off64_t (*)(int, off64_t, int)>("lseek64");
  return f(fd, off, whence);
}

int sync_file_range(int fd, off64_t off, off64_t n, unsigned int flags) {
  if (decide(kSyncFileRange, fd, nullptr, static_cast<unsigned long long>(n),
             static_cast<int>(flags)) == Act::fail) {
    return failed();
  }
  static const auto f = real<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
  return f(fd, off, n, flags);
}

int syncfs(int fd) {
  if (decide(kSyncfs, fd, nullptr, 0) == Act::fail) return failed();
  static const auto f = real<int (*)(int)>("syncfs");
  return f(fd);
}

int fsync(int fd) {
  if (decide(kFsync, fd, nullptr, 0) == Act::fail) return failed();
  static const auto f = real<int (*)(int)>("fsync");
  return f(fd);
}

int fdatasync(int fd) {
  if (decide(kFdatasync, fd, nullptr, 0) == Act::fail) return failed();
  static const auto f = real<int (*)(int)>("fdatasync");
  return f(fd);
}

}  // extern "C"
