// Runs a tool binary in a directory with a given standard input and
// collects its exit status, standard output and standard error.
#pragma once

#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// Runs `body` in a child process inside `dir`, with standard input from
// `stdin_path` ("" for an empty input), and collects what it leaves.
inline RunResult in_child(const std::string& dir, const std::string& stdin_path,
                          const std::function<void()>& body) {
  const std::string out_path = dir + "/.stdout", err_path = dir + "/.stderr";
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = stdin_path.empty() ? ::open("/dev/null", O_RDONLY) : ::open(stdin_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(200);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    body();
    ::_exit(0);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  RunResult r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return r;
}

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

// A fresh directory under the test's working directory, removed at the end.
struct TempDir {
  std::string path;
  explicit TempDir(const std::string& name) {
    path = (std::filesystem::current_path() / ("work_" + name)).string();
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

}  // namespace zbtest
