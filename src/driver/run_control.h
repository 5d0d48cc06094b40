// The run's control values and its console report: what the tool reads
// before any input file (its two lines of standard input, which it ignores,
// and the namelist group of `cnstdata`), and the report lines it prints once
// the initial state and the control block are read (the values it reports
// come from them).
#pragma once

#include "fields/store.h"

namespace zb {

// Two lines of standard input and the namelist group "cnstdata".
void read_run_control(RunValues& values);
// The three console report lines.
void print_report(const FieldStore& store);

}  // namespace zb
