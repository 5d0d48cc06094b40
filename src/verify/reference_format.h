// The sea-ice dump's 15-character field of a binary32 value, worked out
// from the value's exact decimal expansion held as a digit array. It shares
// nothing with the tool's formatter, which the verifier and the tests check
// against it.
#pragma once

#include <cstdint>
#include <string>

namespace zb::verify {

std::string reference_real_field(std::uint32_t bits);

}  // namespace zb::verify
