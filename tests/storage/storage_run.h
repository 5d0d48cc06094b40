// What the storage tests share: the input set and the fault-free reference
// run, the tool run on a volume (to its end, or killed at a chosen file),
// and the checks of what a run left. Each check returns the problems it
// found, empty when the run kept the guarantee, so that the control run of
// the tool without the wait can show that the checks do fail.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/child.h"
#include "volume.h"

namespace zbtest::storage {

// A skip here says what is missing in one line; under CI=true it is a
// failure instead, so that the guarantees cannot quietly stop being tested.
#define ZBTEST_REQUIRE(what, missing)                          \
  do {                                                         \
    const std::string missing_ = (missing);                    \
    if (!missing_.empty()) {                                   \
      const char* ci_ = std::getenv("CI");                     \
      if (ci_ != nullptr && std::string(ci_) == "true") {      \
        FAIL() << (what) << " cannot be tested: " << missing_; \
      }                                                        \
      GTEST_SKIP() << (what) << ": " << missing_;              \
    }                                                          \
  } while (0)
#define ZBTEST_REQUIRE_STORAGE(fs) \
  ZBTEST_REQUIRE(::zbtest::storage::fs_name(fs), ::zbtest::storage::missing_for(fs))

// An input set and the outputs of a fault-free run on it in a directory of
// the build tree.
struct Reference {
  std::string inputs;                        // the input directory
  std::map<std::string, std::string> files;  // every output by name
  std::vector<std::string> order;            // the outputs in the order written
  std::string out;                           // the console report
};

// Generates the inputs with `gen` into `inputs` and runs `tool` on a copy.
Reference make_reference(const std::string& gen, const std::string& tool, const std::string& inputs,
                         const std::string& scratch);

// Copies the input set into a run directory and flushes it there.
void lay_inputs(const Reference& ref, const std::string& dir);

// Runs `argv` in `dir` on the input set's standard input. With `kill_at`,
// the tool runs with the test hooks and is killed (SIGKILL) the moment it
// is about to open that file; with `at_pause` too, it is paused there
// instead, `at_pause` runs, and the tool goes on.
RunResult run_tool(const std::vector<std::string>& argv, const std::string& dir,
                   const Reference& ref, const std::string& kill_at = "",
                   const std::function<void()>& at_pause = {});

// The single tool `tool` on a copy of the input set in a directory of its
// own under `scratch`, where the output file `at` is the full device: what
// a run of processes that meets a full device at that file must report.
RunResult run_single_at_full_device(const std::string& tool, const Reference& ref,
                                    const std::string& at, const std::string& scratch);

// The checks. Each returns its problems, one a line.
// Every output byte-identical to the reference, after a normal end.
std::string check_complete(const Reference& ref, const std::string& dir, const RunResult& r);
// The same with the outputs spread over several directories (the bricks of
// a distributed volume).
std::string check_complete(const Reference& ref, const std::vector<std::string>& dirs,
                           const RunResult& r);
// Out of space: status 127, the report of errno 28 at the statement where
// space ran out (its record), no completion line, every earlier output
// byte-identical, the failing one a prefix of its reference, no later one.
// `where` says where the failure landed.
std::string check_disk_full(const Reference& ref, const std::string& dir, const RunResult& r,
                            std::string& where);
// A writeback that failed: status 127, the report of a failed close naming
// an output (its errno in `err`), no completion line, nothing removed. Of
// an MPI job of `processes`, each process that met the failure reports it.
std::string check_failed_writeback(const Reference& ref, const std::string& dir, const RunResult& r,
                                   int& err, int processes = 1);

}  // namespace zbtest::storage
