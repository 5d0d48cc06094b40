#include "driver/zelbrix.h"

#include <malloc.h>

#include <csignal>

#include "decomp/sice_dump.h"
#include "decomp/task_writers.h"
#include "decomp/taskloop.h"
#include "driver/run_control.h"
#include "layout/text_streams.h"
#include "recio/durable.h"
#include "recio/mapped.h"
#include "recio/text.h"

namespace zb {

void prepare_process() {
  // A report line written into a closed pipe must end in the failure report
  // with its error number, not in a silent kill by signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Tile buffers come and go by the hundred thousand, between two threads:
  // their memory stays in the process instead of going back to the system
  // after each task only to be faulted in afresh for the next.
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

namespace {

// Phase 7: "sfckiv2.dat", with the sea-ice dump written while it is still
// open, then "sfckiv.dat" and "qintc_2.dat" (a band must hold `sice` whole).
void read_surface_files(FieldStore& store, const StoreBand* band) {
  const InputFile& sfc2 = input_file(Input::sfckiv2);
  open_input_file(sfc2);
  read_input_records(sfc2, store, band);
  write_sice_dump(store);
  close_input_file(sfc2);
  read_input_file(input_file(Input::sfckiv), store, band);
  read_input_file(input_file(Input::qintc_2), store, band);
}

}  // namespace

void read_inputs(FieldStore& store, const StoreBand* band) {
  read_run_control(store.values);   // phase 2
  read_initial_state(store, band);  // phase 3
  read_control_block(store, band);  // phase 4
  print_report(store);              // phase 5
  read_grid_metrics(store, band);   // phase 6
  read_surface_files(store, band);  // phase 7
}

void settle_outputs() {
  check_mapped_inputs();
  wait_for_outputs();
}

void finish_run() {
  settle_outputs();
  static const char kDone[] = "FINISH DECOMPOSITION";
  const ListItem line{ListKind::Character, kDone, sizeof kDone - 1};
  write_list(text_stream(Text::output).unit, {&line, 1}, zelbrix_site(stmt::completion_line));
}

void zelbrix_1(std::int32_t im, std::int32_t jm, std::int32_t nm, std::int32_t lm, std::int32_t ilm,
               std::int32_t jlm, std::int32_t ixm, std::int32_t jym) {
  FieldStore store(Grid{im, jm, nm, lm, ilm, jlm, ixm, jym});  // phase 1
  keep_changed_fields_private(store);
  read_inputs(store);        // phases 2 to 7
  write_all_tasks(store);    // phase 8
  write_server_file(store);  // phase 9
  finish_run();              // phase 9, continued
}  // phase 10: the store is released in reverse order

}  // namespace zb
