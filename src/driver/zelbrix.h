// The driver: the tool's entry point and its spine. One call of zelbrix_1,
// with the eight grid integers fixed when the tool is built, runs the whole
// decomposition once, in ten phases, each ended before the next begins:
//
//   1. acquire the field store, one block per array, in catalogue order;
//   2. run control: two lines of standard input, the namelist "cnstdata";
//   3. initial state and dynamics: "init_out.dat", "dynam.dat";
//   4. the control block "ctlblk.dat";
//   5. the three console report lines;
//   6. grid metrics: "gridinit.dat", "zeff.dat", "hs.dat";
//   7. surface fields: "sfckiv2.dat" with the sea-ice dump
//      "SICE_ZELBRIX.txt", then "sfckiv.dat" and "qintc_2.dat";
//   8. the task loop: the six files of every task, in task order;
//   9. the server file "dgnsserver.dat", then the end of the run
//      (finish_run): the inputs checked, every output on stable storage,
//      and the completion line;
//  10. release the store, in the reverse order of phase 1.
//
// A failure in any phase ends the run there with its report; the phases
// after it do not run. The tile extractors keep their block shape as
// build-time constants of their own. zelbrix_mpi runs the same phases
// spread over the processes of an MPI job (mpi/).
#pragma once

#include <cstdint>

#include "fields/readers.h"
#include "fields/store.h"

namespace zb {

// What a program of the tool sets for the whole process before the run:
// SIGPIPE ignored, and the allocator tuned for the task loop's tile buffers.
void prepare_process();

// The whole run: the ten phases above, in order.
void zelbrix_1(std::int32_t im, std::int32_t jm, std::int32_t nm, std::int32_t lm, std::int32_t ilm,
               std::int32_t jlm, std::int32_t ixm, std::int32_t jym);

// The end of a run, once every output is written: the inputs checked to be
// still as they were when mapped (every value that reached an output came
// from them), every output waited for on stable storage, and then the
// completion line, which says both.
void finish_run();
// The first two steps alone: a process of a run spread over several checks
// the inputs and waits for its own files.
void settle_outputs();

// Phases 2 to 7: run control, every input file, the console report and the
// sea-ice dump; with a band, only that part of the arrays is read.
void read_inputs(FieldStore& store, const StoreBand* band = nullptr);

}  // namespace zb
