// The benchmark program without the wait for stable storage keeps no
// output: it neither starts nor waits for any writeback, so the storage
// tests can show what the wait prevents and the benchmarks what it costs.
// Linked in place of src/recio/hold_output.cpp; never in a tool's program.
#include "recio/connection.h"

namespace zb::detail {

int hold_output(Connection&, StmtKind, Site) { return -1; }

}  // namespace zb::detail
