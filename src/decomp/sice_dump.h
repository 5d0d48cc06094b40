// The sea-ice dump "SICE_ZELBRIX.txt": `sice` as one list-directed write.
#pragma once

#include "fields/store.h"

namespace zb {

// Opens, writes and closes the dump. The run calls it while "sfckiv2.dat",
// which holds `sice`, is still open.
void write_sice_dump(const FieldStore& store);

}  // namespace zb
