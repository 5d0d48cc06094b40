#pragma once

#include "fields/store.h"

namespace zb {

// Two lines of standard input and the namelist group "cnstdata".
void read_run_control(RunValues& values);
// The three console report lines.
void print_report(const FieldStore& store);

}  // namespace zb
