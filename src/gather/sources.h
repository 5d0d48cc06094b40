// The two kinds of field source that FieldSource::open chooses between:
// the input files (input_source.cpp) and the per-task files
// (task_source.cpp).
#pragma once

#include <memory>
#include <span>
#include <string>

#include "gather/field_source.h"

namespace zb::gather {

std::unique_ptr<FieldSource> input_source(const std::string& dir, const Grid& g,
                                          std::span<const F> fields, Report report);
std::unique_ptr<FieldSource> task_source(const std::string& dir, const Grid& g,
                                         std::span<const F> fields, Report report);

}  // namespace zb::gather
