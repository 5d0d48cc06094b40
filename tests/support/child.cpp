/*
 * Forks a command, collects its output in memory files and reports how it ended. Construction
 * starts it; wait() or wait_for() reaps it, and ended() then fills the result. The methods share
 * pid_, which is positive while the child is unreaped and -1 afterwards. Output is read only after
 * the end, so the child never blocks on a full pipe.
 */
#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zbtest {
namespace {

using namespace std::chrono_literals;

int memory_file(const char* name) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
  return fd;
}

std::string read_all(int fd) {
  std::string s;
  char buf[65536];
  for (off_t pos = 0;;) {
    // The child shares this descriptor's offset and leaves it after its last write; pread with its
    // own position starts at 0 regardless.
    const ssize_t n = ::pread(fd, buf, sizeof buf, pos);
    if (n <= 0) return s;
    s.append(buf, static_cast<std::size_t>(n));
    pos += n;
  }
}

std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The test's environment with `extra` over it, a later entry over an
// earlier one of the same name.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& x : extra) {
    auto same = std::find_if(env.begin(), env.end(),
                             [&](const std::string& e) { return name_of(e) == name_of(x); });
    if (same != env.end()) {
      *same = x;
    } else {
      env.push_back(x);
    }
  }
  return env;
}

// The pointers lead into the strings of `v`, which must outlive them unchanged; the closing null
// is what execve needs.
std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (std::string& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

Child::Child(const Command& c) : limit_(c.limit) {
  int in = -1;
  try {
    start(c, in);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the descriptors are closed here, a
    // joined one just once.
    for (int fd : {in, out_, err_ != out_ ? err_ : -1}) {
      if (fd >= 0) ::close(fd);
    }
    throw;
  }
  if (in >= 0) ::close(in);
}

void Child::start(const Command& c, int& in) {
  out_ = memory_file("stdout");
  // A joined stream shares one descriptor and so one offset, which keeps both outputs in the order
  // written.
  err_ = c.join_streams ? out_ : memory_file("stderr");
  if (c.stdin_text) {
    in = memory_file("stdin");
    if (::write(in, c.stdin_text->data(), c.stdin_text->size()) !=
        static_cast<ssize_t>(c.stdin_text->size())) {
      throw std::runtime_error("cannot write a standard input");
    }
    ::lseek(in, 0, SEEK_SET);
  }
  // Everything the child needs is made here: between fork and exec it only
  // makes system calls (and what `in_child` does).
  std::vector<std::string> args = c.argv, env = environment(c.env);
  const std::vector<char*> argp = pointers(args), envp = pointers(env);
  const std::string stdin_path = c.stdin_path.empty() ? "/dev/null" : c.stdin_path;
  // Text still buffered at the fork would exist in both processes and could be written twice.
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    // Never outlives the test, whatever ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Opened before the chdir, so a relative path counts from the test's directory.
    if (in < 0) in = ::open(stdin_path.c_str(), O_RDONLY);
    if (in < 0 || (!c.dir.empty() && ::chdir(c.dir.c_str()) != 0)) ::_exit(kNoSetup);
    ::dup2(in, 0);
    ::dup2(out_, 1);
    ::dup2(err_, 2);
    // The noexcept wrapper turns an escaping exception into std::terminate; otherwise it would
    // unwind into the child's copy of the test.
    if (c.in_child) [&]() noexcept { c.in_child(); }();
    if (argp[0] == nullptr) ::_exit(0);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(kNoProgram);
  }
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      out_(other.out_),
      err_(other.err_),
      limit_(other.limit_),
      result_(std::move(other.result_)) {
  // Leaves `other` with nothing to kill or close.
  other.pid_ = other.out_ = other.err_ = -1;
}

Child::~Child() {
  // The check matters: kill() with -1 would signal every process it may.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (err_ != out_ && err_ >= 0) ::close(err_);
  if (out_ >= 0) ::close(out_);
}

void Child::ended(int st) {
  pid_ = -1;
  // Exit code 3 gives status 3 and signal 0; a SIGKILL gives status -1 and signal 9.
  result_.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  result_.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  result_.out = read_all(out_);
  if (err_ != out_) result_.err = read_all(err_);
}

bool Child::wait_for(std::chrono::milliseconds limit) {
  if (pid_ < 0) return true;
  for (auto end = std::chrono::steady_clock::now() + limit;;) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      ended(st);
      return true;
    }
    // Tested after the poll, so even a limit of 0 looks once at the child.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

const RunResult& Child::wait() {
  if (pid_ < 0) return result_;
  if (limit_ > 0ms && !wait_for(limit_)) {
    ::kill(pid_, SIGKILL);
    // The killed child is still reaped by the blocking wait below, so its output up to then is
    // kept.
    result_.timed_out = true;
  }
  if (pid_ < 0) return result_;
  int st = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
  }
  if (r == pid_) ended(st);
  return result_;
}

RunResult run(const Command& c) {
  Child child(c);
  return child.wait();
}

std::vector<std::string> preloading(const std::string& library) {
  std::string asan = "verify_asan_link_order=0";
  // Options are joined by colons and a later one wins, so the test's own settings stay and only
  // the link order check is switched off.
  if (const char* o = std::getenv("ASAN_OPTIONS")) asan = std::string(o) + ":" + asan;
  return {"LD_PRELOAD=" + library, "ASAN_OPTIONS=" + asan};
}

}  // namespace zbtest
