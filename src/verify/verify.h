// Independent check of a finished run directory: every output file is
// rebuilt from the input files with nothing but the grid values and its own
// knowledge of the file layouts, and compared. It deliberately shares no
// code with the tool's readers, tables or writers, so that a fault in them
// cannot hide itself; only the non-fatal record scanner is shared.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zb::verify {

struct GridSpec {
  int im, jm, nm, lm, ilm, jlm, ixm, jym;
};

struct VerifyOptions {
  // Check every line of the sea-ice dump; otherwise its size and a sample
  // of lines.
  bool full_dump = true;
  // iiout as the namelist assigned it (see namelist_iiout).
  std::int32_t iiout = 0;
  // Run constants.
  float dt = 40.0f, pt = 2500.0f;
  std::int32_t idtad = 2, nrads = 90, nradl = 90, ndassim = 270, dgnstr = 432000, dgnnum = -41039;
  float tfcst = 6.0f;
  // How many differences are described; all of them are counted.
  std::size_t max_listed = 20;
  // Threads comparing the per-task files (0: one a processor, up to 8).
  unsigned threads = 0;
};

struct Result {
  // The first `max_listed` differences, one line each: file, record,
  // element as (i, j, face, level) or item, and both values.
  std::vector<std::string> differences;
  std::uint64_t difference_count = 0;
  std::uint64_t files_checked = 0;
  std::uint64_t bytes_checked = 0;  // output bytes compared
};

// Called now and then with the work done and the work in all.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// companion::Error (status 2) when the inputs are missing or unusable, or when
// memory or a file descriptor runs out: nothing is compared then.
Result check_run(const std::string& dir, const GridSpec& g, const VerifyOptions& opt,
                 const Progress& progress = {});

// Every problem check_run finds (the input error as "inputs: <line>", or up
// to 50 differences), one line each; empty when the run's outputs are right.
std::vector<std::string> verify_run(const std::string& dir, const GridSpec& g,
                                    const VerifyOptions& opt);

// iiout as the namelist group "cnstdata" in `dir`/cnstdata assigns it (0
// when it does not: the tool keeps 0 then); companion::Error naming the file
// when it cannot be read.
std::int32_t namelist_iiout(const std::string& dir);

// One record payload per entry, pieces joined. Throws companion::Error naming
// the file on a missing or damaged file.
std::vector<std::vector<unsigned char>> read_records(const std::string& path);

}  // namespace zb::verify
