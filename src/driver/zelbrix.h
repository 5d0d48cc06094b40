#pragma once

#include <cstdint>

#include "fields/readers.h"
#include "fields/store.h"

namespace zb {

// What a program of the tool sets for the whole process before the run:
// SIGPIPE ignored, and the allocator tuned for the task loop's tile buffers.
void prepare_process();

// The whole run: acquire the store, the ten phases in order, release.
void zelbrix_1(std::int32_t im, std::int32_t jm, std::int32_t nm, std::int32_t lm, std::int32_t ilm,
               std::int32_t jlm, std::int32_t ixm, std::int32_t jym);

// Phases 2 to 7: run control, every input file, the console report and the
// sea-ice dump; with a band, only that part of the arrays is read.
void read_inputs(FieldStore& store, const StoreBand* band = nullptr);

}  // namespace zb
