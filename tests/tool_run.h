// Runs a tool binary in a directory with a given standard input and
// collects its exit status, standard output and standard error.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zbtest {

struct RunResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out, err;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

inline std::string read_fd(int fd) {
  std::string s;
  char buf[65536];
  for (off_t pos = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, pos);
    if (n <= 0) return s;
    s.append(buf, static_cast<std::size_t>(n));
    pos += n;
  }
}

// Runs `body` in a child process inside `dir`, with standard input from
// `stdin_path` ("" for an empty input), and collects what it leaves. The
// child's standard output and error go to files in `dir` that are read back
// through descriptors held here, whatever the child did to the directory.
// `meanwhile`, when given, runs in the parent while the child runs.
inline RunResult in_child(const std::string& dir, const std::string& stdin_path,
                          const std::function<void()>& body,
                          const std::function<void()>& meanwhile = {}) {
  const std::string out_path = dir + "/.stdout", err_path = dir + "/.stderr";
  const int out = ::open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(err_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  RunResult r;
  if (out < 0 || err < 0) {
    ADD_FAILURE() << "cannot create " << out_path << " or " << err_path;
    return r;
  }
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int in =
        stdin_path.empty() ? ::open("/dev/null", O_RDONLY) : ::open(stdin_path.c_str(), O_RDONLY);
    if (in < 0 || ::chdir(dir.c_str()) != 0) ::_exit(200);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // An exception that escapes ends the child as it would end the tool.
    [&]() noexcept { body(); }();
    ::_exit(0);
  }
  if (meanwhile) meanwhile();
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = read_fd(out);
  r.err = read_fd(err);
  ::close(out);
  ::close(err);
  std::error_code ec;
  std::filesystem::remove(out_path, ec);
  std::filesystem::remove(err_path, ec);
  return r;
}

// In a child: takes search permission on its working directory away from
// the process. Root searches any directory, so it becomes an unprivileged
// user (the directory belongs to root and is closed to others); anyone else
// removes the permission bits, which restore_search gives back.
inline void lose_search_permission() {
  if (::geteuid() == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(204);
  } else if (::chmod(".", 0600) != 0) {
    ::_exit(204);
  }
}
inline void restore_search(const std::string& dir) { ::chmod(dir.c_str(), 0700); }

// Runs the program `argv[0]` inside `dir`.
inline RunResult run_in(const std::string& dir, const std::vector<std::string>& argv,
                        const std::string& stdin_path) {
  return in_child(dir, stdin_path, [&] {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(202);
  });
}

// A directory of the running test's own under the working directory, named
// after its suite and test (and `tag`, when one test needs several) and made
// unique by mkdtemp, so that any number of tests of any program can run at
// once. Everything the test and its children write goes inside; the
// directory is removed at the end.
struct TempDir {
  std::string path;
  explicit TempDir(const std::string& tag = "") {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = t != nullptr ? std::string(t->test_suite_name()) + "." + t->name() : "none";
    if (!tag.empty()) name += "." + tag;
    for (char& ch : name) {
      if (ch == '/') ch = '_';  // parameterised tests
    }
    std::string tmpl = (std::filesystem::current_path() / ("work_" + name + "_XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp " << tmpl << ": " << std::strerror(errno);
    }
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& n) const { return path + "/" + n; }
};

}  // namespace zbtest
