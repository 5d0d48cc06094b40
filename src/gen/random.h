// The generator's random source: a counter stepped by a fixed odd constant
// and mixed into one 64-bit word per call. Its sequence is what a seed
// means: the same seed and mode give the same set, byte for byte, so it
// never changes.
#pragma once

#include <cstdint>

namespace zb::gen {

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

}  // namespace zb::gen
