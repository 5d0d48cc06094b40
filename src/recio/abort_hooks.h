// How a run of several processes ends as one: the hooks that the failure
// report calls.
#pragma once

namespace zb {

// For a run of several processes: the process number that begins the
// exhaustion line, and a function that abort_run calls, once standard error
// is written, to end every process of the run with status 127. The function
// must not return; should it return, the process ends alone.
void set_process_number(int number);
void set_abort_hook(void (*end_all)());

}  // namespace zb
