// Checks the outputs of a finished run against its inputs, computed anew from
// the input files with nothing but the grid values. Used by the end-to-end
// tests of the small grid and of the production grid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zbtest {

struct GridSpec {
  int im, jm, nm, lm, ilm, jlm, ixm, jym;
};

struct VerifyOptions {
  // Check every line of the sea-ice dump; otherwise its size, line count and
  // a sample of lines.
  bool full_dump = true;
  // Expected iiout (from the namelist the test wrote).
  std::int32_t iiout = 0;
  // Run constants.
  float dt = 40.0f, pt = 2500.0f;
  std::int32_t idtad = 2, nrads = 90, nradl = 90, ndassim = 270, dgnstr = 432000, dgnnum = -41039;
  float tfcst = 6.0f;
};

// Every problem found, one line each; empty when the run's outputs are right.
std::vector<std::string> verify_run(const std::string& dir, const GridSpec& g,
                                    const VerifyOptions& opt);

// One record payload per entry, read with an independent reader of the
// record framing (pieces joined). Throws std::runtime_error on a bad file.
std::vector<std::vector<unsigned char>> read_records(const std::string& path);

// Expected 15-character field of a binary32 value, computed with exact
// decimal arithmetic (slow; for checking only).
std::string reference_real_field(std::uint32_t bits);

}  // namespace zbtest
