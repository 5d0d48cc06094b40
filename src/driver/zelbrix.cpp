#include "driver/zelbrix.h"

#include "decomp/taskfiles.h"
#include "driver/run_control.h"
#include "fields/readers.h"
#include "fields/store.h"
#include "recio/recio.h"

namespace zb {

void zelbrix_1(std::int32_t im, std::int32_t jm, std::int32_t nm, std::int32_t lm,
               std::int32_t ilm, std::int32_t jlm, std::int32_t ixm, std::int32_t jym) {
  FieldStore store(Grid{im, jm, nm, lm, ilm, jlm, ixm, jym});  // phase 1
  for (F f : fields_changed_by_task_loop(store.grid())) store.keep_private(f);
  read_run_control(store.values);                               // phase 2
  read_initial_state(store);                                    // phase 3
  read_control_block(store);                                    // phase 4
  print_report(store);                                          // phase 5
  read_grid_metrics(store);                                     // phase 6
  read_surface_files(store);                                    // phase 7
  write_all_tasks(store);                                       // phase 8
  write_server_file(store);                                     // phase 9
}  // phase 10: the store is released in reverse order

}  // namespace zb
