// Test-only hooks, loaded into a tool run with LD_PRELOAD; the tool itself
// has no such seams. Each acts only when its environment variable is set.
//
// ZBTEST_PAUSE_AT=<name>, ZBTEST_PAUSE_FDS=<out>,<in>
//   When the tool is about to open <name>, write one byte to descriptor
//   <out> and wait for one byte on descriptor <in>: the test acts on the
//   files while the tool stands at a known point.
// ZBTEST_PAUSE_AT=<name>, ZBTEST_PAUSE_FILES=<out>,<in>
//   The same with files opened at that moment, for a process started where
//   no descriptor can be handed to it (by a batch system on another node):
//   <out> is appended to, <in> (a FIFO) opened for reading and writing, so
//   that the process waits until the test writes to it, or for ever.
// ZBTEST_SHORT_SIZE=<bytes>, ZBTEST_SHORT_AFTER=<n>, ZBTEST_SHORT_THREADS=any|other
//   Memory is short for blocks of exactly <bytes>: after <n> such requests
//   have been granted, every further one fails, in any thread or only in
//   threads other than the main one.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" void* __libc_malloc(std::size_t);

namespace {

void pause_before(const char* path) {
  static std::atomic<bool> paused{false};
  const char* at = std::getenv("ZBTEST_PAUSE_AT");
  const char* fds = std::getenv("ZBTEST_PAUSE_FDS");
  const char* files = std::getenv("ZBTEST_PAUSE_FILES");
  if (at == nullptr || (fds == nullptr && files == nullptr) || std::strcmp(at, path) != 0 ||
      paused.exchange(true)) {
    return;
  }
  int out = -1, in = -1;
  if (fds != nullptr) {
    out = std::atoi(fds);
    const char* comma = std::strchr(fds, ',');
    in = comma != nullptr ? std::atoi(comma + 1) : -1;
  } else if (const char* comma = std::strchr(files, ',')) {
    // openat: the hooks below take open and open64 only.
    const std::string out_path(files, comma);
    out = ::openat(AT_FDCWD, out_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    in = ::openat(AT_FDCWD, comma + 1, O_RDWR | O_CLOEXEC);
  }
  char byte = 'p';
  if (::write(out, &byte, 1) == 1) {
    while (::read(in, &byte, 1) < 0) {
    }
  }
}

using OpenFn = int (*)(const char*, int, ...);

int forward_open(const char* name, const char* path, int flags, va_list ap) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) mode = static_cast<mode_t>(va_arg(ap, int));
  pause_before(path);
  auto real = reinterpret_cast<OpenFn>(::dlsym(RTLD_NEXT, name));
  return real(path, flags, mode);
}

struct Shortage {
  std::size_t size = 0;
  long after = 0;
  bool other_threads_only = false;
  Shortage() {
    if (const char* s = std::getenv("ZBTEST_SHORT_SIZE")) size = std::strtoul(s, nullptr, 10);
    if (const char* s = std::getenv("ZBTEST_SHORT_AFTER")) after = std::strtol(s, nullptr, 10);
    const char* t = std::getenv("ZBTEST_SHORT_THREADS");
    other_threads_only = t != nullptr && std::strcmp(t, "other") == 0;
  }
};

}  // namespace

// open and its large-file twin: whichever name the tool's library calls.
#define ZBTEST_OPEN(fn)                                 \
  extern "C" int fn(const char* path, int flags, ...) { \
    va_list ap;                                         \
    va_start(ap, flags);                                \
    const int fd = forward_open(#fn, path, flags, ap);  \
    va_end(ap);                                         \
    return fd;                                          \
  }
ZBTEST_OPEN(open)
ZBTEST_OPEN(open64)

// Under AddressSanitizer the sanitizer owns malloc; the shortage hook is left
// out there.
#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* malloc(std::size_t n) {
  static const Shortage shortage;
  static std::atomic<long> granted{0};
  if (shortage.size != 0 && n == shortage.size) {
    const bool main_thread = ::syscall(SYS_gettid) == ::getpid();
    if (!(shortage.other_threads_only && main_thread) && granted.fetch_add(1) >= shortage.after) {
      return nullptr;
    }
  }
  return __libc_malloc(n);
}
#endif
