// run_layout: what a run directory holds for a grid, from the tool's own
// file tables, for the benchmark scripts, so that no script keeps a list of
// file names or a formula of sizes of its own.
//
//   run_layout [im,jm,nm,lm,ilm,jlm,ixm,jym]     (default: this build's grid)
//
// Prints one "key value..." line each:
//   grid         the grid, as given
//   tasks        number of tasks
//   store_bytes  the tool's global field store
//   input_bytes  the nine inputs, each record in one piece
//   task_bytes   all per-task files together
//   inputs       the input file names, in reading order
//   task_stems   the stems of the per-task files, in writing order
//   first_task   the first per-task file written, last_task the last
//   server       the server file
//   dump         the sea-ice text dump
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "layout/catalogue.h"
#include "layout/grid.h"
#include "layout/input_tables.h"
#include "layout/task_tables.h"
#include "layout/text_streams.h"
#include "layout/views.h"
#include "zelbrix_config.h"

namespace {

// Bytes of a file of the table `name` whose records are whole: each
// record's payload and its two length words.
std::uint64_t file_bytes(const std::string& name, const zb::Grid& g) {
  std::uint64_t bytes = 0;
  for (std::int64_t r : zb::known_layout(name, g)->record_bytes())
    bytes += static_cast<std::uint64_t>(r) + 8u;
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  zb::Grid g = zb::configured_grid();
  if (argc > 2 || (argc == 2 && std::sscanf(argv[1], "%d,%d,%d,%d,%d,%d,%d,%d", &g.im, &g.jm, &g.nm,
                                            &g.lm, &g.ilm, &g.jlm, &g.ixm, &g.jym) != 8)) {
    std::fprintf(stderr, "usage: %s [im,jm,nm,lm,ilm,jlm,ixm,jym]\n", argv[0]);
    return 2;
  }
  if (const char* why = zb::grid_problem(g)) {
    std::fprintf(stderr, "%s: %s\n", argc == 2 ? argv[1] : "grid", why);
    return 2;
  }
  std::uint64_t store = 0, inputs = 0, tasks = 0;
  for (const zb::FieldDef& f : zb::catalogue())
    store += static_cast<std::uint64_t>(zb::shape_elements(f.shape, g)) * 4u;
  std::string input_names, stems;
  for (const zb::InputFile& in : zb::input_files()) {
    inputs += file_bytes(in.name, g);
    input_names += std::string(" ") + in.name;
  }
  const std::vector<zb::TaskFile> files = zb::task_files(g);
  for (const zb::TaskFile& f : files) {
    tasks += file_bytes(zb::task_file_name(f.stem, 0), g) * static_cast<std::uint64_t>(g.tasks());
    stems += std::string(" ") + f.stem;
  }
  std::printf("grid %d,%d,%d,%d,%d,%d,%d,%d\n", g.im, g.jm, g.nm, g.lm, g.ilm, g.jlm, g.ixm, g.jym);
  std::printf("tasks %d\n", g.tasks());
  std::printf("store_bytes %" PRIu64 "\ninput_bytes %" PRIu64 "\ntask_bytes %" PRIu64 "\n", store,
              inputs, tasks);
  std::printf("inputs%s\ntask_stems%s\n", input_names.c_str(), stems.c_str());
  std::printf("first_task %s\n", zb::task_file_name(files.front().stem, 0).c_str());
  std::printf("last_task %s\n", zb::task_file_name(files.back().stem, g.tasks() - 1).c_str());
  std::printf("server %s\n", zb::server_file().stem);
  std::printf("dump %s\n", zb::text_stream(zb::Text::sice_dump).name);
  return 0;
}
