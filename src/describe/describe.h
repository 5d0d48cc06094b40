// The files of a run described as JSON for programs outside C++ (the Python
// reader of a run): the catalogue, the input and per-task record tables, the
// framing and the export's names, with every extent written in terms of the
// grid values ("im+2", "lm", "4"), so that one description serves every
// grid. Made from the tables themselves: a change there shows here.
#pragma once

#include <string>

#include "gather/field_source.h"
#include "layout/grid.h"
#include "startdate/startdate.h"

namespace zb::describe {

// The description, one JSON object. `built` is any grid the tables can be
// made for (the program's own): what is said of a field in the per-task
// files is the same at every grid.
std::string layout_json(const Grid& built);

// What a reader needs of one run besides the layout: the grid its files fit
// and its start date as the export gives it (or why there is none), as one
// JSON object.
std::string run_json(const Grid& g, const std::string& dir, gather::From from);

}  // namespace zb::describe
