#include "export/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace zb::nc {
namespace {

constexpr std::size_t kMaxStored = 65535;  // longest stored block
constexpr int kLiterals = 257;             // 256 byte values and the end of block
constexpr int kEndOfBlock = 256;
constexpr int kMaxBits = 15;               // longest literal code
constexpr int kMaxLengthBits = 7;          // longest code of the code-length alphabet
// Order in which the code-length code lengths are sent.
constexpr std::array<std::uint8_t, 19> kLengthOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

// Deflate sends bits least significant first; Huffman codes go most
// significant bit first, so they are stored reversed.
std::uint32_t reversed(std::uint32_t code, int bits) {
  std::uint32_t r = 0;
  for (int k = 0; k < bits; ++k, code >>= 1) r = r << 1 | (code & 1u);
  return r;
}

class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* p) : p_(p) {}
  // n <= 31 bits.
  void put(std::uint32_t bits, int n) {
    buf_ |= static_cast<std::uint64_t>(bits) << count_;
    count_ += n;
    if (count_ >= 32) flush32();
  }
  // Two codes of at most kMaxBits each, with one check.
  void put2(std::uint32_t a, int na, std::uint32_t b, int nb) {
    buf_ |= static_cast<std::uint64_t>(a) << count_;
    count_ += na;
    buf_ |= static_cast<std::uint64_t>(b) << count_;
    count_ += nb;
    if (count_ >= 32) flush32();
  }
  // Pads with zero bits to the next byte boundary.
  void align() {
    while (count_ > 0) {
      *p_++ = static_cast<std::uint8_t>(buf_);
      buf_ >>= 8;
      count_ -= 8;
    }
    buf_ = 0;
    count_ = 0;
  }
  // Whole bytes, at a byte boundary.
  void bytes(const void* src, std::size_t n) {
    if (n == 0) return;  // an empty input has no data pointer
    std::memcpy(p_, src, n);
    p_ += n;
  }
  std::uint8_t* end() const { return p_; }

 private:
  void flush32() {
    const auto w = static_cast<std::uint32_t>(buf_);
    std::memcpy(p_, &w, 4);  // little-endian machine: the low byte first
    p_ += 4;
    buf_ >>= 32;
    count_ -= 32;
  }
  std::uint8_t* p_;
  std::uint64_t buf_ = 0;
  int count_ = 0;
};

// Huffman code lengths of at most `limit` bits for the n symbols, 0 for a
// symbol that never occurs. At least one symbol occurs.
void code_lengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* len) {
  std::array<std::pair<std::uint32_t, int>, kLiterals> leaves;
  int m = 0;
  for (int s = 0; s < n; ++s) {
    len[s] = 0;
    if (freq[s] != 0) leaves[m++] = {freq[s], s};
  }
  if (m == 1) {  // one symbol: a one-bit code (inflaters accept that lone code)
    len[leaves[0].second] = 1;
    return;
  }
  std::sort(leaves.begin(), leaves.begin() + m);
  // The two-queue construction: leaves in rising weight, then the inner
  // nodes in the order they are made, which is also rising.
  std::array<std::uint64_t, 2 * kLiterals> weight;
  std::array<int, 2 * kLiterals> parent;
  for (int k = 0; k < m; ++k) weight[k] = leaves[k].first;
  int leaf = 0, inner = m, next = m;
  auto take = [&] {
    if (leaf < m && (inner == next || weight[leaf] <= weight[inner])) return leaf++;
    return inner++;
  };
  while (next < 2 * m - 1) {
    const int a = take(), b = take();
    weight[next] = weight[a] + weight[b];
    parent[a] = parent[b] = next;
    ++next;
  }
  std::array<int, 2 * kLiterals> depth;
  depth[2 * m - 2] = 0;
  for (int k = 2 * m - 3; k >= 0; --k) {
    depth[k] = depth[parent[k]] + 1;
  }
  std::array<int, 2 * kLiterals> count{};
  int longest = 0;
  for (int k = 0; k < m; ++k) {
    ++count[depth[k]];
    longest = std::max(longest, depth[k]);
  }
  // Too long: move pairs of the deepest leaves up, keeping the code complete.
  for (int d = longest; d > limit; --d) {
    while (count[d] > 0) {
      int j = d - 2;
      while (count[j] == 0) --j;
      count[d] -= 2;
      count[d - 1] += 1;
      count[j + 1] += 2;
      count[j] -= 1;
    }
  }
  // The longest codes to the rarest symbols.
  int k = 0;
  for (int d = std::min(longest, limit); d >= 1; --d) {
    for (int c = 0; c < count[d]; ++c) {
      len[leaves[k++].second] = static_cast<std::uint8_t>(d);
    }
  }
}

// Canonical codes for the lengths, reversed for sending.
void canonical_codes(const std::uint8_t* len, int n, std::uint16_t* code) {
  std::array<int, kMaxBits + 2> per_length{};
  for (int s = 0; s < n; ++s) ++per_length[len[s]];
  per_length[0] = 0;
  std::array<std::uint32_t, kMaxBits + 2> next{};
  std::uint32_t c = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    c = (c + static_cast<std::uint32_t>(per_length[bits - 1])) << 1;
    next[bits] = c;
  }
  for (int s = 0; s < n; ++s) {
    if (len[s] != 0) code[s] = static_cast<std::uint16_t>(reversed(next[len[s]]++, len[s]));
  }
}

int extra_bits(int sym) { return sym == 16 ? 2 : sym == 17 ? 3 : sym == 18 ? 7 : 0; }

// The header of a dynamic block: the literal code lengths (and one unused
// distance code), run-length coded and sent with their own Huffman code.
struct Header {
  std::array<std::pair<std::uint8_t, std::uint8_t>, kLiterals + 1> seq;  // symbol, extra value
  int seq_len = 0;
  std::array<std::uint8_t, 19> len{};
  std::array<std::uint16_t, 19> code{};
  int hclen = 19;
  std::uint64_t bits = 0;

  explicit Header(const std::uint8_t* lit_len) {
    std::array<std::uint8_t, kLiterals + 1> all{};
    std::copy(lit_len, lit_len + kLiterals, all.begin());  // all[257] = 0: the distance code
    auto add = [&](int sym, int extra) {
      seq[seq_len++] = {static_cast<std::uint8_t>(sym), static_cast<std::uint8_t>(extra)};
    };
    for (int i = 0; i < kLiterals + 1;) {
      const std::uint8_t v = all[i];
      int run = 1;
      while (i + run < kLiterals + 1 && all[i + run] == v) ++run;
      int rest = run;
      if (v == 0) {
        while (rest >= 11) {
          const int k = std::min(rest, 138);
          add(18, k - 11);
          rest -= k;
        }
        if (rest >= 3) {
          add(17, rest - 3);
          rest = 0;
        }
      } else {
        add(v, 0);
        --rest;
        while (rest >= 3) {
          const int k = std::min(rest, 6);
          add(16, k - 3);
          rest -= k;
        }
      }
      while (rest-- > 0) add(v, 0);
      i += run;
    }
    std::array<std::uint32_t, 19> freq{};
    for (int k = 0; k < seq_len; ++k) ++freq[seq[k].first];
    code_lengths(freq.data(), 19, kMaxLengthBits, len.data());
    canonical_codes(len.data(), 19, code.data());
    while (hclen > 4 && len[kLengthOrder[hclen - 1]] == 0) --hclen;
    bits = 3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(hclen);
    for (int k = 0; k < seq_len; ++k) {
      const int sym = seq[k].first;
      bits += static_cast<std::uint64_t>(len[sym] + extra_bits(sym));
    }
  }

  void write(BitWriter& w, bool last) const {
    w.put(last ? 1u : 0u, 1);
    w.put(2, 2);  // dynamic Huffman codes
    w.put(0, 5);  // 257 literal/length codes
    w.put(0, 5);  // one distance code, unused
    w.put(static_cast<std::uint32_t>(hclen - 4), 4);
    for (int k = 0; k < hclen; ++k) w.put(len[kLengthOrder[k]], 3);
    for (int k = 0; k < seq_len; ++k) {
      const auto [sym, extra] = seq[k];
      w.put(code[sym], len[sym]);
      if (extra_bits(sym) > 0) w.put(extra, extra_bits(sym));
    }
  }
};

void stored_block(BitWriter& w, const std::uint8_t* in, std::size_t n, bool last) {
  w.put(last ? 1u : 0u, 1);
  w.put(0, 2);
  w.align();
  const std::uint8_t lens[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)};
  w.bytes(lens, 4);
  w.bytes(in, n);
}

void block(BitWriter& w, const std::uint8_t* in, std::size_t n, bool last) {
  // Four histograms side by side keep neighbouring equal bytes from
  // waiting on each other.
  std::array<std::array<std::uint32_t, 256>, 4> h{};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++h[0][in[i]];
    ++h[1][in[i + 1]];
    ++h[2][in[i + 2]];
    ++h[3][in[i + 3]];
  }
  for (; i < n; ++i) ++h[0][in[i]];
  std::array<std::uint32_t, kLiterals> freq{};
  for (int s = 0; s < 256; ++s) freq[s] = h[0][s] + h[1][s] + h[2][s] + h[3][s];
  freq[kEndOfBlock] = 1;

  std::array<std::uint8_t, kLiterals> len;
  code_lengths(freq.data(), kLiterals, kMaxBits, len.data());
  const Header header(len.data());
  std::uint64_t bits = header.bits;
  for (int s = 0; s < kLiterals; ++s) bits += static_cast<std::uint64_t>(freq[s]) * len[s];
  // A stored block costs its three header bits, at most seven of padding,
  // the two length words and the bytes.
  if (bits >= 3 + 7 + 32 + 8 * static_cast<std::uint64_t>(n)) {
    stored_block(w, in, n, last);
    return;
  }
  std::array<std::uint16_t, kLiterals> code{};
  canonical_codes(len.data(), kLiterals, code.data());
  header.write(w, last);
  i = 0;
  for (; i + 2 <= n; i += 2) {
    w.put2(code[in[i]], len[in[i]], code[in[i + 1]], len[in[i + 1]]);
  }
  if (i < n) w.put(code[in[i]], len[in[i]]);
  w.put(code[kEndOfBlock], len[kEndOfBlock]);
}

}  // namespace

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

void zlib_compress(std::span<const std::uint8_t> in, std::size_t plane,
                   std::vector<std::uint8_t>& out) {
  const std::size_t n = in.size();
  if (plane == 0 || plane > n) plane = n;
  // Blocks of near-equal length within each plane, none longer than a
  // stored block may be, so that storing is always possible.
  std::vector<std::pair<std::size_t, std::size_t>> blocks;
  for (std::size_t p = 0; p < n; p += plane) {
    const std::size_t len = std::min(plane, n - p);
    const std::size_t parts = (len + kMaxStored - 1) / kMaxStored;
    for (std::size_t k = 0; k < parts; ++k) {
      const std::size_t a = p + len * k / parts, b = p + len * (k + 1) / parts;
      blocks.emplace_back(a, b - a);
    }
  }
  if (blocks.empty()) blocks.emplace_back(0, 0);
  // No block takes more than its stored form.
  out.resize(2 + n + 5 * blocks.size() + 4 + 16);
  out[0] = 0x78;  // deflate, 32 KiB window
  out[1] = 0x01;  // fastest compression; 0x7801 is a multiple of 31
  BitWriter w(out.data() + 2);
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    block(w, in.data() + blocks[k].first, blocks[k].second, k + 1 == blocks.size());
  }
  w.align();
  const auto adler = static_cast<std::uint32_t>(
      adler32(adler32(0L, Z_NULL, 0), in.data(), static_cast<uInt>(n)));
  const std::uint8_t tail[4] = {static_cast<std::uint8_t>(adler >> 24),
                                static_cast<std::uint8_t>(adler >> 16),
                                static_cast<std::uint8_t>(adler >> 8),
                                static_cast<std::uint8_t>(adler)};
  w.bytes(tail, 4);
  out.resize(static_cast<std::size_t>(w.end() - out.data()));
}

}  // namespace zb::nc
