// A fast deflate encoder for byte-shuffled 4-byte values. On such data the
// gain of deflate lies in the skewed byte planes (signs and exponents), not
// in repeated strings, so the encoder codes literals only: one Huffman code
// per block, blocks never crossing a byte plane, and a stored block wherever
// coding would not pay. The output is an ordinary zlib stream (RFC 1950,
// deflate RFC 1951) that any inflater reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zb::nc {

// Byte-transposes n 4-byte values: all first bytes, then all second bytes,
// and so on (the HDF5 shuffle filter's layout).
void shuffle4(const std::uint32_t* in, std::size_t n, std::uint8_t* out);

// Replaces `out` with a zlib stream of `in`; `plane` is the length of one
// byte plane (blocks start at its multiples), 0 for none.
void zlib_compress(std::span<const std::uint8_t> in, std::size_t plane,
                   std::vector<std::uint8_t>& out);

}  // namespace zb::nc
