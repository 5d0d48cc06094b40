// How many processors this process may run on.
#pragma once

namespace zb {

// The processors the platform lets this process run on now: fewer than the
// machine's where a launcher binds it (an MPI job of a process a core, a
// job step's share of a node). At least 1; 1 where the platform cannot
// tell.
int processors_at_hand();

}  // namespace zb
