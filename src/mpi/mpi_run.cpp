#include "mpi/mpi_run.h"

#include <chrono>
#include <thread>

#include "decomp/band.h"
#include "decomp/task_writers.h"
#include "decomp/taskloop.h"
#include "driver/zelbrix.h"
#include "fields/readers.h"

namespace zb {
namespace {

// Waits for a collective without keeping a core busy: on a machine with
// fewer cores than processes, the waiting ones must not slow the working.
void wait_for(MPI_Request& request) {
  for (;;) {
    int done = 0;
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (done != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void barrier(MPI_Comm comm) {
  MPI_Request request;
  MPI_Ibarrier(comm, &request);
  wait_for(request);
}

}  // namespace

void zelbrix_mpi(const Grid& g, MPI_Comm comm) {
  int rank = 0;
  int ranks = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);

  FieldStore store(g);  // phase 1, on every process
  keep_changed_fields_private(store);
  // As in a single run, no file is opened unless every store was acquired.
  barrier(comm);

  if (rank == 0) {
    // Phases 2 to 7 on the first process alone, reading of the arrays only
    // `sice` for the dump: every fault of the run-control input or of an
    // input file is met here and reported once, after the report lines and
    // the dump a single run would have written by then.
    StoreBand dump_only;
    dump_only.fill[static_cast<int>(F::sice)] = StoreBand::Fill::whole;
    read_inputs(store, &dump_only);
  }
  // The run values, and with them the word that the inputs are sound.
  MPI_Request request;
  MPI_Ibcast(&store.values, sizeof store.values, MPI_BYTE, 0, comm, &request);
  wait_for(request);

  const TaskRange tasks = task_block(g.tasks(), rank, ranks);
  const StoreBand band = task_band(g, tasks);
  for (const InputFile& f : input_files()) read_input_file(f, store, &band);
  hand_out_earlier_tasks(store, band, tasks.first);
  write_all_tasks(store, tasks);
  // Its inputs still as they were and its files on stable storage, before
  // it says so at the barrier.
  settle_outputs();

  // A process that fails ends the whole job from its failure report, so
  // when this collective completes, every process has written all its files.
  barrier(comm);
  if (rank == 0) {
    write_server_file(store);
    finish_run();
  }
}

}  // namespace zb
