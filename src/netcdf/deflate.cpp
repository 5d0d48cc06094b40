#include "netcdf/deflate.h"

#include <cstdlib>
#include <new>

namespace zb::netcdf {

void shuffle4(const std::uint32_t* in, std::size_t n, std::uint8_t* out) {
  std::uint8_t* b0 = out;
  std::uint8_t* b1 = out + n;
  std::uint8_t* b2 = out + 2 * n;
  std::uint8_t* b3 = out + 3 * n;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t v = in[k];
    b0[k] = static_cast<std::uint8_t>(v);
    b1[k] = static_cast<std::uint8_t>(v >> 8);
    b2[k] = static_cast<std::uint8_t>(v >> 16);
    b3[k] = static_cast<std::uint8_t>(v >> 24);
  }
}

namespace {
// Literals only: on shuffled values string matching made a full-size export
// take three times as long and its file no smaller. With this strategy the
// level only tells whether to code at all.
constexpr int kStrategy = Z_HUFFMAN_ONLY;
constexpr int kWindowBits = 15;  // a zlib header and trailer, as the HDF5 filter writes
constexpr int kMemLevel = 8;
}  // namespace

Deflater::Deflater() {
  // Failing here can only mean running out of memory.
  if (deflateInit2(&z_, kDeflateLevel, Z_DEFLATED, kWindowBits, kMemLevel, kStrategy) != Z_OK) {
    throw std::bad_alloc();
  }
}

Deflater::~Deflater() { deflateEnd(&z_); }

bool Deflater::compress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  if (in.empty()) return false;
  deflateReset(&z_);
  // Room for one byte less than the input: a stream that does not fit is
  // one that does not pay, and coding stops there.
  out.resize(in.size() - 1);
  z_.next_in = const_cast<Bytef*>(in.data());
  z_.avail_in = static_cast<uInt>(in.size());
  z_.next_out = out.data();
  z_.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z_, Z_FINISH) != Z_STREAM_END) return false;
  out.resize(z_.total_out);
  return true;
}

}  // namespace zb::netcdf
