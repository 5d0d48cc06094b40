// zelbrix_mpi: the decomposition spread over the processes of an MPI job,
// started as `mpirun -n R zelbrix_mpi < stdin.txt` in the run directory.
// Command-line arguments are ignored.
#include <mpi.h>

#include "driver/zelbrix.h"
#include "mpi/mpi_run.h"
#include "recio/abort_hooks.h"
#include "recio/streams.h"
#include "zelbrix_config.h"

int main(int argc, char** argv) {
  zb::prepare_process();
  MPI_Init(&argc, &argv);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  // The exhaustion line names the process; any failure ends the whole job.
  zb::set_process_number(rank);
  zb::set_abort_hook([] { MPI_Abort(MPI_COMM_WORLD, 127); });
  zb::zelbrix_mpi(zb::configured_grid(), MPI_COMM_WORLD);
  zb::close_all();
  MPI_Finalize();
  return 0;
}
