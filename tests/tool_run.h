// What the tests share to run a program in a directory of their own and
// read what it leaves there.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child.h"

namespace zbtest {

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

// Runs the program `argv[0]` inside `dir` on the standard input
// `stdin_path` ("" for an empty input).
inline RunResult run_in(const std::string& dir, const std::vector<std::string>& argv,
                        const std::string& stdin_path) {
  return run({.argv = argv, .dir = dir, .stdin_path = stdin_path});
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
