// Global fields into one NetCDF-4 file: each field that varies in space a
// variable of its element type on the dimensions time (one step, the run's
// start), its one vertical axis if it has further indices, y (the six faces
// stacked) and x, the halo ring included; chunked by face and level and
// compressed. Vertical profiles keep their one dimension.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "companion/progress.h"
#include "gather/field_source.h"
#include "startdate/startdate.h"

namespace zb::netcdf {

using startdate::StartDate;

struct ExportRequest {
  std::string dir;  // the run directory
  std::string out;  // the NetCDF file to write
  gather::From from = gather::From::Inputs;
  std::vector<F> fields;          // empty: every field the source holds
  std::optional<StartDate> time;  // unset: the run's own date, read from the directory
  bool overwrite = false;         // replace an existing file of the output's name
  companion::Progress progress;   // told of the slices of the fields on the faces written
};

// Writes the file, or nothing when the per-task files disagree: returns the
// number of disagreements, each of them given to `report`. companion::Error
// with a one-line message when it cannot be done.
std::uint64_t export_fields(const ExportRequest& req, const Grid& g, gather::Report report);

}  // namespace zb::netcdf
