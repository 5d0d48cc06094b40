// The tests reach the independent checker under their own namespace.
#pragma once

#include "verify/reference_format.h"
#include "verify/verify.h"

namespace zbtest {
using zb::verify::GridSpec;
using zb::verify::read_records;
using zb::verify::reference_real_field;
using zb::verify::verify_run;
using zb::verify::VerifyOptions;
}  // namespace zbtest
