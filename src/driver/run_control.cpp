/*
 * Fills the run's control values at the start and prints them, with the grid, once the other
 * inputs are read. Both functions pass tables of addresses to the reading and writing calls, so
 * the namelist values land directly in the caller's RunValues and the report takes its numbers
 * from where they are stored.
 */
#include "driver/run_control.h"

#include "layout/text_streams.h"
#include "recio/namelist.h"
#include "recio/text.h"
#include "zelbrix_constants.h"

namespace zb {
void read_run_control(RunValues& v) {
  // The two path lines are consumed and never used.
  static char init_out[256];
  static char mpi_out[256];
  // The order matters: each call takes the next line of standard input.
  read_text_line(init_out, sizeof init_out, zelbrix_site(stmt::read_init_out_path));
  read_text_line(mpi_out, sizeof mpi_out, zelbrix_site(stmt::read_mpi_out_path));

  const TextStream& nl = text_stream(Text::cnstdata);
  open_stream(nl.unit, nl.name, nl.form, nl.status, zelbrix_site(nl.open_stmt));
  // Each entry ties a namelist name to its place in v and its element count; idat is an array of
  // three.
  const GroupItem items[] = {
      {"inday", &v.inday, 1, false},     {"ihrst", &v.ihrst, 1, false}, {"idat", v.idat, 3, true},
      {"ioutnum", &v.ioutnum, 1, false}, {"iiout", &v.iiout, 1, false},
  };
  read_group(nl.unit, Group{"cnstdata", items}, zelbrix_site(stmt::read_cnstdata));
  // "cnstdata" stays open until the end of the run.
}

void print_report(const FieldStore& store) {
  const std::int32_t out = text_stream(Text::output).unit;
  const RunValues& v = store.values;
  const Grid& g = store.grid();
  // A list item holds an address, so even a constant needs a variable to point to.
  static const std::int32_t kFalse = 0;
  const ListItem line1[] = {{ListKind::Logical, &kFalse, 1},
                            {ListKind::Logical, &v.run, 1},
                            {ListKind::Integer, v.idat, 3}};
  write_list(out, line1, zelbrix_site(stmt::report_run));
  const std::int32_t dims[] = {g.im, g.jm, g.nm, g.lm};
  const ListItem line2[] = {{ListKind::Integer, dims, 4}};
  write_list(out, line2, zelbrix_site(stmt::report_grid));
  // The length given below is sizeof less one, 9 characters, which leaves the terminator out of
  // the line.
  static const char kText[] = "dt,ntstm,";
  static const float kDt = cfg::dt;
  static const std::int32_t kNtstm = cfg::ntstm;
  static const float kDays = static_cast<float>(cfg::forecast_days);
  const ListItem line3[] = {{ListKind::Character, kText, sizeof kText - 1},
                            {ListKind::Real, &kDt, 1},
                            {ListKind::Integer, &kNtstm, 1},
                            {ListKind::Real, &kDays, 1}};
  write_list(out, line3, zelbrix_site(stmt::report_steps));
}

}  // namespace zb
