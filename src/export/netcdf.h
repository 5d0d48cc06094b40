// Global fields into one NetCDF-4 file: each field a variable of its element
// type on the dimensions face, y and x (the halo ring included) and one
// dimension per further index, chunked by face and level and compressed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gather/fields.h"

namespace zb::nc {

struct ExportRequest {
  std::string dir;          // the run directory
  std::string out;          // the NetCDF file to write
  gather::From from = gather::From::Inputs;
  std::vector<F> fields;    // empty: every field the source holds
};

// Writes the file, or nothing when the per-task files disagree: returns the
// number of disagreements, each of them given to `report`. gather::Problem
// or std::runtime_error with a one-line message when it cannot be done.
std::uint64_t export_fields(const ExportRequest& req, const Grid& g, gather::Report report);

}  // namespace zb::nc
