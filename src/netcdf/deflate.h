// The two filters every chunk of the export passes: the byte shuffle, then
// deflate through zlib. Shuffled 4-byte values gain from deflate in their
// skewed byte planes (signs and exponents) far more than from repeated
// strings, which is what the chosen strategy bets on.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zb::netcdf {

// The deflate level the variables declare and the chunks are coded with.
inline constexpr int kDeflateLevel = 1;

// Byte-transposes n 4-byte values: all first bytes, then all second bytes,
// and so on (the HDF5 shuffle filter's layout).
void shuffle4(const std::uint32_t* in, std::size_t n, std::uint8_t* out);

// One zlib deflate stream, kept for the many chunks one thread codes.
class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Replaces `out` with a zlib stream of `in` and returns true, or returns
  // false when that stream would not be shorter than `in`.
  bool compress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);

 private:
  z_stream z_{};
};

}  // namespace zb::netcdf
