// The chunk coder of the export: its choice between deflating and storing,
// and the byte shuffle before it.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "netcdf/deflate.h"

namespace zbtest {
namespace {

// A chunk is deflated only where that makes it shorter; what is deflated
// inflates back to the same bytes.
TEST(Deflate, CodedOnlyWhereItPays) {
  std::mt19937 rng(5);
  auto make = [&](std::size_t n, auto byte) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(byte());
    return v;
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
    bool pays;
  } cases[] = {
      {"empty", {}, false},
      {"one byte", {42}, false},
      {"uniform bytes", make(200000, [&] { return rng(); }), false},
      {"one value", make(100000, [] { return 7; }), true},
      {"skewed", make(70000, [&] { return rng() % 1000 == 0 ? rng() : 3; }), true},
  };
  zb::netcdf::Deflater z;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> packed{1, 2, 3};
    ASSERT_EQ(z.compress(c.data, packed), c.pays);
    if (!c.pays) continue;
    EXPECT_LT(packed.size(), c.data.size());
    std::vector<std::uint8_t> back(c.data.size() + 1);
    uLongf n = back.size();
    ASSERT_EQ(uncompress(back.data(), &n, packed.data(), packed.size()), Z_OK);
    back.resize(n);
    EXPECT_TRUE(back == c.data);
  }
}

TEST(Deflate, ShuffleTransposesTheBytes) {
  const std::uint32_t in[3] = {0x44332211u, 0x88776655u, 0xCCBBAA99u};
  std::uint8_t out[12];
  zb::netcdf::shuffle4(in, 3, out);
  const std::uint8_t want[12] = {0x11, 0x55, 0x99, 0x22, 0x66, 0xAA,
                                 0x33, 0x77, 0xBB, 0x44, 0x88, 0xCC};
  EXPECT_EQ(std::memcmp(out, want, 12), 0);
}

}  // namespace
}  // namespace zbtest
