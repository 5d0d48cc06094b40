// Stable storage: the wait for every output closed so far.
#pragma once

namespace zb {

// Waits until every output file closed so far is on stable storage, names
// included: each file in the order it was closed, then one flush of the file
// system and of the working directory. A failure is reported as the failed
// close of the first file in that order that shows it (one that belongs to
// no file, as that of the last file closed) and ends the run.
void wait_for_outputs();

}  // namespace zb
