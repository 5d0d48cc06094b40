// The helper that runs a program under test: what reaches the program, and
// what comes back of how it ended.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/child.h"
#include "tool_run.h"

namespace zbtest {
namespace {

using namespace std::chrono_literals;

RunResult sh(const std::string& script, Command c = {}) {
  c.argv = {"/bin/sh", "-c", script};
  return run(c);
}

TEST(Child, DirectoryStandardInputAndStreams) {
  TempDir d;
  write_file(d.file("in"), "from a file\n");
  RunResult r =
      sh("pwd; cat; echo to-err >&2; exit 3", {.dir = d.path, .stdin_path = d.file("in")});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.signal, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, std::filesystem::canonical(d.path).string() + "\nfrom a file\n");
  EXPECT_EQ(r.err, "to-err\n");
  // Nothing of the run is left in its directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path), {}), 1);

  r = sh("cat; echo x >&2", {.stdin_text = std::string("a\0b", 3), .join_streams = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("a\0bx\n", 5));
  EXPECT_EQ(r.err, "");

  // No input given: an empty one, never the test's own.
  r = sh("wc -c");
  EXPECT_EQ(r.out, "0\n");
}

TEST(Child, EnvironmentAdditionsOverTheTestsOwn) {
  ::setenv("ZBTEST_KEPT", "kept", 1);
  ::setenv("ZBTEST_OVER", "old", 1);
  const RunResult r = sh("echo $ZBTEST_KEPT $ZBTEST_OVER $ZBTEST_NEW",
                         {.env = {"ZBTEST_OVER=first", "ZBTEST_NEW=new", "ZBTEST_OVER=last"}});
  EXPECT_EQ(r.out, "kept last new\n");
  ::unsetenv("ZBTEST_KEPT");
  ::unsetenv("ZBTEST_OVER");
}

TEST(Child, SignalsTimeLimitAndFailedStarts) {
  RunResult r = sh("kill -TERM $$");
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_FALSE(r.timed_out);

  const auto t0 = std::chrono::steady_clock::now();
  r = sh("echo begun; exec sleep 30", {.limit = 200ms});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.out, "begun\n");

  EXPECT_EQ(run({.argv = {"/no/such/program"}}).status, kNoProgram);
  EXPECT_EQ(run({.argv = {"/bin/true"}, .dir = "/no/such/dir"}).status, kNoSetup);
  EXPECT_EQ(run({.argv = {"/bin/true"}, .stdin_path = "/no/such/file"}).status, kNoSetup);
}

TEST(Child, CodeInTheChildAndAChildLeftRunning) {
  // Without a program the child runs the code and ends; an exception that
  // escapes ends it as it would end a program.
  RunResult r = run({.in_child = [] { (void)!::write(1, "here", 4); }});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "here");
  r = run({.in_child = [] { throw 1; }});
  EXPECT_EQ(r.signal, SIGABRT);

  pid_t pid = 0;
  {
    Child c({.argv = {"/bin/sleep", "30"}});
    pid = c.pid();
    EXPECT_FALSE(c.wait_for(50ms));
  }
  // Killed and reaped when the object went.
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace zbtest
