// The run spread over the processes of an MPI job: each process writes the
// files of one contiguous block of tasks and reads only what they need.
#pragma once

#include <mpi.h>

#include <cstdint>

#include "layout/grid.h"

namespace zb {

// The whole run on one process of `comm`; every process calls it. The first
// process reads standard input and the namelist, prints the console report,
// writes the sea-ice dump and, once every process has written its tasks,
// the server file and the completion line. Outputs are those of zelbrix_1.
void zelbrix_mpi(const Grid& g, MPI_Comm comm);

}  // namespace zb
